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
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcHost, "tendra.host")

// The size the main window asks for where the screen has room for it.
constexpr QSize kPreferredSize(1100, 800);
}  // namespace

void HostWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the process keeps running in the notification area.
    event->ignore();
    hide();
    Q_EMIT hidden();
}

WindowPlacement placeWindow(const QRect& available, const QSize& preferred, const std::optional<QRect>& remembered,
                            bool wasMaximized) {
    WindowPlacement place;
    if (!available.isValid()) {
        place.geometry = remembered && remembered->isValid() ? *remembered : QRect(QPoint(0, 0), preferred);
        place.maximized = wasMaximized;
        return place;
    }
    const bool useRemembered = remembered && remembered->isValid() && available.intersects(*remembered);
    QRect r = useRemembered ? *remembered : QRect(QPoint(0, 0), preferred);
    // Too large for the area (a smaller screen than last time, or the preferred size on a small
    // one): maximized, so the window manager fits it with its own frame.
    place.maximized = wasMaximized || r.width() > available.width() || r.height() > available.height();
    r.setSize(r.size().boundedTo(available.size()));
    if (!useRemembered) r.moveCenter(available.center());
    if (r.right() > available.right()) r.moveRight(available.right());
    if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
    if (r.left() < available.left()) r.moveLeft(available.left());
    if (r.top() < available.top()) r.moveTop(available.top());
    place.geometry = r;
    return place;
}

DesktopHost::DesktopHost(Clock& clock, Options options, QObject* parent)
    : HostBridge(parent), m_clock(clock), m_options(std::move(options)) {}

DesktopHost::~DesktopHost() {
    rememberMainWindow();
    endApplication();
}

void DesktopHost::endApplication() {
    // The second windows show views of the application: they go first.
    m_windows.clear();
    if (m_window) delete m_window->takeCentralWidget();
    m_application.reset();  // writes the last snapshot
}

void DesktopHost::start() {
    m_window = std::make_unique<HostWindow>();
    m_window->setObjectName(QStringLiteral("main"));
    m_window->setWindowTitle(QStringLiteral("Tendra POS"));
    m_window->setWindowIcon(QIcon(QStringLiteral(":/icons/tendra-pos.svg")));
    buildApplication();
    if (m_options.tray) buildTray();
    placeMainWindow();
    connect(m_window.get(), &HostWindow::hidden, this, &DesktopHost::rememberMainWindow);
    m_window->activateWindow();
}

void DesktopHost::placeMainWindow() {
    std::optional<QRect> remembered;
    bool wasMaximized = false;
    if (!m_options.dataDir.isEmpty()) {
        QSettings stored(QDir(m_options.dataDir).filePath(QStringLiteral("window.ini")), QSettings::IniFormat);
        const QRect rect = stored.value(QStringLiteral("main/geometry")).toRect();
        if (rect.isValid()) remembered = rect;
        wasMaximized = stored.value(QStringLiteral("main/maximized"), false).toBool();
    }
    QScreen* screen = remembered ? QGuiApplication::screenAt(remembered->center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const WindowPlacement place = placeWindow(available, kPreferredSize, remembered, wasMaximized);
    m_window->setGeometry(place.geometry);
    if (place.maximized) m_window->showMaximized();
    else m_window->show();
}

void DesktopHost::rememberMainWindow() const {
    if (!m_window || m_options.dataDir.isEmpty()) return;
    QSettings stored(QDir(m_options.dataDir).filePath(QStringLiteral("window.ini")), QSettings::IniFormat);
    stored.setValue(QStringLiteral("main/geometry"), m_window->normalGeometry());
    stored.setValue(QStringLiteral("main/maximized"), m_window->isMaximized());
}

void DesktopHost::buildApplication() {
    m_windows.clear();  // views of the application being replaced
    if (QWidget* old = m_window->takeCentralWidget()) old->hide();
    m_application.reset();  // deletes its widgets
    m_application = std::make_unique<Application>(*this, m_clock, m_options.config, m_options.dataDir);
    m_window->setCentralWidget(m_application->widget());
    m_window->setWindowTitle(m_application->signedIn() ? windowTitle() : QStringLiteral("Tendra POS"));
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
    connect(restart, &QAction::triggered, this, &DesktopHost::requestRestart);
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

void DesktopHost::showMainWindow() { focusMainWindow(); }

void DesktopHost::focusMainWindow() {
    // In front of the user, even when it was closed to the notification area (a sign-in hand-off
    // arrives while the window is hidden).
    if (m_window->isMinimized()) m_window->showNormal();
    if (!m_window->isVisible()) m_window->show();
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

HostWindow* DesktopHost::secondWindow(const QString& label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void DesktopHost::openWindow(const QString& label, const QString& path, const QString& title, const QSize& size) {
    if (HostWindow* open = secondWindow(label)) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    // A second view of the running application: the same state, services and session.
    QWidget* view = m_application ? m_application->createView(path) : nullptr;
    if (!view) {
        qCWarning(lcHost) << "no window" << label << "before sign-in";
        return;
    }
    auto window = std::make_unique<HostWindow>();
    window->setObjectName(label);
    window->setWindowTitle(title);
    window->resize(size);
    window->setCentralWidget(view);
    window->show();
    m_windows[label] = std::move(window);
}

void DesktopHost::restartProcess() {
    if (m_restartPending) return;
    m_restartPending = true;
    QTimer::singleShot(0, this, [this] {
        QStringList arguments = m_options.arguments.isEmpty() ? QApplication::arguments() : m_options.arguments;
        const QString program = QApplication::applicationFilePath();
        if (!arguments.isEmpty()) arguments.removeFirst();
        // A hand-off address was for the instance that received it; the new one starts without it.
        arguments.erase(std::remove_if(arguments.begin(), arguments.end(),
                                       [](const QString& a) { return a.startsWith(QLatin1String("tendra-pos:"), Qt::CaseInsensitive); }),
                        arguments.end());
        // The new process reads what this one leaves: the application ends first (its snapshot
        // written), then the channel and the profile lock are given up.
        endApplication();
        if (m_options.releaseInstance) m_options.releaseInstance();
        const bool started = m_options.startDetached ? m_options.startDetached(program, arguments)
                                                     : QProcess::startDetached(program, arguments);
        if (!started) qCWarning(lcHost) << "the program could not be started again";
        // Either way this process ends: its application is gone and it holds the profile no more.
        QApplication::exit(started ? 0 : 1);
    });
}

bool DesktopHost::openInBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace tendra
