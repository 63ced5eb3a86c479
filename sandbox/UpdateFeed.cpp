/*
 * Serves a single signed release over two GET routes: a manifest, given only to clients with an
 * older version, and the package that the manifest's address leads to. publish builds and signs
 * the release and puts it in m_release; answer only reads it, so a new publish or a withdraw shows
 * in the next request. The signature is made once at publishing and covers the same bytes that the
 * package route returns.
 */
#include "sandbox/UpdateFeed.h"

#include "core/Version.h"

#include <QDateTime>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tendra::sandbox {

namespace {

using nlohmann::json;

const QString kManifestPath = QStringLiteral("/get-current-version");
const QString kPackagesPath = QStringLiteral("/packages/");

UpdateFeed::Answer jsonAnswer(int status, const json& body) {
    return {status, QByteArray::fromStdString(body.dump()), QByteArrayLiteral("application/json")};
}

UpdateFeed::Answer errorAnswer(int status, const std::string& message) {
    return jsonAnswer(status, json{{"message", message}});
}

}  // namespace

// Each feed has its own key pair, so a client must be configured with publicKeySetting of this
// very instance for the signatures to verify.
UpdateFeed::UpdateFeed() {
    auto [publicKey, secretKey] = minisign::generateKeyPair();
    m_publicKey = publicKey;
    m_secretKey = secretKey;
}

std::string UpdateFeed::publicKeySetting() const { return minisign::publicKeySetting(m_publicKey); }

void UpdateFeed::publish(const std::string& version, const std::string& notes, const QByteArray& package,
                         bool platformsForm, const minisign::SecretKey* signWith) {
    // The version becomes part of the package address, so only real versions are accepted.
    if (!isVersion(QString::fromStdString(version))) throw std::invalid_argument("not a version: " + version);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Release release;
    release.version = version;
    release.notes = notes;
    release.pubDate = now.toString(Qt::ISODate).toStdString();
    release.package = package;
    release.platformsForm = platformsForm;
    const std::string trustedComment =
        "timestamp:" + std::to_string(now.toSecsSinceEpoch()) + "\tfile:tendra-pos-" + version;
    // With signWith the signature is made by another key, while publicKeySetting still returns the
    // feed's own.
    release.signature = minisign::sign(package, signWith ? *signWith : m_secretKey, trustedComment);
    // Stored last, so if an earlier step throws, the previous release stays published.
    m_release = std::move(release);
}

void UpdateFeed::withdraw() { m_release.reset(); }

std::optional<UpdateFeed::Answer> UpdateFeed::answer(const QString& method, const QString& path, const QUrlQuery& query,
                                                     const QString& baseUrl) const {
    const bool manifest = path == kManifestPath;
    const bool package = path.startsWith(kPackagesPath);
    // Tested before the method, so a foreign path gives nullopt even for a POST and the caller can
    // try other handlers.
    if (!manifest && !package) return std::nullopt;
    if (method != QLatin1String("GET")) return errorAnswer(405, "method not allowed");

    if (package) {
        // Undoes the percent-encoding that the manifest's address applies to the version. Only the
        // current release is kept, so an address from an earlier manifest gets 404 after the next
        // publish.
        const QString version = QUrl::fromPercentEncoding(path.mid(kPackagesPath.size()).toUtf8());
        if (!m_release || version.toStdString() != m_release->version) return errorAnswer(404, "no such package");
        return Answer{200, m_release->package, QByteArrayLiteral("application/octet-stream")};
    }

    const QString target = query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded);
    const QString arch = query.queryItemValue(QStringLiteral("arch"), QUrl::FullyDecoded);
    const QString current = query.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded);
    if (target.isEmpty() || arch.isEmpty() || !isVersion(current)) {
        return errorAnswer(400, "target, arch and version are required");
    }
    // "Nothing newer" is answered with 204 No Content and no body; the client reads it as up to date.
    if (!m_release || compareVersions(QString::fromStdString(m_release->version), current) <= 0) {
        // With release 1.2.0, a client on 1.2.0 or 1.3.0 ends here, while one on 1.1.0 gets the
        // manifest.
        return Answer{204, {}, {}};
    }

    const std::string url = baseUrl.toStdString() + kPackagesPath.toStdString() +
                            QUrl::toPercentEncoding(QString::fromStdString(m_release->version)).toStdString();
    json body = {{"version", m_release->version}, {"notes", m_release->notes}, {"pub_date", m_release->pubDate}};
    if (m_release->platformsForm) {
        // The key is built from the client's own query, so it fits whoever asks: target "linux"
        // and arch "x86_64" give "linux-x86_64".
        body["platforms"] = {{(target + QLatin1Char('-') + arch).toStdString(),
                              {{"url", url}, {"signature", m_release->signature}, {"with_elevated_task", false}}}};
    } else {
        body["url"] = url;
        body["signature"] = m_release->signature;
    }
    return jsonAnswer(200, body);
}

}  // namespace tendra::sandbox
