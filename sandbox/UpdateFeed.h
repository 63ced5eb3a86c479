#pragma once

#include "core/Minisign.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <string>

namespace tendra::sandbox {

// The stand-in's update service: one current release, its manifest and its signed package, so
// the desktop update check can run end to end without the cloud.
class UpdateFeed {
public:
    UpdateFeed();  // generates a signing key pair

    // What the client is configured with as its update public key.
    std::string publicKeySetting() const;

    // Publishes a release (replacing the previous one). The package is signed with the feed's key,
    // or, for tests, with `signWith`. `platformsForm` puts url and signature under
    // platforms["<target>-<arch>"] instead of the top level. `version` must be a version.
    void publish(const std::string& version, const std::string& notes, const QByteArray& package,
                 bool platformsForm = false, const minisign::SecretKey* signWith = nullptr);
    // No release: every caller is told it is up to date.
    void withdraw();

    // Answers GET <prefix>/get-current-version?target=&version=&arch= and GET <prefix>/packages/<version>.
    // `path` is the part after the feed's prefix. nullopt when the path is not the feed's.
    // `baseUrl` is the address the package URLs are built on (e.g. "http://127.0.0.1:1234/prod").
    struct Answer {
        int status;
        QByteArray body;
        QByteArray contentType;
    };
    std::optional<Answer> answer(const QString& method, const QString& path, const QUrlQuery& query,
                                 const QString& baseUrl) const;

private:
    struct Release {
        std::string version;
        std::string notes;
        std::string pubDate;
        QByteArray package;
        std::string signature;
        bool platformsForm = false;
    };

    minisign::PublicKey m_publicKey;
    minisign::SecretKey m_secretKey;
    std::optional<Release> m_release;
};

}  // namespace tendra::sandbox
