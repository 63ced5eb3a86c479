#pragma once

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace tendra {
class Clock;
class SettingsStore;
class Store;
namespace services {
class QueryCache;
struct ServiceClients;
}  // namespace services
}  // namespace tendra

namespace tendra::store {

class LocalDatabase;

// What the operations of the signed-in application reach: the state, the settings, the clock, the
// remote services, the shared query cache and the local database. Built once per start by the
// shell; every member outlives the operations.
struct Context {
    Store& state;
    SettingsStore& settings;
    Clock& clock;
    services::ServiceClients& services;
    services::QueryCache& queryCache;
    LocalDatabase& db;

    // The station moved to another warehouse: empties the item cache and starts that warehouse's
    // download in the background (nothing waits for it); set by the catalogue cache.
    std::function<void(const QString& idWarehouse)> changeItemWarehouse;
    // Gives the open ticket the accepted record of a client it names by its temporary id; set by
    // the sale.
    std::function<void(const QString& temporaryId, const nlohmann::json& client)> replaceTicketClient;
    // Opens the station settings dialog asking for the given items (the station check).
    std::function<void(const QStringList& asked)> openStationSettings;
    // Companies whose queued sale documents with a line item lacking its id are dropped when the
    // user record loads (a deployment setting; empty by default).
    QStringList repairCompanies;
    // Companies whose item search uses the ranked word index (a deployment setting; empty by default).
    QStringList rankedSearchCompanies;
    // Companies outside Colombia that may issue electronic documents offline under provisional
    // numbers (a deployment setting; empty by default).
    QStringList ticketOfflineCompanies;
};

// The outcome of an operation whose caller needs to know how it ended; failures carry the
// user-facing message.
struct Outcome {
    bool ok = true;
    QString error;
    static Outcome failure(QString message) { return {false, std::move(message)}; }
};

// A failed operation whose caller shows the message.
struct OperationFailed : std::exception {
    QString message;
    explicit OperationFailed(QString m) : message(std::move(m)) {}
    const char* what() const noexcept override { return "operation failed"; }
};

}  // namespace tendra::store
