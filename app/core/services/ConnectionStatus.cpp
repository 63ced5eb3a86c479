/*
 * Derives one connection state from a network flag and the API verdict kept in the settings, and
 * signals when it changes. The verdict is read at construction, on a relevant settings change and
 * on a timer. Both inputs end in recompute, the one place here that changes the state.
 */
#include "ConnectionStatus.h"

#include "HandleError.h"
#include "Requester.h"

#include "core/Clock.h"
#include "core/SettingsStore.h"

#include <QLoggingCategory>

namespace tendra::services {
namespace {
Q_LOGGING_CATEGORY(lcConnection, "tendra.services.connection")
}

ConnectionStatus::ConnectionStatus(Clock& clock, SettingsStore& settings, QObject* parent)
    : QObject(parent), m_clock(clock), m_settings(settings), m_since(clock.nowMs()) {
    connect(&settings, &SettingsStore::changed, this, [this](const QString& key) {
        // An empty key names no particular setting, so it is treated as possibly concerning these
        // two.
        if (key == SettingsStore::kApiServiceStatus || key == kBlockApiRequestKey || key.isEmpty()) evaluate();
    });
    // handleError announces "offline" when a remote call found no network.
    connect(&ConnectionAnnouncer::instance(), &ConnectionAnnouncer::networkStatusAnnounced, this, [this](const QString& status) {
        if (status == QLatin1String("offline")) Q_EMIT offlineAnnounced();
    });
    evaluate();
    m_timer = m_clock.every(kVerdictIntervalMs, [this] { evaluate(); });
}

// The timer callback uses this object and must not outlive it.
ConnectionStatus::~ConnectionStatus() { m_clock.cancel(m_timer); }

QString ConnectionStatus::name(State state) {
    switch (state) {
    case State::Online: return QStringLiteral("online");
    case State::Offline: return QStringLiteral("offline");
    case State::Intermittent: break;
    }
    return QStringLiteral("intermittent");
}

void ConnectionStatus::setNetworkOnline(bool online) {
    m_networkOnline = online;
    recompute();
}

void ConnectionStatus::evaluate() {
    // The block flag outranks a stored "success".
    if (m_settings.valueOr(kBlockApiRequestKey) == QLatin1String("1")) {
        m_apiAvailable = false;
    } else {
        const QString status = m_settings.valueOr(SettingsStore::kApiServiceStatus);
        if (status == QLatin1String("success")) m_apiAvailable = true;
        else if (status == QLatin1String("failure")) m_apiAvailable = false;
        // No stored verdict keeps the previous one.
    }
    recompute();
}

void ConnectionStatus::recompute() {
    State next = State::Online;
    if (!m_networkOnline) next = State::Offline;
    else if (m_apiAvailable != true) next = State::Intermittent;
    // Repeated evaluations with the same result stop here, so m_since keeps marking when the state
    // began.
    if (next == m_state) return;
    const State left = m_state;
    const std::int64_t now = m_clock.nowMs();
    // Time spent online is not logged. The division drops fractions: 4500 ms is logged as 4.
    if (left != State::Online) {
        // Analytics event: how long the state lasted.
        qCInfo(lcConnection) << "pos-status" << "State" << name(left) << "Time" << (now - m_since) / 1000;
    }
    // State and start time are set before the signals, so a slot that triggers another evaluation
    // compares against the new state.
    m_state = next;
    m_since = now;
    Q_EMIT stateChanged(next);
    if (next == State::Online) Q_EMIT reconnected();
}

}  // namespace tendra::services
