#include "DesktopHost.h"

#include "core/Texts.h"
#include "shell/Application.h"
#include "ui/Router.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcHost, "tendra.host")
}

void HostWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the process keeps running in the notification area.
    event->ignore();
    hide();
}

DesktopHost::DesktopHost(Clock& clock, Options options, QObject* parent)
    : HostBridge(parent), m_clock(clock), m_options(std::move(options)) {}

DesktopHost::~DesktopHost() {
    if (m_window) delete m_window->takeCentralWidget();
    m_application.reset();
    for (auto& [label, second] : m_windows) {
        if (second.window) delete second.window->takeCentralWidget();
        second.application.reset();
    }
}

void DesktopHost::start() {
    m_window = std::make_unique<HostWindow>();
    m_window->setObjectName(QStringLiteral("main"));
    m_window->setWindowTitle(QStringLiteral("Tendra POS"));
    m_window->setWindowIcon(QIcon(QStringLiteral(":/icons/tendra-pos.svg")));
    m_window->resize(1100, 800);
    buildApplication();
    if (m_options.tray) buildTray();
    m_window->show();
    m_window->activateWindow();
}

void DesktopHost::buildApplication() {
    if (QWidget* old = m_window->takeCentralWidget()) old->hide();
    m_application.reset();  // deletes its widgets
    m_application = std::make_unique<Application>(*this, m_clock, m_options.config, m_options.dataDir);
    m_window->setCentralWidget(m_application->widget());
    if (m_application->signedIn()) m_window->setWindowTitle(windowTitle());
    connect(m_application.get(), &Application::windowTitleChanged, m_window.get(), &QWidget::setWindowTitle);
}

void DesktopHost::buildTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcHost) << "no notification area: closing the window hides it; starting the program again shows it";
        return;
    }
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/tendra-pos.svg")), this);
    auto* menu = new QMenu(m_window.get());
    QAction* show = menu->addAction(QStringLiteral("Mostrar"));
    show->setObjectName(QStringLiteral("show"));
    menu->addSeparator();
    QAction* restart = menu->addAction(QStringLiteral("Reiniciar"));
    restart->setObjectName(QStringLiteral("restart"));
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Salir"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(show, &QAction::triggered, this, &DesktopHost::showMainWindow);
    connect(restart, &QAction::triggered, this, [this] { Q_EMIT relaunch(); });
    connect(quit, &QAction::triggered, this, [] { QApplication::exit(0); });
    m_tray->setContextMenu(menu);
    m_tray->setToolTip(QStringLiteral("Tendra POS"));
    m_tray->show();
}

void DesktopHost::handleRequest(const QString& request) {
    if (!request.isEmpty()) {
        Q_EMIT schemeRequestReceived(request);
        return;
    }
    if (!m_window->isVisible() || m_window->isMinimized()) showMainWindow();
    else focusMainWindow();
}

void DesktopHost::showMainWindow() {
    if (m_window->isMinimized()) m_window->showNormal();
    m_window->show();
    focusMainWindow();
}

void DesktopHost::focusMainWindow() {
    m_window->raise();
    m_window->activateWindow();
}

void DesktopHost::reload() {
    // Rebuilt on the next turn of the event loop: the caller is usually inside the application
    // being replaced.
    if (m_reloadPending) return;
    m_reloadPending = true;
    QTimer::singleShot(0, this, [this] {
        m_reloadPending = false;
        buildApplication();
    });
}

void DesktopHost::openWindow(const QString& label, const QString& path, const QString& title, const QSize& size) {
    auto it = m_windows.find(label);
    if (it != m_windows.end() && it->second.window) {
        it->second.window->show();
        it->second.window->raise();
        it->second.window->activateWindow();
        return;
    }
    SecondWindow second;
    second.window = std::make_unique<HostWindow>();
    second.window->setObjectName(label);
    second.window->setWindowTitle(title);
    second.window->resize(size);
    second.application = std::make_unique<Application>(*this, m_clock, m_options.config, m_options.dataDir);
    if (second.application->router()) second.application->router()->navigate(path);
    second.window->setCentralWidget(second.application->widget());
    second.window->show();
    m_windows[label] = std::move(second);
}

void DesktopHost::restartProcess() {
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    // A hand-off address was for the instance that received it; the new one starts without it.
    arguments.erase(std::remove_if(arguments.begin(), arguments.end(),
                                   [](const QString& a) { return a.startsWith(QLatin1String("tendra-pos:")); }),
                    arguments.end());
    if (m_options.releaseInstance) m_options.releaseInstance();
    if (QProcess::startDetached(QApplication::applicationFilePath(), arguments)) {
        QApplication::exit(0);
    } else {
        qCWarning(lcHost) << "the program could not be started again";
    }
}

bool DesktopHost::openInBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace tendra
