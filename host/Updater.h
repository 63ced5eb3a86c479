#pragma once

#include "core/Version.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tendra {

// One release as the update manifest announces it, with the package entry for this system.
struct UpdateRelease {
    QString version, notes, pubDate, url, signature;
};

// The manifest address: `templateUrl` with "{{target}}", "{{arch}}" and "{{current_version}}"
// replaced (each value percent-encoded). An invalid QUrl when the result is not a valid address.
QUrl manifestUrl(const QString& templateUrl, const QString& target, const QString& arch, const QString& currentVersion);

// Reads a manifest: `version` (required, a dotted version), `notes` and `pub_date` (optional
// strings), and the package `url` + `signature` from `platforms["<target>-<arch>"]` when that
// entry exists, else from the top level. The url must be http(s). nullopt with `error` set when
// the manifest is unusable.
std::optional<UpdateRelease> parseManifest(const QByteArray& body, const QString& target, const QString& arch,
                                           QString* error);


// The question shown before an update is installed.
QString updateQuestionTitle(const QString& productName);
QString updateQuestionText(const QString& productName, const QString& newVersion, const QString& currentVersion,
                           const QString& notes);

// The update check at start: asks the manifest endpoint, and when a newer version exists asks the
// user, downloads the package, checks its signature against the configured public key, stores it
// in `downloadDir` and starts it. Every failure leaves the running version in place and is only
// logged (category "tendra.updater"). On Outcome::Installed the caller exits with status 0 so
// that the installer can replace the program.
class Updater : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString manifestTemplate;   // http(s) address with {{target}}, {{current_version}}, {{arch}}
        QString publicKeySetting;   // base64 of the two-line minisign public key file
        QString productName = QStringLiteral("Tendra POS");
        QString currentVersion;
        QString target;             // "windows" or "linux"; empty: this system's
        QString arch = QStringLiteral("x86_64");
        QString downloadDir;        // empty: the system's temporary folder
    };
    using Ask = std::function<bool(const QString& title, const QString& text)>;  // the native question dialog
    using Launch = std::function<bool(const QString& packagePath)>;              // starts the installer; true = started

    enum class Outcome { UpToDate, Declined, Installed, Failed };
    Q_ENUM(Outcome)

    Updater(QNetworkAccessManager& network, Config config, Ask ask, Launch launch, QObject* parent = nullptr);

    // The whole flow; never throws. Emits `finished` with the same outcome.
    QCoro::Task<Outcome> check();

    static constexpr qint64 kMaxManifestBytes = 1024 * 1024;
    static constexpr qint64 kMaxPackageBytes = qint64(512) * 1024 * 1024;
    static constexpr int kTransferTimeoutMs = 30'000;

    // This system's target name: "windows" on Windows, "linux" elsewhere.
    static QString systemTarget();

Q_SIGNALS:
    void finished(tendra::Updater::Outcome outcome, const QString& detail);

private:
    struct Result {
        Outcome outcome;
        QString detail;
    };
    QCoro::Task<Result> run();

    QNetworkAccessManager& m_network;
    Config m_config;
    Ask m_ask;
    Launch m_launch;
};

// The real Launch: on Windows runs an .msi through msiexec /passive or an .exe with /passive; on
// other systems makes the file user-executable and starts it detached with --passive. The path
// must name an existing regular file; no shell is involved.
bool launchInstaller(const QString& packagePath);

}  // namespace tendra
