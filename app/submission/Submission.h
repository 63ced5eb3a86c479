#pragma once

#include "core/Clock.h"
#include "sale/Checkout.h"
#include "sale/PaymentDialog.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace tendra::store {
struct Context;
class ClientCache;
}  // namespace tendra::store

namespace tendra::submission {

// The country's document rules, passed in when the submission is built: how a paid ticket becomes
// a document, whether the document may be issued, and the `createInvoice` request body.
struct DocumentRules {
    std::function<std::variant<nlohmann::json, QString>(store::Context&, const sale::HandOver&, bool isElectronicOffline)>
        prepare;
    std::function<std::optional<QString>(store::Context&, const nlohmann::json& document)> validate;
    std::function<nlohmann::json(store::Context&, const nlohmann::json& document)> transform;
    // The request body of the earlier submission (unset: `transform`).
    std::function<nlohmann::json(store::Context&, const nlohmann::json& document)> genericTransform;
};

// Deployment settings of the submission (every list empty by default).
struct SubmissionSettings {
    // Companies whose queued documents go through the earlier submission: one attempt, no
    // comparison of retry copies, the answer kept as it came back.
    QStringList earlierVariantCompanies;
    // Companies whose queued documents without `paymentMethod` take their first payment's.
    QStringList paymentMethodRepairCompanies;
    // Costa Rica's walk-in client e-mail.
    QString walkInEmail;
};

// A submission that did not go through: the message to show, whether no answer arrived, and, when
// a provisional ticket was issued instead, the document queued under it.
struct SubmitFailure : std::exception {
    QString message;
    bool network = false;
    bool createProvisionalTicket = false;
    nlohmann::json document;
    const char* what() const noexcept override { return "submission failed"; }
};

// Takes paid sales to the service. Electronic documents are sent at once; every other document is
// written to the offline queue (the `invoices` store) and sent in the background by one worker.
//
// The worker: any trigger (a payment, the connection back, a sync, the cashier's retry, an edit of
// a queued document) asks it to run. A request made while it runs makes it look again when it
// ends, so at most one run sends at a time and no document is ever sent twice at once. A run goes
// through the queue oldest first, reads each document from the store just before sending it (a
// document removed meanwhile is never sent; an edited one goes as edited), marks it "syncing",
// sends it, and only then removes it. A document the service refuses is set aside ("error", with
// the message) and the run goes on with the next one; only a network failure ends the run. A run
// that stops (failure, or the program ended) leaves the document in the queue; the service keeps
// one document per id, so sending it again is safe.
class Submission : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kProbeIntervalMs = 5000;
    static constexpr std::int64_t kRetryDelayMs = 1000;
    static constexpr const char* kRetryCode = "3048";

    Submission(store::Context& ctx, DocumentRules rules, SubmissionSettings settings = {},
               store::ClientCache* clients = nullptr, QObject* parent = nullptr);
    ~Submission() override;

    // Hands a document to printing with the id of the sale it came from (unset: nothing printed).
    std::function<void(const nlohmann::json& document, const QString& originalInvoiceId)> print;
    // The same for a document the queue sender got accepted: printing keeps it only while the
    // document waiting to be printed is that same sale (unset: `print`).
    std::function<void(const nlohmann::json& document, const QString& originalInvoiceId)> printFromQueue;

    // The payment's last step: prepare, resolve the client, validate, then send (electronic) or
    // queue. A failure comes back as the message (with the queued document when a provisional
    // ticket was issued instead).
    QCoro::Task<sale::SubmitOutcome> payInvoice(sale::HandOver handOver, bool isElectronicOffline);
    // A document without a client gets the walk-in client (created on the service when missing);
    // any failure leaves it as it was.
    QCoro::Task<nlohmann::json> checkClient(nlohmann::json invoice);
    // Sends one document; the created document with the document's own lines. Throws SubmitFailure.
    // `fromQueue`: sent by the queue worker (no provisional ticket, the earlier variant applies).
    // `ticketId`: the open ticket the document was made from (its retry copy is tied to it).
    QCoro::Task<nlohmann::json> createInvoice(nlohmann::json invoice, bool isElectronicOffline, bool fromQueue = false,
                                              QString ticketId = {});

    // Asks the worker to run and waits for the run that covers this request; the first failure's
    // message. With `throwError` the failure is raised as store::OperationFailed. `force` is the
    // cashier's retry; the worker serves it like any request.
    QCoro::Task<std::optional<QString>> syncOffline(bool throwError = false, bool force = false);
    // Asks the worker to run on the next turn of the event loop; nothing waits.
    void requestSync();
    bool running() const { return m_running; }

    // The GraphQL client reported a network status: other than "online", the service is probed
    // with `getUser` every 5 s until it answers; then the status is "online" and the worker runs.
    void reportNetworkStatus(const QString& status);
    bool probing() const { return m_probe.has_value(); }

Q_SIGNALS:
    void runFinished();
    // A run failed: the message (for a toast where the caller wants one).
    void runFailed(const QString& message);

private:
    QCoro::Task<std::optional<QString>> runWorker();
    QCoro::Task<std::optional<QString>> sendQueue();
    QCoro::Task<void> probeOnce();
    QCoro::Task<nlohmann::json> afterAcceptance(QString sentId, nlohmann::json answer);
    nlohmann::json queuedCopyToSend(const nlohmann::json& queued) const;
    void setOfflineMark(bool on);
    void markSyncing(bool on);
    QString companyId() const;

    store::Context& m_ctx;
    DocumentRules m_rules;
    SubmissionSettings m_settings;
    store::ClientCache* m_clients;
    bool m_running = false;
    bool m_again = false;
    std::optional<QString> m_lastError;
    std::optional<Clock::TimerId> m_probe;
    bool m_probeInFlight = false;
    std::optional<Clock::TimerId> m_pendingRequest;
};

}  // namespace tendra::submission
