#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tendra {

class HostBridge;
class SettingsStore;
class Store;

// The tokens a browser hands back through the tendra-pos: address.
struct Handoff {
    std::optional<QString> token;
    std::optional<QString> authToken;
};

// Whether `token` may be stored and sent as a credential: 1 to 4096 printable ASCII characters
// without spaces. Tokens go into request headers, so a line break, a NUL or any other control
// character, a non-ASCII character or an oversized value is refused.
bool isValidToken(const QString& token);

// Reads `token` and `tendra-auth-token` from a hand-off address; nullopt when the payload is
// not a valid tendra-pos: address or a non-empty token in it is not valid (isValidToken).
std::optional<Handoff> parseHandoff(const QString& payload);

// The session token's life on this machine: the hand-off reception, the restart request and
// sign-out. Lives as long as the application (login screen or signed in).
class Session : public QObject {
    Q_OBJECT
public:
    Session(SettingsStore& settings, HostBridge& host, QObject* parent = nullptr);

    // The last token received through a hand-off (empty at start).
    QString authToken() const { return m_authToken; }

    // Stores the tokens of a hand-off address. A new non-empty session token reloads the
    // application and focuses the window. Returns false (and stores nothing) for a payload that is
    // not a URL or carries a token that is not valid.
    bool receive(const QString& payload);

    // Work that sign-out does before the settings store is cleared (emptying the local queues,
    // dropping the query cache). A step that throws stops sign-out.
    void addSignOutStep(std::function<void()> step) { m_signOutSteps.push_back(std::move(step)); }
    // Work run before a restart (refreshing the query cache); false or a throw cancels it.
    void setBeforeRestart(std::function<bool()> step) { m_beforeRestart = std::move(step); }

    // Signs out: the steps above, the whole settings store, every state slice back to its
    // initial value (both then refuse further writes), then a reload. On failure nothing after
    // the failing step runs and the message is returned.
    std::optional<QString> logout(Store* store);

private:
    void restart();

    SettingsStore& m_settings;
    HostBridge& m_host;
    QString m_authToken;
    std::vector<std::function<void()>> m_signOutSteps;
    std::function<bool()> m_beforeRestart;
};

}  // namespace tendra
