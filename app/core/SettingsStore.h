#pragma once

#include "Sqlite.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tendra {

class SecretStore;

// The persistent key-value settings of one user profile: a small SQLite file. The session tokens
// (`token`, `tendra-auth-token`) are kept in the secret store behind the same interface and never
// reach the SQLite file.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // Keys in use by the application.
    static inline const QString kToken = QStringLiteral("token");
    static inline const QString kAuthToken = QStringLiteral("tendra-auth-token");
    static inline const QString kStation = QStringLiteral("station");
    static inline const QString kGlobalState = QStringLiteral("globalState");
    static inline const QString kLastSyncDatetime = QStringLiteral("lastSyncDatetime");
    static inline const QString kSettings = QStringLiteral("settings");
    static inline const QString kApiServiceStatus = QStringLiteral("apiServiceStatus");

    static bool isSecretKey(const QString& key) { return key == kToken || key == kAuthToken; }

    // Opens (creating) the file at `path`; a failure is logged and leaves the store empty and
    // in memory only, so the program still starts.
    SettingsStore(const QString& path, std::unique_ptr<SecretStore> secrets, QObject* parent = nullptr);
    ~SettingsStore() override;

    bool isPersistent() const { return m_persistent; }

    std::optional<QString> value(const QString& key) const;
    QString valueOr(const QString& key, const QString& fallback = {}) const { return value(key).value_or(fallback); }
    bool contains(const QString& key) const { return value(key).has_value(); }
    void setValue(const QString& key, const QString& value);
    void remove(const QString& key);
    // Removes every key, the tokens included (sign-out).
    void clear();
    // From now on writes and removals are ignored (after sign-out emptied the store, work still
    // running must not write into it). Reading goes on; a new store object writes again.
    void seal() { m_sealed = true; }
    bool sealed() const { return m_sealed; }
    QStringList keys() const;

Q_SIGNALS:
    // `key` changed or was removed; an empty key after `clear`.
    void changed(const QString& key);

private:
    void openFile(const QString& path);
    mutable sql::Database m_db;
    std::unique_ptr<SecretStore> m_secrets;
    mutable QHash<QString, std::optional<QString>> m_secretCache;
    bool m_persistent = false;
    bool m_sealed = false;
};

}  // namespace tendra
