#pragma once

#include "CatalogueSlices.h"
#include "Context.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tendra {
class Store;
}

namespace tendra::store {

// The walk-in client of a country: what the service is asked and the exact local lookups.
struct WalkInClient {
    QString name;
    QString identification;        // empty where the country has none
    QString secondName;            // a second local lookup ("Consumidor Final" / "Cliente General")
    // What the service's `/contacts` is asked (name and identification as the service writes
    // them, and the Mexican regime and address), in order.
    std::vector<std::pair<QString, QString>> serviceQuery;
};
WalkInClient walkInClient(const QString& country, const QString& mexicanName = {});

// The identification number of a client record, whatever its shape.
QString identificationNumber(const nlohmann::json& client);

// Whether a client record is the country's walk-in client (the one the sale uses when the cashier
// names none): the walk-in's name (either spelling, case aside) with its identification, or with
// none where the country's walk-in has none. Spain's is known by its placeholder tax number
// alone. The receipts and checkout ask this one rule.
bool isWalkInClient(const QString& country, const nlohmann::json& client);

// The clients a ticket may use with a numeration, by the country's rules.
std::vector<nlohmann::json> invoiceClients(const Store& state, const nlohmann::json& numeration,
                                           const std::vector<nlohmann::json>& clients);

// How offline clients are sent.
struct ClientSendOptions {
    bool fromInvoice = false;  // asked by the document queue: look for the number first
    bool update = false;       // replace the client on the service instead of creating it
};

// The client side of the catalogue cache: downloads, searches, the walk-in client, and clients
// created on this machine, sent in the background by one worker at a time.
class ClientCache : public QObject {
    Q_OBJECT
public:
    explicit ClientCache(Context& ctx, QObject* parent = nullptr);

    QString company() const;

    // The data load's client download: the walk-in client first, then every active client.
    QCoro::Task<void> delayedFetchClients(QString lastSyncDatetime = {});
    QCoro::Task<void> fetchPOSClient();
    QCoro::Task<void> fetchClients();
    // The manual synchronization: every page, then the clients the service no longer lists are
    // removed (never one created here and not accepted yet).
    QCoro::Task<void> syncClients();

    QCoro::Task<void> filter(QString text, int limit = 30);
    void refresh();
    std::vector<nlohmann::json> searchLocal(const QString& text, int limit) const;

    // The walk-in client: local exact lookups, then the service.
    QCoro::Task<std::optional<nlohmann::json>> getPOSClient(QString name = {});
    std::optional<nlohmann::json> localPOSClient(const QString& name = {}) const;

    // Stores a client created here (a new random id, `offline` true) and starts sending it.
    nlohmann::json saveClient(nlohmann::json client);
    // Merges an edit into a client still offline and starts sending.
    nlohmann::json replaceOfflineClient(const QString& id, const nlohmann::json& changes, bool update = false);

    using SendOptions = ClientSendOptions;
    // Sends every offline client, one at a time. A request made while a run is going waits for
    // that run and makes it look again, so no client is ever sent by two runs. Returns the first
    // failure's message.
    QCoro::Task<std::optional<QString>> syncOffline(SendOptions options = {});
    bool sending() const { return m_running; }
    // Whether the last run ended because the service could not be reached (a refused client does
    // not end a run: it stays offline with its reason and the others are sent).
    bool lastFailureWasNetwork() const { return m_lastNetwork; }
    // Replaces a temporary client by the accepted one in queued documents and the open ticket.
    void updateClient(const QString& temporaryId, const nlohmann::json& client);

Q_SIGNALS:
    // A client was refused for another reason than the network: the contact form should open again.
    void clientRefused(const nlohmann::json& client, const QString& message);
    void sendRunFinished();

private:
    QCoro::Task<std::optional<QString>> runSender(SendOptions options);
    QCoro::Task<nlohmann::json> sendOne(nlohmann::json client, SendOptions options);
    QCoro::Task<std::vector<nlohmann::json>> download(bool collectIds, std::vector<std::string>* received);
    std::function<void(const std::vector<nlohmann::json>&, std::optional<int>)> pageWriter(bool collectIds,
                                                                                          std::vector<std::string>* received);
    QCoro::Task<std::vector<nlohmann::json>> askService(WalkInClient walkIn);
    void updateProgress(long long serviceTotal, bool frozen);

    // The search index of the signed-in company's clients, in `name` order: per client its key,
    // folded trimmed name, trimmed lower-case identification and whether it is active. Read
    // narrowly again after any write to the contacts store.
    struct SearchEntry {
        nlohmann::json id;
        std::string name;
        std::string identification;
        bool active = false;
    };
    void settleIndex() const;

    Context& m_ctx;
    mutable std::vector<SearchEntry> m_index;
    mutable std::uint64_t m_indexVersion = 0;
    mutable QString m_indexCompany;
    mutable bool m_indexRead = false;
    bool m_running = false;
    bool m_again = false;
    QString m_sendingId;
    std::optional<QString> m_lastError;
    bool m_lastNetwork = false;
    int m_filterRun = 0;
};

}  // namespace tendra::store
