#pragma once

#include "Requester.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tendra {
class AppConfig;
class SettingsStore;
}  // namespace tendra

namespace tendra::services {

// Percent-encodes each part as one path segment and joins them: pathOf({"contacts", id}).
QString pathOf(const QStringList& segments);

// What a caller may add to a call: headers, and for clients that merge key by key, nothing else.
struct CallSettings {
    std::optional<HeaderList> headers;
    std::optional<int> timeoutMs;
};

// One remote REST service: its base address, authorization and headers. Every call goes through
// the shared requester (and its limit). How a caller's settings combine with the client's:
// Shallow — the caller's headers replace the client's as a whole (the caller repeats
// authorization); KeyByKey — the caller's headers are merged over the client's one by one.
class ServiceClient {
public:
    enum class Merge { Shallow, KeyByKey };
    ServiceClient(Requester& requester, QString baseUrl, HeaderList headers, Merge merge);

    QCoro::Task<HttpResponse> get(const QString& path, const QUrlQuery& query = {}, const CallSettings& settings = {});
    QCoro::Task<HttpResponse> post(const QString& path, const nlohmann::json& body, const QUrlQuery& query = {},
                                   const CallSettings& settings = {});
    QCoro::Task<HttpResponse> put(const QString& path, const nlohmann::json& body, const QUrlQuery& query = {},
                                  const CallSettings& settings = {});
    QCoro::Task<HttpResponse> patch(const QString& path, const nlohmann::json& body, const QUrlQuery& query = {},
                                    const CallSettings& settings = {});
    QCoro::Task<HttpResponse> del(const QString& path, const QUrlQuery& query = {}, const CallSettings& settings = {});

    // The request a call would send (tests check headers and addresses without sending).
    HttpRequest build(const QByteArray& method, const QString& path, const QUrlQuery& query, const QByteArray& body,
                      const CallSettings& settings) const;
    const QString& baseUrl() const { return m_baseUrl; }

private:
    QCoro::Task<HttpResponse> call(QByteArray method, QString path, QUrlQuery query, QByteArray body, CallSettings settings);

    Requester& m_requester;
    QString m_baseUrl;
    HeaderList m_headers;
    Merge m_merge;
};

// The item cache service: a `token` header, plus headers given per call (idUser, idCompany).
class ItemCacheClient {
public:
    ItemCacheClient(Requester& requester, QString baseUrl, QByteArray token);
    QCoro::Task<HttpResponse> get(const QString& path, const QUrlQuery& query = {}, const HeaderList& extraHeaders = {});

private:
    ServiceClient m_client;
};

// The GraphQL API: API key and `token` header on every call, plus the per-call headers `iduser`,
// `idcompany` and `blockApiCalls`. Not under the REST limit. Answers with `errors` fail as
// ServiceError kind Graphql.
class GraphqlClient {
public:
    GraphqlClient(QNetworkAccessManager& network, SettingsStore& settings, QString url, QString apiKey, QByteArray token);

    // Who is calling: the user's global id and the company id (empty before the user is known).
    void setCaller(const QString& idUser, const QString& idCompany);
    // Runs one operation and returns its `data`.
    QCoro::Task<nlohmann::json> run(QString document, nlohmann::json variables = nlohmann::json::object());
    HttpRequest build(const QString& document, const nlohmann::json& variables) const;

private:
    QNetworkAccessManager& m_network;
    SettingsStore& m_settings;
    QString m_url;
    QString m_apiKey;
    QByteArray m_token;
    QString m_idUser;
    QString m_idCompany;
};

// Every client of the remote services, built once per start from the configuration and the
// tokens as stored then (a new token takes effect at the next reload).
struct ServiceClients {
    ServiceClients(QNetworkAccessManager& network, Requester& requester, SettingsStore& settings, const AppConfig& config);

    ServiceClient main;            // TENDRA_ENDPOINT, Basic token
    ServiceClient config;          // CONFIG_ENDPOINT, no authorization
    ServiceClient configV2;        // the same address with its first "v1" as "v2"
    ServiceClient contacts;        // CONTACTS_ENDPOINT, Basic token
    ServiceClient contactsBearer;  // CONTACTS_ENDPOINT, Bearer second token
    ItemCacheClient itemCache;     // POS_CACHE_ENDPOINT
    ServiceClient reports;         // REPORTS_ENDPOINT
    ServiceClient records;         // RECORDS_ENDPOINT, Bearer second token
    ServiceClient externalClients; // EXTERNAL_CLIENTS
    ServiceClient web;             // TENDRA_WEB
    ServiceClient files;           // FILES_ENDPOINT
    ServiceClient notifications;   // NOTIFICATIONS_ENDPOINT_V2, Bearer second token
    GraphqlClient graphql;         // GraphQLAPIURL
};

}  // namespace tendra::services
