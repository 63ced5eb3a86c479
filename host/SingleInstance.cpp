#include "SingleInstance.h"

#include "core/Log.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcInstance, "tendra.host.instance")
}

SingleInstance::SingleInstance(QString identifier, QObject* parent) : QObject(parent), m_identifier(std::move(identifier)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOver(const QString& request, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(m_identifier);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(request.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_identifier)) {
        // A channel left behind by an instance that did not end cleanly; nobody answered on it.
        QLocalServer::removeServer(m_identifier);
        if (!m_server->listen(m_identifier)) {
            qCWarning(lcInstance) << "Can't create listener" << m_server->errorString();
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        QPointer<QLocalSocket> guard(socket);
        auto finish = [this, guard, buffer, handled] {
            if (*handled) return;
            *handled = true;
            // The request is the line without its line feed; a read that ended early is handled
            // with what arrived.
            if (buffer->endsWith('\n')) buffer->chop(1);
            const QString request = QString::fromUtf8(*buffer);
            qCDebug(lcInstance).noquote() << "request received:" << log::redact(request);
            Q_EMIT requestReceived(request);
            if (guard) guard->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, [guard, buffer, finish] {
            if (!guard) return;
            while (guard->bytesAvailable() > 0) {
                const qint64 room = kMaxRequestBytes - buffer->size();
                if (room <= 0) break;
                const QByteArray chunk = guard->read(std::min<qint64>(room, 8192));
                const qsizetype lineEnd = chunk.indexOf('\n');
                if (lineEnd >= 0) {
                    buffer->append(chunk.left(lineEnd + 1));
                    finish();
                    return;
                }
                buffer->append(chunk);
            }
            if (buffer->size() >= kMaxRequestBytes) finish();
        });
        connect(socket, &QLocalSocket::errorOccurred, this, [guard](QLocalSocket::LocalSocketError error) {
            if (error != QLocalSocket::PeerClosedError && guard) {
                qCWarning(lcInstance) << "Error reading incoming connection:" << guard->errorString();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [socket, finish] {
            finish();
            socket->deleteLater();
        });
    }
}

}  // namespace tendra
