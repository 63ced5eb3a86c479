#include "Sandbox.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonObject>

namespace tendra::sandbox {

Sandbox::Sandbox(Options options, QObject* parent) : QObject(parent), m_options(options) {}

Sandbox::~Sandbox() = default;

bool Sandbox::start() {
    m_http = std::make_unique<QHttpServer>();
    m_http->route(QStringLiteral("/health"), [] {
        return QHttpServerResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    });
    m_port = m_http->listen(QHostAddress::LocalHost, m_options.port);
    return m_port != 0;
}

QUrl Sandbox::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

}  // namespace tendra::sandbox
