#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tendra {
class Clock;
class SettingsStore;
}  // namespace tendra

namespace tendra::services {

// The three-state connection indicator. Offline: the machine has no network. Intermittent: the
// service is failing, or no verdict exists yet. Online otherwise. The service verdict is read from
// `apiServiceStatus` (kept by the response monitor) at once, every 5000 ms and whenever it changes;
// the outage simulation makes it unavailable.
class ConnectionStatus : public QObject {
    Q_OBJECT
public:
    enum class State { Online, Offline, Intermittent };
    static constexpr std::int64_t kVerdictIntervalMs = 5000;

    ConnectionStatus(Clock& clock, SettingsStore& settings, QObject* parent = nullptr);
    ~ConnectionStatus() override;

    State state() const { return m_state; }
    std::optional<bool> apiAvailable() const { return m_apiAvailable; }
    bool networkOnline() const { return m_networkOnline; }
    void setNetworkOnline(bool online);

    static QString name(State state);

Q_SIGNALS:
    void stateChanged(tendra::services::ConnectionStatus::State state);
    // The network or the service came back after being away.
    void reconnected();
    // A remote call found no network (handleError's announcement); the reconnection probe
    // starts from it.
    void offlineAnnounced();

private:
    void evaluate();
    void recompute();

    Clock& m_clock;
    SettingsStore& m_settings;
    bool m_networkOnline = true;
    std::optional<bool> m_apiAvailable;
    State m_state = State::Intermittent;
    std::int64_t m_since = 0;
    std::uint64_t m_timer = 0;
};

}  // namespace tendra::services
