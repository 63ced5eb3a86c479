/*
 * Assembles the running program and owns its parts. Without a stored session token it shows a
 * login screen and stops there; with one, buildSignedIn creates database, network, services and
 * state store in the order they depend on each other, then the frame, routes and shortcuts, and
 * begins the start-up task. From then on, changes of store slices and of the connection drive the
 * header, the synchronization panel and the sending of waiting work. Screens reach printing,
 * dialogs and services through hooks filled here. The destructor ends running work before what
 * that work uses is gone.
 */
#include "Application.h"
#include "core/Json.h"

#include "AppFrame.h"
#include "ItemSearchView.h"
#include "LoginScreen.h"
#include "LogoutDialog.h"
#include "NavigationMenu.h"
#include "Routes.h"
#include "Startup.h"
#include "StartupView.h"
#include "StationSettingsDialog.h"
#include "StationSummary.h"
#include "SyncPanel.h"

#include "core/AppSlice.h"
#include "core/Clock.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/DeviceSettings.h"
#include "core/Station.h"
#include "core/Texts.h"
#include "core/HostBridge.h"
#include "core/SecretStore.h"
#include "core/Session.h"
#include "core/SettingsStore.h"
#include "core/Snapshot.h"
#include "core/Store.h"
#include "core/services/ConnectionStatus.h"
#include "core/services/HandleError.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "invoice/DocumentRules.h"
#include "items/NewItemDialog.h"
#include "print/ImageCache.h"
#include "print/PrintPipeline.h"
#include "print/PrintSettingsScreen.h"
#include "print/ReceiptOperator.h"
#include "print/PrintSlice.h"
#include "sale/CheckoutFlow.h"
#include "sale/PaymentMethods.h"
#include "sale/SaleScreen.h"
#include "sale/Ticket.h"
#include "shifts/CashMovementDialog.h"
#include "shifts/CashMovements.h"
#include "shifts/CashMovementsScreen.h"
#include "print/RefundReceipt.h"
#include "refunds/DocumentRefundWizard.h"
#include "refunds/ItemRefundWizard.h"
#include "refunds/Refund.h"
#include "refunds/RefundService.h"
#include "refunds/RefundsScreen.h"
#include "shifts/ShiftsScreen.h"
#include "shifts/Shifts.h"
#include "shifts/StatisticsScreen.h"
#include "shifts/StationCheck.h"
#include "store/Catalogue.h"
#include "store/Clients.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "store/Numbering.h"
#include "store/Numerations.h"
#include "store/ProvisionalConsecutive.h"
#include "store/TotalToCollect.h"
#include "submission/InvoicesSlice.h"
#include "submission/Submission.h"
#include "ui/ConnectionChip.h"
#include "ui/Router.h"
#include "ui/Toast.h"

#include <QDir>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QPointer>
#include <QShortcut>
#include <QApplication>
#include <QUrl>
#include <QToolButton>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcApplication, "tendra.application")
}

// The clock passed in is wrapped in a ScopedClock and the rest of the program gets the wrapper, so
// the destructor can close it without closing the caller's clock. m_clock refers to the wrapper
// and must therefore be set up after it.
Application::Application(HostBridge& host, Clock& clock, AppConfig config, const QString& dataDir, QObject* parent)
    : QObject(parent),
      m_host(host),
      m_ownClock(std::make_unique<ScopedClock>(clock)),
      m_clock(*m_ownClock),
      m_config(std::move(config)) {
    const QDir dir(dataDir);
    m_settings = std::make_unique<SettingsStore>(
        dir.filePath(QStringLiteral("settings.sqlite")),
        openSecretStore(QStringLiteral("tendra-pos"), dir.filePath(QStringLiteral("secrets.json"))));
    m_session = std::make_unique<Session>(*m_settings, host);

    // Start gate: without a session token only the login screen runs: no state, no routes, no
    // service calls.
    if (m_settings->valueOr(SettingsStore::kToken).isEmpty()) {
        // The login screen speaks the default language, whoever signed out last.
        Texts::instance().setActive(Texts::chooseDictionary(QString()));
        m_root = new LoginScreen(host, m_config);
        // The members built by buildSignedIn stay empty after this return. createView and
        // requestLogout test m_store for that, and the destructor tests what it closes.
        return;
    }
    buildSignedIn(dataDir);
}

AppFrame* Application::frame() const { return m_frame; }
StartupView* Application::startupView() const { return m_view; }
NavigationMenu* Application::menu() const { return m_menu; }

// Members are destroyed after this body, so whatever must end while the store, the services and
// the widgets still exist is ended here, in this order: second views, signal connections, running
// work, then the widgets. Moving a step further down could let a slot or a resumed task reach
// something already deleted.
Application::~Application() {
    // Second views reach the state and services: they go first.
    for (const auto& view : m_views) delete view.data();
    // The window may already have deleted the widgets: nothing below may reach them.
    if (m_store) m_store->disconnect(this);
    if (m_startup) m_startup->disconnect(this);
    if (m_snapshot) m_snapshot->flush();
    // Work still running (loads, synchronizations, sends) ends now, while everything it touches
    // still exists: pauses end at once, waiting and running calls fail, and new ones fail
    // without being sent.
    m_ownClock->close();
    if (m_requester) m_requester->close();
    if (m_network) services::closeNetwork(*m_network);
    m_ownClock->close();
    // Tasks that resumed while the clock and the requester closed may have changed the state since
    // the first flush; this one stores those changes.
    if (m_snapshot) m_snapshot->flush();
    // The start-up view owns the frame; pages and frame go with it.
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

// The station check before a sale; its refusal message becomes an error toast.
QCoro::Task<bool> stationAllowsInvoice(store::Context& ctx, QPointer<ToastOverlay> toasts) {
    // The toast overlay comes as a QPointer because its screen may be closed while the check
    // waits. A refusal arrives as OperationFailed, is shown and ends as false; other exceptions
    // pass through to the caller.
    try {
        co_return co_await shifts::checkStationValues(ctx, QStringLiteral("invoice"));
    } catch (const store::OperationFailed& failure) {
        if (toasts) toasts->showToast({failure.message, QString(), ToastMessage::Kind::Error, 8000});
    }
    co_return false;
}
}  // namespace

OfflineCapability Application::offlineCapability() const {
    return OfflineCapability::fromSettings(m_config.value(QStringLiteral("OFFLINE_COUNTRIES")),
                                           m_config.value(QStringLiteral("OFFLINE_COMPANIES")));
}

// The order is the order of dependency: database and cache, then network and services, the store
// with its restored state, the context that refers to them, and what is built on the context.
// initApp comes last, because a QCoro task starts running at the call and would otherwise meet
// hooks, a frame or connections that are not there yet.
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
    // followNetwork tells both the requester and the connection status whether the machine is
    // online, so both must exist by now.
    followNetwork();
    connect(m_connection.get(), &services::ConnectionStatus::reconnected, this, [this] { m_queryCache->refetchAll(); });

    // Sign-out empties the local queues and the query cache before the settings go; a list that
    // arrives later is nobody's and is not kept.
    m_session->addSignOutStep([this] {
        m_database->cleanDB();
        m_queryCache->clear();
        m_queryCache->setOwner({}, {});
    });
    m_session->setBeforeRestart([this] {
        m_queryCache->invalidateAll();
        return true;
    });

    m_store = std::make_unique<Store>();
    m_store->registerSlice<AppSlice>();
    registerCompanySlices(*m_store);
    m_store->registerSlice<DeviceSettingsSlice>();
    m_store->registerSlice<store::NumerationsSlice>();
    m_store->registerSlice<shifts::ShiftsSlice>();
    m_store->registerSlice<shifts::PaymentsSlice>();
    m_store->registerSlice<refunds::ActiveRefund>();
    m_store->registerSlice<refunds::RefundsSlice>();
    m_store->registerSlice<store::ItemsSlice>();
    m_store->registerSlice<store::ClientsSlice>();
    m_store->registerSlice<store::TotalToCollectSlice>();
    m_store->registerSlice<store::ProvisionalConsecutiveSlice>();
    m_store->registerSlice<sale::ActiveInvoice>();
    m_store->registerSlice<sale::PaymentMethodsSlice>();
    m_store->registerSlice<print::PrintSlice>();

    m_store->registerSlice<submission::InvoicesSlice>();
    snapshot::restore(*m_store, m_settings->value(SettingsStore::kGlobalState), offlineCapability());
    // A state saved while a load or a send was running still says so, although that work ended
    // with the earlier process. The flags are cleared before the rest of the program reads them,
    // or a new run could be taken for one under way.
    clearInFlightFlags(*m_store);
    // Until the user record arrives, the cached lists served are those of the restored company.
    {
        const AuthSlice& restored = m_store->get<AuthSlice>();
        m_queryCache->setOwner(textOf(company(restored).value("id", nlohmann::json())).toStdString(),
                               textOf(restored.user.value("idGlobal", nlohmann::json())).toStdString());
    }
    // Mirrors the state while the application screens are shown.
    m_snapshot = std::make_unique<SnapshotWriter>(*m_store, *m_settings, m_clock);

    // These three read the local database after the snapshot restore, so the restore cannot
    // overwrite what they load.
    store::loadTotalToCollect(*m_store, *m_database);
    store::loadProvisionalConsecutive(*m_store, *m_database);
    sale::loadPaymentMethods(*m_store, *m_database);

    // The context refers to the parts built above, so it comes after them and must not outlive
    // them. Its callbacks are filled afterwards; through them, code that knows just the context
    // can reach the station dialog, the open ticket and the catalogue.
    m_context = std::make_unique<store::Context>(
        store::Context{*m_store, *m_settings, m_clock, *m_clients, *m_queryCache, *m_database, {}, {}, {}});
    m_context->openStationSettings = [this](const QStringList& asked) { openStationSettings(asked); };
    m_context->replaceTicketClient = [this](const QString& temporaryId, const nlohmann::json& client) {
        sale::replaceTicketClient(*m_store, temporaryId, client);
    };
    // SkipEmptyParts makes an unset setting an empty list instead of a list with one empty name.
    // The value "12,,40" gives "12" and "40"; spaces around a comma stay part of the name.
    m_context->rankedSearchCompanies =
        m_config.value(QStringLiteral("RANKED_SEARCH_COMPANIES")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    m_context->repairCompanies = m_config.value(QStringLiteral("QUEUE_REPAIR_COMPANIES")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    m_context->ticketOfflineCompanies =
        m_config.value(QStringLiteral("TICKET_OFFLINE_COMPANIES")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    m_catalogue = std::make_unique<store::Catalogue>(*m_context);
    m_items = std::make_unique<items::ItemContext>(items::ItemContext{*m_context, m_catalogue.get()});
    m_clientCache = std::make_unique<store::ClientCache>(*m_context);
    // Set this late because the catalogue is itself built from the context.
    m_context->changeItemWarehouse = [this](const QString& warehouse) { m_catalogue->changeWarehouse(warehouse); };
    // The search index is read apart; searches answer from the database until it is there.
    m_catalogue->loadIndexInBackground();
    m_startup = std::make_unique<Startup>(*m_context);
    // registerCatalogueLoads and wireSubmission add to the hooks of Startup and use the catalogue
    // and the client cache, so they stand after those and before the start-up task.
    buildPrinting(dataDir);
    registerCatalogueLoads();
    wireSubmission();
    connect(m_startup.get(), &Startup::windowTitleChanged, this, &Application::windowTitleChanged);
    // m_frame is still unset when this is connected. It is there by the time the signal can come,
    // since the start-up task begins at the end of the method.
    connect(m_startup.get(), &Startup::syncFailed, this, [this](const QString& title, const QString& text) {
        m_frame->toasts().showToast({title, text, ToastMessage::Kind::Error, 8000});
    });

    m_router = std::make_unique<Router>();
    m_frame = new AppFrame(m_clock, *m_router);
    // buildPrinting ran before there was a window and passed a null one; the pipeline gets the
    // real one here.
    m_printing->setWindow(m_frame);
    registerRoutes(*m_router, routeScreens(m_frame->toasts()));
    connect(m_frame, &AppFrame::logoutRequested, this, &Application::requestLogout);
    connect(m_frame, &AppFrame::webPageRequested, this, [this](const QString& page) {
        // The web version's account pages, under its base address.
        const QUrl base(m_config.value(QStringLiteral("TENDRA_WEB")));
        // The page replaces the last segment of the base path unless the base ends in a slash:
        // with a base path of /app the profile page is /profile, with /app/ it is /app/profile.
        m_host.openUrl(base.resolved(QUrl(page == QLatin1String("security") ? QStringLiteral("profile/security")
                                                                             : QStringLiteral("profile"))));
    });
    buildHeader();
    installShortcuts();
    m_router->navigate(QStringLiteral("/"));

    m_view = new StartupView(*m_store, m_frame);
    m_root = m_view;
    connect(m_view, &StartupView::stationChosen, this, [this](const QString& station) {
        store::setStation(*m_context, parseJson(station.toStdString()));
    });
    connect(m_view, &StartupView::otherStationRequested, this, [this] { store::setStation(*m_context, nlohmann::json()); });
    connect(m_view, &StartupView::reloadRequested, this, [this] { m_initRun.emplace(m_startup->initApp()); });
    connect(m_view, &StartupView::openWebRequested, this,
            [this] { m_host.openUrl(QUrl(m_config.value(QStringLiteral("TENDRA_WEB")))); });
    connect(m_view, &StartupView::applicationShown, this, &Application::onApplicationShown);
    // A slice that refreshHeader reads must be named here, or the header keeps an old value until
    // another named slice changes. The same holds for the panel and the three names tested for it.
    connect(m_store.get(), &Store::sliceChanged, this, [this](const QString& name) {
        if (name == QLatin1String("app") || name == QLatin1String("auth") || name == QLatin1String("shifts") ||
            name == QLatin1String("banks") || name == QLatin1String("numerations") || name == QLatin1String("warehouses") ||
            name == QLatin1String("costCenters")) {
            refreshHeader();
        }
        if (name == QLatin1String("items") || name == QLatin1String("clients") || name == QLatin1String("app")) refreshSyncPanel();
        if (name == QLatin1String("auth")) refreshOutageSimulation();
        if (name == QLatin1String("app")) {
            // The station's provisional number range is asked again when the connection comes back.
            const std::string& network = m_store->get<AppSlice>().networkStatus;
            // Asks on the change to online, not on each update of the slice. "offline" to "online"
            // asks; the first status after the start, when the last one is still empty, does not,
            // and neither does "online" to "online".
            if (network == "online" && m_lastNetworkStatus != "online" && !m_lastNetworkStatus.empty()) askProvisionalRange();
            m_lastNetworkStatus = network;
        }
    });

    m_initRun.emplace(m_startup->initApp());
}

// Gives the routes their factories; a screen is made when its factory runs. The method is called
// once for the main frame and once for each second view, each time with that view's own overlay,
// so messages show in the window they belong to. The lambdas keep a reference to the overlay,
// which must therefore live as long as the router that holds them.
RouteScreens Application::routeScreens(ToastOverlay& toasts) {
    RouteScreens screens;
    // The catalogue's tiles take their pictures from the image cache the receipts use.
    auto itemSearch = [this, &toasts]() {
        auto* search = new ItemSearchView(*m_store, *m_catalogue, m_clock, toasts);
        // The cache belongs to the application, whose destructor deletes the screens first, so the
        // callbacks can keep the plain pointer.
        if (print::ImageCache* images = m_images.get()) {
            search->setImageSource([images](const QString& source) { return images->image(source); },
                                   [images](QString source) { return images->fetch(std::move(source)); });
        }
        return search;
    };
    screens.itemSearch = [itemSearch]() -> QWidget* { return itemSearch(); };
    // Wires the sale screen in three parts: the catalogue, whose chosen items go to the ticket,
    // the checkout flow with its hooks, and the numeration. The checkout hooks must be complete
    // before the flow is made, because they are moved into it. The flow in turn must exist before
    // the numeration hooks and the sell blockers, which call it.
    screens.sale = [this, &toasts, itemSearch]() -> QWidget* {
        auto* screen = new sale::SaleScreen(*m_store, m_database.get(), m_clock, &toasts,
                                            sale::precisionRulesFrom(m_config.value(QStringLiteral("ROUNDED_PRECISION_COMPANIES")),
                                                                     m_config.value(QStringLiteral("ROUNDED_PRECISION_PLANS"))));
        auto* search = itemSearch();
        screen->setCatalogue(search, search->searchBox());
        connect(search, &ItemSearchView::itemChosen, screen, &sale::SaleScreen::addItem);
        sale::CheckoutHooks checkout;
        submission::Submission* submitter = m_submission.get();
        checkout.payInvoice = [submitter](sale::HandOver handOver, bool provisional) {
            return submitter->payInvoice(std::move(handOver), provisional);
        };
        store::Context* ctx = m_context.get();
        QPointer<ToastOverlay> toastsOf(&toasts);
        checkout.stationCheck = [ctx, toastsOf] { return stationAllowsInvoice(*ctx, toastsOf); };
        QPointer<QWidget> box(search->searchBox());
        // Back in the search after a sale (or a closed dialog), what it still holds is selected:
        // the next scan or search replaces it instead of being appended to it.
        checkout.focusSearch = [box] {
            if (!box) return;
            box->setFocus(Qt::OtherFocusReason);
            if (auto* line = qobject_cast<QLineEdit*>(box.data())) line->selectAll();
        };
        checkout.searchBox = [box]() -> QWidget* { return box; };
        checkout.openUrl = [this](const QUrl& url) { m_host.openUrl(url); };
        checkout.numerationHelpUrl =
            QUrl(m_config.value(QStringLiteral("NUMERATION_HELP_GENERAL"), QStringLiteral("https://ayuda.tendra.com/numeraciones")));
        checkout.portalUrl = QUrl(m_config.value(QStringLiteral("TENDRA_PORTAL")));
        checkout.print = [this](const nlohmann::json& document) { printDocument(document); };
        checkout.printProvisional = [this](const nlohmann::json& document) {
            printDocument(document, QStringLiteral("provisionalInvoice"));
        };
        // A new item (Alt+I, or the catalogue's button) is created and put on the ticket at once.
        QPointer<sale::SaleScreen> saleScreen(screen);
        // The item dialog answers later, so each of its callbacks checks its own pointer: the
        // screen or the overlay may be deleted in the meantime.
        auto newItem = [this, saleScreen, toastsOf] {
            if (!saleScreen) return;
            items::openNewItemDialog(
                *m_items, saleScreen->window(),
                [saleScreen](const nlohmann::json& item) {
                    if (saleScreen) saleScreen->addItem(item);
                },
                [toastsOf](const ToastMessage& message) {
                    if (toastsOf) toastsOf->showToast(message);
                });
        };
        // Alt+I asks as the button does: offline, the catalogue says why instead.
        connect(screen, &sale::SaleScreen::newItemRequested, search, &ItemSearchView::requestNewItem);
        connect(search, &ItemSearchView::newItemRequested, this, newItem);
        // The result comes back through done after the service has answered: no value means
        // success, a text is the error to show.
        screen->setProductKeySaver([this](const QString& id, const QString& key, std::function<void(std::optional<QString>)> done) {
            saveProductKey(id, key, std::move(done));
        });
        screen->setPreInvoicePrinter([this] {
            if (m_printing) m_printing->setTypeToPrint(QStringLiteral("preInvoice"));
        });
        checkout.clientEditUrlBase =
            QUrl(m_config.value(QStringLiteral("TENDRA_WEB"))).resolved(QUrl(QStringLiteral("client/edit"))).toString().toStdString();
        // The flow gets the screen as its parent and so goes with it, which lets the hooks below
        // hold a plain pointer to it: they belong to the same screen.
        auto* flow = new sale::CheckoutFlow(*m_context, screen->sale(), screen->model(), std::move(checkout), screen, screen);
        connect(screen, &sale::SaleScreen::sellRequested, flow, &sale::CheckoutFlow::sell);
        sale::NumerationHooks numbering;
        numbering.context = [flow] { return flow->numerationContext(); };
        numbering.config = &m_config;
        numbering.openUrl = [this](const QUrl& url) { m_host.openUrl(url); };
        screen->setNumerationHooks(std::move(numbering));
        connect(screen, &sale::SaleScreen::shown, this, &Application::askProvisionalRange);
        connect(flow, &sale::CheckoutFlow::blocked, screen,
                [toastsOf](const sale::Notice& notice) {
                    if (toastsOf) toastsOf->showToast(sale::toastOf(notice));
                });
        // The sell button's reasons: the checkout's first one, then the numeration's block.
        screen->setSellBlockers([this, flow] {
            QStringList reasons;
            const sale::SellCheckInput input = flow->sellInput();
            const sale::SellBlock block = sale::sellBlock(input);
            if (block.disabled && block.tooltip) reasons << tx(block.tooltip->key, block.tooltip->text);
            const store::SaleNumerationView numbering =
                store::saleNumerationView(*m_store, input.numeration, flow->numerationContext(), &m_config);
            if (!numbering.sellEnabled) reasons << numbering.sellTooltip;
            // An empty list lets the sale go on, so a block that has no text adds one empty reason
            // to keep the button disabled.
            if (block.disabled && reasons.isEmpty()) reasons << QString();
            return reasons;
        });
        return screen;
    };
    screens.shifts = [this]() -> QWidget* { return new shifts::ShiftsScreen(*m_context, shiftHooks()); };
    screens.statistics = [this]() -> QWidget* { return new shifts::StatisticsScreen(*m_context, shiftHooks()); };
    screens.payments = [this]() -> QWidget* {
        shifts::CashMovementsScreenHooks hooks;
        hooks.print = [this](const nlohmann::json& movement) { printMovement(movement); };
        hooks.selected = [this](const nlohmann::json& movement) {
            m_store->update<print::PrintSlice>([&movement](print::PrintSlice& slice) { print::setPrint(slice, "payment", movement); });
        };
        hooks.openHelp = [this] {
            m_host.openUrl(QUrl(m_config.value(QStringLiteral("CASH_MOVEMENTS_HELP"), QStringLiteral("https://ayuda.tendra.com/efectivo"))));
        };
        hooks.goToSale = [this] { m_router->navigate(QStringLiteral("/")); };
        hooks.clients = m_clientCache.get();
        return new shifts::CashMovementsScreen(*m_context, std::move(hooks));
    };
    screens.refunds = [this, &toasts]() -> QWidget* {
        refunds::RefundsScreenHooks hooks;
        QPointer<ToastOverlay> toastsOf(&toasts);
        hooks.openWizard = [this] { openRefundWizard(); };
        hooks.print = [this](const nlohmann::json& refund) { printRefund(refund); };
        hooks.selected = [this](const nlohmann::json& refund) {
            m_store->update<print::PrintSlice>([&refund](print::PrintSlice& slice) { print::setPrint(slice, "refund", refund); });
        };
        hooks.toast = [toastsOf](const ToastMessage& message) {
            if (toastsOf) toastsOf->showToast(message);
        };
        hooks.toastError = hooks.toast;
        // The company's e-mail is set in the service's web application.
        hooks.openCompanyEmail = [this] { m_host.openUrl(QUrl(m_config.value(QStringLiteral("TENDRA_WEB")))); };
        hooks.goToSale = [this] { m_router->navigate(QStringLiteral("/")); };
        return new refunds::RefundsScreen(*m_context, std::move(hooks));
    };
    screens.printSettings = [this, &toasts]() -> QWidget* {
        print::PrintSettingsHooks hooks;
        QPointer<ToastOverlay> toastsOf(&toasts);
        store::Context* ctx = m_context.get();
        hooks.save = [ctx](nlohmann::json localSettings) { return print::savePrintSettings(*ctx, std::move(localSettings)); };
        hooks.toast = [toastsOf](const ToastMessage& message) {
            if (toastsOf) toastsOf->showToast(message);
        };
        hooks.navigate = [this](const QString& path) { m_router->navigate(path); };
        hooks.images = m_images->resolver();
        auto* screen = new print::PrintSettingsScreen(*m_store, std::move(hooks));
        // The company logo may still have to be fetched once.
        const QString logo = textOf(company(m_store->get<AuthSlice>()).value("logo", nlohmann::json()));
        QPointer<print::PrintSettingsScreen> shown(screen);
        // The values are parameters and not captures: the lambda object is destroyed at the end of
        // this statement, while its coroutine may still wait for the picture, and parameters are
        // kept in the coroutine's own frame. The screen may be closed before the picture arrives,
        // so it is held by QPointer.
        [](print::ImageCache* images, QString source, QPointer<print::PrintSettingsScreen> s) -> QCoro::Task<void> {
            co_await images->fetch(source);
            if (s) s->refreshPreview();
        }(m_images.get(), logo, shown);
        return screen;
    };
    return screens;
}

void Application::buildPrinting(const QString& dataDir) {
    // Pictures come only from the service addresses the program is configured with.
    QStringList origins;
    // Reduces each configured web address to scheme, host and port, so two services on one host,
    // say under /api and /files, count once. Values that are no web address, such as lists of
    // companies, are passed over.
    for (auto it = m_config.values().cbegin(); it != m_config.values().cend(); ++it) {
        const QUrl url(it.value());
        if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) && !url.host().isEmpty()) {
            QUrl origin;
            origin.setScheme(url.scheme());
            origin.setHost(url.host());
            origin.setPort(url.port());
            if (!origins.contains(origin.toString())) origins << origin.toString();
        }
    }
    m_images = std::make_unique<print::ImageCache>(m_network.get(), origins, QDir(dataDir).filePath(QStringLiteral("print-images")));
    print::PrintHooks hooks;
    hooks.openTicket = [this] { return nlohmann::json(m_store->get<sale::ActiveInvoice>()); };
    // The stored client comes first, which also works offline; the service is asked when the
    // database has none. A failed call, or an answer that is not a 200 with an object, gives null
    // instead of an exception.
    hooks.fullClient = [this](QString id) -> QCoro::Task<nlohmann::json> {
        const nlohmann::json cached = m_database->getClientById(nlohmann::json(id.toStdString()));
        if (cached.is_object() && !cached.empty()) co_return cached;
        try {
            // Encoding keeps the id one path segment: "a/b" becomes "a%2Fb".
            const auto answer = co_await m_clients->main.get(QStringLiteral("/contacts/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
            if (answer.status == 200 && answer.data.is_object()) co_return answer.data;
        } catch (const services::ServiceFailure&) {
        }
        co_return nlohmann::json();
    };
    hooks.productKeys = [this](const QStringList& ids) {
        QHash<QString, QString> keys;
        for (const QString& id : ids) {
            // An item not stored here is left out of the result, so its id is missing from the
            // table rather than present with an empty key.
            const auto item = m_database->itemsGet(id);
            if (item) keys.insert(id, textOf(item->value("productKey", nlohmann::json())));
        }
        return keys;
    };
    m_printing = std::make_unique<print::PrintPipeline>(*m_store, *m_images, std::move(hooks), nullptr);
    // Receipts decide the precision mode as the sale screen and the documents do.
    m_printing->setPrecisionRules(sale::precisionRulesFrom(m_config.value(QStringLiteral("ROUNDED_PRECISION_COMPANIES")),
                                                           m_config.value(QStringLiteral("ROUNDED_PRECISION_PLANS"))));
}

// Sends the code to the service first and changes the stored item after it was accepted, so the
// catalogue does not take a code the service refused. The arguments are taken by value because the
// coroutine can outlive the caller's own. done gets no value on success and the error text on a
// service failure; it is not called at all if the application went away during the wait.
QCoro::Task<void> Application::saveProductKey(QString itemId, QString productKey, std::function<void(std::optional<QString>)> done) {
    QPointer<Application> self(this);
    std::optional<QString> failure;
    nlohmann::json item;
    // Built before the call: brace lists inside a suspending expression trip the compiler.
    const QString path = services::pathOf(QStringList() << QStringLiteral("items") << itemId);
    nlohmann::json body = nlohmann::json::object();
    body["productKey"] = productKey.toStdString();
    try {
        const services::HttpResponse response = co_await m_context->services.main.put(path, body);
        item = response.data;
    } catch (const services::ServiceFailure& error) {
        failure = services::handleError(error.error);
    }
    if (!self) co_return;
    if (!failure) {
        // The stored copy (with the station's stock as the item cache gave it) takes the new
        // code; the service's answer stands in only for an item not stored here.
        if (auto stored = m_database->itemsGet(itemId)) item = std::move(*stored);
        if (!item.is_object()) item = nlohmann::json::object();
        item["id"] = itemId.toStdString();
        item["productKey"] = productKey.toStdString();
        m_catalogue->put(std::move(item));
    }
    done(failure);
}

void Application::printDocument(const nlohmann::json& document, const QString& kind) {
    if (!m_printing) return;
    nlohmann::json copy = document;
    // A document that already carries an `originalInvoiceId`, such as one kept by keepForPrinting,
    // retains it; another gets its own id there. The field tells whether two documents are the
    // same sale. The work is done on a copy, so the caller's document stays as it is.
    if (copy.is_object() && !copy.contains("originalInvoiceId")) copy["originalInvoiceId"] = copy.value("id", nlohmann::json());
    // Both kinds print the document of the `invoice` slot, the provisional one as a provisional ticket.
    m_store->update<print::PrintSlice>([&](print::PrintSlice& slice) { print::setPrint(slice, "invoice", copy); });
    m_printing->setTypeToPrint(kind);
}

// Builds the content of a second window with a router and an overlay of its own but the same store
// and services, so both windows work on one state. Returns null while the login screen is up,
// since there is no store then. The view is listed in m_views because the destructor must delete
// it before the services it uses.
QWidget* Application::createView(const QString& path) {
    if (!m_store) return nullptr;
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("secondView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* router = new Router(view);
    auto* screens = new RouterView(*router, view);
    layout->addWidget(screens);
    auto* toasts = new ToastOverlay(m_clock, view);
    registerRoutes(*router, routeScreens(*toasts));
    router->navigate(path);
    m_views.emplace_back(view);
    return view;
}

// Called when the sale screen is shown and when the connection comes back, which can fall close
// together; while one request is running another is dropped. Offline the fetch is still called,
// with false as its second argument.
void Application::askProvisionalRange() {
    if (!m_context || (m_provisionalRun && !m_provisionalRun->isReady())) return;
    m_provisionalRun.emplace(store::fetchConsecutiveProvisionalTicket(*m_context, m_store->get<AppSlice>().networkStatus != "offline"));
}

// The switch is a stored setting and not a member, so it outlasts a restart of the program.
// Writing it makes the settings store signal a change, and buildHeader connects that signal to
// refreshOutageSimulation, so the panel follows without a call here.
void Application::activateBlockApiCall() { m_settings->setValue(services::kBlockApiRequestKey, QStringLiteral("1")); }

void Application::deactivateBlockApiCall() { m_settings->remove(services::kBlockApiRequestKey); }

void Application::refreshOutageSimulation() {
    if (!m_syncPanel) return;
    const QString companyId = textOf(company(m_store->get<AuthSlice>()).value("id", nlohmann::json()));
    const QStringList companies = m_config.value(QStringLiteral("BLOCK_API_COMPANIES")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool offered = !companyId.isEmpty() && companies.contains(companyId) && m_connection->networkOnline();
    m_syncPanel->setOutageSimulation(offered, m_settings->valueOr(services::kBlockApiRequestKey) == QLatin1String("1"));
}

namespace {
QCoro::Task<void> nothingToWait() { co_return; }
}  // namespace

// Hands Startup the work of the catalogue, the clients and the payment methods as functions that
// return tasks. Favourites and payment methods stand in both dataLoads and everySync, so they are
// fetched with the first load and again later; clients are in dataLoads and manualSync.
void Application::registerCatalogueLoads() {
    auto& hooks = m_startup->hooks();
    // Asked at each run and not once here, because the permissions belong to the user record,
    // which may not have arrived yet.
    auto mayViewContacts = [this] { return hasPermissionTo(m_store->get<AuthSlice>(), "view", "contacts"); };
    // The item download runs in the background: the data load, and the timed synchronization
    // that starts when it ends, never wait for it.
    hooks.dataLoads.push_back([this] {
        m_catalogue->startDownload();
        return nothingToWait();
    });
    hooks.dataLoads.push_back([this] { return m_catalogue->fetchFavorites(); });
    hooks.dataLoads.push_back([this, mayViewContacts]() -> QCoro::Task<void> {
        // This lambda is no coroutine: it returns the task another one gives it. Without the
        // permission that is an empty coroutine, already finished, so the load goes on without
        // clients.
        if (!mayViewContacts()) return []() -> QCoro::Task<void> { co_return; }();
        return m_clientCache->delayedFetchClients(m_settings->valueOr(SettingsStore::kLastSyncDatetime));
    });
    hooks.everySync.push_back([this] { return m_catalogue->fetchFavorites(); });
    hooks.dataLoads.push_back([this] { return sale::fetchPaymentMethods(*m_context); });
    hooks.everySync.push_back([this] { return sale::fetchPaymentMethods(*m_context); });
    hooks.manualSync.push_back([this, mayViewContacts]() -> QCoro::Task<void> {
        if (!mayViewContacts()) return []() -> QCoro::Task<void> { co_return; }();
        return m_clientCache->syncClients();
    });
    // After the queue, the favourites and the clients; a download still running is not doubled.
    hooks.afterManualSync.push_back([this] { m_catalogue->startSync(); });
}

SyncPanel* Application::syncPanel() const { return m_syncPanel; }

void Application::requestSync() {
    if (m_store->get<AppSlice>().syncing && m_syncRun) return;
    m_syncRun.emplace(m_startup->syncData(false));
}

// Gathers what the panel shows: how far items and clients are loaded, and how the unsent documents
// stand. Does nothing until buildHeader has made the panel, since wireSubmission connects this
// method to the end of a send before that.
void Application::refreshSyncPanel() {
    if (!m_syncPanel) return;
    const int items = m_store->get<store::ItemsSlice>().loadingPercent;
    const int clients = m_store->get<store::ClientsSlice>().loadingPercent;
    const AppSlice& app = m_store->get<AppSlice>();
    m_syncPanel->setProgress(items, clients, app.syncing);
    SalesSyncState sales;
    sales.offlineData = offlineData(app);
    sales.syncing = app.syncingInvoice;
    sales.online = app.networkStatus != "offline";
    // As long as the connection has no answer about the service, the service counts as available.
    sales.serviceAvailable = !m_connection || m_connection->apiAvailable().value_or(true);
    sales.resourcesLoading = items < 100 || clients < 100;
    if (m_store->has<submission::InvoicesSlice>()) {
        const auto& list = m_store->get<submission::InvoicesSlice>();
        // Queued documents stand at the front of the list, as its first offlineTotal entries. The
        // list may hold fewer than that, so the index is checked against its size too, and the
        // count covers just the documents the list holds.
        for (int i = 0; i < list.offlineTotal && i < static_cast<int>(list.entries.size()); ++i) {
            const nlohmann::json& queued = list.entries[static_cast<std::size_t>(i)];
            if (!queued.is_object() || queued.value("offlineStatus", std::string()) != "error" || queued.value("offlineInvoicing", false))
                continue;
            // The count before the increment is compared, so the text comes from the first
            // document set aside: with three of them setAside ends at 3 and setAsideError is the
            // first one's error.
            if (sales.setAside++ == 0) sales.setAsideError = QString::fromStdString(queued.value("error", std::string()));
        }
    }
    m_syncPanel->setSales(sales);
}

// The snapshot writer is on while the application screens show and off otherwise, so the state is
// not mirrored during start-up. The screens can be left and shown again, so the data load is begun
// just once, while waiting documents are sent at each showing if the machine is not offline.
void Application::onApplicationShown(bool shown) {
    m_snapshot->setEnabled(shown);
    if (!shown) return;
    m_snapshot->flush();
    refreshHeader();
    m_catalogue->refresh();
    if (!m_startup->dataLoadStarted()) m_loadRun.emplace(m_startup->loadData());
    if (offlineData(m_store->get<AppSlice>()) && m_store->get<AppSlice>().networkStatus != "offline") m_submission->requestSync();
}

void Application::buildHeader() {
    auto* menuButton = new QToolButton(m_frame);
    menuButton->setObjectName(QStringLiteral("menuButton"));
    menuButton->setText(QStringLiteral("☰"));
    menuButton->setToolTip(tx(QStringLiteral("menu"), QStringLiteral("Menú")));
    m_frame->addHeaderWidget(menuButton, true);
    connect(menuButton, &QToolButton::clicked, this, &Application::openMenu);

    m_menu = new NavigationMenu(m_frame);
    m_menu->setVersion(m_host.version());
    connect(m_menu, &NavigationMenu::navigateRequested, this, [this](const QString& path) { m_router->navigate(path); });
    connect(m_menu, &NavigationMenu::actionRequested, this, &Application::runMenuAction);

    m_summary = new StationSummary(m_frame);
    connect(m_summary, &StationSummary::settingsRequested, this,
            [this] { m_router->navigate(QStringLiteral("/settings/station")); });
    m_frame->addHeaderWidget(m_summary);
    m_syncPanel = new SyncPanel(m_frame);
    connect(m_syncPanel, &SyncPanel::syncRequested, this, &Application::requestSync);
    connect(m_syncPanel, &SyncPanel::reviewPendingRequested, this, [this] {
        if (m_router->hasRoute(QStringLiteral("/invoices"))) m_router->navigate(QStringLiteral("/invoices"));
    });
    connect(m_syncPanel, &SyncPanel::outageSimulationRequested, this, [this](bool active) {
        if (active) activateBlockApiCall();
        else deactivateBlockApiCall();
    });
    connect(m_settings.get(), &SettingsStore::changed, this, [this](const QString& key) {
        if (key == services::kBlockApiRequestKey || key.isEmpty()) refreshOutageSimulation();
    });
    refreshOutageSimulation();
    m_frame->addHeaderWidget(m_syncPanel);
    m_frame->addHeaderWidget(new ConnectionChip(*m_connection, m_frame));

    // Offline, only the sale screen is reachable.
    connect(m_connection.get(), &services::ConnectionStatus::stateChanged, this, [this] {
        const std::string status = m_connection->networkOnline() ? "online" : "offline";
        // Writing the slice is what spreads the new status: its change signal refreshes the header
        // and the panel and, on the way back to "online", asks for the provisional range. It comes
        // before the navigation, so the sale screen already finds the new status.
        m_store->update<AppSlice>([&status](AppSlice& app) { app.networkStatus = status; });
        if (!m_connection->networkOnline() && m_router->currentPath() != QLatin1String("/")) m_router->navigate(QStringLiteral("/"));
        refreshOutageSimulation();
    });
}

void Application::refreshHeader() {
    if (!m_summary) return;
    const AuthSlice& auth = m_store->get<AuthSlice>();
    const nlohmann::json station = m_store->get<AppSlice>().station;
    auto name = [](const nlohmann::json& record) {
        return record.is_object() ? textOf(record.value("name", nlohmann::json())) : QString();
    };
    StationSummaryData data;
    data.stationName = name(station);
    // Left at its default when the company does not use shifts; isOpen itself gives no value when
    // the state of the shift is unknown.
    if (shiftsEnabled(auth)) data.shiftOpen = shifts::isOpen(m_store->get<shifts::ShiftsSlice>());
    data.debitBank = name(stationDebitBank(*m_store));
    data.creditBank = name(stationCreditBank(*m_store));
    data.transferBank = name(stationTransferBank(*m_store));
    data.numeration = name(store::stationInvoiceNumeration(*m_store));
    data.warehouse = name(stationWarehouse(*m_store));
    data.costCenter = name(stationCostCenter(*m_store));
    data.canOpenSettings = m_router->hasRoute(QStringLiteral("/settings/station"));
    m_summary->setData(data);
    m_summary->setVisible(station.is_object());
    m_frame->setAccountInfo(textOf(company(auth).value("name", nlohmann::json())), textOf(auth.user.value("email", nlohmann::json())));
}

// The entries are computed at each opening, so they follow the permissions, the shift and the
// connection of that moment without any signal.
void Application::openMenu() {
    const AuthSlice& auth = m_store->get<AuthSlice>();
    MenuContext context;
    context.country = country(auth);
    context.shiftsEnabled = shiftsEnabled(auth);
    context.canIndexShifts = hasPermissionTo(auth, "index", "pos-cashier");
    context.shiftOpen = shifts::isOpen(m_store->get<shifts::ShiftsSlice>());
    context.canOpenShift = hasPermissionTo(auth, "open", "pos-cashier");
    context.canCloseShift = hasPermissionTo(auth, "view", "pos-cashier") && hasPermissionTo(auth, "close", "pos-cashier");
    context.offline = !m_connection->networkOnline();
    context.offlineCapable = offlineCapability().allows(m_store->toJson());
    context.hasRoute = [this](const QString& path) { return m_router->hasRoute(path); };
    // These four names are the ones runMenuAction handles; an action added there must be added
    // here as well, or the menu is told that it does not exist.
    context.hasAction = [](const QString& action) {
        return action == QLatin1String("shift") || action == QLatin1String("keyboardShortcuts") || action == QLatin1String("clientPortal") ||
               action == QLatin1String("selfInvoice");
    };
    m_menu->setEntries(navigationEntries(context));
    m_menu->open();
}

void Application::runMenuAction(const QString& action) {
    if (action == QLatin1String("keyboardShortcuts")) {
        QStringList keys = {QStringLiteral("M"), QStringLiteral("H"), QStringLiteral("I"), QStringLiteral("V"),
                            QStringLiteral("B"), QStringLiteral("N")};
        if (m_router->hasRoute(QStringLiteral("/payments"))) keys << QStringLiteral("P");
        if (m_router->hasRoute(QStringLiteral("/refunds"))) keys << QStringLiteral("R") << QStringLiteral("D");
        if (m_router->hasRoute(QStringLiteral("/shifts")) && shiftsEnabled(m_store->get<AuthSlice>())) keys << QStringLiteral("S");
        if (shiftsEnabled(m_store->get<AuthSlice>())) keys << QStringLiteral("A") << QStringLiteral("T");
        if (shiftHooks().newCashMovement) keys << QStringLiteral("E") << QStringLiteral("O");
        auto* dialog = new ShortcutsDialog(keys, m_frame);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    } else if (action == QLatin1String("shift")) {
        // isOpen gives no value when the state of the shift is unknown. Compared with true,
        // unknown becomes a request to open, and openShiftDialog, when online, refuses that with
        // the message that the state could not be read.
        openShiftDialog(shifts::isOpen(m_store->get<shifts::ShiftsSlice>()) == true);
    } else if (action == QLatin1String("clientPortal") || action == QLatin1String("selfInvoice")) {
        m_host.openUrl(QUrl(m_config.value(QStringLiteral("TENDRA_WEB"))));
    }
}

void Application::installShortcuts() {
    // Alt with a letter, either case, while the application's routes are shown.
    auto bind = [this](QChar letter, std::function<void()> fn) {
        // Alt+M and Alt+Shift+M are separate key sequences for Qt, so a letter gets two shortcuts
        // that run the same function.
        for (const QString& keys : {QStringLiteral("Alt+%1").arg(letter), QStringLiteral("Alt+Shift+%1").arg(letter)}) {
            auto* shortcut = new QShortcut(QKeySequence(keys), m_frame);
            // Works while the focus is inside the frame; a dialog is a window of its own, so keys
            // pressed there do not trigger these shortcuts.
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, fn);
        }
    };
    auto go = [this](const QString& path) {
        return [this, path] {
            if (m_router->hasRoute(path)) m_router->navigate(path);
        };
    };
    bind(QLatin1Char('M'), go(QStringLiteral("/")));
    bind(QLatin1Char('P'), go(QStringLiteral("/payments")));
    bind(QLatin1Char('R'), go(QStringLiteral("/refunds")));
    bind(QLatin1Char('S'), [this] {
        if (shiftsEnabled(m_store->get<AuthSlice>()) && m_router->hasRoute(QStringLiteral("/shifts"))) m_router->navigate(QStringLiteral("/shifts"));
    });
    bind(QLatin1Char('H'), [this] { runMenuAction(QStringLiteral("keyboardShortcuts")); });
    // The shift and the cash drawer from wherever the cashier is.
    bind(QLatin1Char('A'), [this] { openShiftDialog(false); });
    bind(QLatin1Char('T'), [this] { openShiftDialog(true); });
    bind(QLatin1Char('E'), [this] { openCashMovement(nullptr, QStringLiteral("in"), QStringLiteral("from shortcut")); });
    bind(QLatin1Char('O'), [this] { openCashMovement(nullptr, QStringLiteral("out"), QStringLiteral("from shortcut")); });
    bind(QLatin1Char('D'), [this] { openRefundWizard(); });
    auto search = [this](const char* type) {
        return [this, type] {
            if (m_router->currentPath() != QLatin1String("/")) return;
            m_store->update<AppSlice>([type](AppSlice& app) { setSearchProductType(app, QString::fromLatin1(type)); });
        };
    };
    bind(QLatin1Char('B'), search("text"));
    bind(QLatin1Char('N'), search("barcode"));
}

// Builds a new set at each call for the two shift screens, the shift dialogs and the cash
// shortcuts, so they behave alike. The frame is held by QPointer because a toast may come from
// work that ends after the frame is gone.
shifts::ShiftHooks Application::shiftHooks() {
    shifts::ShiftHooks hooks;
    QPointer<AppFrame> frame(m_frame);
    hooks.toast = [frame](const ToastMessage& message) {
        if (frame) frame->toasts().showToast(message);
    };
    hooks.print = [this](const nlohmann::json& shift) {
        m_store->update<print::PrintSlice>([&shift](print::PrintSlice& slice) { print::setPrint(slice, "shift", shift); });
        m_printing->setTypeToPrint(QStringLiteral("shift"));
    };
    hooks.openUrl = [this](const QUrl& url) { m_host.openUrl(url); };
    hooks.navigate = [this](const QString& path) { m_router->navigate(path); };
    hooks.newCashMovement = [this](QWidget* parent, const QString& type, const QString& origin) {
        shifts::openCashMovementDialog(*m_context, parent, type.isEmpty() ? QStringLiteral("out") : type, origin, {},
                                       m_clientCache.get());
    };
    hooks.helpUrl = QUrl(m_config.value(QStringLiteral("SHIFTS_HELP"), QStringLiteral("https://ayuda.tendra.com/turnos")));
    return hooks;
}

// Opens one of two wizards by country. The invoice and the method are passed to the document
// wizard; the item wizard takes neither. A null pointer becomes a JSON null, meaning that no
// invoice was chosen beforehand, as when the shortcut or the refunds screen opens the wizard.
void Application::openRefundWizard(const nlohmann::json* invoice, const QString& method) {
    if (!m_context || !m_frame) return;
    refunds::RefundHooks hooks;
    hooks.catalogue = m_catalogue.get();
    QPointer<AppFrame> frame(m_frame);
    hooks.toast = [frame](const QString& text) {
        if (frame) frame->toasts().showToast(ToastMessage{QString(), text, ToastMessage::Kind::Success});
    };
    hooks.toastError = [frame](const QString& title, const QString& text) {
        if (frame) frame->toasts().showToast(ToastMessage{title, text, ToastMessage::Kind::Error});
    };
    hooks.openStationSettings = [this] { openStationSettings({}); };
    hooks.openUrl = [this](const QString& url) { m_host.openUrl(QUrl(url)); };
    // The refunds screen is looked up when a refund is made, since the shortcut can open the
    // wizard from another screen. If the frame holds no such screen, nothing is reloaded.
    hooks.refundCreated = [this](const nlohmann::json& refund) {
        // The list is read again where it shows; the receipt prints where the country has one.
        if (auto* screen = m_frame ? m_frame->findChild<refunds::RefundsScreen*>() : nullptr) screen->reload();
        if (print::printsRefundReceipt(country(m_store->get<AuthSlice>()))) printRefund(refund);
    };
    if (refunds::usesDocumentWizard(country(m_store->get<AuthSlice>()))) {
        refunds::setDocumentRefundHelp(refunds::DocumentRefundHelp::fromConfig(m_config));
        auto* wizard = refunds::openDocumentRefundWizard(*m_context, std::move(hooks), m_clientCache.get(), m_frame,
                                                         invoice ? *invoice : nlohmann::json(), method);
        connect(wizard, &refunds::DocumentRefundWizard::toastRequested, this, [frame](const ToastMessage& message) {
            if (frame) frame->toasts().showToast(message);
        });
    } else {
        refunds::openItemRefundWizard(*m_context, std::move(hooks), m_clientCache.get(), m_frame);
    }
}

// The slot is filled before its type is named, so the pipeline prints this refund and not one that
// was merely selected before. printMovement and printDocument keep the same order.
void Application::printRefund(const nlohmann::json& refund) {
    m_store->update<print::PrintSlice>([&refund](print::PrintSlice& slice) { print::setPrint(slice, "refund", refund); });
    m_printing->setTypeToPrint(QStringLiteral("refund"));
}

void Application::printMovement(const nlohmann::json& movement) {
    m_store->update<print::PrintSlice>([&movement](print::PrintSlice& slice) { print::setPrint(slice, "payment", movement); });
    m_printing->setTypeToPrint(QStringLiteral("payment"));
}

// The checks go from the general to the particular: companies without shifts get no answer, then a
// missing connection is reported, then the state of the shift. Closing needs a shift known to be
// open, and opening needs one known to be closed.
void Application::openShiftDialog(bool close) {
    const AuthSlice& auth = m_store->get<AuthSlice>();
    if (!shiftsEnabled(auth) || !m_frame) return;
    const std::optional<bool> open = shifts::isOpen(m_store->get<shifts::ShiftsSlice>());
    const QString offline = tx(QStringLiteral("offline_shift_blocked"), QStringLiteral("Podrás cerrar turno cuando tengas conexión"));
    auto refuse = [this](const QString& why) { m_frame->toasts().showToast({why, QString(), ToastMessage::Kind::Warning, 5000}); };
    if (!m_connection->networkOnline()) return refuse(offline);
    // The other action of the pair: Alt+A with a shift open says so rather than opening a second.
    if (close && open != true) return refuse(tx(QStringLiteral("actualShiftIsClosed"), QStringLiteral("Abre un nuevo turno y continúa gestionando el efectivo de tu negocio")));
    // An unknown state has no value, which differs from false, so it is refused here too, with a
    // text of its own. Opening on a guess could give the station two shifts.
    if (!close && open != false) {
        return refuse(open == true ? tx(QStringLiteral("shiftAlreadyOpen"), QStringLiteral("Ya hay un turno abierto en esta terminal"))
                                   : tx(QStringLiteral("shiftStatusUnknown"),
                                        QStringLiteral("No pudimos saber si hay un turno abierto en esta terminal. Revisa tu conexión e inténtalo de nuevo.")));
    }
    if (QApplication::activeModalWidget()) return;
    if (close) shifts::openCloseShiftDialog(*m_context, shiftHooks(), m_frame);
    else shifts::openOpenShiftDialog(*m_context, shiftHooks(), m_frame);
}

// Without a parent, as from the shortcuts, the dialog opens over the frame, and not while another
// modal dialog is up. With a parent that test is skipped, so a dialog can open this one over
// itself.
void Application::openCashMovement(QWidget* parent, const QString& type, const QString& origin) {
    shifts::ShiftHooks hooks = shiftHooks();
    if (!hooks.newCashMovement || !m_frame) return;
    if (!parent && QApplication::activeModalWidget()) return;
    hooks.newCashMovement(parent ? parent : m_frame.data(), type, origin);
}

void Application::openStationSettings(const QStringList& asked) {
    // One dialog at a time: two checks that cross (a sale's and another's) ask the same things,
    // and a second dialog left behind the first would ask again for what was just answered.
    if (m_stationSettings) {
        m_stationSettings->raise();
        m_stationSettings->activateWindow();
        return;
    }
    // Over the dialog that asked for it (the payment dialog), so it is the one taking the keys.
    QWidget* over = QApplication::activeModalWidget();
    auto* dialog = new StationSettingsDialog(*m_context, asked, over ? over : m_frame);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing, so m_stationSettings has to turn null with it;
    // otherwise the test above would reach a deleted dialog.
    m_stationSettings = dialog;
    dialog->open();
}

void Application::followNetwork() {
    // The operating system's view of the network, where a backend reports it; otherwise the
    // machine counts as online and failures decide.
    if (!QNetworkInformation::instance()) QNetworkInformation::load(QNetworkInformation::Feature::Reachability);
    auto* info = QNetworkInformation::instance();
    if (!info) return;
    // A state other than Disconnected counts as online, a merely local network included. The
    // requester and the connection status are set together so they do not contradict each other.
    auto apply = [this](QNetworkInformation::Reachability reachability) {
        const bool online = reachability != QNetworkInformation::Reachability::Disconnected;
        m_requester->setOnline(online);
        m_connection->setNetworkOnline(online);
    };
    connect(info, &QNetworkInformation::reachabilityChanged, this, apply);
    // The signal reports later changes, so the present state is applied once here. Unknown says
    // nothing and leaves both objects at their own starting value.
    if (info->reachability() != QNetworkInformation::Reachability::Unknown) apply(info->reachability());
}

QCoro::Task<void> Application::sendWaitingWork() {
    // Both tasks start at their calls and run side by side; just the waiting is in sequence. The
    // clients report a failure as a value and the queue by an exception. Both are logged, and a
    // failure of the clients does not keep the queue from being awaited.
    auto clients = m_clientCache->syncOffline();
    std::optional<QCoro::Task<void>> queue;
    if (m_startup->hooks().sendQueue) queue.emplace(m_startup->hooks().sendQueue());
    if (const auto error = co_await clients) qCInfo(lcApplication) << "offline clients not all sent:" << *error;
    if (queue) {
        try {
            co_await *queue;
        } catch (const store::OperationFailed& failure) {
            qCInfo(lcApplication) << "queued documents not all sent:" << failure.message;
        }
    }
}

namespace {
QCoro::Task<void> sendQueue(submission::Submission* submitter) { co_await submitter->syncOffline(true); }
}  // namespace

// Builds the sender of finished sales and connects it to what can start it: the synchronization
// hook, a network status announced by a call, and a connection that came back. The document rules
// are passed in as functions, which is how the country rules reach the sender.
void Application::wireSubmission() {
    auto list = [this](const char* key) { return m_config.value(QString::fromLatin1(key)).split(QLatin1Char(','), Qt::SkipEmptyParts); };
    // The operator's texts and addresses the receipts print (deployment settings with defaults).
    print::setReceiptOperator(print::ReceiptOperator::fromConfig(m_config));
    submission::SubmissionSettings settings;
    settings.earlierVariantCompanies = list("SUBMISSION_EARLIER_COMPANIES");
    settings.paymentMethodRepairCompanies = list("PAYMENT_METHOD_REPAIR_COMPANIES");
    settings.walkInEmail = m_config.value(QStringLiteral("WALK_IN_CLIENT_EMAIL"));
    // The country document rules, with the deployment's precision rules and help pages.
    const auto documentSettings = std::make_shared<invoice::DocumentSettings>(invoice::documentSettings(
        m_config, sale::precisionRulesFrom(m_config.value(QStringLiteral("ROUNDED_PRECISION_COMPANIES")),
                                           m_config.value(QStringLiteral("ROUNDED_PRECISION_PLANS")))));
    // prepare and validate each hold the shared settings, so these live as long as the rules do,
    // after this method has returned.
    submission::DocumentRules rules;
    rules.prepare = [documentSettings](store::Context& c, const sale::HandOver& h, bool electronicOffline) {
        return invoice::prepareDocument(c, h, electronicOffline, *documentSettings);
    };
    rules.validate = [documentSettings](store::Context& c, const nlohmann::json& d) -> std::optional<QString> {
        if (const auto refusal = invoice::checkDocument(c, d, *documentSettings)) return refusal->message;
        return std::nullopt;
    };
    rules.transform = [](store::Context& c, const nlohmann::json& d) { return invoice::transformDocument(c, d); };
    rules.genericTransform = [](store::Context& c, const nlohmann::json& d) { return invoice::genericTransformDocument(c, d); };
    m_submission = std::make_unique<submission::Submission>(*m_context, std::move(rules), settings, m_clientCache.get());
    // A paid sale waits for "Imprimir" in the print slice; one the queue got accepted replaces it
    // only when it is that same sale.
    auto keepForPrinting = [this](const nlohmann::json& document, const QString& originalId, std::string_view from) {
        // The id goes in as `originalInvoiceId`, so a sale can be recognised even if the document
        // now carries another id. `from` is empty for a sale just paid and "syncOffline" for one
        // the queue sent, which tells setPrint that the document may take the slot from the same
        // sale alone.
        nlohmann::json copy = document;
        if (copy.is_object()) copy["originalInvoiceId"] = originalId.toStdString();
        m_store->update<print::PrintSlice>([&](print::PrintSlice& slice) { print::setPrint(slice, "invoice", copy, from); });
    };
    m_submission->print = [keepForPrinting](const nlohmann::json& d, const QString& id) { keepForPrinting(d, id, {}); };
    m_submission->printFromQueue = [keepForPrinting](const nlohmann::json& d, const QString& id) {
        keepForPrinting(d, id, "syncOffline");
    };
    // Brings the store up to date with the documents waiting in the local database, before the
    // panel and the sign-out ask whether work is left.
    submission::updateOfflineInvoices(*m_store, *m_database);
    // The two connections below that can start a send name the submission as their receiver, so Qt
    // ends them with it and they do not use the plain pointer afterwards.
    submission::Submission* submitter = m_submission.get();
    // Every synchronization, the sign-out dialog's "send first" and the timed sync send the queue.
    m_startup->hooks().sendQueue = [submitter] { return sendQueue(submitter); };
    // A remote call that found no network starts the probe; its first answer sends the queue.
    connect(&services::ConnectionAnnouncer::instance(), &services::ConnectionAnnouncer::networkStatusAnnounced, m_submission.get(),
            [submitter](const QString& status) { submitter->reportNetworkStatus(status); });
    // The connection came back while work waits.
    connect(m_connection.get(), &services::ConnectionStatus::reconnected, m_submission.get(), [this, submitter] {
        if (offlineData(m_store->get<AppSlice>())) submitter->requestSync();
    });
    // The panel counts the documents set aside from the invoices slice, whose changes the handler
    // in buildSignedIn does not follow, so the end of a run has to refresh it.
    connect(m_submission.get(), &submission::Submission::runFinished, this, &Application::refreshSyncPanel);
}

// With nothing waiting the sign-out runs at once. With unsent work the user decides first, because
// the sign-out step added in buildSignedIn cleans the local database, where the queue is kept. The
// dialog offers to send the work or to sign out all the same.
void Application::requestLogout() {
    if (!m_store) return;
    if (!offlineData(m_store->get<AppSlice>())) {
        m_session->logout(m_store.get());
        return;
    }
    auto* dialog = new LogoutDialog(LogoutDialog::drawConfirmationCode(), m_root);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &LogoutDialog::syncRequested, this, [this] {
        if (m_router->hasRoute(QStringLiteral("/invoices"))) m_router->navigate(QStringLiteral("/invoices"));
        Q_EMIT syncOfflineRequested();
        // A send already under way is asked to look again by the senders themselves.
        m_sendRun.emplace(sendWaitingWork());
    });
    connect(dialog, &LogoutDialog::logoutConfirmed, this, [this] { m_session->logout(m_store.get()); });
    dialog->open();
}

}  // namespace tendra
