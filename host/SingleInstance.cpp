#include "SingleInstance.h"

#include "core/Log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcInstance, "tendra.host.instance")
}

SingleInstance::SingleInstance(QString identifier, QObject* parent) : QObject(parent), m_identifier(std::move(identifier)) {}

SingleInstance::~SingleInstance() = default;

namespace {
// Windows gives the foreground only to a process allowed by the one that has it: the launch that
// the user (or the browser) just started grants it to the running instance.
void allowForeground(const QLocalSocket& socket) {
#ifdef Q_OS_WIN
    ULONG serverPid = 0;
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    if (!GetNamedPipeServerProcessId(pipe, &serverPid) || !AllowSetForegroundWindow(serverPid)) {
        qCWarning(lcInstance) << "the running instance could not be allowed to come to the front:" << GetLastError();
    }
#else
    // Elsewhere the window manager decides; the running instance raises its window itself.
    Q_UNUSED(socket);
#endif
}
}  // namespace

bool SingleInstance::handOver(const QString& request, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(m_identifier);
    if (!socket.waitForConnected(timeoutMs)) return false;
    allowForeground(socket);
    socket.write(request.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::lockProfile(const QString& profileDir, int waitMs) {
    if (holdsProfile()) return true;
    auto lock = std::make_unique<QLockFile>(QDir(profileDir).filePath(QString::fromLatin1(kLockFileName)));
    // Held for the whole life of the process: never stale by age, only when its process is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(waitMs)) {
        qint64 pid = 0;
        QString host;
        QString app;
        lock->getLockInfo(&pid, &host, &app);
        qCWarning(lcInstance) << "the profile" << profileDir << "is in use by process" << pid << "(" << lock->error() << ")";
        return false;
    }
    m_lock = std::move(lock);
    return true;
}

bool SingleInstance::holdsProfile() const { return m_lock && m_lock->isLocked(); }

void SingleInstance::release() {
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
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
