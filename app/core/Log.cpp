/*
 * Routes Qt log messages to stderr and an optional file, masking tokens on the way. install()
 * opens the file and registers handler(), which formats each message, passes it through redact()
 * and writes the result to both outputs. The file and the list of registered secrets are shared
 * state behind one mutex.
 */
#include "Log.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cstdio>

namespace tendra::log {
namespace {

// Not recursive: code that holds it must not call redact() or log through Qt, as both lock it
// again.
QMutex& mutex() {
    static QMutex m;
    return m;
}

QStringList& secrets() {
    static QStringList list;
    return list;
}

struct Sink {
    QFile file;
    QtMessageHandler previous = nullptr;
};

Sink& sink() {
    static Sink s;
    return s;
}

const char* levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "log";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The line is built before the lock is taken, because redact() locks the same mutex and would
    // deadlock inside it.
    const QString line = QStringLiteral("%1 [%2] %3%4\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                  QLatin1String(levelName(type)),
                                  context.category && qstrcmp(context.category, "default") != 0
                                      ? QLatin1String(context.category) + QLatin1String(": ")
                                      : QString(),
                                  redact(message));
    const QByteArray bytes = line.toUtf8();
    {
        QMutexLocker lock(&mutex());
        if (sink().file.isOpen()) {
            sink().file.write(bytes);
            // Flushed per message, so a fatal line reaches the file before the abort below.
            sink().file.flush();
        }
    }
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

QString redact(const QString& text) {
    // token=VALUE (URL query or form), token: VALUE (header, possibly "Basic VALUE"),
    // "token":"VALUE" (JSON). The name must not be the tail of a longer word.
    static const QRegularExpression pattern(QStringLiteral(
        R"re((?<![A-Za-z0-9_])(tendra-auth-token|token)(=|"?\s*:\s*"?(?:(?:Basic|Bearer)\s+)?))re"
        R"re(((?:(?:Basic|Bearer)(?:\s|%20|\+))?[^&\s"',;}]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    // Keeps the name and separator and masks the value: "token=abc&x=1" becomes "token=***&x=1".
    out.replace(pattern, QStringLiteral("\\1\\2***"));
    QMutexLocker lock(&mutex());
    // The second pass masks registered values wherever they stand, even without a token name
    // beside them.
    for (const QString& secret : secrets()) {
        if (!secret.isEmpty()) out.replace(secret, QStringLiteral("***"));
    }
    return out;
}

void registerSecret(const QString& value) {
    // Very short values would redact ordinary words; tokens are long.
    if (value.size() < 6) return;
    QMutexLocker lock(&mutex());
    if (!secrets().contains(value)) secrets().append(value);
    // Also redact its URL-encoded form.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
    // A value such as "a+b/cd" appears in addresses as "a%2Bb%2Fcd", which a search for the raw
    // text would miss.
    if (encoded != value && !secrets().contains(encoded)) secrets().append(encoded);
}

void clearSecrets() {
    QMutexLocker lock(&mutex());
    secrets().clear();
}

// May be called again to switch files, closing the earlier one first. With an empty path, or when
// opening fails, messages still go to stderr.
void install(const QString& path) {
    {
        QMutexLocker lock(&mutex());
        if (sink().file.isOpen()) sink().file.close();
        if (!path.isEmpty()) {
            sink().file.setFileName(path);
            // Created user-only like every other file of the profile; an older file is tightened.
            constexpr auto kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
            if (!sink().file.open(QIODevice::Append | QIODevice::Text, kUserOnly)) {
                // Written directly to stderr, since a Qt warning could enter handler() while the
                // mutex is held.
                std::fprintf(stderr, "cannot open log file %s\n", qPrintable(path));
            } else {
                sink().file.setPermissions(kUserOnly);
            }
        }
    }
    sink().previous = qInstallMessageHandler(handler);
}

// Returns an empty string while no log file is open.
QString filePath() {
    QMutexLocker lock(&mutex());
    return sink().file.isOpen() ? sink().file.fileName() : QString();
}

}  // namespace tendra::log
