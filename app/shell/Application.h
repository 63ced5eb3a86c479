#pragma once

#include "core/AppConfig.h"
#include "shifts/ShiftDialogs.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QWidget;

namespace tendra {

class AppFrame;
struct OfflineCapability;
class Clock;
class ScopedClock;
namespace services {
class ConnectionStatus;
class QueryCache;
class QueryCacheStorage;
class Requester;
struct ServiceClients;
}  // namespace services
namespace items {
struct ItemContext;
}  // namespace items
namespace print {
class ImageCache;
class PrintPipeline;
}  // namespace print

namespace submission {
class Submission;
}
namespace store {
class Catalogue;
class ClientCache;
class LocalDatabase;
struct Context;
}
class HostBridge;
class Router;
class Session;
class SettingsStore;
class NavigationMenu;
class SnapshotWriter;
class Startup;
class StartupView;
class StationSummary;
struct RouteScreens;
class SyncPanel;
class Store;
class ToastOverlay;

// The application proper, built afresh at every start and every reload: the start gate decides
// between the login screen (no session token) and the signed-in application.
class Application : public QObject {
    Q_OBJECT
public:
    Application(HostBridge& host, Clock& clock, AppConfig config, const QString& dataDir, QObject* parent = nullptr);
    // Declared out of line: members are only forward-declared here.
    ~Application() override;

    // The root widget; the host puts it into its window.
    QWidget* widget() const { return m_root; }
    bool signedIn() const { return m_store != nullptr; }

    SettingsStore& settings() const { return *m_settings; }
    Session& session() const { return *m_session; }
    // Signed in only.
    Store* store() const { return m_store.get(); }
    Router* router() const { return m_router.get(); }
    store::LocalDatabase* database() const { return m_database.get(); }
    services::ServiceClients* services() const { return m_clients.get(); }
    services::QueryCache* queryCache() const { return m_queryCache.get(); }
    services::ConnectionStatus* connection() const { return m_connection.get(); }
    AppFrame* frame() const;
    store::Context* context() const { return m_context.get(); }
    Startup* startup() const { return m_startup.get(); }
    store::Catalogue* catalogue() const { return m_catalogue.get(); }
    store::ClientCache* clientCache() const { return m_clientCache.get(); }
    submission::Submission* submission() const { return m_submission.get(); }
    SyncPanel* syncPanel() const;
    // The manual synchronization (the panel's button): runs unless one already runs.
    void requestSync();
    StartupView* startupView() const;
    NavigationMenu* menu() const;

    // Opens the station settings dialog asking for `asked` (the station check calls it).
    void openStationSettings(const QStringList& asked);
    // Opens the navigation menu with its entries as they stand now.
    void openMenu();

    // The account menu's sign-out: asks first when work waits to be sent.
    void requestLogout();

    // A second view of this application for a window of its own (the payment-methods window):
    // its own navigation, starting at `path`, over the same state, services and caches. Signed
    // in only (null otherwise). The caller owns the widget; it goes before the application does.
    QWidget* createView(const QString& path);

    // The outage simulation: every REST call fails at once while it is on.
    void activateBlockApiCall();
    void deactivateBlockApiCall();

    // Asks the service for the station's provisional number range when offline electronic issuing
    // needs one and none is stored (the sale screen came into view, or the connection came back).
    void askProvisionalRange();

Q_SIGNALS:
    // The cashier chose to send the pending sales instead of signing out.
    void syncOfflineRequested();
    // The dictionary changed: the window takes this title.
    void windowTitleChanged(const QString& title);

private:
    void buildSignedIn(const QString& dataDir);
    // The countries and companies whose snapshot is restored (deployment settings
    // OFFLINE_COUNTRIES and OFFLINE_COMPANIES).
    OfflineCapability offlineCapability() const;
    void followNetwork();
    void buildHeader();
    void installShortcuts();
    void refreshHeader();
    void onApplicationShown(bool shown);
    void runMenuAction(const QString& action);
    // What the shift dialogs and screens reach: toasts, printing, the cash movement dialog.
    shifts::ShiftHooks shiftHooks();
    // The shift action: the open dialog without an open shift, the close dialog with one.
    void openShiftDialog(bool close);
    // The cash movement dialog over `parent` (the window when null), `type` "in" or "out".
    void openCashMovement(QWidget* parent, const QString& type, const QString& origin);
    // Prints a cash movement's receipt (the `payment` print slot).
    void printMovement(const nlohmann::json& movement);
    // The refund wizard of the company's country: the document-driven one in Colombia and Spain
    // (on `invoice` when given), the item-driven one elsewhere.
    void openRefundWizard(const nlohmann::json* invoice = nullptr, const QString& method = {});
    void printRefund(const nlohmann::json& refund);
    void registerCatalogueLoads();
    void refreshSyncPanel();
    RouteScreens routeScreens(ToastOverlay& toasts);
    void refreshOutageSimulation();
    // The print pipeline, its picture cache and the print template screen's saving.
    void buildPrinting(const QString& dataDir);
    // "Imprimir" after a sale: the document goes to the `invoice` slot and to the print dialog.
    // Puts the document in the `invoice` print slot and asks for it as `kind` (`invoice` or
    // `provisionalInvoice`).
    void printDocument(const nlohmann::json& document, const QString& kind = QStringLiteral("invoice"));
    // "Sincronizar ventas" instead of signing out: the offline clients and the document queue.
    QCoro::Task<void> sendWaitingWork();
    // Costa Rica: a line's new product code, saved to the item in the service and the item store.
    QCoro::Task<void> saveProductKey(QString itemId, QString productKey, std::function<void(std::optional<QString>)> done);
    // The submission of sales and the offline queue's worker, with its triggers.
    void wireSubmission();

    HostBridge& m_host;
    // The application's own timers on the host's clock, closed first when it goes.
    std::unique_ptr<ScopedClock> m_ownClock;
    Clock& m_clock;
    AppConfig m_config;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<SnapshotWriter> m_snapshot;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<store::LocalDatabase> m_database;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<services::Requester> m_requester;
    std::unique_ptr<services::ServiceClients> m_clients;
    std::unique_ptr<services::QueryCacheStorage> m_cacheStorage;
    std::unique_ptr<services::QueryCache> m_queryCache;
    std::unique_ptr<services::ConnectionStatus> m_connection;
    std::unique_ptr<store::Context> m_context;
    std::unique_ptr<store::Catalogue> m_catalogue;
    std::unique_ptr<items::ItemContext> m_items;
    std::unique_ptr<store::ClientCache> m_clientCache;
    std::unique_ptr<Startup> m_startup;
    std::unique_ptr<print::ImageCache> m_images;
    std::unique_ptr<print::PrintPipeline> m_printing;

    std::unique_ptr<submission::Submission> m_submission;
    std::optional<QCoro::Task<void>> m_initRun;
    std::optional<QCoro::Task<void>> m_loadRun;
    std::optional<QCoro::Task<std::optional<QString>>> m_syncRun;
    std::optional<QCoro::Task<void>> m_sendRun;
    std::optional<QCoro::Task<bool>> m_provisionalRun;
    std::string m_lastNetworkStatus;
    std::vector<QPointer<QWidget>> m_views;
    QPointer<QWidget> m_root;
    QPointer<AppFrame> m_frame;
    // The station settings dialog while it is open: a second check never opens a second one.
    QPointer<QWidget> m_stationSettings;
    QPointer<StartupView> m_view;
    QPointer<NavigationMenu> m_menu;
    QPointer<StationSummary> m_summary;
    QPointer<SyncPanel> m_syncPanel;
};

}  // namespace tendra
