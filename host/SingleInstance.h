#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tendra {

// One running instance per user: a later launch hands its request (a tendra-pos: address, or
// empty text) to the running one over a local socket named by the application identifier, a line
// terminated by a line feed, and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString identifier, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `request` to a running instance; true when one took it.
    bool handOver(const QString& request, int timeoutMs = 2000) const;
    // Becomes the running instance; false when the channel cannot be created ("Can't create listener").
    bool listen();

    // Longest request accepted; a longer one is cut and handled as received so far.
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;

Q_SIGNALS:
    // One request per connection, without its line feed.
    void requestReceived(const QString& request);

private:
    void accept();
    QString m_identifier;
    QLocalServer* m_server = nullptr;
};

}  // namespace tendra
