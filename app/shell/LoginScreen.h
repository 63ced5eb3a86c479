#pragma once

#include <QWidget>

namespace tendra {

class AppConfig;
class HostBridge;

// The only screen without a session: it sends the user to the web sign-in in the browser.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    LoginScreen(HostBridge& host, const AppConfig& config, QWidget* parent = nullptr);
};

}  // namespace tendra
