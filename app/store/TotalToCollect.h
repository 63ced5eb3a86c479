#pragma once

#include "core/Store.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <string_view>

namespace tendra::services {
class ServiceClient;
}

namespace tendra::store {

class LocalDatabase;

// What each client owes, mirrored from the local `totalToCollect` store: client id (text form) ->
// amount as the service gave it (number or text) or null. Loaded with the data and reloaded after
// every write through the store.
struct TotalToCollectSlice {
    static constexpr std::string_view kName = "totalToCollect";
    int version = 1;
    nlohmann::json entities = nlohmann::json::object();
    bool operator==(const TotalToCollectSlice&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TotalToCollectSlice, version, entities)

// Replaces the slice with the stored balances. The slice must be registered in `store`.
void loadTotalToCollect(Store& store, LocalDatabase& db);
// Stores the amount the service reported for the client, then reloads the slice. False when the
// write failed (the slice then shows what is on disk).
bool putTotalToCollect(Store& store, LocalDatabase& db, const nlohmann::json& clientId, const nlohmann::json& amount);
// The stored amount for the client (42 and "42" are the same client); null when none.
nlohmann::json storedTotalToCollect(const Store& store, const nlohmann::json& clientId);

// The amount a client owes, as checkout needs it: asked from the balances report (and stored)
// when online and the client has an id and a credit limit; otherwise, or when that request
// fails, the stored amount (null when none).
QCoro::Task<nlohmann::json> clientTotalToCollect(Store& store, LocalDatabase& db, services::ServiceClient& web,
                                                 nlohmann::json client, bool online);

}  // namespace tendra::store
