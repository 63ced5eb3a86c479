/*
 * Builds the authenticated requests for each remote service and sends them. A REST call goes from
 * get, post, put, patch or del through build, which joins address, query and headers, and then
 * through the shared Requester with its rate limit. GraphqlClient posts documents straight through
 * sendDirect, outside that limit, and also turns errors reported inside an answer into failures.
 * ServiceClients creates the whole set from the configuration and the stored tokens, choosing for
 * each service how per-call headers combine with its default ones.
 */
#include "ServiceClients.h"

#include "core/AppConfig.h"
#include "core/SettingsStore.h"

#include <QNetworkAccessManager>

namespace tendra::services {
namespace {

// The token follows the scheme name as it stands; nothing is encoded here, so it must be stored in
// the form the service expects.
QByteArray basic(const QByteArray& token) { return "Basic " + token; }
QByteArray bearer(const QByteArray& token) { return "Bearer " + token; }

HeaderList mergeHeaders(const HeaderList& base, const HeaderList& extra) {
    HeaderList out = base;
    for (const auto& [name, value] : extra) {
        bool replaced = false;
        for (auto& [existing, old] : out) {
            // Header names ignore case, so a base "Authorization: A" with an extra "authorization:
            // B" gives the single header "Authorization: B". Plain appending would leave two
            // entries for one name.
            if (existing.compare(name, Qt::CaseInsensitive) == 0) {
                old = value;
                replaced = true;
            }
        }
        if (!replaced) out.append({name, value});
    }
    return out;
}

QString secondVersion(const QString& address) {
    QString out = address;
    // Only the first "v1" changes, so "/config/v1/pos" becomes "/config/v2/pos". An address
    // without one is returned unchanged.
    const qsizetype at = out.indexOf(QLatin1String("v1"));
    if (at >= 0) out.replace(at, 2, QStringLiteral("v2"));
    return out;
}

}  // namespace

QString pathOf(const QStringList& segments) {
    QString path;
    // Encoding each segment by itself keeps a slash inside a value from adding a path level:
    // {"items", "a/b"} gives "/items/a%2Fb". The encoded bytes are plain ASCII, so fromLatin1
    // loses nothing.
    for (const QString& segment : segments) path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return path;
}

// Trailing slashes are dropped so that build can join a path with exactly one. An address made of
// slashes alone ends up empty, which call() treats as not configured.
ServiceClient::ServiceClient(Requester& requester, QString baseUrl, HeaderList headers, Merge merge)
    : m_requester(requester), m_baseUrl(std::move(baseUrl)), m_headers(std::move(headers)), m_merge(merge) {
    while (m_baseUrl.endsWith(QLatin1Char('/'))) m_baseUrl.chop(1);
}

HttpRequest ServiceClient::build(const QByteArray& method, const QString& path, const QUrlQuery& query,
                                 const QByteArray& body, const CallSettings& settings) const {
    HttpRequest request;
    request.method = method;
    // "taxes" and "/taxes" lead to the same URL, and an empty path gives the base address without
    // a trailing slash.
    const QString joined = path.isEmpty() || path.startsWith(QLatin1Char('/')) ? m_baseUrl + path
                                                                                : m_baseUrl + QLatin1Char('/') + path;
    // Strict mode makes a malformed address invalid instead of repairing it, which call() then
    // detects. Values placed in a path therefore need encoding beforehand, as pathOf does.
    request.url = QUrl(joined, QUrl::StrictMode);
    // setQuery replaces the whole query, so one already written into the path survives only when
    // no query is passed.
    if (!query.isEmpty()) request.url.setQuery(query);
    if (settings.headers) {
        // With Shallow the per-call headers replace the defaults entirely, Authorization included,
        // so a caller that still needs those must pass them again. Otherwise they are merged by
        // name and untouched defaults stay.
        request.headers = m_merge == Merge::Shallow ? *settings.headers : mergeHeaders(m_headers, *settings.headers);
    } else {
        request.headers = m_headers;
    }
    request.body = body;
    if (settings.timeoutMs) request.timeoutMs = *settings.timeoutMs;
    return request;
}

// Parameters are taken by value because the coroutine can outlive the references its callers were
// given; the verb methods below are ordinary functions that return this task.
QCoro::Task<HttpResponse> ServiceClient::call(QByteArray method, QString path, QUrlQuery query, QByteArray body,
                                              CallSettings settings) {
    HttpRequest request = build(method, path, query, body, settings);
    // The empty base needs its own test, since "/taxes" alone is a valid relative URL. Failing
    // here takes no place in the requester's queue and leaves the service status alone.
    if (m_baseUrl.isEmpty() || !request.url.isValid()) {
        // A service without an address in the configuration fails like an unreachable one.
        ServiceError error;
        error.kind = ServiceError::Kind::Network;
        error.url = request.url.toString(QUrl::RemoveQuery);
        throw ServiceFailure(error);
    }
    co_return co_await m_requester.send(std::move(request));
}

QCoro::Task<HttpResponse> ServiceClient::get(const QString& path, const QUrlQuery& query, const CallSettings& settings) {
    return call("GET", path, query, {}, settings);
}

QCoro::Task<HttpResponse> ServiceClient::post(const QString& path, const nlohmann::json& body, const QUrlQuery& query,
                                              const CallSettings& settings) {
    // The body becomes text before the call starts, so later changes to the caller's JSON have no
    // effect. A null value is sent as the four characters null, not as an empty body.
    return call("POST", path, query, QByteArray::fromStdString(body.dump()), settings);
}

QCoro::Task<HttpResponse> ServiceClient::put(const QString& path, const nlohmann::json& body, const QUrlQuery& query,
                                             const CallSettings& settings) {
    return call("PUT", path, query, QByteArray::fromStdString(body.dump()), settings);
}

QCoro::Task<HttpResponse> ServiceClient::patch(const QString& path, const nlohmann::json& body, const QUrlQuery& query,
                                               const CallSettings& settings) {
    return call("PATCH", path, query, QByteArray::fromStdString(body.dump()), settings);
}

QCoro::Task<HttpResponse> ServiceClient::del(const QString& path, const QUrlQuery& query, const CallSettings& settings) {
    return call("DELETE", path, query, {}, settings);
}

// This service takes its credential in a "token" header instead of Authorization. KeyByKey keeps
// it in place when a call adds headers of its own.
ItemCacheClient::ItemCacheClient(Requester& requester, QString baseUrl, QByteArray token)
    : m_client(requester, std::move(baseUrl), {{"token", basic(token)}}, ServiceClient::Merge::KeyByKey) {}

QCoro::Task<HttpResponse> ItemCacheClient::get(const QString& path, const QUrlQuery& query, const HeaderList& extraHeaders) {
    CallSettings settings;
    // Set even when the list is empty, which is harmless only because this client merges by key;
    // under Shallow an empty list would drop the token.
    settings.headers = extraHeaders;
    return m_client.get(path, query, settings);
}

GraphqlClient::GraphqlClient(QNetworkAccessManager& network, SettingsStore& settings, QString url, QString apiKey,
                             QByteArray token)
    : m_network(network), m_settings(settings), m_url(std::move(url)), m_apiKey(std::move(apiKey)), m_token(std::move(token)) {}

// Read each time a request is built, so a change applies from the next call on. An empty id leaves
// its header out.
void GraphqlClient::setCaller(const QString& idUser, const QString& idCompany) {
    m_idUser = idUser;
    m_idCompany = idCompany;
}

HttpRequest GraphqlClient::build(const QString& document, const nlohmann::json& variables) const {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_url, QUrl::StrictMode);
    request.headers = {{"x-api-key", m_apiKey.toUtf8()}, {"token", basic(m_token)}, {"Content-Type", "application/json"}};
    if (!m_idUser.isEmpty()) request.headers.append({"iduser", m_idUser.toUtf8()});
    if (!m_idCompany.isEmpty()) request.headers.append({"idcompany", m_idCompany.toUtf8()});
    // Unlike Requester::send, which fails locally when the value is "1", this passes any non-empty
    // value on to the server and still sends the request.
    const QString block = m_settings.valueOr(kBlockApiRequestKey);
    if (!block.isEmpty()) request.headers.append({"blockApiCalls", block.toUtf8()});
    request.body = QByteArray::fromStdString(nlohmann::json{{"query", document.toStdString()}, {"variables", variables}}.dump());
    return request;
}

// Returns the "data" part of an answer. A failure status, a body that is not an object and a
// non-empty errors list all end in a ServiceFailure.
QCoro::Task<nlohmann::json> GraphqlClient::run(QString document, nlohmann::json variables) {
    HttpRequest request = build(document, variables);
    if (m_url.isEmpty() || !request.url.isValid()) {
        ServiceError error;
        error.kind = ServiceError::Kind::Network;
        throw ServiceFailure(error);
    }
    HttpResponse response;
    try {
        response = co_await sendDirect(m_network, std::move(request));
    } catch (ServiceFailure& failure) {
        // A 400 that carries an errors list is reported as a GraphQL failure, not an HTTP one. The
        // exception is caught by non-const reference, so the changed kind is what throw passes on.
        if (failure.error.errors.is_array() && !failure.error.errors.empty()) failure.error.kind = ServiceError::Kind::Graphql;
        throw;
    }
    if (!response.data.is_object()) {
        ServiceError error;
        error.kind = ServiceError::Kind::BadAnswer;
        error.status = response.status;
        error.responseText = response.body;
        throw ServiceFailure(error);
    }
    const auto errors = response.data.find("errors");
    // GraphQL can report errors under status 200, even beside partial data; such data is dropped
    // and the call fails. An empty errors list counts as success.
    if (errors != response.data.end() && errors->is_array() && !errors->empty()) {
        ServiceError error;
        error.kind = ServiceError::Kind::Graphql;
        error.status = response.status;
        error.errors = *errors;
        error.responseText = response.body;
        throw ServiceFailure(error);
    }
    co_return response.data.value("data", nlohmann::json::object());
}

// Tokens are read from the settings once, here, so a token stored later reaches these clients only
// when the set is built again. Basic headers use kToken and bearer ones kAuthToken; contacts and
// contactsBearer share an address and access key and differ in that credential. Inside the
// initializers, config.value refers to the parameter, which hides the member of the same name. The
// clients keep references to the requester, and the GraphQL one to the network manager and
// settings, so those must outlive this object.
ServiceClients::ServiceClients(QNetworkAccessManager& network, Requester& requester, SettingsStore& settings,
                               const AppConfig& config)
    : main(requester, config.value(QStringLiteral("TENDRA_ENDPOINT")),
           {{"Authorization", basic(settings.valueOr(SettingsStore::kToken).toUtf8())}, {"X-Data-Source", "pos"}},
           ServiceClient::Merge::Shallow),
      config(requester, config.value(QStringLiteral("CONFIG_ENDPOINT")), {}, ServiceClient::Merge::KeyByKey),
      configV2(requester, secondVersion(config.value(QStringLiteral("CONFIG_ENDPOINT"))), {}, ServiceClient::Merge::KeyByKey),
      contacts(requester, config.value(QStringLiteral("CONTACTS_ENDPOINT")),
               {{"Authorization", basic(settings.valueOr(SettingsStore::kToken).toUtf8())},
                {"X-Data-Source", "pos"},
                {"x-access-key", config.value(QStringLiteral("CONTACTS_AUTHORIZATION")).toUtf8()}},
               ServiceClient::Merge::KeyByKey),
      contactsBearer(requester, config.value(QStringLiteral("CONTACTS_ENDPOINT")),
                     {{"Authorization", bearer(settings.valueOr(SettingsStore::kAuthToken).toUtf8())},
                      {"X-Data-Source", "pos"},
                      {"x-access-key", config.value(QStringLiteral("CONTACTS_AUTHORIZATION")).toUtf8()}},
                     ServiceClient::Merge::KeyByKey),
      itemCache(requester, config.value(QStringLiteral("POS_CACHE_ENDPOINT")), settings.valueOr(SettingsStore::kToken).toUtf8()),
      reports(requester, config.value(QStringLiteral("REPORTS_ENDPOINT")),
              {{"Authorization", basic(settings.valueOr(SettingsStore::kToken).toUtf8())}, {"X-Data-Source", "pos"}},
              ServiceClient::Merge::KeyByKey),
      records(requester, config.value(QStringLiteral("RECORDS_ENDPOINT")),
              {{"Authorization", bearer(settings.valueOr(SettingsStore::kAuthToken).toUtf8())}, {"X-Data-Source", "pos"}},
              ServiceClient::Merge::Shallow),
      externalClients(requester, config.value(QStringLiteral("EXTERNAL_CLIENTS")),
                      {{"Authorization", basic(settings.valueOr(SettingsStore::kToken).toUtf8())}, {"X-Data-Source", "pos"}},
                      ServiceClient::Merge::Shallow),
      web(requester, config.value(QStringLiteral("TENDRA_WEB")),
          {{"Authorization", basic(settings.valueOr(SettingsStore::kToken).toUtf8())}, {"X-Data-Source", "pos"}},
          ServiceClient::Merge::Shallow),
      files(requester, config.value(QStringLiteral("FILES_ENDPOINT")),
            {{"Authorization", basic(settings.valueOr(SettingsStore::kToken).toUtf8())}, {"X-Data-Source", "pos"}},
            ServiceClient::Merge::Shallow),
      notifications(requester, config.value(QStringLiteral("NOTIFICATIONS_ENDPOINT_V2")),
                    {{"Authorization", bearer(settings.valueOr(SettingsStore::kAuthToken).toUtf8())}},
                    ServiceClient::Merge::Shallow),
      graphql(network, settings, config.value(QStringLiteral("GraphQLAPIURL")), config.value(QStringLiteral("GraphQLAPIKey")),
              settings.valueOr(SettingsStore::kToken).toUtf8()) {}

}  // namespace tendra::services
