#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace tendra {

// One running instance per user: a later launch hands its request (a tendra-pos: address, or
// empty text) to the running one over a local socket named by the application identifier, a line
// terminated by a line feed, and exits.
//
// The socket alone cannot promise one process per profile (a hand-over that times out, a socket
// file left behind, pipe names that several servers may share): the running instance also holds a
// lock file in the profile directory, and only the holder of the lock listens.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString identifier, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `request` to a running instance; true when one took it. Where the platform asks for
    // it, the running instance is first allowed to bring its window to the front.
    bool handOver(const QString& request, int timeoutMs = 2000) const;
    // Takes the lock of the profile directory, waiting up to `waitMs` for an instance that is
    // ending; a lock left by a process that no longer runs is taken over. False when a running
    // process holds it.
    bool lockProfile(const QString& profileDir, int waitMs = 0);
    bool holdsProfile() const;
    // Becomes the running instance; false when the channel cannot be created ("Can't create listener").
    // A socket left behind by an instance that did not end cleanly is replaced, which is safe only
    // for the holder of the profile lock.
    bool listen();
    // Gives up the channel and the profile lock, so that a new process (a restart) takes both.
    void release();

    static constexpr const char* kLockFileName = "tendra-pos.lock";

    // Longest request accepted; a longer one is cut and handled as received so far.
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;

Q_SIGNALS:
    // One request per connection, without its line feed.
    void requestReceived(const QString& request);

private:
    void accept();
    QString m_identifier;
    QLocalServer* m_server = nullptr;
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace tendra
