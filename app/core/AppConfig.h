#pragma once

#include <QHash>
#include <QString>

namespace tendra {

// Deployment settings: service addresses, keys, cookie names and cohort lists. Read from an INI
// file (section [services]); `--demo` fills them from the embedded stand-in service.
class AppConfig {
public:
    AppConfig() = default;
    explicit AppConfig(QHash<QString, QString> values) : m_values(std::move(values)) {}

    // Reads `path`; a missing file gives an empty configuration (every call then fails as offline).
    static AppConfig load(const QString& path);
    // Writes the values to `path` (used to keep a demo profile's configuration).
    bool save(const QString& path) const;

    QString value(const QString& name, const QString& fallback = {}) const { return m_values.value(name, fallback); }
    void set(const QString& name, const QString& value) { m_values.insert(name, value); }
    const QHash<QString, QString>& values() const { return m_values; }

private:
    QHash<QString, QString> m_values;
};

}  // namespace tendra
