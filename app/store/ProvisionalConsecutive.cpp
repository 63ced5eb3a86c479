/*
 * Keeps the in-memory list of provisional counters equal to the local database: both writers
 * change the database first and then rebuild the whole list from it.
 */
#include "ProvisionalConsecutive.h"

#include "LocalDatabase.h"

namespace tendra::store {

void loadProvisionalConsecutive(Store& store, LocalDatabase& db) {
    nlohmann::json list = nlohmann::json::array();
    for (auto& record : db.provisionalConsecutiveGetAll()) list.push_back(std::move(record));
    store.update<ProvisionalConsecutiveSlice>([&](ProvisionalConsecutiveSlice& slice) { slice.list = std::move(list); });
}

bool putProvisionalConsecutive(Store& store, LocalDatabase& db, const nlohmann::json& record) {
    const bool ok = db.provisionalConsecutivePut(record);
    // Runs after a failed write too; the returned flag tells only how the write went.
    loadProvisionalConsecutive(store, db);
    return ok;
}

bool updateProvisionalConsecutive(Store& store, LocalDatabase& db, const QString& id, const nlohmann::json& changes) {
    const bool ok = db.provisionalConsecutiveUpdate(id, changes);
    loadProvisionalConsecutive(store, db);
    return ok;
}

}  // namespace tendra::store
