#include "Application.h"

#include "AppFrame.h"
#include "LoginScreen.h"
#include "LogoutDialog.h"
#include "Routes.h"

#include "core/AppSlice.h"
#include "core/HostBridge.h"
#include "core/SecretStore.h"
#include "core/Session.h"
#include "core/SettingsStore.h"
#include "core/Snapshot.h"
#include "core/Store.h"
#include "ui/Router.h"

#include <QDir>

namespace tendra {

Application::Application(HostBridge& host, Clock& clock, AppConfig config, const QString& dataDir, QObject* parent)
    : QObject(parent), m_host(host), m_clock(clock), m_config(std::move(config)) {
    const QDir dir(dataDir);
    m_settings = std::make_unique<SettingsStore>(
        dir.filePath(QStringLiteral("settings.sqlite")),
        openSecretStore(QStringLiteral("tendra-pos"), dir.filePath(QStringLiteral("secrets.json"))));
    m_session = std::make_unique<Session>(*m_settings, host);

    // Start gate: without a session token only the login screen runs: no state, no routes, no
    // service calls.
    if (m_settings->valueOr(SettingsStore::kToken).isEmpty()) {
        m_root = new LoginScreen(host, m_config);
        return;
    }
    buildSignedIn();
}

Application::~Application() {
    if (m_snapshot) m_snapshot->flush();
    delete m_root;
}

void Application::buildSignedIn() {
    m_store = std::make_unique<Store>();
    m_store->registerSlice<AppSlice>();
    snapshot::restore(*m_store, m_settings->value(SettingsStore::kGlobalState), OfflineCapability{});
    // Mirrors the state once start-up has a station (enabled by start-up).
    m_snapshot = std::make_unique<SnapshotWriter>(*m_store, *m_settings, m_clock);

    m_router = std::make_unique<Router>();
    registerRoutes(*m_router);
    m_frame = new AppFrame(m_clock, *m_router);
    m_root = m_frame;
    connect(m_frame, &AppFrame::logoutRequested, this, &Application::requestLogout);
    m_router->navigate(QStringLiteral("/"));
}

void Application::requestLogout() {
    if (!m_store) return;
    if (!offlineData(m_store->get<AppSlice>())) {
        m_session->logout(m_store.get());
        return;
    }
    auto* dialog = new LogoutDialog(LogoutDialog::drawConfirmationCode(), m_root);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &LogoutDialog::syncRequested, this, [this] {
        m_router->navigate(QStringLiteral("/invoices"));
        Q_EMIT syncOfflineRequested();
    });
    connect(dialog, &LogoutDialog::logoutConfirmed, this, [this] { m_session->logout(m_store.get()); });
    dialog->open();
}

}  // namespace tendra
