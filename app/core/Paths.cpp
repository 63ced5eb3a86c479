#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace tendra::paths {
namespace {
QString& overrideDir() {
    static QString dir;
    return dir;
}
}  // namespace

void setDataDir(const QString& dir) { overrideDir() = dir; }

QString dataDir() {
    QString dir = overrideDir();
    if (dir.isEmpty()) dir = qEnvironmentVariable("TENDRA_DATA_DIR");
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.tendra-pos");
    ensurePrivateDir(dir);
    return dir;
}

bool ensurePrivateDir(const QString& dir) {
    if (!QDir().mkpath(dir)) return false;
    return QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace tendra::paths
