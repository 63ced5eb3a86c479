#pragma once

#include "Faults.h"
#include "Http.h"
#include "Sessions.h"

#include <QHash>
#include <QObject>
#include <QUrl>

#include <memory>
#include <set>
#include <string>

class QHttpServerRequest;
class QTcpSocket;

namespace tendra::sandbox {

class CashMovements;
class InvoiceMail;
class Invoices;
class Items;
class ProviderPayments;
class Realtime;
class Refunds;
class Service;
class Shifts;
class Storage;
class UpdateFeed;
namespace gql {
class Schema;
}

struct Options {
    // 0: any free port.
    quint16 port = 0;
    quint16 realtimePort = 0;
    // Generated items per demo company; clients are a tenth of it (at least 20).
    int items = 500;
    // Also seed the open sale documents of the Colombian and Spanish demo clients
    // (`seedOpenDocuments`), for the demo and for tests of refunds. Off by default: other tests
    // count the documents a company has and rely on its first sale being its first document.
    bool openDocuments = false;
    // The GraphQL API key; a random one when empty.
    QString apiKey;
    // The key the admin interface asks for in the `X-Admin-Key` header; a random one when empty.
    QString adminKey;
    // Larger request bodies are answered 413 without being read as JSON or recorded.
    qsizetype maxBodyBytes = 8 * 1024 * 1024;
    // Names of the web sign-in cookies.
    QString sessionCookie = QStringLiteral("tendra_session");
    QString authCookie = QStringLiteral("tendra_auth_token");
};

// The local stand-in for the cloud service, served on the loopback interface only: REST services
// under their own path prefixes, GraphQL at /graphql, the real-time channel on its own port, the
// web sign-in at /pos/desktop, and a loopback admin interface (/__admin) for faults and records.
class Sandbox : public QObject {
    Q_OBJECT
public:
    explicit Sandbox(Options options = {}, QObject* parent = nullptr);
    ~Sandbox() override;

    // Seeds the demo companies and starts listening; false when a port cannot be taken.
    bool start();
    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>
    QUrl baseUrl() const;
    QUrl realtimeUrl() const;
    QString apiKey() const { return m_options.apiKey; }
    QString adminKey() const { return m_options.adminKey; }

    // The client settings that point every service at this sandbox (setting name → value).
    QHash<QString, QString> clientSettings() const;

    // Signs a demo user in (as the web sign-in does) and returns the session's tokens.
    const Session& createSession(const std::string& companyId, const std::string& userId);
    // Empties every record, session, fault and record of calls, and seeds the demo data again.
    void reset();

    Faults& faults() { return m_faults; }
    Storage& storage() { return *m_storage; }
    Realtime& realtime() { return *m_realtime; }
    Service& service() { return *m_service; }
    UpdateFeed& updates() { return *m_updates; }
    ProviderPayments& providerPayments() { return *m_providerPayments; }
    InvoiceMail& invoiceMail() { return *m_invoiceMail; }
    Invoices& invoices() { return *m_invoices; }
    Shifts& shifts() { return *m_shifts; }
    CashMovements& cashMovements() { return *m_cashMovements; }
    Refunds& refunds() { return *m_refunds; }

private:
    friend class HttpFront;
    bool handle(const QHttpServerRequest& request, QTcpSocket* socket);
    Reply admin(const Call& call);
    Reply webPage(const Call& call, const QHash<QString, QString>& cookies);

public:
    // The hand-off address the web sign-in opens: tendra-pos://open?token=…&tendra-auth-token=…
    static QString handoffAddress(const Session& session);

private:
    void seed();
    void seedCountryTables(const std::string& country);
    void ensureCatalogue(const std::string& companyId);

    Options m_options;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<UpdateFeed> m_updates;
    Sessions m_sessions;
    Faults m_faults;
    std::unique_ptr<Realtime> m_realtime;
    std::unique_ptr<Service> m_service;
    std::unique_ptr<ProviderPayments> m_providerPayments;
    std::unique_ptr<InvoiceMail> m_invoiceMail;
    std::unique_ptr<Invoices> m_invoices;
    std::unique_ptr<Items> m_items;
    std::unique_ptr<Shifts> m_shifts;
    std::unique_ptr<CashMovements> m_cashMovements;
    std::unique_ptr<Refunds> m_refunds;
    std::unique_ptr<gql::Schema> m_schema;
    std::unique_ptr<QObject> m_http;
    std::set<std::string> m_catalogues;
    quint16 m_port = 0;
};

}  // namespace tendra::sandbox
