/*
 * Opens a payment at an external provider through the service and polls it until it settles, fails
 * or runs out of time. start launches the coroutine run, which holds the Shared record and the
 * generation number it was started with. After a wait, run checks both through current before it
 * touches the object, so stop, a new start or the destructor ends an old run without reaching into
 * it. Results leave through codeReady and then finished; a failure before the first read gives
 * finished alone.
 */
#include "ProviderPayment.h"

#include "core/Clock.h"
#include "core/services/HandleError.h"
#include "core/services/ServiceClients.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

namespace tendra::sale {
namespace {
Q_LOGGING_CATEGORY(lcProvider, "tendra.providerPayment")

using nlohmann::json;

const QString kCreate = QStringLiteral(
    "mutation createProviderPayment($payment: ProviderPaymentInput!) { createProviderPayment(payment: $payment) "
    "{ id provider state code } }");
const QString kRead = QStringLiteral(
    "query getProviderPayment($payment: GetProviderPaymentInput!) { getProviderPayment(payment: $payment) "
    "{ id provider state code } }");

// An id may come as text or as an integer: 42 and "42" both give "42". Other kinds, null included,
// give an empty string, which run takes as a missing id.
QString textOf(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    return {};
}

json createVariables(const ProviderPayment::Request& r) {
    json payment = json::object();
    payment["provider"] = r.provider;
    payment["terminal_id"] = r.stationId.toStdString();
    payment["amount"] = providerAmount(r.total);
    // An empty email or payment method is sent as null rather than as empty text.
    payment["customer_email"] = r.customerEmail.isEmpty() ? json() : json(r.customerEmail.toStdString());
    payment["payment_method"] = r.paymentMethod.isEmpty() ? json() : json(r.paymentMethod.toStdString());
    json variables = json::object();
    variables["payment"] = payment;
    return variables;
}

json readVariables(const QString& id, const std::string& provider) {
    json payment = json::object();
    payment["id"] = id.toStdString();
    payment["provider"] = provider;
    json variables = json::object();
    variables["payment"] = payment;
    return variables;
}
}  // namespace

// Rounding comes after the multiplication: 12.345 becomes 1234.5 and then 1235.
long long providerAmount(const Decimal& total) { return (total * 100).round(0).toInt64().value_or(0); }

ProviderPayment::ProviderPayment(services::GraphqlClient& graphql, Clock& clock, QObject* parent)
    : QObject(parent), m_graphql(graphql), m_clock(clock) {}

// A run still waiting keeps Shared alive, so when it wakes after this it finds alive false and
// returns.
ProviderPayment::~ProviderPayment() { m_shared->alive = false; }

void ProviderPayment::start(Request request) {
    // Raising the number first makes an earlier run stale, so it cannot write into the fields
    // reset below.
    const int generation = ++m_shared->generation;
    m_state = State::Creating;
    m_code.clear();
    m_paymentId.clear();
    m_error.clear();
    m_reads = 0;
    run(this, m_shared, generation, std::move(request));  // runs on its own; the shared state ends it
}

void ProviderPayment::stop() {
    ++m_shared->generation;
    // A settled state stays as it is, so approvedId still answers after a stop.
    if (m_state == State::Creating || m_state == State::Waiting) m_state = State::Idle;
}

void ProviderPayment::finish(State state) {
    // The state is set before the signal, so a slot can already read it and the approved id. A
    // slot may also destroy the object, which is why run returns straight after finish without
    // touching self.
    m_state = state;
    Q_EMIT finished(state);
}

QCoro::Task<void> ProviderPayment::run(ProviderPayment* self, std::shared_ptr<Shared> shared, int generation, Request request) {
    // The clock and the service client belong to the application and outlive the dialog.
    Clock* clock = &self->m_clock;
    services::GraphqlClient* graphql = &self->m_graphql;
    // The limit counts from before the creation request, so a slow creation uses up part of it.
    const std::int64_t startedAt = clock->nowMs();
    const std::int64_t limit = self->m_timeLimitMs;
    QString id;
    try {
        const json created = co_await graphql->run(kCreate, createVariables(request));
        if (!current(*shared, generation)) co_return;
        const json record = created.is_object() ? created.value("createProviderPayment", json()) : json();
        id = record.is_object() ? textOf(record.value("id", json())) : QString();
        if (id.isEmpty()) throw std::runtime_error("the provider payment came without an id");
        self->m_paymentId = id;
        co_await clock->sleep(kFirstReadMs);
        bool codeShown = false;
        while (true) {
            if (!current(*shared, generation)) co_return;
            const json answer = co_await graphql->run(kRead, readVariables(id, request.provider));
            if (!current(*shared, generation)) co_return;
            ++self->m_reads;
            const json payment = answer.is_object() ? answer.value("getProviderPayment", json()) : json();
            const QString state = payment.is_object() ? textOf(payment.value("state", json())) : QString();
            if (!codeShown) {
                self->m_code = payment.is_object() ? textOf(payment.value("code", json())) : QString();
                self->m_state = State::Waiting;
                codeShown = true;
                Q_EMIT self->codeReady(self->m_code);
                // A slot of codeReady may have stopped, restarted or destroyed the payment.
                if (!current(*shared, generation)) co_return;
            }
            if (state == QLatin1String("APPROVED")) {
                self->finish(State::Approved);
                co_return;
            }
            if (state == QLatin1String("DECLINED")) {
                self->finish(State::Declined);
                co_return;
            }
            if (state == QLatin1String("ERROR")) {
                self->finish(State::Failed);
                co_return;
            }
            // Time is checked after the read, so an approval that comes with the last read still
            // counts. With a limit of 300000 ms, an answer at 299000 is followed by one more read
            // about 2000 ms later.
            if (clock->nowMs() - startedAt >= limit) {
                qCInfo(lcProvider) << "provider payment" << id << "not settled in time";
                self->finish(State::TimedOut);
                co_return;
            }
            co_await clock->sleep(kPollMs);
        }
    } catch (const services::ServiceFailure& failure) {
        if (!current(*shared, generation)) co_return;
        qCWarning(lcProvider) << "provider payment failed:" << failure.error.status;
        self->m_error = services::handleError(failure.error);
        self->finish(State::Failed);
    } catch (const std::exception& e) {
        if (!current(*shared, generation)) co_return;
        self->m_error = QString::fromUtf8(e.what());
        self->finish(State::Failed);
    }
}

}  // namespace tendra::sale
