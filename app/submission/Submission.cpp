#include "Submission.h"

#include "InvoicesSlice.h"
#include "WalkInClient.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Ids.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/HandleError.h"
#include "core/services/ServiceClients.h"
#include "store/CatalogueSlices.h"
#include "store/Clients.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "store/Numbering.h"
#include "sale/Ticket.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

#include <set>

namespace tendra::submission {
namespace {

Q_LOGGING_CATEGORY(lcSubmission, "tendra.submission")
Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;

const QString kCreateInvoice = QStringLiteral(
    "mutation($invoice: InvoiceInput!) { createInvoice(invoice: $invoice) { id status total totalPaid balance monthIncome "
    "firstInvoice provisionalTicket createdAt datetime warehouse seller priceList currency retentions client items "
    "payments stamp numberTemplate { id number prefix fullNumber formattedNumber secondaryNumber isElectronic "
    "resolution } } }");

bool truthy(const json& value) { return value.is_boolean() && value.get<bool>(); }

bool generatesStamp(const json& invoice) {
    const json stamp = invoice.is_object() ? invoice.value("stamp", json()) : json();
    return stamp.is_object() && truthy(stamp.value("generateStamp", json()));
}

// The error code a GraphQL refusal gives as text (`errors[0].errorInfo.code`).
QString errorCode(const services::ServiceError& error) {
    if (!error.errors.is_array() || error.errors.empty() || !error.errors[0].is_object()) return {};
    const json info = error.errors[0].value("errorInfo", json());
    const json code = info.is_object() ? info.value("code", json()) : json();
    return code.is_string() ? QString::fromStdString(code.get<std::string>()) : QString();
}

// Equal in every member but `id` and `timestamp`.
bool sameRequest(json a, json b) {
    if (!a.is_object() || !b.is_object()) return false;
    for (const char* key : {"id", "timestamp"}) {
        a.erase(key);
        b.erase(key);
    }
    return a == b;
}

// The member of a retry copy that ties it to the ticket it was made from; never sent.
constexpr const char* kTicketMember = "ticketId";

json requestOfCopy(json copy) {
    if (copy.is_object()) copy.erase(kTicketMember);
    return copy;
}

}  // namespace

Submission::Submission(store::Context& ctx, DocumentRules rules, SubmissionSettings settings, store::ClientCache* clients,
                       QObject* parent)
    : QObject(parent), m_ctx(ctx), m_rules(std::move(rules)), m_settings(std::move(settings)), m_clients(clients) {}

Submission::~Submission() {
    if (m_probe) m_ctx.clock.cancel(*m_probe);
    if (m_pendingRequest) m_ctx.clock.cancel(*m_pendingRequest);
}

QString Submission::companyId() const { return textOf(company(m_ctx.state.get<AuthSlice>()).value("id", json())); }

void Submission::setOfflineMark(bool on) {
    m_ctx.state.update<AppSlice>([on](AppSlice& app) { app.offlineStatus.invoices = on; });
}

void Submission::markSyncing(bool on) {
    m_ctx.state.update<AppSlice>([on](AppSlice& app) { app.syncingInvoice = on; });
}

// ---- payment --------------------------------------------------------------------------------

QCoro::Task<sale::SubmitOutcome> Submission::payInvoice(sale::HandOver handOver, bool isElectronicOffline) {
    sale::SubmitOutcome outcome;
    if (!m_rules.prepare || !m_rules.validate || !m_rules.transform) {
        outcome.message = tx(QStringLiteral("createInvoiceError"), QStringLiteral("hubo un error en la creación de la factura"));
        co_return outcome;
    }
    // The open ticket's own id ties a retry copy of an electronic document to this ticket: paying
    // the same ticket again resubmits that copy, another ticket with the same content never does.
    QString ticketId;
    if (m_ctx.state.has<sale::ActiveInvoice>()) {
        ticketId = QString::fromStdString(m_ctx.state.get<sale::ActiveInvoice>().id);
        if (ticketId.isEmpty()) {
            ticketId = ids::uuid();
            const std::string given = ticketId.toStdString();
            m_ctx.state.update<sale::ActiveInvoice>([&given](sale::ActiveInvoice& ticket) { ticket.id = given; });
        }
    }
    auto prepared = m_rules.prepare(m_ctx, handOver, isElectronicOffline);
    if (const QString* refusal = std::get_if<QString>(&prepared)) {
        outcome.message = *refusal;
        co_return outcome;
    }
    json invoice = co_await checkClient(std::get<json>(std::move(prepared)));
    if (auto refusal = m_rules.validate(m_ctx, invoice)) {
        outcome.message = *refusal;
        co_return outcome;
    }
    const QString id = textOf(invoice.value("id", json()));

    if (generatesStamp(invoice)) {
        std::optional<SubmitFailure> failure;
        json created;
        try {
            created = co_await createInvoice(invoice, isElectronicOffline, false, ticketId);
        } catch (const SubmitFailure& f) {
            failure = f;
        }
        if (failure) {
            outcome.message = failure->message;
            outcome.createProvisionalTicket = failure->createProvisionalTicket;
            outcome.document = failure->document;
            co_return outcome;
        }
        if (print) print(created, id);
        outcome.ok = true;
        outcome.document = created;
        co_return outcome;
    }

    // Queued: one local write, then the sale is done; the worker sends it in the background. A
    // write that failed stops the sale so that the ticket stays and nothing prints.
    invoice["offlineStatus"] = "pending";
    invoice["statusInProcess"] = 1;
    if (!m_ctx.db.invoicesPut(invoice)) {
        qCWarning(lcSubmission) << "the sale could not be written to the queue" << id;
        outcome.message = tx(QStringLiteral("queueWriteError"),
                             QStringLiteral("No se pudo guardar la venta en este equipo. Inténtalo de nuevo."));
        co_return outcome;
    }
    if (m_ctx.state.has<InvoicesSlice>()) m_ctx.state.update<InvoicesSlice>([&invoice](InvoicesSlice& s) {
        s.entries.insert(s.entries.begin() + std::min<std::ptrdiff_t>(s.offlineTotal, static_cast<std::ptrdiff_t>(s.entries.size())), invoice);
        ++s.offlineTotal;
    });
    setOfflineMark(true);
    requestSync();
    json document = invoice;
    document["offline"] = true;
    if (print) print(document, id);
    outcome.ok = true;
    outcome.document = std::move(document);
    co_return outcome;
}

QCoro::Task<json> Submission::checkClient(json invoice) {
    const json client = invoice.value("client", json());
    if (client.is_object() && !textOf(client.value("id", json())).isEmpty()) co_return invoice;
    try {
        std::optional<json> walkIn;
        if (m_clients) walkIn = co_await m_clients->getPOSClient();
        if (walkIn && walkIn->is_object() && !textOf(walkIn->value("id", json())).isEmpty()) {
            invoice["client"] = *walkIn;
            co_return invoice;
        }
        const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
        const json companyRecord = company(auth);
        // The company carries the flag under `settings`, as the service sends it.
        const bool electronic = electronicInvoicing(auth);
        const json body = walkInClientBody(country(auth), companyRecord, electronic, m_settings.walkInEmail);
        const auto response = co_await m_ctx.services.main.post(QStringLiteral("/contacts"), body);
        if (response.data.is_object() && !textOf(response.data.value("id", json())).isEmpty()) {
            m_ctx.db.contactsPut(companyId(), response.data);
            invoice["client"] = response.data;
        }
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcSubmission) << "the walk-in client could not be created" << failure.error.status;
    }
    co_return invoice;
}

// ---- one document ---------------------------------------------------------------------------

QCoro::Task<json> Submission::createInvoice(json invoice, bool isElectronicOffline, bool fromQueue, QString ticketId) {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    const json station = m_ctx.state.get<AppSlice>().station;
    const json idStation = station.is_object() ? station.value("id", json()) : json();
    const QString countryName = country(auth);
    const bool earlier = fromQueue && m_settings.earlierVariantCompanies.contains(companyId());
    const QString id = textOf(invoice.value("id", json()));

    // A client created on this machine travels under its accepted record.
    const json client = invoice.value("client", json());
    const json clientId = client.is_object() ? client.value("id", json()) : json();
    if (!numberOf(clientId)) {
        const json accepted = m_ctx.db.contactsGetByOfflineId(textOf(clientId));
        if (!accepted.is_object() || accepted.empty()) {
            SubmitFailure failure;
            failure.message = tx(QStringLiteral("clientSyncErrorMessage"),
                                 QStringLiteral("Error en la sincronización del cliente, por favor edite el cliente de la "
                                                "factura antes de sincronizarla nuevamente."));
            throw failure;
        }
        invoice["client"] = accepted;
    }

    json activity = invoice.value("economicActivity", json());
    if (activity.is_object()) {
        const auto code = numberOf(activity.value("code", json()));
        activity = code ? json(*code) : json();
    }

    json input = invoice;
    input["idStation"] = idStation;
    input["country"] = countryName.toStdString();
    json request = earlier && m_rules.genericTransform ? m_rules.genericTransform(m_ctx, input) : m_rules.transform(m_ctx, input);
    request["economicActivity"] = activity;
    request["id"] = invoice.value("id", json());

    // Retry copy of an electronic document: a cashier who pays the same ticket again after a
    // failure resubmits the first attempt, under its first id, so the service can recognise it.
    // Only a copy made from this same ticket (and still of the same content) is reused: two
    // customers buying the same things are two sales.
    const bool stamped = generatesStamp(invoice);
    if (stamped) {
        std::optional<json> stored;
        if (earlier) {
            // Only this sale's own copy: another sale's copy is never sent in its place.
            if (auto own = m_ctx.db.getByIdInvoiceFe(id)) stored = requestOfCopy(*own);
        } else if (!ticketId.isEmpty()) {
            for (const json& copy : m_ctx.db.getAllInvoicesFe()) {
                if (!copy.is_object() || textOf(copy.value(kTicketMember, json())) != ticketId) continue;
                json body = requestOfCopy(copy);
                if (sameRequest(body, request)) {
                    stored = std::move(body);
                    break;
                }
                // The ticket changed since that attempt: its copy no longer is this sale.
                if (auto removal = m_ctx.db.removeInvoiceFe(textOf(copy.value("id", json()))))
                    qCWarning(lcSubmission) << "an outdated retry copy was kept:" << *removal;
            }
        }
        if (stored) {
            request = *stored;
        } else {
            json copy = request;
            if (!ticketId.isEmpty()) copy[kTicketMember] = ticketId.toStdString();
            if (!m_ctx.db.putInvoiceFe(copy)) qCWarning(lcSubmission) << "the retry copy could not be stored" << id;
        }
    }
    const QString requestId = textOf(request.value("id", json()));

    json answer;
    std::optional<services::ServiceError> error;
    for (int attempt = 1;; ++attempt) {
        error.reset();
        try {
            json variables = json::object();
            variables["invoice"] = request;
            const json data = co_await m_ctx.services.graphql.run(kCreateInvoice, std::move(variables));
            answer = data.is_object() ? data.value("createInvoice", json()) : json();
        } catch (const services::ServiceFailure& failure) {
            error = failure.error;
        }
        if (!error && !(answer.is_object() && answer.contains("id"))) {
            services::ServiceError bad;
            bad.kind = services::ServiceError::Kind::BadAnswer;
            error = bad;
        }
        if (error && !earlier && attempt == 1 && errorCode(*error) == QLatin1String(kRetryCode)) {
            co_await m_ctx.clock.sleep(kRetryDelayMs);
            continue;
        }
        break;
    }

    if (error) {
        services::HandleErrorOptions options;
        options.country = countryName;
        options.extraInfo = json{{"invoice", invoice}};
        options.defaultMessage = tx(QStringLiteral("createInvoiceError"), QStringLiteral("hubo un error en la creación de la factura"));
        SubmitFailure failure;
        failure.message = services::handleError(*error, options);
        failure.network = error->isNetwork();
        const json numeration = invoice.value("numberTemplate", json());
        const bool electronicNumeration = numeration.is_object() && truthy(numeration.value("isElectronic", json()));
        if (!fromQueue && failure.network && electronicNumeration && isElectronicOffline) {
            if (auto queued = store::issueProvisionalTicket(m_ctx, invoice)) {
                setOfflineMark(true);
                updateOfflineInvoices(m_ctx.state, m_ctx.db);
                if (print) print(*queued, id);
                failure.createProvisionalTicket = true;
                failure.document = *queued;
            }
        }
        qCInfo(lcAnalytics).noquote() << "invoice-created error=" << failure.message;
        qCInfo(lcAnalytics).noquote() << "pos-invoice-created error=" << failure.message;
        throw failure;
    }

    // Accepted. Whatever follows is bookkeeping: it never turns the acceptance into a failure.
    if (stamped) {
        if (auto removal = m_ctx.db.removeInvoiceFe(requestId)) qCWarning(lcSubmission) << "retry copy kept:" << *removal;
    }
    const bool first = truthy(answer.value("firstInvoice", json()));
    if (first) qCInfo(lcAnalytics).noquote() << "create-first-invoice-pos";
    else qCInfo(lcAnalytics).noquote() << "invoice-created";
    qCInfo(lcAnalytics).noquote() << "pos-invoice-created";
    answer = co_await afterAcceptance(id, std::move(answer));
    if (!earlier) answer["items"] = invoice.value("items", json::array());
    co_return answer;
}

QCoro::Task<json> Submission::afterAcceptance(QString sentId, json answer) {
    try {
        // The queued copy of the accepted document is left out by the id it was sent under.
        const auto renumbered = co_await store::numerationsAfterAcceptance(m_ctx, sentId, answer);
        renumberInvoices(m_ctx.state, renumbered);
    } catch (const std::exception& e) {
        qCWarning(lcSubmission) << "the numerations were not read again after an accepted document:" << e.what();
    }
    if (answer.contains("monthIncome") && !answer["monthIncome"].is_null()) {
        store::updateCompany(m_ctx, json{{"monthIncome", answer["monthIncome"]}});
    }
    if (truthy(answer.value("firstInvoice", json()))) {
        try {
            const store::Outcome reloaded = co_await store::fetchUser(m_ctx);
            if (!reloaded.ok) qCInfo(lcSubmission) << "the user was not reloaded after the first document:" << reloaded.error;
        } catch (const std::exception& e) {
            qCWarning(lcSubmission) << "the user was not reloaded after the first document:" << e.what();
        }
    }
    co_return answer;
}

// ---- the queue worker -----------------------------------------------------------------------

void Submission::requestSync() {
    if (m_pendingRequest) return;
    m_pendingRequest = m_ctx.clock.schedule(0, [this] {
        m_pendingRequest.reset();
        auto run = syncOffline();
        Q_UNUSED(run);
    });
}

QCoro::Task<std::optional<QString>> Submission::syncOffline(bool throwError, bool force) {
    Q_UNUSED(force);
    std::optional<QString> result;
    if (m_running) {
        // The running worker looks again before it ends; this request is served by that pass.
        m_again = true;
        co_await qCoro(this, &Submission::runFinished);
        result = m_lastError;
    } else {
        result = co_await runWorker();
    }
    if (throwError && result) throw store::OperationFailed(*result);
    co_return result;
}

json Submission::queuedCopyToSend(const json& queued) const {
    json copy = queued;
    json items = json::array();
    for (const json& line : queued.value("items", json::array())) {
        if (line.is_object() && !line.empty() && !textOf(line.value("id", json())).isEmpty()) items.push_back(line);
    }
    copy["items"] = items;
    if (m_settings.paymentMethodRepairCompanies.contains(companyId()) && textOf(copy.value("paymentMethod", json())).isEmpty()) {
        const json payments = copy.value("payments", json::array());
        if (payments.is_array() && !payments.empty() && payments[0].is_object())
            copy["paymentMethod"] = payments[0].value("paymentMethod", json());
    }
    for (const char* key : {"offlineStatus", "error", "statusInProcess", "offlineInvoicing", "company"}) copy.erase(key);
    return copy;
}

QCoro::Task<std::optional<QString>> Submission::runWorker() {
    m_running = true;
    markSyncing(true);
    std::optional<QString> failure;
    // Whatever goes wrong inside a run, the worker ends it: a run that threw and kept its flag
    // would hold every later request for the rest of the session.
    try {
        failure = co_await sendQueue();
    } catch (const std::exception& e) {
        qCWarning(lcSubmission) << "a queue run stopped:" << e.what();
        failure = tx(QStringLiteral("createInvoiceError"), QStringLiteral("hubo un error en la creación de la factura"));
    } catch (...) {
        qCWarning(lcSubmission) << "a queue run stopped on an unknown error";
        failure = tx(QStringLiteral("createInvoiceError"), QStringLiteral("hubo un error en la creación de la factura"));
    }

    // The mark follows what is left in the queue, whatever the run did.
    setOfflineMark(m_ctx.db.invoicesTotal() > 0);
    updateOfflineInvoices(m_ctx.state, m_ctx.db);
    if (failure) qCInfo(lcAnalytics).noquote() << "sync-attempted autoSyncStatus=failure";
    else qCInfo(lcAnalytics).noquote() << "sync-attempted autoSyncStatus=success";
    markSyncing(false);
    m_lastError = failure;
    m_running = false;
    if (failure) Q_EMIT runFailed(*failure);
    Q_EMIT runFinished();
    co_return failure;
}

QCoro::Task<std::optional<QString>> Submission::sendQueue() {
    // The first refusal of the run: reported at the end, it does not stop the others.
    std::optional<QString> refusal;
    // Documents this run has sent or set aside: a pass made again for a later request takes only
    // what was queued meanwhile.
    std::set<QString> done;
    do {
        m_again = false;
        // Offline clients first. A client send already under way is not waited for: it puts the
        // accepted ids into the queued documents itself, and a document whose client is still
        // waiting fails for this run and goes with the next one. (Waiting on the other send's end
        // could outlive the client cache when the application closes.) A refused client stays
        // offline with its error; only a network failure ends the run here.
        if (m_clients && !m_clients->sending()) {
            store::ClientCache::SendOptions options;
            options.fromInvoice = true;
            if (auto clientFailure = co_await m_clients->syncOffline(options)) {
                if (m_clients->lastFailureWasNetwork()) co_return clientFailure;
                if (!refusal) refusal = clientFailure;
            }
        }
        // The queue's ids in order; each document is read again just before it goes, so one
        // removed meanwhile is never sent and an edited one goes as edited.
        for (const auto& entry : m_ctx.db.invoicesQueueOrder()) {
            if (entry.id.isEmpty() || !done.insert(entry.id).second) continue;
            const std::optional<json> stored = m_ctx.db.invoicesGetById(entry.id);
            if (!stored || !stored->is_object()) {
                // Removed meanwhile, or a row that cannot be read: it stays where it is (the store
                // logs what it could not read) and the rest goes.
                qCInfo(lcSubmission) << "a queued document was not sent: it is gone or cannot be read:" << entry.id;
                continue;
            }
            const json& queued = *stored;
            const QString id = entry.id;
            const json syncing = {{"offlineStatus", "syncing"}};
            if (auto storeError = m_ctx.db.invoicesUpdate(id, syncing)) co_return storeError;
            updateInvoice(m_ctx.state, queued.value("id", json()), syncing);

            std::optional<SubmitFailure> refused;
            json created;
            try {
                created = co_await createInvoice(queuedCopyToSend(queued), false, true);
            } catch (const SubmitFailure& f) {
                refused = f;
            } catch (const std::exception& e) {
                // A document whose request cannot even be built is set aside like a refusal.
                qCWarning(lcSubmission) << "queued document" << id << "could not be sent:" << e.what();
                refused = SubmitFailure{};
                refused->message = tx(QStringLiteral("createInvoiceError"), QStringLiteral("hubo un error en la creación de la factura"));
            }
            if (refused) {
                const json changes = {{"offlineStatus", "error"},
                                      {"error", refused->message.toStdString()},
                                      {"offlineInvoicing", refused->network}};
                if (auto storeError = m_ctx.db.invoicesUpdate(id, changes))
                    qCWarning(lcSubmission) << "the failure could not be recorded on" << id << *storeError;
                updateInvoice(m_ctx.state, queued.value("id", json()), changes);
                // Without the network nothing later can go either; a refusal of this document's
                // content sets it aside with its error and the next one goes.
                if (refused->network) co_return refused->message;
                if (!refusal) refusal = refused->message;
                continue;
            }
            if (printFromQueue) printFromQueue(created, id);
            else if (print) print(created, id);
            json listed = created;
            listed["provisionalTicket"] = queued.value("provisionalTicket", json());
            replaceInvoice(m_ctx.state, queued.value("id", json()), listed);
            if (auto storeError = m_ctx.db.invoicesRemove(id)) co_return storeError;
        }
    } while (m_again);
    co_return refusal;
}

// ---- network probe --------------------------------------------------------------------------

void Submission::reportNetworkStatus(const QString& status) {
    const std::string value = status.toStdString();
    m_ctx.state.update<AppSlice>([&value](AppSlice& app) { app.networkStatus = value; });
    if (status == QLatin1String("online")) {
        if (m_probe) m_ctx.clock.cancel(*m_probe);
        m_probe.reset();
        return;
    }
    if (m_probe) return;
    m_probe = m_ctx.clock.every(kProbeIntervalMs, [this] {
        if (m_probeInFlight) return;
        auto probe = probeOnce();
        Q_UNUSED(probe);
    });
}

QCoro::Task<void> Submission::probeOnce() {
    m_probeInFlight = true;
    bool answered = false;
    try {
        co_await m_ctx.services.graphql.run(QStringLiteral("query { getUser { id } }"));
        answered = true;
    } catch (const services::ServiceFailure&) {
    }
    m_probeInFlight = false;
    if (!answered || !m_probe) co_return;
    m_ctx.clock.cancel(*m_probe);
    m_probe.reset();
    m_ctx.state.update<AppSlice>([](AppSlice& app) { app.networkStatus = "online"; });
    const std::optional<QString> failure = co_await syncOffline();
    if (failure) qCInfo(lcSubmission) << "the queue was not all sent after the connection came back:" << *failure;
}

}  // namespace tendra::submission
