#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

class QHttpServer;

namespace tendra::sandbox {

struct Options {
    // 0: any free port.
    quint16 port = 0;
    // How many generated items and clients the demo companies hold.
    int items = 500;
};

// The local stand-in for the cloud service, served on the loopback interface only.
class Sandbox : public QObject {
    Q_OBJECT
public:
    explicit Sandbox(Options options = {}, QObject* parent = nullptr);
    ~Sandbox() override;

    // Starts listening; false when the port cannot be taken.
    bool start();
    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>
    QUrl baseUrl() const;

private:
    Options m_options;
    std::unique_ptr<QHttpServer> m_http;
    quint16 m_port = 0;
};

}  // namespace tendra::sandbox
