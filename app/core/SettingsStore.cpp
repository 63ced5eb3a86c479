/*
 * Keeps settings in a one-table SQLite database while sending the two session tokens to a separate
 * secret store, with every read and write choosing its side through `isSecretKey`. Token reads go
 * through an in-memory cache that also remembers absence. Database errors in the reading and
 * writing methods are logged and not thrown, so callers see a missing value or an unchanged store.
 * Successful changes are announced through `changed`; after `seal`, `setValue` and `remove` do
 * nothing.
 */
#include "SettingsStore.h"

#include "Log.h"
#include "SecretStore.h"

#include <QFile>
#include <QLoggingCategory>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcSettings, "tendra.settings")
}

SettingsStore::SettingsStore(const QString& path, std::unique_ptr<SecretStore> secrets, QObject* parent)
    : QObject(parent), m_secrets(std::move(secrets)) {
    openFile(path);
    // Reading both tokens here registers them with the log before later code can print them, and
    // fills the cache as a side effect.
    for (const QString& key : {kToken, kAuthToken}) {
        if (auto stored = value(key)) log::registerSecret(*stored);
    }
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::openFile(const QString& path) {
    try {
        // Checked before `open`, which creates a missing file; afterwards the answer would always
        // be true and a new file would keep its default permissions.
        const bool created = !QFile::exists(path);
        m_db.open(path);
        if (created && path != QLatin1String(":memory:")) {
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        m_db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                  "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;");
        m_persistent = true;
    } catch (const sql::Error& e) {
        qCWarning(lcSettings) << "settings file" << path << "cannot be opened:" << e.what();
        // `open` first closes the handle left by the failed attempt. The new database is empty, so
        // the table is created without IF NOT EXISTS.
        m_db.open(QStringLiteral(":memory:"));
        m_db.exec("CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;");
        m_persistent = false;
    }
}

std::optional<QString> SettingsStore::value(const QString& key) const {
    if (isSecretKey(key)) {
        auto it = m_secretCache.constFind(key);
        if (it != m_secretCache.constEnd()) return *it;
        std::optional<QString> stored = m_secrets ? m_secrets->read(key) : std::nullopt;
        // Absence is cached too, so the secret store is read at most once per key; later changes
        // made to it from outside this object are not noticed.
        m_secretCache.insert(key, stored);
        return stored;
    }
    try {
        auto stmt = m_db.prepare("SELECT value FROM kv WHERE key = ?");
        stmt.bind(1, key);
        if (stmt.step()) return stmt.qtext(0);
    } catch (const sql::Error& e) {
        qCWarning(lcSettings) << "reading" << key << "failed:" << e.what();
    }
    return std::nullopt;
}

void SettingsStore::setValue(const QString& key, const QString& value) {
    if (m_sealed) {
        qCInfo(lcSettings) << "signed out: not writing" << key;
        return;
    }
    if (isSecretKey(key)) {
        log::registerSecret(value);
        // The cache is updated before the write, so the token works for this run even when it
        // cannot be persisted. That is why `changed` is emitted in both cases, unlike a failed
        // SQLite write below.
        m_secretCache.insert(key, value);
        if (!m_secrets || !m_secrets->write(key, value)) {
            qCWarning(lcSettings) << "could not persist" << key;
        }
        Q_EMIT changed(key);
        return;
    }
    try {
        m_db.prepare("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bind(1, key)
            .bind(2, value)
            .run();
    } catch (const sql::Error& e) {
        qCWarning(lcSettings) << "writing" << key << "failed:" << e.what();
        return;
    }
    Q_EMIT changed(key);
}

void SettingsStore::remove(const QString& key) {
    if (m_sealed) return;
    if (isSecretKey(key)) {
        // An empty entry is stored rather than erased: erasing it would send the next `value` call
        // back to the secret store.
        m_secretCache.insert(key, std::nullopt);
        if (m_secrets) m_secrets->remove(key);
        Q_EMIT changed(key);
        return;
    }
    try {
        m_db.prepare("DELETE FROM kv WHERE key = ?").bind(1, key).run();
    } catch (const sql::Error& e) {
        qCWarning(lcSettings) << "removing" << key << "failed:" << e.what();
        return;
    }
    Q_EMIT changed(key);
}

void SettingsStore::clear() {
    // The tokens are not rows of `kv`, so the DELETE below would miss them. This method does not
    // look at the seal.
    for (const QString& key : {kToken, kAuthToken}) {
        m_secretCache.insert(key, std::nullopt);
        if (m_secrets) m_secrets->remove(key);
    }
    try {
        m_db.exec("DELETE FROM kv");
    } catch (const sql::Error& e) {
        qCWarning(lcSettings) << "clearing the settings failed:" << e.what();
    }
    Q_EMIT changed(QString());
}

QStringList SettingsStore::keys() const {
    QStringList out;
    try {
        auto stmt = m_db.prepare("SELECT key FROM kv ORDER BY key");
        while (stmt.step()) out.append(stmt.qtext(0));
    } catch (const sql::Error& e) {
        qCWarning(lcSettings) << "listing the settings failed:" << e.what();
    }
    // Tokens follow the sorted rows rather than being merged in: rows `settings` and `station`
    // plus a session token give settings, station, token.
    for (const QString& key : {kToken, kAuthToken}) {
        if (value(key)) out.append(key);
    }
    return out;
}

}  // namespace tendra
