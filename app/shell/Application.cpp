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
#include "core/services/ConnectionStatus.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "store/LocalDatabase.h"
#include "store/ProvisionalConsecutive.h"
#include "store/TotalToCollect.h"
#include "ui/ConnectionChip.h"
#include "ui/Router.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkInformation>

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
    buildSignedIn(dataDir);
}

Application::~Application() {
    if (m_snapshot) m_snapshot->flush();
    delete m_root;
}

namespace {
// The query cache's persisted copy lives in the local database's key-value file.
class DatabaseCacheStorage final : public services::QueryCacheStorage {
public:
    explicit DatabaseCacheStorage(store::LocalDatabase& db) : m_db(db) {}
    std::optional<std::string> readQueryCache() override { return m_db.readQueryCache(); }
    bool writeQueryCache(const std::string& value) override { return m_db.writeQueryCache(value); }
    void removeQueryCache() override { m_db.removeQueryCache(); }

private:
    store::LocalDatabase& m_db;
};
}  // namespace

void Application::buildSignedIn(const QString& dataDir) {
    const QDir dir(dataDir);
    m_database = std::make_unique<store::LocalDatabase>(m_clock);
    m_database->startDB(dir.filePath(QStringLiteral("posv2.sqlite")));
    m_cacheStorage = std::make_unique<DatabaseCacheStorage>(*m_database);
    m_queryCache = std::make_unique<services::QueryCache>(m_clock, m_cacheStorage.get());
    m_queryCache->restore();

    m_network = std::make_unique<QNetworkAccessManager>();
    m_requester = std::make_unique<services::Requester>(*m_network, m_clock, *m_settings);
    m_clients = std::make_unique<services::ServiceClients>(*m_network, *m_requester, *m_settings, m_config);
    m_connection = std::make_unique<services::ConnectionStatus>(m_clock, *m_settings);
    followNetwork();
    connect(m_connection.get(), &services::ConnectionStatus::reconnected, this, [this] { m_queryCache->refetchAll(); });

    // Sign-out empties the local queues and the query cache before the settings go.
    m_session->addSignOutStep([this] {
        m_database->cleanDB();
        m_queryCache->clear();
    });
    m_session->setBeforeRestart([this] {
        m_queryCache->invalidateAll();
        return true;
    });

    m_store = std::make_unique<Store>();
    m_store->registerSlice<AppSlice>();
    m_store->registerSlice<store::TotalToCollectSlice>();
    m_store->registerSlice<store::ProvisionalConsecutiveSlice>();
    snapshot::restore(*m_store, m_settings->value(SettingsStore::kGlobalState), OfflineCapability{});
    // Mirrors the state once start-up has a station (enabled by start-up).
    m_snapshot = std::make_unique<SnapshotWriter>(*m_store, *m_settings, m_clock);

    store::loadTotalToCollect(*m_store, *m_database);
    store::loadProvisionalConsecutive(*m_store, *m_database);

    m_router = std::make_unique<Router>();
    registerRoutes(*m_router);
    m_frame = new AppFrame(m_clock, *m_router);
    m_frame->addHeaderWidget(new ConnectionChip(*m_connection, m_frame));
    m_root = m_frame;
    connect(m_frame, &AppFrame::logoutRequested, this, &Application::requestLogout);
    m_router->navigate(QStringLiteral("/"));
}

void Application::followNetwork() {
    // The operating system's view of the network, where a backend reports it; otherwise the
    // machine counts as online and failures decide.
    if (!QNetworkInformation::instance()) QNetworkInformation::load(QNetworkInformation::Feature::Reachability);
    auto* info = QNetworkInformation::instance();
    if (!info) return;
    auto apply = [this](QNetworkInformation::Reachability reachability) {
        const bool online = reachability != QNetworkInformation::Reachability::Disconnected;
        m_requester->setOnline(online);
        m_connection->setNetworkOnline(online);
    };
    connect(info, &QNetworkInformation::reachabilityChanged, this, apply);
    if (info->reachability() != QNetworkInformation::Reachability::Unknown) apply(info->reachability());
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
