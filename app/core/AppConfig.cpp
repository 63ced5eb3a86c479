/*
 * Moves the configuration's name-to-text map between memory and the [services] group of an INI
 * file, using one group name both ways so that saved values load again.
 */
#include "AppConfig.h"

#include <QFile>
#include <QSettings>

namespace tendra {

AppConfig AppConfig::load(const QString& path) {
    AppConfig config;
    if (!QFile::exists(path)) return config;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("services"));
    for (const QString& key : file.childKeys()) config.m_values.insert(key, file.value(key).toString());
    file.endGroup();
    return config;
}

bool AppConfig::save(const QString& path) const {
    QSettings file(path, QSettings::IniFormat);
    // Empties the group first, or a name no longer in the map would stay in the file.
    file.remove(QStringLiteral("services"));
    file.beginGroup(QStringLiteral("services"));
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) file.setValue(it.key(), it.value());
    file.endGroup();
    file.sync();
    return file.status() == QSettings::NoError;
}

}  // namespace tendra
