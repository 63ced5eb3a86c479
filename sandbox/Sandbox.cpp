/*
 * Serves several HTTP services from one local process over one shared storage. Requests go from
 * HttpFront to Sandbox::handle, which maps the path prefix to a service name, bounds the input,
 * finds the session, records the call, looks for an injected fault and then normally runs the
 * GraphQL schema or the REST handlers. Admin, web page, image and update calls leave that path
 * early, before the session check. The constructor wires the parts to the storage and the schema.
 * start must run before addresses are asked for, since they carry the bound port.
 */
#include "Sandbox.h"

#include "CashMovements.h"
#include "DemoData.h"
#include "Http.h"
#include "Realtime.h"
#include "InvoiceMail.h"
#include "InvoiceInputShape.h"
#include "Invoices.h"
#include "Items.h"
#include "ProviderPayments.h"
#include "Refunds.h"
#include "Service.h"
#include "Shifts.h"
#include "Storage.h"
#include "UpdateFeed.h"
#include "graphql/GraphQL.h"

#include "core/Json.h"
#include "core/Log.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <any>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

Q_LOGGING_CATEGORY(lcSandbox, "tendra.sandbox")

struct Prefix {
    // Without a trailing slash: handle accepts the path itself or the path plus a slash, so
    // /api/v10/x does not fall under /api/v1.
    const char* path;
    // The name the rest of the code compares with: it picks the authorization form, the shape of
    // error answers and the handler, so renaming one here means changing those comparisons too.
    const char* service;
};

// Each service under its own prefix, so each base-address setting of the client points here.
constexpr Prefix kPrefixes[] = {
    {"/api/v1", "api"},
    {"/config/api/v1", "config"},
    {"/config/api/v2", "config2"},
    {"/contacts/api", "contacts"},
    {"/cache/production", "cache"},
    {"/reports/v1", "reports"},
    {"/records/v1", "records"},
    {"/external", "external"},
    {"/web", "web"},
    {"/files-service", "files"},
    {"/notifications/v2", "notifications"},
    {"/graphql", "graphql"},
    {"/pos", "pos"},
    {"/__admin", "admin"},
    {"/prod", "updates"},
    {"/images", "images"},
};

// Query values longer than this are refused: search texts, ids and field lists are short, and a
// long one would only reach SQLite as an oversized LIKE pattern.
constexpr qsizetype kMaxQueryValueChars = 1024;
// A recorded call keeps at most this much of its body.
constexpr qsizetype kRecordedBodyBytes = 16 * 1024;

// Sent with status 401 alike for a wrong API key, an unknown token and a header naming another
// company or user.
const json kUnauthorizedGraphql = {
    {"errors", json::array({{{"errorType", "UnauthorizedException"}, {"message", "You are not authorized to make this call."}}})}};

// The error answer of a refused request in the form of the service it was sent to.
Reply refusal(const QString& service, int status, const std::string& errorType, const std::string& message) {
    // A GraphQL answer carries its failures in an errors array, so message and errorType go there;
    // the plain error of the other services does not take the errorType. The HTTP status is the
    // same in both forms.
    if (service == QLatin1String("graphql")) {
        return Reply{status, {{"errors", json::array({{{"errorType", errorType}, {"message", message}}})}}};
    }
    return Reply::error(status, message);
}

// What a call record keeps of a body: the JSON when the body is small, otherwise its size and
// the start of its text.
json recordedBody(const QByteArray& body, const json& parsed) {
    // A body of exactly 16384 bytes is still kept whole. Past that, a UTF-8 character cut at the
    // limit turns into a replacement character, so the record can still be written as JSON.
    if (body.size() <= kRecordedBodyBytes) return parsed;
    return {{"truncated", true},
            {"bytes", body.size()},
            {"prefix", QString::fromUtf8(body.left(kRecordedBodyBytes)).toStdString()}};
}

// Equal texts compared in a time that does not depend on where they differ.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    // The loop reads b at a's indexes, so unequal sizes have to end here.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // OR only adds bits: one differing byte leaves diff non-zero whatever follows it.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Four 32-bit words make 16 bytes, written as 32 hex digits; with the prefix "da2-" the key is 36
// characters long.
QString randomKey(const char* prefix) {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(prefix) + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

// Escapes angle brackets, ampersands and double quotes, so a value can stand in element text or in
// a double-quoted attribute. Single quotes stay as they are, so it does not fit single-quoted
// attributes.
QString htmlEscape(const QString& text) { return text.toHtmlEscaped(); }
QString htmlEscape(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// Only the title is escaped here. The body is taken as markup, so callers escape the values they
// put into it. One arg call fills in both in a single pass, so a %2 inside the title is not
// replaced by the body.
QString page(const QString& title, const QString& body) {
    return QStringLiteral(
               "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{font-family:sans-serif;max-width:560px;margin:48px auto;color:#2b3440}"
               "a.button,button{display:inline-block;padding:10px 18px;margin:6px 6px 0 0;border-radius:6px;"
               "border:1px solid #00b19d;background:#00b19d;color:#fff;text-decoration:none;font-size:15px}"
               "a.secondary{background:#fff;color:#00b19d}select{font-size:15px;padding:6px;width:100%}</style>"
               "</head><body>%2</body></html>")
        .arg(htmlEscape(title), body);
}

// Cookie values from the request's Cookie header.
QHash<QString, QString> cookiesOf(const QHttpServerRequest& request) {
    QHash<QString, QString> cookies;
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0) continue;
        for (const QByteArray& part : value.split(';')) {
            const qsizetype eq = part.indexOf('=');
            // Skips a part without a name or without an equals sign. The split is at the first
            // equals sign, so "a=b=c" gives a the value b=c.
            if (eq <= 0) continue;
            // Undoes the percent-encoding webPage applies to the tokens when it sets the cookies.
            // A name that comes twice keeps its last value.
            cookies.insert(QString::fromUtf8(part.left(eq).trimmed()),
                           QUrl::fromPercentEncoding(part.mid(eq + 1).trimmed()));
        }
    }
    return cookies;
}

void respond(QHttpServerResponder& responder, const Reply& reply) {
    // A null raw means the answer is JSON; an empty but non-null raw is sent as a body of zero
    // bytes. With the replace handler, text that is not valid UTF-8 gets replacement characters,
    // where dump would otherwise throw.
    const QByteArray body = reply.raw.isNull()
                                ? QByteArray::fromStdString(reply.body.dump(-1, ' ', false, json::error_handler_t::replace))
                                : reply.raw;
    // The responder writes to the connection as it is called, so the order is fixed: status line,
    // headers, body.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
    responder.writeBody(body);
}

}  // namespace

// The HTTP front: every request goes to Sandbox::handle.
class HttpFront final : public QAbstractHttpServer {
public:
    explicit HttpFront(Sandbox& owner) : m_owner(owner) {}
    using QAbstractHttpServer::makeResponder;

protected:
    // No request may end the process: whatever a handler throws becomes a 500 answer.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        try {
            return m_owner.handle(request, socket);
        } catch (const std::exception& error) {
            qCWarning(lcSandbox) << "request failed:" << request.url().path() << error.what();
        } catch (...) {
            qCWarning(lcSandbox) << "request failed:" << request.url().path();
        }
        // Making the 500 answer can fail as well. The connection is then aborted, so that the
        // client is not left waiting for an answer that will not come.
        try {
            auto responder = makeResponder(request, socket);
            respond(responder, Reply::error(500, "Internal error"));
        } catch (...) {
            socket->abort();
        }
        // Tells the server that the request has been dealt with, even after a failure; false would
        // make it call missingHandler for a second answer.
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        auto responder = makeResponder(request, socket);
        respond(responder, Reply::error(404, "Not found"));
    }

private:
    // Not owned: the Sandbox holds this server in m_http, not the other way round.
    Sandbox& m_owner;
};

Sandbox::Sandbox(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    // Keys left empty are generated before anything is built, because Realtime is handed the API
    // key below. Filling in adminKey also means that a request without the x-admin-key header,
    // which reads as empty, cannot match it.
    if (m_options.apiKey.isEmpty()) m_options.apiKey = randomKey("da2-");
    if (m_options.adminKey.isEmpty()) m_options.adminKey = randomKey("");
    // The order follows the references: the storage comes before the parts built on it, Realtime
    // before the Service that takes its pointer, and the schema before the first registerGraphql.
    m_storage = std::make_unique<Storage>();
    m_updates = std::make_unique<UpdateFeed>();
    m_realtime = std::make_unique<Realtime>(m_sessions, m_options.apiKey.toStdString());
    m_service = std::make_unique<Service>(*m_storage, m_realtime.get());
    m_schema = std::make_unique<gql::Schema>();
    m_service->registerGraphql(*m_schema);
    m_providerPayments = std::make_unique<ProviderPayments>(*m_storage);
    m_providerPayments->registerGraphql(*m_schema);
    m_invoiceMail = std::make_unique<InvoiceMail>(*m_storage);
    m_invoiceMail->registerGraphql(*m_schema);
    m_invoices = std::make_unique<Invoices>(*m_storage, *m_service);
    // A request that does not have the service's shape is refused before anything is created.
    m_invoices->setInputCheck([](const json&, const json& input) -> std::optional<std::string> {
        // A returned text is the reason for refusing the invoice; nullopt lets it through.
        if (auto refusal = checkInvoiceInput(input)) return refusal->toStdString();
        return std::nullopt;
    });
    m_invoices->registerGraphql(*m_schema);
    m_items = std::make_unique<Items>(*m_storage, *m_service);
    m_items->registerGraphql(*m_schema);
    m_shifts = std::make_unique<Shifts>(*m_storage, *m_service);
    m_shifts->registerGraphql(*m_schema);
    m_cashMovements = std::make_unique<CashMovements>(*m_storage, *m_service);
    m_cashMovements->registerGraphql(*m_schema);
    // Takes the invoice mail, which therefore has to exist by now, and m_faults, because a credit
    // note's stamping looks for its own fault instead of getting one from handle.
    m_refunds = std::make_unique<Refunds>(*m_storage, *m_service, *m_invoiceMail, m_faults);
    m_refunds->registerGraphql(*m_schema);
}

Sandbox::~Sandbox() = default;

// Seeds before listening, so the data is there when the first request arrives. Returns false when
// the HTTP port cannot be bound, and otherwise what the realtime listener reports.
bool Sandbox::start() {
    seed();
    auto http = std::make_unique<HttpFront>(*this);
    // listen returns the port actually bound, or 0 on failure. With a requested port of 0 the
    // system picks a free one, so addresses are built from m_port and not from the option.
    m_port = http->listen(QHostAddress::LocalHost, m_options.port);
    m_http = std::move(http);
    if (m_port == 0) return false;
    // Image addresses need the bound port, which is not known until listen has returned.
    m_service->setImageBase(baseUrl().toString());
    return m_realtime->listen(m_options.realtimePort);
}

// Meaningful only after start has bound the port.
QUrl Sandbox::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

QUrl Sandbox::realtimeUrl() const { return m_realtime->url(); }

// Maps the client's setting names to the addresses and keys of this sandbox, to be read after
// start. The double-brace fields in the update address are passed on unfilled, as literal text.
QHash<QString, QString> Sandbox::clientSettings() const {
    const QString base = baseUrl().toString();
    return {
        {QStringLiteral("TENDRA_ENDPOINT"), base + QStringLiteral("/api/v1")},
        {QStringLiteral("CONFIG_ENDPOINT"), base + QStringLiteral("/config/api/v1")},
        {QStringLiteral("CONTACTS_ENDPOINT"), base + QStringLiteral("/contacts/api")},
        {QStringLiteral("POS_CACHE_ENDPOINT"), base + QStringLiteral("/cache/production")},
        {QStringLiteral("REPORTS_ENDPOINT"), base + QStringLiteral("/reports/v1")},
        {QStringLiteral("RECORDS_ENDPOINT"), base + QStringLiteral("/records/v1")},
        {QStringLiteral("EXTERNAL_CLIENTS"), base + QStringLiteral("/external")},
        {QStringLiteral("TENDRA_WEB"), base + QStringLiteral("/web/")},
        {QStringLiteral("TENDRA_PORTAL"), base + QStringLiteral("/portal/")},
        {QStringLiteral("FILES_ENDPOINT"), base + QStringLiteral("/files-service")},
        {QStringLiteral("NOTIFICATIONS_ENDPOINT_V2"), base + QStringLiteral("/notifications/v2")},
        {QStringLiteral("TENDRA_POS"), base + QStringLiteral("/pos/")},
        {QStringLiteral("GraphQLAPIURL"), base + QStringLiteral("/graphql")},
        {QStringLiteral("GraphQLRealtimeURL"), realtimeUrl().toString()},
        {QStringLiteral("GraphQLAPIKey"), m_options.apiKey},
        {QStringLiteral("APIRegion"), QStringLiteral("us-east-1")},
        {QStringLiteral("TENDRA_COOKIE"), m_options.sessionCookie},
        {QStringLiteral("TENDRA_AUTH_TOKEN_COOKIE"), m_options.authCookie},
        {QStringLiteral("AUTH_COOKIE"), m_options.authCookie},
        {QStringLiteral("UPDATE_MANIFEST_URL"),
         base + QStringLiteral("/prod/get-current-version?target={{target}}&version={{current_version}}&arch={{arch}}")},
        {QStringLiteral("UPDATE_PUBLIC_KEY"), QString::fromStdString(m_updates->publicKeySetting())},
    };
}

void Sandbox::seed() {
    // One transaction spans all the companies and is committed once at the end. Item catalogues
    // are not made here: ensureCatalogue generates each on first use, so start and reset do not
    // wait for them.
    auto tx = m_storage->transaction();
    for (const auto& company : demoCompanies()) {
        seedCompany(*m_storage, company);
        // The rows are keyed by country, so companies sharing a country write the same rows again
        // under the same keys.
        seedCountryTables(company.country);
        if (m_options.openDocuments) seedOpenDocuments(*m_storage, company);
    }
    tx.commit();
}

// Reference tables the configuration service keeps per country (units of measure, regimes).
void Sandbox::seedCountryTables(const std::string& country) {
    seedConfigurationLists(*m_storage, country);
    const std::pair<const char*, const char*> units[] = {
        {"unit", "Unidad"}, {"service", "Servicio"}, {"kilogram", "Kilogramo"}, {"gram", "Gramo"},
        {"liter", "Litro"}, {"milliliter", "Mililitro"}, {"meter", "Metro"}, {"box", "Caja"}, {"pack", "Paquete"}};
    // Units get their ids by position: unit is 1, service 2, and so on up to pack with 9. An entry
    // inserted in the middle renumbers those after it.
    int n = 0;
    for (const auto& [key, name] : units) {
        m_storage->put("units", country, key, {{"id", ++n}, {"key", key}, {"value", name}, {"status", "active"}});
    }
    std::vector<std::pair<std::string, std::string>> regimes;
    // Countries other than mexico and colombia share the general pair of the last branch, so a new
    // country has regimes without a change here.
    if (country == "mexico") {
        regimes = {{"SIMPLIFIED_REGIME", "Régimen simplificado de confianza"},
                   {"GENERAL_REGIME_OF_MORAL_PEOPLE_LAW", "General de ley personas morales"},
                   {"BUSINESS_ACTIVITIES_REGIME", "Personas físicas con actividades empresariales y profesionales"},
                   {"SALARIED_REGIME", "Sueldos y salarios"},
                   {"NO_REGIME", "Sin obligaciones fiscales"}};
    } else if (country == "colombia") {
        regimes = {{"COMMON_REGIME", "Responsable de IVA"}, {"SIMPLIFIED_REGIME", "No responsable de IVA"}};
    } else {
        regimes = {{"GENERAL_REGIME", "Régimen general"}, {"SIMPLIFIED_REGIME", "Régimen simplificado"}};
    }
    for (const auto& [key, label] : regimes) {
        m_storage->put("regimes", country, key, {{"id", key}, {"key", key}, {"value", label}});
    }
    if (country == "mexico") {
        // A few product and service keys of the fiscal catalogue.
        const std::pair<const char*, const char*> keys[] = {{"01010101", "No existe en el catálogo"},
                                                            {"50202306", "Refrescos"},
                                                            {"50181900", "Pan y galletas"},
                                                            {"90101500", "Establecimientos para comer y beber"}};
        for (const auto& [key, description] : keys) {
            m_storage->put("productKeys", country, key, {{"key", key}, {"description", description}});
        }
    }
}

void Sandbox::ensureCatalogue(const std::string& companyId) {
    // An unknown company returns without being marked. A known one is marked before it is seeded,
    // so its catalogue is generated at most once until reset empties the set.
    if (m_catalogues.contains(companyId)) return;
    const DemoCompany* company = findDemoCompany(companyId);
    if (!company) return;
    m_catalogues.insert(companyId);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    // The last count is a tenth of the items but at least 20: 5000 items give 500, while 100 items
    // give 20 rather than 10.
    seedCatalogue(*m_storage, *company, m_options.items, std::max(20, m_options.items / 10));
    qCInfo(lcSandbox) << "catalogue of company" << QString::fromStdString(companyId) << "generated in"
                      << QDateTime::currentMSecsSinceEpoch() - started << "ms";
}

const Session& Sandbox::createSession(const std::string& companyId, const std::string& userId) {
    // Generating the catalogue first puts its cost on signing in rather than on the first call
    // made with the session.
    ensureCatalogue(companyId);
    return m_sessions.create(companyId, userId);
}

// The listeners stay open and the keys stay the same, so the client's settings remain valid.
// Seeding comes last, into the emptied storage.
void Sandbox::reset() {
    m_storage->reset();
    // Cleared before closeEndedSessions, because Realtime was built on this same m_sessions and
    // has to find the sessions gone.
    m_sessions.clear();
    m_realtime->closeEndedSessions();
    m_faults.clear();
    m_faults.clearCalls();
    // Has to be emptied along with the storage, or ensureCatalogue would take the companies as
    // done and leave them without items.
    m_catalogues.clear();
    m_providerPayments->reset();
    m_invoiceMail->reset();
    seed();
}

bool Sandbox::handle(const QHttpServerRequest& request, QTcpSocket* socket) {
    // start stores an HttpFront in m_http, which is what makes this static cast valid.
    HttpFront& front = static_cast<HttpFront&>(*m_http);
    Call call;
    const QString fullPath = request.url().path();
    call.query = QUrlQuery(request.url());
    call.body = request.body();
    // Answers at once and yields true, so each use has the form "return reply(...)". Going on
    // after it would write a second answer to the same request.
    auto reply = [&](const Reply& r) {
        auto responder = front.makeResponder(request, socket);
        respond(responder, r);
        return true;
    };
    // Names are lower-cased on the way in, so the lookups below have to use lower-case names.
    for (const auto& [name, value] : request.headers()) call.headers.insert(name.toLower(), value);
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: call.method = QStringLiteral("GET"); break;
    case QHttpServerRequest::Method::Post: call.method = QStringLiteral("POST"); break;
    case QHttpServerRequest::Method::Put: call.method = QStringLiteral("PUT"); break;
    case QHttpServerRequest::Method::Delete: call.method = QStringLiteral("DELETE"); break;
    case QHttpServerRequest::Method::Patch: call.method = QStringLiteral("PATCH"); break;
    // Methods such as HEAD and OPTIONS share one name, so the GET and POST comparisons further on
    // do not match them.
    default: call.method = QStringLiteral("OTHER"); break;
    }

    // Answered before prefixes, credentials and recording, so a probe needs no key and does not
    // show up among the recorded calls.
    if (fullPath == QLatin1String("/health")) return reply(Reply::ok({{"status", "ok"}}));
    for (const auto& prefix : kPrefixes) {
        const QString path = QString::fromLatin1(prefix.path);
        // The rest of the path becomes call.path: /config/api/v1/units is service config with path
        // /units, and a bare /config/api/v1 gives /. No prefix lies under another, so the order of
        // the table does not matter.
        if (fullPath == path || fullPath.startsWith(path + QLatin1Char('/'))) {
            call.service = QString::fromLatin1(prefix.service);
            call.path = fullPath.mid(path.size());
            if (call.path.isEmpty()) call.path = QStringLiteral("/");
            break;
        }
    }
    if (call.service.isEmpty()) return reply(Reply::error(404, "Not found"));

    // Bounded input before any work: the body's size, each query value's length, the body's JSON
    // size and nesting depth.
    if (call.body.size() > m_options.maxBodyBytes) {
        return reply(refusal(call.service, 413, "PayloadTooLargeException", "Request body too large"));
    }
    // Lengths are counted after percent-decoding, so %41 counts as one character. Names are held
    // to the same limit as values.
    for (const auto& [name, value] : call.query.queryItems(QUrl::FullyDecoded)) {
        if (name.size() > kMaxQueryValueChars || value.size() > kMaxQueryValueChars) {
            return reply(refusal(call.service, 400, "BadRequestException", "Query parameter too long"));
        }
    }
    // The web sign-in reads a form; every other service reads JSON.
    if (!call.body.isEmpty() && call.service != QLatin1String("pos")) {
        JsonRefusal refused = JsonRefusal::None;
        call.json = parseJson(std::string_view(call.body.constData(), static_cast<std::size_t>(call.body.size())), {}, &refused);
        if (refused != JsonRefusal::None) {
            return reply(refusal(call.service, 400, "MalformedHttpRequestException",
                                 std::string("Request body is ") + jsonRefusalText(refused)));
        }
    }
    // Later code gets null rather than a discarded value, which would be written out as text that
    // is not JSON.
    if (call.json.is_discarded()) call.json = json();

    // Only this machine may drive the admin interface, whatever address the server listens on.
    if (call.service == QLatin1String("admin")) {
        if (!socket->peerAddress().isLoopback()) return reply(Reply::error(403, "admin interface is loopback only"));
        // Another local process must not mint sessions or inject faults: the key printed at start.
        if (!sameSecret(call.headers.value("x-admin-key"), m_options.adminKey.toUtf8())) {
            return reply(Reply::error(401, "admin key required"));
        }
        // Admin calls end here, ahead of recording and fault matching, so they are not listed
        // among the calls and an injected fault cannot hit the call that would clear it.
        return reply(admin(call));
    }
    if (call.service == QLatin1String("pos")) return reply(webPage(call, cookiesOf(request)));
    // Pictures stored with the print settings: public addresses with unguessable ids, as a CDN
    // serves them.
    if (call.service == QLatin1String("images")) {
        // mid(1) drops the leading slash and leaves the bare id. Methods other than GET get the
        // same 404 as an unknown id.
        const auto image = call.method == QLatin1String("GET") ? m_service->image(call.path.mid(1).toStdString()) : std::nullopt;
        if (!image) return reply(Reply::error(404, "Not found"));
        Reply r;
        r.raw = image->first;
        r.contentType = image->second;
        return reply(r);
    }
    // The update check sends no credentials.
    if (call.service == QLatin1String("updates")) {
        const auto answer = m_updates->answer(call.method, call.path, call.query, baseUrl().toString() + QStringLiteral("/prod"));
        if (!answer) return reply(Reply::error(404, "Not found"));
        Reply r;
        r.status = answer->status;
        // A null raw would make respond send the JSON body instead, so an answer without a body
        // becomes an empty, non-null one.
        r.raw = answer->body.isNull() ? QByteArray("") : answer->body;
        r.contentType = answer->contentType.isEmpty() ? QByteArray("application/octet-stream") : answer->contentType;
        return reply(r);
    }

    // Identity: the session from the service's authorization form.
    const Session* session = nullptr;
    const QString authorization = call.header("authorization");
    if (call.service == QLatin1String("graphql")) {
        if (call.header("x-api-key") != m_options.apiKey) {
            return reply(Reply{401, kUnauthorizedGraphql});
        }
        session = m_sessions.byToken(credential(call.header("token"), "Basic"));
        if (!session) return reply(Reply{401, kUnauthorizedGraphql});
    } else if (call.service == QLatin1String("cache")) {
        session = m_sessions.byToken(credential(call.header("token"), "Basic"));
    } else if (call.service == QLatin1String("contacts")) {
        // Contacts takes either form: the Basic token is tried first, then the Bearer one.
        session = m_sessions.byToken(credential(authorization, "Basic"));
        if (!session) session = m_sessions.byAuthToken(credential(authorization, "Bearer"));
    } else if (call.service == QLatin1String("records") || call.service == QLatin1String("notifications")) {
        session = m_sessions.byAuthToken(credential(authorization, "Bearer"));
    } else if (call.service == QLatin1String("config") || call.service == QLatin1String("config2")) {
        session = m_sessions.byToken(credential(authorization, "Basic"));
    } else {
        session = m_sessions.byToken(credential(authorization, "Basic"));
    }
    // The configuration services answer without a session, so their handlers can meet a null
    // call.session. A valid token still fills it in, and the company and user checks then apply to
    // them too.
    const bool anonymous = call.service == QLatin1String("config") || call.service == QLatin1String("config2");
    if (!session && !anonymous) return reply(Reply::error(401, "Unauthorized"));
    call.session = session;

    // The company and user always come from the session; a header naming others is refused.
    if (session) {
        // Either header may be absent; only one that is present and differs is refused. The user
        // may be named by the session's userId or by the idGlobal of that user's record. Without a
        // record the comparison is with an empty text, which a non-empty header cannot equal.
        const QString company = call.header("idcompany");
        const QString user = call.header("iduser");
        // The user record is read only when a header names a user.
        const bool userMatches =
            user.isEmpty() || user.toStdString() == session->userId ||
            user.toStdString() == m_storage->get("users", session->companyId, session->userId)
                                      .value_or(json::object())
                                      .value("idGlobal", std::string());
        if ((!company.isEmpty() && company.toStdString() != session->companyId) || !userMatches) {
            if (call.service == QLatin1String("graphql")) return reply(Reply{401, kUnauthorizedGraphql});
            return reply(Reply::error(403, "The session does not belong to that company or user"));
        }
        ensureCatalogue(session->companyId);
    }

    // Record the call (without credentials) and find a fault to apply.
    RecordedCall record;
    record.atMs = QDateTime::currentMSecsSinceEpoch();
    record.service = call.service;
    record.method = call.method;
    record.path = fullPath;
    record.query = call.query.toString(QUrl::FullyEncoded);
    for (auto it = call.headers.cbegin(); it != call.headers.cend(); ++it) {
        // Names are already lower-case here. These headers can carry the session's tokens or the
        // API key, and the records are given out again by the admin call GET /calls.
        if (it.key() == "authorization" || it.key() == "token" || it.key() == "x-api-key" || it.key() == "cookie") continue;
        record.headers[it.key().toStdString()] = it.value().toStdString();
    }
    record.body = recordedBody(call.body, call.json);
    std::optional<Fault> fault;
    std::string fieldFault;  // GraphQL field that fails with a GraphQL error
    if (call.service == QLatin1String("graphql") && call.json.is_object()) {
        // Parsed here only to learn the field names, by which GraphQL faults are matched; the
        // schema is later given the query text again.
        try {
            const auto operation = gql::parse(call.json.value("query", std::string()), call.json.value("variables", json::object()),
                                              call.json.value("operationName", std::string()));
            for (const auto& field : operation.fields) {
                record.operations.push_back(field.name);
                // The first field with a matching fault wins. Later fields are still recorded but
                // no longer looked up, so their faults are left for another call.
                if (!fault) {
                    fault = m_faults.take(QString::fromStdString(field.name), false);
                    if (fault) fieldFault = field.name;
                }
            }
        } catch (const gql::Error&) {
            // The executor reports it.
        }
    } else {
        // REST faults are matched by method and full path, with the service prefix and without the
        // query, such as "POST /api/v1/credit-notes/7/stamp/".
        fault = m_faults.take(call.method + QLatin1Char(' ') + fullPath, true);
    }
    // Recorded before anything runs, so a call that ends in a fault, a dropped connection or an
    // exception is listed too.
    m_faults.record(record);

    // The call is captured by value because a Delay fault runs this from a timer, after handle has
    // returned and its locals are gone. Keeping the work in a function lets each kind of fault
    // decide whether and when it happens.
    auto execute = [this, call]() -> Reply {
      // Needed besides the try in HttpFront, which no longer covers a call run from a timer.
      try {
        if (call.service == QLatin1String("graphql")) {
            if (!call.json.is_object() || !call.json.value("query", json()).is_string()) {
                return Reply{400, {{"errors", json::array({{{"errorType", "MalformedHttpRequestException"},
                                                           {"message", "The request body must be a JSON object with a query."}}})}}};
            }
            // A null or otherwise non-object value for variables is replaced by an empty object in
            // the call below.
            const json variables = call.json.value("variables", json::object());
            // Whatever the schema returns goes out through Reply::ok, so an error it reports is in
            // the body and not in the HTTP status. The session travels inside std::any, and a
            // resolver has to cast it back to exactly the same pointer type.
            return Reply::ok(m_schema->execute(call.json["query"].get<std::string>(),
                                               variables.is_object() ? variables : json::object(),
                                               call.json.value("operationName", std::string()), std::any(call.session)));
        }
        // Refunds is asked first and declines with nullopt whatever is not a credit note call,
        // which then goes on to Service. The 404 comes only when both decline.
        if (auto answer = m_refunds->rest(call)) return *answer;
        if (auto answer = m_service->rest(call)) return *answer;
        return Reply::error(404, "Not found");
      } catch (const std::exception& error) {
        // A failing handler answers 500 like the service would; the sandbox goes on.
        qCWarning(lcSandbox) << "handler failed:" << call.method << call.service << call.path << error.what();
        return refusal(call.service, 500, "InternalFailure", "Internal error");
      }
    };

    if (!fault) return reply(execute());
    switch (fault->kind) {
    // Status and RateLimit answer without calling execute, so the stored data stays as it was
    // before the call.
    case Fault::Kind::Status:
        return reply(Reply::error(fault->status, fault->message.empty() ? "Injected failure" : fault->message));
    case Fault::Kind::RateLimit:
        return reply(Reply::error(429, fault->message.empty() ? "Too Many Requests" : fault->message));
    case Fault::Kind::GraphqlError: {
        // A fault matched by a REST path has no GraphQL field to name, so it becomes a plain error
        // with the fault's own status.
        if (call.service != QLatin1String("graphql")) return reply(Reply::error(fault->status, fault->message));
        // Shaped like a failing resolver: the faulted field is null and named in path, under a
        // successful HTTP status. The operation is not executed, so a second field of the same
        // request neither runs nor appears in data.
        json error = {{"message", fault->message.empty() ? "Injected failure" : fault->message},
                      {"errorType", fault->errorType},
                      {"errorInfo", fault->errorInfo},
                      {"path", json::array({fieldFault})},
                      {"data", nullptr}};
        return reply(Reply::ok({{"data", {{fieldFault, nullptr}}}, {"errors", json::array({error})}}));
    }
    case Fault::Kind::Drop: {
        // The client sees a lost answer although the work is done. A retry then has to be
        // recognised by the handler, as createRefund does through localId.
        execute();  // the change is committed
        // Queued, so the abort happens from the event loop after this function has returned and
        // not while the server is still handling the request on that socket.
        QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
        return true;
    }
    case Fault::Kind::Delay: {
        // The responder has to live on in the timer's callback. It can be moved but not copied,
        // hence the shared pointer.
        auto responder = std::make_shared<QHttpServerResponder>(front.makeResponder(request, socket));
        QPointer<QTcpSocket> alive(socket);
        // With this object as context, the callback is not run once the Sandbox is destroyed.
        QTimer::singleShot(fault->delayMs, this, [responder, alive, execute] {
            // The work is done only now: when the client has hung up during the wait, the change
            // is not made at all. With Hold it is already made by then.
            if (alive) respond(*responder, execute());
        });
        return true;
    }
    case Fault::Kind::Hold: {
        const Reply answer = execute();  // the change is committed now; its answer waits
        auto responder = std::make_shared<QHttpServerResponder>(front.makeResponder(request, socket));
        QPointer<QTcpSocket> alive(socket);
        QTimer::singleShot(fault->delayMs, this, [responder, alive, answer] {
            if (alive) respond(*responder, answer);
        });
        return true;
    }
    case Fault::Kind::RejectStamp:
        break;  // read by the stamping, not by a call
    }
    // Reached with a RejectStamp fault, where the call runs as if no fault had been found.
    return reply(execute());
}

// The loopback and key checks are made in handle, so another caller would have to make them first.
// A known path with a method it does not take falls through to the 404 at the end.
Reply Sandbox::admin(const Call& call) {
    const bool get = call.method == QLatin1String("GET");
    const bool post = call.method == QLatin1String("POST");
    const bool del = call.method == QLatin1String("DELETE");
    if (get && call.path == QLatin1String("/companies")) {
        json companies = json::array();
        for (const auto& company : demoCompanies()) {
            json users = json::array();
            for (const DemoUser* user : {&company.admin, &company.cashier}) {
                users.push_back({{"id", user->id}, {"idGlobal", user->idGlobal}, {"name", user->name}, {"email", user->email},
                                 {"role", user->role}});
            }
            companies.push_back({{"id", company.id}, {"country", company.country}, {"name", company.name}, {"users", users}});
        }
        return Reply::ok(companies);
    }
    if (post && call.path == QLatin1String("/sessions")) {
        // A body that is not an object gives empty ids, which then go through the same user check
        // as others.
        const std::string companyId = call.json.is_object() ? call.json.value("companyId", std::string()) : std::string();
        const std::string userId = call.json.is_object() ? call.json.value("userId", std::string()) : std::string();
        if (!m_storage->get("users", companyId, userId)) return Reply::error(404, "no such company user");
        const Session& session = createSession(companyId, userId);
        return Reply::ok({{"token", session.token}, {"authToken", session.authToken}});
    }
    if (call.path == QLatin1String("/faults")) {
        if (del) {
            m_faults.clear();
            return Reply::ok(json::object());
        }
        if (post) {
            // A single fault may be sent without an array around it.
            const json list = call.json.is_array() ? call.json : json::array({call.json});
            std::vector<Fault> faults;
            for (const auto& item : list) {
                std::string error;
                auto fault = Fault::fromJson(item, &error);
                if (!fault) return Reply::error(400, error);
                faults.push_back(*fault);
            }
            // Added only after the whole list has been read: when the third of three is bad, the
            // answer is 400 and the first two are not added either.
            for (auto& fault : faults) m_faults.add(std::move(fault));
            // Moving the faults out leaves the vector's length unchanged, so size still gives the
            // number added.
            return Reply{201, {{"added", faults.size()}}};
        }
    }
    if (call.path == QLatin1String("/calls")) {
        if (get) {
            json calls = json::array();
            for (const auto& recorded : m_faults.calls()) calls.push_back(recorded.toJson());
            return Reply::ok(calls);
        }
        if (del) {
            m_faults.clearCalls();
            return Reply::ok(json::object());
        }
    }
    if (post && call.path == QLatin1String("/reset")) {
        // Also ends the sessions, so tokens handed out earlier stop working and new ones have to
        // be requested.
        reset();
        return Reply::ok(json::object());
    }
    if (post && call.path == QLatin1String("/publish") && call.json.is_object()) {
        // Members left out become empty texts and an empty record instead of an error. The number
        // publish returns is passed back to the caller.
        const int delivered = m_realtime->publish(call.json.value("field", std::string()), call.json.value("companyId", std::string()),
                                                  call.json.value("record", json::object()));
        return Reply::ok({{"delivered", delivered}});
    }
    return Reply::error(404, "Not found");
}

// Both tokens are percent-encoded so that a character such as & or = in one cannot split the
// query: "a+b=" becomes "a%2Bb%3D".
QString Sandbox::handoffAddress(const Session& session) {
    return QStringLiteral("tendra-pos://open?token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(session.token))) +
           QStringLiteral("&tendra-auth-token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(session.authToken)));
}

Reply Sandbox::webPage(const Call& call, const QHash<QString, QString>& cookies) {
    const QString signUp = baseUrl().toString() + QStringLiteral("/pos/");
    if (call.path == QLatin1String("/") && call.method == QLatin1String("GET")) {
        return Reply::html(page(QStringLiteral("Tendra POS"),
                                QStringLiteral("<h1>Tendra POS</h1><p>Versión web de demostración. Las cuentas de prueba ya "
                                               "existen: no hace falta registrarse.</p><a class=\"button\" href=\"desktop\">"
                                               "Ingresar al POS</a>")));
    }
    // From here on the path is /desktop. A POST signs in and sets the cookies; other methods only
    // look up the session their cookie names.
    if (call.path != QLatin1String("/desktop")) return Reply::html(page(QStringLiteral("404"), QStringLiteral("<h1>404</h1>")), 404);

    const Session* session = nullptr;
    Reply reply;
    if (call.method == QLatin1String("POST")) {
        // handle does not parse the body for this service, so the form is read from the raw bytes.
        const QUrlQuery form(QString::fromUtf8(call.body));
        const std::string companyId = form.queryItemValue(QStringLiteral("company"), QUrl::FullyDecoded).toStdString();
        const std::string userId = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded).toStdString();
        // Both ids are checked here because createSession takes them as given.
        if (!findDemoCompany(companyId) || !m_storage->get("users", companyId, userId)) {
            return Reply::html(page(QStringLiteral("Ingresa a Tendra POS"), QStringLiteral("<p>Usuario no válido.</p>")), 400);
        }
        session = &createSession(companyId, userId);
        // HttpOnly keeps page scripts from reading the cookies; the server reads them itself
        // through cookiesOf.
        const QByteArray attributes = "; Path=/; HttpOnly; SameSite=Lax";
        // Encoded because a semicolon would end the cookie's value; cookiesOf decodes it again.
        reply.headers.append({"Set-Cookie", m_options.sessionCookie.toUtf8() + "=" +
                                                QUrl::toPercentEncoding(QString::fromStdString(session->token)) + attributes});
        reply.headers.append({"Set-Cookie", m_options.authCookie.toUtf8() + "=" +
                                                QUrl::toPercentEncoding(QString::fromStdString(session->authToken)) + attributes});
    } else {
        session = m_sessions.byToken(cookies.value(m_options.sessionCookie).toStdString());
    }

    if (!session) {
        // Sign-in: pick a demo company and user.
        QString options;
        // An option holds company and user as one value joined by a bar. The form's script splits
        // it into the two hidden fields that the POST reads, so an id must not contain a bar.
        for (const auto& company : demoCompanies()) {
            for (const DemoUser* user : {&company.admin, &company.cashier}) {
                options += QStringLiteral("<option value=\"%1|%2\">%3 (%4) · %5 · %6</option>")
                               .arg(htmlEscape(company.id), htmlEscape(user->id), htmlEscape(company.name), htmlEscape(company.country),
                                    htmlEscape(user->name), htmlEscape(user->role));
            }
        }
        const QString body = QStringLiteral(
            "<h1>Inicia sesión</h1><form method=\"post\" onsubmit=\"var v=this.pick.value.split('|');"
            "this.company.value=v[0];this.user.value=v[1];\"><select name=\"pick\">%1</select>"
            "<input type=\"hidden\" name=\"company\"><input type=\"hidden\" name=\"user\">"
            "<p><button type=\"submit\">Ingresar</button></p></form><p><a href=\"%2\">Regístrate gratis</a></p>")
                                 .arg(options, htmlEscape(signUp));
        return Reply::html(page(QStringLiteral("Inicia sesión"), body));
    }

    // The ampersand between the two parameters has to be escaped inside the href attribute, and
    // the browser turns it back. The page's script follows the link's own href, so the address is
    // written into the page only once.
    const QString address = htmlEscape(handoffAddress(*session));
    const QString body = QStringLiteral(
                             "<h1>Ingresa a Tendra POS</h1><p>Elige cómo deseas abrir tu punto de venta.</p>"
                             "<a id=\"open\" class=\"button\" href=\"%1\">Abrir app de escritorio</a>"
                             "<a class=\"button secondary\" href=\"./\">Seguir en el navegador</a>"
                             "<script>window.location.href=document.getElementById('open').href;</script>")
                             .arg(address);
    // Reply::html makes a new reply, which would lose the Set-Cookie headers added on sign-in.
    // When the session came from a cookie the list is empty.
    const QList<std::pair<QByteArray, QByteArray>> cookiesToSet = reply.headers;
    reply = Reply::html(page(QStringLiteral("Ingresa a Tendra POS"), body));
    reply.headers = cookiesToSet;
    return reply;
}

}  // namespace tendra::sandbox
