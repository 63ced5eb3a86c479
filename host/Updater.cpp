/*
 * Finds a newer release, asks the user, downloads the package, verifies its signature and starts
 * the installer. Updater::check wraps the coroutine run, which takes these steps strictly in order
 * and stops at the first one that fails or finds nothing to do; check then logs the result and
 * emits it as finished. Manifest and package both come through fetch, each with its own size
 * limit, and are held in memory, so nothing is written to disk before the signature has been
 * accepted. The free functions build the address, read the manifest and word the question without
 * using any Updater state.
 */
#include "host/Updater.h"
#include "core/Json.h"

#include "core/Minisign.h"

#include <QCoro/QCoroNetworkReply>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>

namespace tendra {

namespace {

Q_LOGGING_CATEGORY(lcUpdater, "tendra.updater")

using nlohmann::json;

// ---- manifest ----------------------------------------------------------------------------------

bool isHttpUrl(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Reads member `name` of `object` as text. Absent or null: `present` false. Not text: error.
bool readText(const json& object, const char* name, QString* out, bool* present, QString* error) {
    *present = false;
    const auto it = object.find(name);
    // A null member counts as absent: the call succeeds and leaves *out untouched, so the caller's
    // initial value stands.
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) {
        *error = QStringLiteral("manifest member \"%1\" is not text").arg(QLatin1String(name));
        return false;
    }
    *out = QString::fromStdString(it->get<std::string>());
    *present = true;
    return true;
}

// Stricter than readText: an absent member, null and "" all give the "missing" error, while a
// member of another type keeps readText's own message.
bool readRequiredText(const json& object, const char* name, QString* out, QString* error) {
    bool present = false;
    if (!readText(object, name, out, &present, error)) return false;
    if (!present || out->isEmpty()) {
        *error = QStringLiteral("manifest member \"%1\" is missing").arg(QLatin1String(name));
        return false;
    }
    return true;
}

// ---- network -----------------------------------------------------------------------------------

struct DeleteLater {
    // A plain delete would be wrong here: the coroutine can be resumed from within one of the
    // reply's own signals, so the reply may still be on the call stack when its owner goes away.
    void operator()(QObject* object) const { object->deleteLater(); }
};

// ok says only that the transfer ended without an error and within the limit; the caller still has
// to judge status, which stays 0 when no HTTP answer arrived.
struct Fetched {
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString error;
};

// GET `url`, keeping at most `cap` bytes of body; a larger answer is abandoned.
QCoro::Task<Fetched> fetch(QNetworkAccessManager& network, QUrl url, QByteArray accept, qint64 cap) {
    // url and accept are taken by value so that they live in the coroutine frame across the wait;
    // network is a reference and must outlive it.
    QNetworkRequest request(url);
    request.setRawHeader("Accept", accept);
    // This limits the time without progress, not the whole download, so a large package on a slow
    // line can still finish.
    request.setTransferTimeout(Updater::kTransferTimeoutMs);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network.get(request));
    QNetworkReply* const raw = reply.get();

    // Shared with the handlers below, which may run after this frame is gone (abort() finishes the
    // reply, and that resumes this coroutine from inside the handler).
    struct State {
        QByteArray body;
        bool tooLarge = false;
    };
    const auto state = std::make_shared<State>();
    const auto drain = [raw, state, cap] {
        if (state->tooLarge) return;
        // Moves what has arrived into the shared body. With a cap of 10, 8 bytes held and 4 more
        // make 12, which is refused; exactly 10 is accepted.
        state->body += raw->readAll();
        if (state->body.size() > cap) {
            // The flag must be set before abort(): that call can finish the reply and resume the
            // coroutine at once, and the coroutine reads the flag to learn why.
            state->tooLarge = true;
            state->body.clear();
            raw->abort();
        }
    };
    // Refuses an answer by its declared length before the body is downloaded. The header may be
    // absent or wrong, so drain still counts the real bytes.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, state, cap] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!state->tooLarge && length.isValid() && length.toLongLong() > cap) {
            state->tooLarge = true;
            raw->abort();
        }
    });
    // The reply is also the context object of the handlers, so they are disconnected when it is
    // destroyed and raw cannot dangle in them.
    QObject::connect(raw, &QIODevice::readyRead, raw, drain);

    co_await raw;

    Fetched result;
    result.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested before the reply's error, because an abort also leaves an error there and its
    // "cancelled" text would hide the real reason.
    if (state->tooLarge) {
        result.error = QStringLiteral("answer larger than %1 bytes").arg(cap);
        co_return result;
    }
    if (raw->error() != QNetworkReply::NoError) {
        result.error = raw->errorString();
        co_return result;
    }
    // Picks up bytes not yet delivered through readyRead. They may be the ones that pass the
    // limit, hence the second test of the flag.
    drain();
    if (state->tooLarge) {
        result.error = QStringLiteral("answer larger than %1 bytes").arg(cap);
        co_return result;
    }
    result.ok = true;
    result.body = std::move(state->body);
    co_return result;
}

// ---- package file ------------------------------------------------------------------------------

// A file name built only from the (already validated) version and a known installer extension;
// nothing of the address becomes part of the path.
QString packageFileName(const UpdateRelease& release, const QString& target) {
    QString version;
    for (const QChar c : release.version.left(64)) {
        const bool safe = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('.') || c == QLatin1Char('-');
        // Replacing instead of dropping keeps the name readable: version 1.2.0+b5 with an .msi
        // address gives tendra-pos-update-1.2.0_b5.msi.
        version += safe ? c : QLatin1Char('_');
    }
    // path() leaves out the query and the comparison ignores case, so /files/Setup.MSI?x=1 is
    // recognised as .msi.
    const QString urlPath = QUrl(release.url).path().toLower();
    QString extension;
    if (urlPath.endsWith(QLatin1String(".msi"))) {
        extension = QStringLiteral(".msi");
    } else if (urlPath.endsWith(QLatin1String(".exe"))) {
        extension = QStringLiteral(".exe");
    } else if (urlPath.endsWith(QLatin1String(".appimage"))) {
        extension = QStringLiteral(".AppImage");
    } else if (target == QLatin1String("windows")) {
        // The extension matters later: launchInstaller picks msiexec by it. An unrecognised
        // address counts as .exe on Windows and gets no extension elsewhere.
        extension = QStringLiteral(".exe");
    }
    return QStringLiteral("tendra-pos-update-") + version + extension;
}

}  // namespace

// ---- pure helpers ------------------------------------------------------------------------------

QUrl manifestUrl(const QString& templateUrl, const QString& target, const QString& arch, const QString& currentVersion) {
    // One pass over the template, so a value can never introduce another placeholder. The
    // placeholders may also appear percent-encoded if the address went through a URL parser.
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\{(\w+)\}\}|%7B%7B(\w+)%7D%7D)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QString text = templateUrl.trimmed();
    QString result;
    qsizetype last = 0;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // Group 1 holds the name from the {{name}} form, group 2 the one from %7B%7Bname%7D%7D.
        // Only the pattern ignores case; the names compared below are case-sensitive, so
        // {{Target}} is not replaced.
        const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        QString value;
        if (name == QLatin1String("target")) {
            value = target;
        } else if (name == QLatin1String("arch")) {
            value = arch;
        } else if (name == QLatin1String("current_version")) {
            value = currentVersion;
        } else {
            // last is not advanced, so the unknown placeholder is copied along with the text
            // before the next match or the tail.
            continue;  // not ours: left as written
        }
        result += text.mid(last, match.capturedStart() - last);
        // Encoding keeps a value within its place in the address: version 1.0+a becomes 1.0%2Ba.
        result += QString::fromLatin1(QUrl::toPercentEncoding(value));
        last = match.capturedEnd();
    }
    result += text.mid(last);
    const QUrl url(result, QUrl::StrictMode);
    // Callers get an empty QUrl for anything malformed or relative; run then turns it away through
    // isHttpUrl.
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

std::optional<UpdateRelease> parseManifest(const QByteArray& body, const QString& target, const QString& arch,
                                           QString* error) {
    QString ignored;
    // error may be null; the reason then goes to a local string, and the code below needs no test
    // for it.
    QString& why = error ? *error : ignored;
    try {
        if (body.size() > Updater::kMaxManifestBytes) {
            why = QStringLiteral("manifest larger than %1 bytes").arg(Updater::kMaxManifestBytes);
            return std::nullopt;
        }
        const json doc = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        // A parse failure is covered in both forms: a discarded value is caught here, an exception
        // by the handler at the end.
        if (doc.is_discarded() || !doc.is_object()) {
            why = QStringLiteral("manifest is not a JSON object");
            return std::nullopt;
        }

        UpdateRelease release;
        bool present = false;
        if (!readRequiredText(doc, "version", &release.version, &why)) return std::nullopt;
        // Checked first because this text is later compared with the running version, shown to the
        // user and made part of a file name.
        if (!isVersion(release.version)) {
            why = QStringLiteral("manifest version \"%1\" is not a version").arg(release.version.left(64));
            return std::nullopt;
        }
        // Notes and date may be missing and then stay empty, but a value that is not text rejects
        // the whole manifest.
        if (!readText(doc, "notes", &release.notes, &present, &why)) return std::nullopt;
        if (!readText(doc, "pub_date", &release.pubDate, &present, &why)) return std::nullopt;

        // The package: this system's entry of `platforms` when there is one, else the top level.
        const json* source = &doc;
        // For target "windows" and arch "x86_64" the key is "windows-x86_64".
        const QString platformKey = target + QLatin1Char('-') + arch;
        const auto platforms = doc.find("platforms");
        if (platforms != doc.end() && !platforms->is_null()) {
            if (!platforms->is_object()) {
                why = QStringLiteral("manifest member \"platforms\" is not an object");
                return std::nullopt;
            }
            const auto entry = platforms->find(platformKey.toStdString());
            // An entry for this system wins over the top level. Without one, a top-level url
            // serves as the package for any system; with neither, the manifest is refused.
            if (entry != platforms->end()) {
                if (!entry->is_object()) {
                    why = QStringLiteral("manifest entry for %1 is not an object").arg(platformKey);
                    return std::nullopt;
                }
                source = &*entry;
            } else if (!doc.contains("url")) {
                why = QStringLiteral("manifest has no package for %1").arg(platformKey);
                return std::nullopt;
            }
        }
        // Address and signature are read from the same object, so an entry without a signature
        // fails instead of borrowing the one at the top level.
        if (!readRequiredText(*source, "url", &release.url, &why)) return std::nullopt;
        if (!readRequiredText(*source, "signature", &release.signature, &why)) return std::nullopt;
        if (!isHttpUrl(QUrl(release.url, QUrl::StrictMode))) {
            why = QStringLiteral("package address is not an http(s) address");
            return std::nullopt;
        }
        return release;
    } catch (const std::exception& e) {
        why = QStringLiteral("manifest could not be read: %1").arg(QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
}

QString updateQuestionTitle(const QString& productName) {
    return QStringLiteral("A new version of ") + productName + QStringLiteral(" is available! ");
}

QString updateQuestionText(const QString& productName, const QString& newVersion, const QString& currentVersion,
                           const QString& notes) {
    // The parts are joined rather than passed through arg(), so a "%1" inside the release notes is
    // shown as written.
    return productName + QLatin1Char(' ') + newVersion + QStringLiteral(" is now available -- you have ") +
           currentVersion + QStringLiteral(".\n\nWould you like to install it now?\n\nRelease Notes:\n") + notes;
}

// ---- the flow ----------------------------------------------------------------------------------

Updater::Updater(QNetworkAccessManager& network, Config config, Ask ask, Launch launch, QObject* parent)
    : QObject(parent), m_network(network), m_config(std::move(config)), m_ask(std::move(ask)), m_launch(std::move(launch)) {}

QString Updater::systemTarget() {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

// Exceptions from run become a Failed outcome, so a caller may ignore the returned task, as
// runHost does, and rely on finished alone.
QCoro::Task<Updater::Outcome> Updater::check() {
    Result result{Outcome::Failed, {}};
    try {
        result = co_await run();
    } catch (const std::exception& e) {
        result = {Outcome::Failed, QStringLiteral("unexpected error: %1").arg(QString::fromLocal8Bit(e.what()))};
    } catch (...) {
        result = {Outcome::Failed, QStringLiteral("unexpected error")};
    }
    switch (result.outcome) {
    case Outcome::Failed:
        qCWarning(lcUpdater).noquote() << "update check failed; the running version stays:" << result.detail;
        break;
    case Outcome::UpToDate:
    case Outcome::Declined:
    case Outcome::Installed:
        qCInfo(lcUpdater).noquote() << result.detail;
        break;
    }
    Q_EMIT finished(result.outcome, result.detail);
    co_return result.outcome;
}

// Members are read again after each wait, so the Updater and its network manager must stay alive
// until finished is emitted.
QCoro::Task<Updater::Result> Updater::run() {
    const auto fail = [](const QString& detail) { return Result{Outcome::Failed, detail}; };
    const QString target = m_config.target.isEmpty() ? systemTarget() : m_config.target;

    // Without a key no package could ever be accepted, so the service is not even asked.
    const auto key = minisign::parsePublicKeySetting(m_config.publicKeySetting.toStdString());
    if (!key) co_return fail(QStringLiteral("no usable update public key is configured"));
    // The running version is one side of the comparison below; without a valid one, "newer" has no
    // meaning.
    if (!isVersion(m_config.currentVersion)) {
        co_return fail(QStringLiteral("the running version \"%1\" is not a version").arg(m_config.currentVersion));
    }
    const QUrl address = manifestUrl(m_config.manifestTemplate, target, m_config.arch, m_config.currentVersion);
    // Also catches the empty address that manifestUrl returns for a template it cannot use.
    if (!isHttpUrl(address)) co_return fail(QStringLiteral("the update manifest address is not an http(s) address"));

    qCInfo(lcUpdater) << "checking for updates at" << address.toString();
    const Fetched manifest = co_await fetch(m_network, address, "application/json", kMaxManifestBytes);
    if (!manifest.ok) {
        co_return fail(QStringLiteral("manifest request failed (HTTP %1): %2").arg(manifest.status).arg(manifest.error));
    }
    // The service answers "no content" when it has nothing newer to offer.
    if (manifest.status == 204) co_return Result{Outcome::UpToDate, QStringLiteral("no update offered")};
    if (manifest.status < 200 || manifest.status >= 300) {
        co_return fail(QStringLiteral("manifest request answered HTTP %1").arg(manifest.status));
    }

    QString error;
    const auto release = parseManifest(manifest.body, target, m_config.arch, &error);
    if (!release) co_return fail(error);
    // An equal or older release ends here: with 1.5.0 running, neither 1.5.0 nor 1.4.0 is offered,
    // so a manifest cannot cause a downgrade.
    if (compareVersions(release->version, m_config.currentVersion) <= 0) {
        co_return Result{Outcome::UpToDate,
                         QStringLiteral("version %1 offered, %2 running").arg(release->version, m_config.currentVersion)};
    }

    // Without an m_ask callback the answer is no. The question comes before the download, so
    // declining costs no transfer.
    const bool accepted =
        m_ask && m_ask(updateQuestionTitle(m_config.productName),
                       updateQuestionText(m_config.productName, release->version, m_config.currentVersion, release->notes));
    if (!accepted) co_return Result{Outcome::Declined, QStringLiteral("update to %1 declined").arg(release->version)};

    const QUrl packageUrl(release->url, QUrl::StrictMode);
    if (!isHttpUrl(packageUrl)) co_return fail(QStringLiteral("package address is not an http(s) address"));
    qCInfo(lcUpdater) << "downloading version" << release->version << "from" << packageUrl.toString();
    const Fetched package = co_await fetch(m_network, packageUrl, "application/octet-stream", kMaxPackageBytes);
    if (!package.ok) {
        co_return fail(QStringLiteral("package download failed (HTTP %1): %2").arg(package.status).arg(package.error));
    }
    // 204 lies within the 2xx range but carries no content; for the manifest it means "nothing
    // newer", for a package it is a failure.
    if (package.status < 200 || package.status >= 300 || package.status == 204) {
        co_return fail(QStringLiteral("package download answered HTTP %1").arg(package.status));
    }
    if (package.body.isEmpty()) co_return fail(QStringLiteral("the package is empty"));

    // The signature comes from the manifest but the key from the configuration, so a manifest
    // cannot bring a key of its own.
    const auto verdict = minisign::verify(package.body, release->signature.toStdString(), *key);
    if (verdict != minisign::Verdict::Valid) {
        co_return fail(QStringLiteral("package of version %1 rejected: %2")
                           .arg(release->version, QLatin1String(minisign::verdictName(verdict))));
    }

    // Only a verified package reaches the disk.
    QString directory = m_config.downloadDir;
    if (directory.isEmpty()) {
        // A fresh private folder, so no other user of the shared temporary folder can swap the file.
        QTemporaryDir fresh(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                .filePath(QStringLiteral("tendra-pos-update-XXXXXX")));
        if (!fresh.isValid()) co_return fail(QStringLiteral("no folder for the package: %1").arg(fresh.errorString()));
        // fresh goes out of scope at the end of this block, and the folder has to remain for the
        // write below and for the installer that runs from it.
        fresh.setAutoRemove(false);
        directory = fresh.path();
    } else if (!QDir().mkpath(directory)) {
        co_return fail(QStringLiteral("no folder for the package at %1").arg(directory));
    }
    const QString path = QDir(directory).filePath(packageFileName(*release, target));
    QSaveFile file(path);
    // Comparing the byte count catches a short write, and commit() puts the file under its final
    // name only once it is complete.
    if (!file.open(QIODevice::WriteOnly) || file.write(package.body) != package.body.size() || !file.commit()) {
        co_return fail(QStringLiteral("the package could not be written to %1: %2").arg(path, file.errorString()));
    }
    // Leaves reading and writing to the owner alone; launchInstaller adds the right to execute
    // where the platform needs it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // A missing launcher counts as a failed start. The file is then removed, so no unused package
    // stays behind.
    if (!m_launch || !m_launch(path)) {
        QFile::remove(path);
        co_return fail(QStringLiteral("the installer %1 could not be started").arg(path));
    }
    // Installed means that the installer was started, not that it finished; runHost leaves the
    // event loop on this outcome so the program can be replaced.
    co_return Result{Outcome::Installed, QStringLiteral("installer of version %1 started: %2").arg(release->version, path)};
}

bool launchInstaller(const QString& packagePath) {
    const QFileInfo info(packagePath);
    // A relative path is refused because what it names would depend on the current directory.
    if (!info.isAbsolute() || !info.isFile()) {
        qCWarning(lcUpdater) << "no installer at" << packagePath;
        return false;
    }
    const QString path = info.absoluteFilePath();
    bool started = false;
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    // An .msi is a database, not a program, so msiexec has to open it; /passive shows progress
    // without asking questions.
    if (info.suffix().compare(QLatin1String("msi"), Qt::CaseInsensitive) == 0) {
        started = QProcess::startDetached(QStringLiteral("msiexec.exe"), {QStringLiteral("/i"), native, QStringLiteral("/passive")});
    } else {
        // The last argument makes the package's own folder the working directory of the installer.
        started = QProcess::startDetached(native, {QStringLiteral("/passive")}, info.absolutePath());
    }
#else
    // Adds to the present permissions instead of replacing them: a file saved by run has only
    // owner read and write and could not be started.
    if (!QFile::setPermissions(path, info.permissions() | QFileDevice::ReadOwner | QFileDevice::ExeOwner)) {
        qCWarning(lcUpdater) << "the installer could not be made executable:" << path;
        return false;
    }
    started = QProcess::startDetached(path, {QStringLiteral("--passive")}, info.absolutePath());
#endif
    if (!started) qCWarning(lcUpdater) << "the installer could not be started:" << path;
    // True means that the process was created; how the detached installer ends is not known here.
    return started;
}

}  // namespace tendra
