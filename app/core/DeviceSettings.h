#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tendra {

class SettingsStore;
class Store;

// Per-device sale options (which selectors the sale screen shows), kept under the settings key
// `settings`. Without a stored object the options hold only `priceList` on.
struct DeviceSettingsSlice {
    static constexpr std::string_view kName = "deviceSettings";
    int version = 1;
    nlohmann::json values = {{"priceList", true}};
    bool operator==(const DeviceSettingsSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DeviceSettingsSlice, version, values)

// Reads the stored options into the slice (an unreadable value counts as absent).
void loadDeviceSettings(Store& state, const SettingsStore& settings);
// Switches one option and writes the object back.
void setDeviceSetting(Store& state, SettingsStore& settings, const std::string& option, bool on);

}  // namespace tendra
