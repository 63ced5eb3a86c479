#include "TotalToCollect.h"

#include "LocalDatabase.h"

namespace tendra::store {

void loadTotalToCollect(Store& store, LocalDatabase& db) {
    nlohmann::json entities = nlohmann::json::object();
    for (const nlohmann::json& record : db.totalToCollectGetAll()) {
        const QString id = LocalDatabase::keyText(record.value("id", nlohmann::json()));
        if (id.isEmpty()) continue;
        entities[id.toStdString()] = record.value("totalToCollect", nlohmann::json());
    }
    store.update<TotalToCollectSlice>([&](TotalToCollectSlice& slice) { slice.entities = std::move(entities); });
}

bool putTotalToCollect(Store& store, LocalDatabase& db, const nlohmann::json& clientId, const nlohmann::json& amount) {
    const bool written = db.totalToCollectPut({{"id", clientId}, {"totalToCollect", amount}});
    loadTotalToCollect(store, db);
    return written;
}

nlohmann::json storedTotalToCollect(const Store& store, const nlohmann::json& clientId) {
    if (!store.has<TotalToCollectSlice>()) return nullptr;
    const QString id = LocalDatabase::keyText(clientId);
    if (id.isEmpty()) return nullptr;
    const nlohmann::json& entities = store.get<TotalToCollectSlice>().entities;
    if (!entities.is_object()) return nullptr;
    auto it = entities.find(id.toStdString());
    return it == entities.end() ? nlohmann::json() : *it;
}

}  // namespace tendra::store
