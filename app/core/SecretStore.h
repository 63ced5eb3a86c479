#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace tendra {

// Where the session tokens live: the operating system's credential store, or, where there is
// none, a file readable only by the user.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual bool write(const QString& key, const QString& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual QString kind() const = 0;
};

// JSON object in one file, mode 0600, replaced atomically on every write.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString path);
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;
    QString kind() const override { return QStringLiteral("file"); }
    QString path() const { return m_path; }

private:
    bool save();
    QString m_path;
    QHash<QString, QString> m_values;
};

// The OS credential store through QtKeychain, one entry per key under `service`.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service) : m_service(std::move(service)) {}
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;
    QString kind() const override { return QStringLiteral("keychain"); }
    // True when a credential store answers (an absent entry counts as an answer).
    bool probe();

private:
    QString m_service;
};

// The credential store when one answers, otherwise the user-only file at `fallbackPath` (with a
// warning logged once). TENDRA_SECRET_STORE=file skips the credential store (headless machines).
std::unique_ptr<SecretStore> openSecretStore(const QString& service, const QString& fallbackPath);

}  // namespace tendra
