/*
 * Loads the device options from persistent settings into the state store, and on each change
 * updates the store first, then saves the whole object from it.
 */
#include "DeviceSettings.h"
#include "Json.h"

#include "SettingsStore.h"
#include "Store.h"

namespace tendra {

void loadDeviceSettings(Store& state, const SettingsStore& settings) {
    nlohmann::json values = DeviceSettingsSlice{}.values;
    if (const auto stored = settings.value(SettingsStore::kSettings)) {
        nlohmann::json parsed = parseJson(stored->toStdString());
        // A stored object replaces the defaults entirely and is not merged with them.
        if (parsed.is_object()) values = std::move(parsed);
    }
    state.update<DeviceSettingsSlice>([&values](DeviceSettingsSlice& s) { s.values = values; });
}

void setDeviceSetting(Store& state, SettingsStore& settings, const std::string& option, bool on) {
    state.update<DeviceSettingsSlice>([&](DeviceSettingsSlice& s) {
        // Indexing a JSON array or scalar by key would throw, so such a value is replaced first.
        if (!s.values.is_object()) s.values = nlohmann::json::object();
        s.values[option] = on;
    });
    settings.setValue(SettingsStore::kSettings, QString::fromStdString(state.get<DeviceSettingsSlice>().values.dump()));
}

}  // namespace tendra
