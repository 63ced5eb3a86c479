#pragma once

#include "core/AppConfig.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace tendra {

class AppFrame;
class Clock;
class HostBridge;
class Router;
class Session;
class SettingsStore;
class SnapshotWriter;
class Store;

// The application proper, built afresh at every start and every reload: the start gate decides
// between the login screen (no session token) and the signed-in application.
class Application : public QObject {
    Q_OBJECT
public:
    Application(HostBridge& host, Clock& clock, AppConfig config, const QString& dataDir, QObject* parent = nullptr);
    ~Application() override;

    // The root widget; the host puts it into its window.
    QWidget* widget() const { return m_root; }
    bool signedIn() const { return m_store != nullptr; }

    SettingsStore& settings() const { return *m_settings; }
    Session& session() const { return *m_session; }
    // Signed in only.
    Store* store() const { return m_store.get(); }
    Router* router() const { return m_router.get(); }
    AppFrame* frame() const { return m_frame; }

    // The account menu's sign-out: asks first when work waits to be sent.
    void requestLogout();

Q_SIGNALS:
    // The cashier chose to send the pending sales instead of signing out.
    void syncOfflineRequested();

private:
    void buildSignedIn();

    HostBridge& m_host;
    Clock& m_clock;
    AppConfig m_config;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<SnapshotWriter> m_snapshot;
    std::unique_ptr<Router> m_router;
    QPointer<QWidget> m_root;
    AppFrame* m_frame = nullptr;
};

}  // namespace tendra
