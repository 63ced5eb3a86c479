#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tendra::sandbox {

struct Session;

// One request as a service sees it: which service (by path prefix), the rest of the path, the
// query, the headers (names lower-cased), the body and the caller's session when authorized.
struct Call {
    QString service;
    QString method;
    QString path;  // after the service prefix, starting with "/"
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    nlohmann::json json;  // parsed body (null when none or not JSON)
    const Session* session = nullptr;

    QString header(const char* name) const { return QString::fromUtf8(headers.value(QByteArray(name))); }
    QString param(const QString& name) const { return query.queryItemValue(name, QUrl::FullyDecoded); }
    bool hasParam(const QString& name) const { return query.hasQueryItem(name); }
    int intParam(const QString& name, int fallback) const {
        bool ok = false;
        const int value = param(name).toInt(&ok);
        return ok ? value : fallback;
    }
};

struct Reply {
    Reply() = default;
    Reply(int code, nlohmann::json value) : status(code), body(std::move(value)) {}

    int status = 200;
    nlohmann::json body;          // sent as JSON unless `raw` is set
    QByteArray raw;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;

    static Reply ok(nlohmann::json body) { return Reply{200, std::move(body)}; }
    // REST error form: {"message": ...}
    static Reply error(int status, const std::string& message) {
        return Reply{status, nlohmann::json{{"message", message}}};
    }
    static Reply html(const QString& page, int status = 200) {
        Reply reply;
        reply.status = status;
        reply.raw = page.toUtf8();
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    }
};

}  // namespace tendra::sandbox
