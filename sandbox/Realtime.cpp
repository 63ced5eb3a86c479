/*
 * Runs a local WebSocket server that pushes records to GraphQL subscribers. A connection is
 * authorized when it is accepted, must send connection_init, and can then start subscriptions,
 * which are kept per connection under the client's id. publish walks those subscriptions and sends
 * a shaped copy of the record to each match. The connection list is the shared state: entries are
 * added in accept and removed when the socket disconnects. Sessions are looked up again by token
 * before use, and a connection whose session has ended loses its subscriptions at once and its
 * socket shortly after.
 */
#include "Realtime.h"

#include "Sessions.h"
#include "graphql/GraphQL.h"

#include "core/Json.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

Q_LOGGING_CATEGORY(lcRealtime, "tendra.sandbox.realtime")

json errorPayload(const std::string& type, const std::string& message) {
    return {{"errors", json::array({{{"errorType", type}, {"message", message}}})}};
}

}  // namespace

Realtime::Realtime(const Sessions& sessions, std::string apiKey, QObject* parent)
    : QObject(parent),
      m_sessions(sessions),
      m_apiKey(std::move(apiKey)),
      m_server(new QWebSocketServer(QStringLiteral("tendra-sandbox"), QWebSocketServer::NonSecureMode, this)),
      m_keepAlive(new QTimer(this)) {
    m_server->setSupportedSubprotocols({QStringLiteral("graphql-ws")});
    connect(m_server, &QWebSocketServer::newConnection, this, &Realtime::accept);
    m_keepAlive->setInterval(60'000);
    connect(m_keepAlive, &QTimer::timeout, this, [this] {
        // The keep-alive tick also notices ended sessions, because liveSession schedules the close
        // of their sockets. Connections that have not completed connection_init get no ka message.
        for (auto& connection : m_connections) {
            if (connection->acknowledged && liveSession(*connection)) send(*connection, {{"type", "ka"}});
        }
    });
}

Realtime::~Realtime() {
    for (auto& connection : m_connections) connection->socket->abort();
}

bool Realtime::listen(quint16 port) {
    if (!m_server->listen(QHostAddress::LocalHost, port)) return false;
    // The timer starts only once the server is listening, so a failed listen leaves nothing
    // running.
    m_keepAlive->start();
    return true;
}

// With the default port 0 the system picks a free port, so the address is meaningful only after
// listen has succeeded.
QUrl Realtime::url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/graphql").arg(m_server->serverPort())); }

void Realtime::setKeepAliveMs(int ms) { m_keepAlive->setInterval(ms); }

const Session* Realtime::authorize(const json& authorization) const {
    if (!authorization.is_object()) return nullptr;
    // Both parts are needed: the matching API key and a token that belongs to a session. A failure
    // of either gives nullptr, without telling the caller which one it was.
    if (authorization.value("x-api-key", std::string()) != m_apiKey) return nullptr;
    return m_sessions.byToken(credential(QString::fromStdString(authorization.value("token", std::string())), "Basic"));
}

void Realtime::accept() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        socket->setParent(this);
        // Connection-level authorization: base64 JSON of the headers in the `header` parameter.
        const QByteArray header = QByteArray::fromBase64(
            QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("header")).toLatin1());
        const json headers = parseJson(std::string_view(header.constData(), static_cast<std::size_t>(header.size())));
        // Only the token is kept, not the session pointer. It stays empty when authorization
        // fails, which is how the rest of the class recognises a refused connection.
        if (const Session* session = authorize(headers)) connection->token = session->token;
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));
        // A refused connection stays in the list until its socket disconnects, so the handlers
        // below are connected for it too. Messages arriving in the meantime are dropped by
        // receive, since the token is empty.
        if (raw->token.empty()) {
            socket->sendTextMessage(QString::fromStdString(
                json{{"type", "connection_error"}, {"payload", errorPayload("UnauthorizedException", "You are not authorized to make this call.")}}
                    .dump()));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        }
        // The raw pointer stays valid while the vector grows, because the vector holds unique_ptrs
        // and the Connection itself does not move. It ends with the disconnected handler below.
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& message) {
            // No message may end the process.
            try {
                receive(*raw, message);
            } catch (const std::exception& error) {
                qCWarning(lcRealtime) << "message failed:" << error.what();
                send(*raw, {{"type", "error"}, {"payload", errorPayload("InternalFailure", "Internal error")}});
            }
        });
        // The socket is the sender of this signal, so it is deleted later from the event loop
        // rather than here. The erase frees the Connection, so raw must not be used after it.
        connect(socket, &QWebSocket::disconnected, this, [this, raw] {
            raw->socket->deleteLater();
            std::erase_if(m_connections, [raw](const auto& c) { return c.get() == raw; });
        });
    }
}

void Realtime::send(Connection& connection, const json& message) {
    connection.socket->sendTextMessage(QString::fromStdString(message.dump()));
}

const Session* Realtime::liveSession(Connection& connection) {
    // An empty token means refused or already ended, so the close below is scheduled at most once
    // per connection.
    if (connection.token.empty()) return nullptr;
    const Session* session = m_sessions.byToken(connection.token);
    if (!session) {
        connection.token.clear();
        connection.subscriptions.clear();
        // Closed from the event loop: closing may remove the connection from the list being walked.
        QWebSocket* socket = connection.socket;
        // The socket is also the timer's context object, so the call is dropped if the socket is
        // destroyed first.
        QTimer::singleShot(0, socket, [socket] {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("session ended"));
        });
    }
    return session;
}

void Realtime::closeEndedSessions() {
    for (auto& connection : m_connections) liveSession(*connection);
}

void Realtime::receive(Connection& connection, const QString& text) {
    if (!liveSession(connection)) return;
    const json message = parseJson(text.toStdString());
    // A type that is present but not a string makes value() throw; the handler in accept turns
    // that into an InternalFailure message and the connection stays open.
    const std::string type = message.is_object() ? message.value("type", std::string()) : std::string();
    if (type == "connection_init") {
        connection.acknowledged = true;
        send(connection, {{"type", "connection_ack"}, {"payload", {{"connectionTimeoutMs", 300000}}}});
    } else if (type == "start") {
        start(connection, message);
    } else if (type == "stop") {
        const std::string id = message.value("id", std::string());
        // Stopping an unknown id erases nothing and is still answered with complete.
        connection.subscriptions.erase(id);
        send(connection, {{"type", "complete"}, {"id", id}});
    } else {
        send(connection, {{"type", "error"}, {"payload", errorPayload("UnsupportedOperation", "Operation not supported through the realtime channel")}});
    }
}

void Realtime::start(Connection& connection, const json& message) {
    const std::string id = message.value("id", std::string());
    auto fail = [&](const std::string& errorType, const std::string& text) {
        send(connection, {{"type", "error"}, {"id", id}, {"payload", errorPayload(errorType, text)}});
    };
    if (!connection.acknowledged) return fail("BadRequestException", "connection_init was not received");
    if (id.empty()) return fail("BadRequestException", "a subscription needs an id");
    const json payload = message.value("payload", json::object());
    const json authorization = payload.value("extensions", json::object()).value("authorization", json());
    const Session* session = authorize(authorization);
    // The subscription must be authorized with the same session as the connection; another valid
    // session's token is refused.
    if (!session || session->token != connection.token) {
        return fail("UnauthorizedException", "You are not authorized to make this call.");
    }
    // The request is JSON text inside the JSON message, so it is parsed a second time here.
    const json request = payload.contains("data") && payload["data"].is_string()
                             ? parseJson(payload["data"].get<std::string>())
                             : json();
    if (!request.is_object() || !request.contains("query") || !request["query"].is_string()) {
        return fail("BadRequestException", "payload.data must hold the subscription request");
    }
    try {
        auto operation = std::make_shared<gql::Operation>(
            gql::parse(request["query"].get<std::string>(), request.value("variables", json::object()),
                       request.value("operationName", std::string())));
        if (operation->type != gql::OperationType::Subscription || operation->fields.size() != 1) {
            return fail("BadRequestException", "one subscription field is expected");
        }
        const gql::Field& field = operation->fields.front();
        const json channel = field.arguments.value("channel", json());
        // For company 7 the only accepted channel is "pos_7", which keeps a caller from listening
        // to another company's records.
        if (!channel.is_string() || channel.get<std::string>() != "pos_" + session->companyId) {
            return fail("UnauthorizedException", "Not Authorized to access " + field.name + " on type Subscription");
        }
        // Starting again with an id already in use replaces the earlier subscription. The
        // operation is shared so that publish can read its selection after this message is gone.
        connection.subscriptions[id] = Subscription{field.name, session->companyId, operation};
        send(connection, {{"type", "start_ack"}, {"id", id}});
    } catch (const gql::Error& error) {
        fail(error.errorType.empty() ? "ValidationError" : error.errorType, error.message);
    }
}

int Realtime::publish(const std::string& field, const std::string& companyId, const json& record) {
    int delivered = 0;
    for (auto& connection : m_connections) {
        // liveSession may clear the subscriptions, so it has to run before the loop over them
        // begins. Connections without subscriptions skip the session lookup.
        if (connection->subscriptions.empty() || !liveSession(*connection)) continue;
        for (auto& [id, subscription] : connection->subscriptions) {
            if (subscription.field != field || subscription.companyId != companyId) continue;
            const gql::Field& selected = subscription.operation->fields.front();
            json data = json::object();
            // The record goes under the alias the client chose in its query, which is the key a
            // GraphQL client reads the answer from.
            data[selected.alias] = gql::project(record, selected.selection);
            send(*connection, {{"type", "data"}, {"id", id}, {"payload", {{"data", data}}}});
            ++delivered;
        }
    }
    return delivered;
}

int Realtime::subscriptionCount() const {
    int n = 0;
    for (const auto& connection : m_connections) n += static_cast<int>(connection->subscriptions.size());
    return n;
}

}  // namespace tendra::sandbox
