#pragma once

#include "core/AppConfig.h"
#include "core/HostBridge.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace tendra {

class Application;
class Clock;

// The host's windows: closing hides instead of closing; only the tray's "Salir" ends the process.
class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

Q_SIGNALS:
    // The window was closed to the notification area.
    void hidden();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Where the main window opens: the remembered place when there is one, else the preferred size in
// the middle of the available area; always wholly inside that area (the screen less its panels),
// so no control starts below the screen's edge.
struct WindowPlacement {
    QRect geometry;
    bool maximized = false;
    bool operator==(const WindowPlacement&) const = default;
};
// `remembered`: the window's last normal geometry; `wasMaximized`: it was maximized then. A window
// whose size does not fit opens maximized at the size the area allows.
WindowPlacement placeWindow(const QRect& available, const QSize& preferred, const std::optional<QRect>& remembered,
                            bool wasMaximized);

// The native host of the application: its window, the tray menu, the second window, the
// commands of HostBridge, and reload, which builds the application afresh in the same window.
class DesktopHost : public HostBridge {
    Q_OBJECT
public:
    struct Options {
        AppConfig config;
        QString dataDir;
        QString version;
        bool tray = true;
        // Gives up the single-instance channel and the profile lock before a restart, so the new
        // process takes them.
        std::function<void()> releaseInstance;
        // This run's command line, program first; a restart starts the program again with it.
        QStringList arguments;
        // Starts the new process of a restart; by default this executable, detached.
        std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    };
    DesktopHost(Clock& clock, Options options, QObject* parent = nullptr);
    ~DesktopHost() override;

    // Builds the main window with the application and shows it.
    void start();
    HostWindow& window() const { return *m_window; }
    Application* application() const { return m_application.get(); }

    // A request from a second launch: a non-empty one goes to the application as
    // scheme-request-received; an empty one shows and focuses the main window.
    void handleRequest(const QString& request);
    void showMainWindow();
    // The tray's "Reiniciar": the application refreshes what it must, then asks for restartProcess.
    void requestRestart() { Q_EMIT relaunch(); }
    // The second window of `label`, if open.
    HostWindow* secondWindow(const QString& label) const;

    void reload() override;
    void focusMainWindow() override;
    QString version() const override { return m_options.version; }
    void openWindow(const QString& label, const QString& path, const QString& title, const QSize& size) override;
    // Ends the application (its last snapshot written), gives up the channel and the profile
    // lock, starts the program again and leaves the event loop with status 0. Runs on the next turn
    // of the event loop: the caller is usually inside the application being ended.
    void restartProcess() override;

protected:
    bool openInBrowser(const QUrl& url) override;

private:
    void buildApplication();
    void buildTray();
    // The main window's place, read from and written to the profile (`window.ini`).
    void placeMainWindow();
    void rememberMainWindow() const;
    // Closes the second windows and ends the application.
    void endApplication();

    Clock& m_clock;
    Options m_options;
    std::unique_ptr<HostWindow> m_window;
    std::unique_ptr<Application> m_application;
    QPointer<QSystemTrayIcon> m_tray;
    // Second windows by label: each a view of m_application.
    std::map<QString, std::unique_ptr<HostWindow>> m_windows;
    bool m_reloadPending = false;
    bool m_restartPending = false;
};

}  // namespace tendra
