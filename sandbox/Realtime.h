#pragma once

#include <QObject>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWebSocket;
class QWebSocketServer;
class QTimer;

namespace tendra::sandbox {

class Sessions;
struct Session;
namespace gql {
struct Operation;
}

// The real-time channel: WebSocket with the `graphql-ws` subprotocol and the message types
// connection_init / connection_ack / ka / start / start_ack / data / error / stop / complete.
// Authorization comes with the connection (the base64 `header` query parameter) and again with
// each subscription (`extensions.authorization`): the API key and the `token` header. A
// subscription's `channel` argument must be "pos_" followed by the caller's company id.
class Realtime : public QObject {
    Q_OBJECT
public:
    Realtime(const Sessions& sessions, std::string apiKey, QObject* parent = nullptr);
    ~Realtime() override;

    bool listen(quint16 port = 0);
    QUrl url() const;
    void setKeepAliveMs(int ms);

    // Delivers `record` to every subscription to `field` on the company's channel, shaped to the
    // subscription's selection.
    int publish(const std::string& field, const std::string& companyId, const nlohmann::json& record);
    int subscriptionCount() const;
    // Closes every connection whose session has ended (sign-out, reset); its subscriptions go with it.
    void closeEndedSessions();

private:
    struct Subscription {
        std::string field;
        std::string companyId;
        std::shared_ptr<const gql::Operation> operation;
    };
    // A connection holds its session by token and looks it up again on every message, so a session
    // that ends is never read through a stale pointer.
    struct Connection {
        QWebSocket* socket = nullptr;
        std::string token;  // the session's token; empty when the connection was refused
        bool acknowledged = false;
        std::map<std::string, Subscription> subscriptions;
    };

    void accept();
    void receive(Connection& connection, const QString& message);
    void start(Connection& connection, const nlohmann::json& message);
    void send(Connection& connection, const nlohmann::json& message);
    const Session* authorize(const nlohmann::json& authorization) const;
    // The connection's session while it lasts; nullptr once it has ended (the socket is then closed).
    const Session* liveSession(Connection& connection);

    const Sessions& m_sessions;
    std::string m_apiKey;
    QWebSocketServer* m_server;
    QTimer* m_keepAlive;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace tendra::sandbox
