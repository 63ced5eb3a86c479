#pragma once

#include "core/AppConfig.h"
#include "core/HostBridge.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

class QSystemTrayIcon;

namespace tendra {

class Application;
class Clock;

// The host's windows: closing hides instead of closing; only the tray's "Salir" ends the process.
class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

protected:
    void closeEvent(QCloseEvent* event) override;
};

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
        // Gives up the single-instance channel before a restart, so the new process takes it.
        std::function<void()> releaseInstance;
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

    void reload() override;
    void focusMainWindow() override;
    QString version() const override { return m_options.version; }
    void openWindow(const QString& label, const QString& path, const QString& title, const QSize& size) override;
    void restartProcess() override;

protected:
    bool openInBrowser(const QUrl& url) override;

private:
    void buildApplication();
    void buildTray();

    Clock& m_clock;
    Options m_options;
    std::unique_ptr<HostWindow> m_window;
    std::unique_ptr<Application> m_application;
    QPointer<QSystemTrayIcon> m_tray;
    struct SecondWindow {
        std::unique_ptr<HostWindow> window;
        std::unique_ptr<Application> application;
    };
    std::map<QString, SecondWindow> m_windows;
    bool m_reloadPending = false;
};

}  // namespace tendra
