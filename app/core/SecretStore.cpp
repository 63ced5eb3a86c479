#include "SecretStore.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace tendra {
namespace {

Q_LOGGING_CATEGORY(lcSecrets, "tendra.secrets")

constexpr auto kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Runs a keychain job to completion; keychain jobs are asynchronous and short.
bool runJob(QKeychain::Job& job, QKeychain::Error* error = nullptr) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job.setAutoDelete(false);
    job.start();
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (error) *error = finished ? job.error() : QKeychain::OtherError;
    return finished && job.error() == QKeychain::NoError;
}

}  // namespace

FileSecretStore::FileSecretStore(QString path) : m_path(std::move(path)) {
    QFile file(m_path);
    if (!file.exists()) return;
    // Tighten permissions of a file left by an older build before reading it.
    QFile::setPermissions(m_path, kUserOnly);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) m_values.insert(it.key(), it.value().toString());
    }
}

std::optional<QString> FileSecretStore::read(const QString& key) {
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

bool FileSecretStore::write(const QString& key, const QString& value) {
    m_values.insert(key, value);
    return save();
}

bool FileSecretStore::remove(const QString& key) {
    if (!m_values.remove(key)) return true;
    return save();
}

bool FileSecretStore::save() {
    QJsonObject object;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) object.insert(it.key(), it.value());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Restrict before any byte is written.
    file.setPermissions(kUserOnly);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit()) return false;
    return QFile::setPermissions(m_path, kUserOnly);
}

std::optional<QString> KeychainSecretStore::read(const QString& key) {
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    if (!runJob(job)) return std::nullopt;
    return job.textData();
}

bool KeychainSecretStore::write(const QString& key, const QString& value) {
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(value);
    const bool ok = runJob(job);
    if (!ok) qCWarning(lcSecrets) << "could not store" << key << "in the credential store:" << job.errorString();
    return ok;
}

bool KeychainSecretStore::remove(const QString& key) {
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    QKeychain::Error error = QKeychain::NoError;
    return runJob(job, &error) || error == QKeychain::EntryNotFound;
}

bool KeychainSecretStore::probe() {
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(QStringLiteral("token"));
    QKeychain::Error error = QKeychain::NoError;
    runJob(job, &error);
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

std::unique_ptr<SecretStore> openSecretStore(const QString& service, const QString& fallbackPath) {
    if (qEnvironmentVariable("TENDRA_SECRET_STORE") != QLatin1String("file")) {
        auto keychain = std::make_unique<KeychainSecretStore>(service);
        if (keychain->probe()) return keychain;
    }
    static bool warned = false;
    if (!warned) {
        warned = true;
        qCWarning(lcSecrets) << "no credential store available; session tokens are kept in a file readable only by this user:"
                             << fallbackPath;
    }
    return std::make_unique<FileSecretStore>(fallbackPath);
}

}  // namespace tendra
