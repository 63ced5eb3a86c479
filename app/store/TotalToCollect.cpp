/*
 * Keeps what clients owe in the local database and in a slice keyed by client id. Checkout's
 * question goes to the balances report first when the conditions allow it; the amount is written
 * to the database and the slice is rebuilt from there. Otherwise the answer comes from the slice
 * alone, without reading the database.
 */
#include "TotalToCollect.h"

#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"

#include <QUrlQuery>

#include "LocalDatabase.h"

namespace tendra::store {

void loadTotalToCollect(Store& store, LocalDatabase& db) {
    nlohmann::json entities = nlohmann::json::object();
    for (const nlohmann::json& record : db.totalToCollectGetAll()) {
        // Built with the same keyText as the lookup in storedTotalToCollect; the two must stay
        // alike or stored amounts are no longer found.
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
    // Null stands both for a client without a record and for a record stored without an amount.
    return it == entities.end() ? nlohmann::json() : *it;
}

QCoro::Task<nlohmann::json> clientTotalToCollect(Store& store, LocalDatabase& db, services::ServiceClient& web,
                                                 nlohmann::json client, bool online) {
    const nlohmann::json id = client.is_object() ? client.value("id", nlohmann::json()) : nlohmann::json();
    const QString idText = LocalDatabase::keyText(id);
    // A null creditLimit counts as none, while a limit of 0 still leads to a request.
    const bool hasCreditLimit = client.is_object() && client.contains("creditLimit") && !client["creditLimit"].is_null();
    if (online && !idText.isEmpty() && hasCreditLimit) {
        try {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("client_id"), idText);
            query.addQueryItem(QStringLiteral("balance_type"), QStringLiteral("totalToCollect"));
            const auto response = co_await web.get(QStringLiteral("api/v1/reports/balances-by-client"), query);
            // An answer without the member falls through to the stored amount, but a null amount
            // is taken as the answer and stored.
            if (response.data.is_object() && response.data.contains("totalToCollect")) {
                const nlohmann::json amount = response.data["totalToCollect"];
                putTotalToCollect(store, db, id, amount);
                co_return nlohmann::json(amount);
            }
        } catch (const services::ServiceFailure&) {
            // The stored amount serves.
        }
    }
    co_return storedTotalToCollect(store, id);
}

}  // namespace tendra::store
