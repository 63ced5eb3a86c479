#pragma once

#include <QWidget>

class QToolButton;

namespace tendra {

class Clock;
class Router;
class RouterView;
class ToastOverlay;

// The signed-in application's frame: a header with the account menu, the router's current
// screen, and the toast layer above everything.
class AppFrame : public QWidget {
    Q_OBJECT
public:
    AppFrame(Clock& clock, Router& router, QWidget* parent = nullptr);

    ToastOverlay& toasts() const { return *m_toasts; }
    RouterView& view() const { return *m_view; }
    QToolButton& accountButton() const { return *m_account; }
    // Puts a widget into the header: left of the account menu (the connection chip, ...), or at
    // the header's start.
    void addHeaderWidget(QWidget* widget, bool atStart = false);
    // The account menu's heading: the company's name and the user's e-mail.
    void setAccountInfo(const QString& companyName, const QString& email);

Q_SIGNALS:
    void logoutRequested();
    // The account menu's links to the web version: "profile" or "security".
    void webPageRequested(const QString& page);

private:
    RouterView* m_view;
    ToastOverlay* m_toasts;
    QToolButton* m_account;
    class QAction* m_companyName;
    class QAction* m_email;
    class QHBoxLayout* m_headerLayout;
};

}  // namespace tendra
