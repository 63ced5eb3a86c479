#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace tendra {

// What the application asks of the desktop host, and the events the host sends it. The host
// implements it; tests drive a fake. The application never includes the host.
class HostBridge : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = true;
        QString error;
    };

    using QObject::QObject;

    // Runs a named command with its arguments: "open_url" {url} and "reload" {}. Any other name
    // fails with "command <name> not found"; a missing or non-text `url` is an argument error.
    Result invoke(const QString& command, const nlohmann::json& arguments = nlohmann::json::object());

    // Opens an http or https address in the default browser; anything else is refused and logged.
    // Returns whether the address was handed to the browser.
    bool openUrl(const QUrl& url);

    virtual void reload() = 0;
    virtual void focusMainWindow() = 0;
    virtual QString version() const = 0;
    // Opens a second window on an application path, or focuses it when it is already open.
    virtual void openWindow(const QString& label, const QString& path, const QString& title, const QSize& size) = 0;
    // Ends this process and starts it again.
    virtual void restartProcess() = 0;

Q_SIGNALS:
    // A second launch handed over a non-empty request (normally a tendra-pos: address).
    void schemeRequestReceived(const QString& request);
    // The tray menu asked for a restart.
    void relaunch();

protected:
    // Hands a checked http(s) address to the browser.
    virtual bool openInBrowser(const QUrl& url) = 0;
};

}  // namespace tendra
