/*
 * Dispatches named commands to the host and filters addresses before they reach the browser.
 * invoke() checks the arguments and forwards to openUrl() or to reload(), which the derived class
 * supplies.
 */
#include "HostBridge.h"

#include <QLoggingCategory>

#include <cstdio>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcHost, "tendra.host")
}

bool HostBridge::openUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        qCWarning(lcHost) << "refused to open" << url.toString() << "(only http and https addresses are opened)";
        return false;
    }
    if (!openInBrowser(url)) {
        qCWarning(lcHost) << "the browser could not be started for" << url.toString();
        return false;
    }
    // Only an address that was handed over is printed; the flush makes the line visible at once
    // even when stdout is a pipe.
    std::printf("%s\n", url.toString(QUrl::FullyEncoded).toUtf8().constData());
    std::fflush(stdout);
    return true;
}

HostBridge::Result HostBridge::invoke(const QString& command, const nlohmann::json& arguments) {
    if (command == QLatin1String("open_url")) {
        const auto url = arguments.is_object() ? arguments.find("url") : arguments.end();
        if (!arguments.is_object() || url == arguments.end() || !url->is_string()) {
            return {false, QStringLiteral("invalid args `url` for command `open_url`: a text value is required")};
        }
        // A failure to open the browser is not reported to the caller.
        openUrl(QUrl(QString::fromStdString(url->get<std::string>())));
        // A default Result means success, so the caller sees ok even when openUrl() refused the
        // address.
        return {};
    }
    if (command == QLatin1String("reload")) {
        reload();
        return {};
    }
    return {false, QStringLiteral("command ") + command + QStringLiteral(" not found")};
}

}  // namespace tendra
