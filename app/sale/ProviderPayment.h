#pragma once

// A payment through an external provider (QR or push): asks the service to open it, shows its QR
// code, then reads it every 2 s until the provider approves, declines or fails it.

#include "core/Decimal.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <string>

namespace tendra {
class Clock;
namespace services {
class GraphqlClient;
}
}  // namespace tendra

namespace tendra::sale {

class ProviderPayment : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Creating, Waiting, Approved, Declined, Failed, TimedOut };
    static constexpr std::int64_t kFirstReadMs = 2000;
    static constexpr std::int64_t kPollMs = 2000;
    // A payment not settled in this time is given up (the cashier may try again).
    static constexpr std::int64_t kDefaultTimeLimitMs = 5 * 60 * 1000;

    struct Request {
        std::string provider;  // "nequi", "bancolombiaQR", "nequiPush"
        Decimal total;         // sent in hundredths
        QString stationId;
        QString customerEmail;
        QString paymentMethod;
    };

    ProviderPayment(services::GraphqlClient& graphql, Clock& clock, QObject* parent = nullptr);
    ~ProviderPayment() override;

    void setTimeLimitMs(std::int64_t ms) { m_timeLimitMs = ms; }
    // Opens a payment (again, for a retry); a payment still being read is left behind.
    void start(Request request);
    // Stops reading: nothing the provider answers later reaches this object's owner.
    void stop();

    State state() const { return m_state; }
    QString code() const { return m_code; }
    // The id of the approved payment (empty until approved).
    QString approvedId() const { return m_state == State::Approved ? m_paymentId : QString(); }
    QString error() const { return m_error; }
    int reads() const { return m_reads; }

Q_SIGNALS:
    void codeReady(const QString& code);
    void finished(tendra::sale::ProviderPayment::State state);

private:
    struct Shared {
        bool alive = true;
        int generation = 0;
    };
    // Static: the frame holds no `this`; the object is reached only after `current` said it
    // still exists and the run is still the running one.
    static QCoro::Task<void> run(ProviderPayment* self, std::shared_ptr<Shared> shared, int generation, Request request);
    static bool current(const Shared& shared, int generation) { return shared.alive && shared.generation == generation; }
    void finish(State state);

    services::GraphqlClient& m_graphql;
    Clock& m_clock;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::int64_t m_timeLimitMs = kDefaultTimeLimitMs;
    State m_state = State::Idle;
    QString m_code;
    QString m_paymentId;
    QString m_error;
    int m_reads = 0;
};

// Hundredths of an amount, as the providers take it (rounded half-up).
long long providerAmount(const Decimal& total);

}  // namespace tendra::sale
