#pragma once

#include <QMainWindow>

namespace tendra {

class Clock;
class Router;
class RouterView;
class ToastOverlay;

// The application window: the router's current screen with the toast layer above it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Clock& clock, Router& router, QWidget* parent = nullptr);

    ToastOverlay& toasts() const { return *m_toasts; }
    RouterView& view() const { return *m_view; }
    // Sets the title from the active dictionary.
    void refreshTitle();

Q_SIGNALS:
    // Closing the window hides it; the owner decides whether the process ends.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    RouterView* m_view;
    ToastOverlay* m_toasts;
};

}  // namespace tendra
