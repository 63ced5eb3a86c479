#include "Session.h"

#include "HostBridge.h"
#include "SettingsStore.h"
#include "Store.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcSession, "tendra.session")
}

bool isValidToken(const QString& token) {
    constexpr qsizetype kMaxTokenChars = 4096;
    if (token.isEmpty() || token.size() > kMaxTokenChars) return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

std::optional<Handoff> parseHandoff(const QString& payload) {
    const QUrl url(payload.trimmed(), QUrl::StrictMode);
    // Only the program's own scheme carries a hand-off.
    if (!url.isValid() || url.scheme().compare(QLatin1String("tendra-pos"), Qt::CaseInsensitive) != 0) return std::nullopt;
    const QUrlQuery query(url);
    Handoff handoff;
    if (query.hasQueryItem(QStringLiteral("token"))) {
        handoff.token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    }
    if (query.hasQueryItem(QStringLiteral("tendra-auth-token"))) {
        handoff.authToken = query.queryItemValue(QStringLiteral("tendra-auth-token"), QUrl::FullyDecoded);
    }
    // An empty token is no token; anything else must be a token a header can carry.
    for (const auto* value : {&handoff.token, &handoff.authToken}) {
        if (*value && !(*value)->isEmpty() && !isValidToken(**value)) return std::nullopt;
    }
    return handoff;
}

Session::Session(SettingsStore& settings, HostBridge& host, QObject* parent)
    : QObject(parent), m_settings(settings), m_host(host) {
    connect(&host, &HostBridge::schemeRequestReceived, this, [this](const QString& payload) { receive(payload); });
    connect(&host, &HostBridge::relaunch, this, &Session::restart);
}

bool Session::receive(const QString& payload) {
    const auto handoff = parseHandoff(payload);
    if (!handoff) {
        // The payload is not logged: it may carry a token.
        qCWarning(lcSession) << "hand-off refused: not a valid address or not valid tokens";
        return false;
    }
    const QString previous = m_authToken;
    if (handoff->token && !handoff->token->isEmpty()) {
        m_settings.setValue(SettingsStore::kToken, *handoff->token);
        m_authToken = *handoff->token;
    }
    if (handoff->authToken && !handoff->authToken->isEmpty()) {
        m_settings.setValue(SettingsStore::kAuthToken, *handoff->authToken);
    }
    if (!m_authToken.isEmpty() && m_authToken != previous) {
        m_host.reload();
        m_host.focusMainWindow();
    }
    return true;
}

std::optional<QString> Session::logout(Store* store) {
    try {
        for (const auto& step : m_signOutSteps) step();
        m_settings.clear();
        if (store) store->resetAll();
        // Work still running (a synchronization, a download) ends after this: it must not write
        // into the emptied settings and state.
        m_settings.seal();
        if (store) store->seal();
    } catch (const std::exception& e) {
        qCWarning(lcSession) << "sign-out failed:" << e.what();
        return QString::fromUtf8(e.what());
    }
    m_host.reload();
    return std::nullopt;
}

void Session::restart() {
    try {
        if (m_beforeRestart && !m_beforeRestart()) {
            qCWarning(lcSession) << "Error invaliding queries";
            return;
        }
    } catch (const std::exception& e) {
        qCWarning(lcSession) << "Error invaliding queries" << e.what();
        return;
    }
    m_host.restartProcess();
}

}  // namespace tendra
