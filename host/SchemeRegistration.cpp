/*
 * Makes the operating system start a given executable for tendra-pos: addresses, for the current
 * user alone. The platform is chosen at compile time: on Windows the per-user registry classes are
 * filled in, elsewhere a desktop entry is saved in the user's applications folder and xdg-mime is
 * asked to make it the default handler. Both ways overwrite the values of an earlier run, so
 * repeating the registration at a later start follows an executable that has moved. A failed write
 * ends in a log line and is not reported to the caller.
 */
#include "SchemeRegistration.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace tendra::scheme {
namespace {
Q_LOGGING_CATEGORY(lcScheme, "tendra.host.scheme")

QString withoutExtendedPrefix(const QString& path) {
    // The literal is four characters long, so mid(4) turns \\?\C:\Apps\pos.exe into
    // C:\Apps\pos.exe.
    return path.startsWith(QLatin1String("\\\\?\\")) ? path.mid(4) : path;
}
}  // namespace

void writeRegistry(QSettings& classes, const QString& applicationId, const QString& executable) {
    const QString exe = QDir::toNativeSeparators(withoutExtendedPrefix(executable));
    const QString root = QString::fromLatin1(kScheme);
    // "Default" is the unnamed default value of a registry key.
    classes.setValue(root + QStringLiteral("/Default"), QStringLiteral("URL:") + applicationId);
    // Windows recognises a URL scheme by the presence of this value; its data stays empty.
    classes.setValue(root + QStringLiteral("/URL Protocol"), QString());
    classes.setValue(root + QStringLiteral("/DefaultIcon/Default"), exe + QStringLiteral(",0"));
    // Program and address are quoted separately, so a space in the path does not split the
    // command: "C:\My Apps\pos.exe" "%1".
    classes.setValue(root + QStringLiteral("/shell/open/command/Default"),
                     QLatin1Char('"') + exe + QStringLiteral("\" \"%1\""));
    // Writes the values out now, so that the status read by registerForCurrentUser reflects them.
    classes.sync();
}

QString quoteExecArgument(const QString& argument) {
    QString quoted;
    for (QChar c : argument) {
        // These characters are special inside the double quotes added below: /opt/a$b comes out as
        // "/opt/a\$b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // A literal percent sign is written twice in an Exec line.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString desktopEntry(const QString& executable) {
    // arg() fills only %1, because a place marker needs a digit; %u reaches the file as the field
    // code for the address.
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tendra POS\n"
               "Comment=Tendra POS Desktop\n"
               "Exec=%1 %u\n"
               "Icon=tendra-pos\n"
               "Terminal=false\n"
               "Categories=Office;Finance;\n"
               "MimeType=x-scheme-handler/tendra-pos;\n")
        .arg(quoteExecArgument(executable));
}

void registerForCurrentUser(const QString& applicationId, const QString& executable) {
#ifdef Q_OS_WIN
    QSettings classes(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes"), QSettings::NativeFormat);
    writeRegistry(classes, applicationId, executable);
    if (classes.status() != QSettings::NoError) qCWarning(lcScheme) << "scheme registration failed";
#else
    Q_UNUSED(applicationId);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        qCWarning(lcScheme) << "no applications folder for the scheme registration";
        return;
    }
    const QString path = QDir(dir).filePath(QStringLiteral("tendra-pos.desktop"));
    QSaveFile file(path);
    // QSaveFile replaces the target only in commit(), so a failed write leaves an earlier entry
    // intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(executable).toUtf8()) < 0 || !file.commit()) {
        qCWarning(lcScheme) << "could not write" << path;
        return;
    }
    // Make it the user's handler of the scheme; without xdg-mime the entry alone still lists it.
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!xdgMime.isEmpty()) {
        // Started detached: startup does not wait for xdg-mime, and its result is not looked at.
        QProcess::startDetached(xdgMime, {QStringLiteral("default"), QStringLiteral("tendra-pos.desktop"),
                                          QStringLiteral("x-scheme-handler/tendra-pos")});
    }
#endif
}

}  // namespace tendra::scheme
