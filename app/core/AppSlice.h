#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tendra {

// Whether sale documents or contacts wait on this machine to be sent.
struct OfflineStatus {
    bool invoices = false;
    bool contacts = false;
    bool operator==(const OfflineStatus&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(OfflineStatus, invoices, contacts)

// The application slice: start-up outcome, selected station, synchronization flags and the
// sale screen's search mode.
struct AppSlice {
    static constexpr std::string_view kName = "app";
    int version = 1;
    nlohmann::json initApp = {{"loading", true}, {"success", false}, {"error", nullptr}};
    nlohmann::json station;  // the selected station record, null when none
    bool menuOpen = false;
    bool syncing = true;
    bool syncingInvoice = false;
    std::string lastSync;
    OfflineStatus offlineStatus;
    std::string networkStatus = "online";
    std::string searchProductType = "text";
    std::string searchValue;
    bool shouldFocusSearch = false;
    bool operator==(const AppSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AppSlice, version, initApp, station, menuOpen, syncing, syncingInvoice,
                                                lastSync, offlineStatus, networkStatus, searchProductType, searchValue,
                                                shouldFocusSearch)

// Asks the sale screen for a search mode ("text" or "barcode"). A random fraction between 1 and
// 100 follows the type so that every request is a change, even for the mode already set.
void setSearchProductType(AppSlice& app, const QString& type);
// The mode part of `searchProductType`.
QString searchProductMode(const AppSlice& app);

// True when anything waits on this machine to be sent.
inline bool offlineData(const AppSlice& app) { return app.offlineStatus.invoices || app.offlineStatus.contacts; }

}  // namespace tendra
