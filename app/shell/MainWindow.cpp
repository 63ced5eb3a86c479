/*
 * Fills the main window with the router's view and lays the toasts over it; a close is announced
 * before Qt's own handling lets the window go.
 */
#include "MainWindow.h"

#include "core/Texts.h"
#include "ui/Router.h"
#include "ui/Toast.h"

#include <QCloseEvent>

namespace tendra {

MainWindow::MainWindow(Clock& clock, Router& router, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    resize(1100, 800);
    m_view = new RouterView(router, this);
    setCentralWidget(m_view);
    m_toasts = new ToastOverlay(clock, m_view);
    refreshTitle();
}

void MainWindow::refreshTitle() { setWindowTitle(tendra::windowTitle()); }

// Receivers run first, while the window is still on screen.
void MainWindow::closeEvent(QCloseEvent* event) {
    Q_EMIT closeRequested();
    QMainWindow::closeEvent(event);
}

}  // namespace tendra
