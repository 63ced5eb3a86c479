/*
 * Brings a signed-in application to a working state and keeps it synchronized. initApp loads the
 * user and the stations, discards a snapshot of another company and settles the station; loadData
 * fills in the remaining data once and starts the timer; syncData repeats the refresh, on that
 * timer or on request. They share the store and the settings in m_ctx, and report progress through
 * AppSlice's initApp and syncing fields. Most of the loading is done by coroutines that are
 * started together and then awaited in turn.
 */
#include "Startup.h"
#include "core/Json.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/DeviceSettings.h"
#include "core/SettingsStore.h"
#include "core/Station.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "shifts/Shifts.h"
#include "store/CatalogueSlices.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "store/TotalToCollect.h"

#include <QApplication>
#include <QLoggingCategory>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcStartup, "tendra.startup")
Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;

// Missing, empty and malformed text all give a null json, so callers need no more than an
// is_object() test.
json parsed(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return json();
    json value = parseJson(text->toStdString());
    return value.is_discarded() ? json() : value;
}

// Fits slices whose `loading` is a bool; items and clients keep a text state there and are reset
// separately.
template <class S>
void clearLoading(Store& state) {
    state.update<S>([](S& s) { s.loading = false; });
}

}  // namespace

// Puts the flags that mark a running request back to rest and leaves the loaded data alone. Slices
// that are not registered are skipped.
void clearInFlightFlags(Store& state) {
    if (state.has<AppSlice>()) state.update<AppSlice>([](AppSlice& app) { app.syncingInvoice = false; });
    // StationsSlice answers for the whole block, so a slice added to it must be registered
    // wherever StationsSlice is.
    if (state.has<StationsSlice>()) {
        clearLoading<StationsSlice>(state);
        clearLoading<UsersSlice>(state);
        clearLoading<SellersSlice>(state);
        clearLoading<PriceListsSlice>(state);
        clearLoading<BanksSlice>(state);
        clearLoading<CostCentersSlice>(state);
        clearLoading<AccountingCategoriesSlice>(state);
        clearLoading<ContactAccountingCategoriesSlice>(state);
        clearLoading<TaxesSlice>(state);
        clearLoading<CurrenciesSlice>(state);
        clearLoading<VariantAttributesSlice>(state);
        clearLoading<WarehousesSlice>(state);
        clearLoading<CategoriesSlice>(state);
        clearLoading<CustomFieldsSlice>(state);
        clearLoading<PaymentTermsSlice>(state);
        clearLoading<RegimesSlice>(state);
        clearLoading<UnitsSlice>(state);
    }
    // In the same way, ItemsSlice answers for ClientsSlice.
    if (state.has<store::ItemsSlice>()) {
        state.update<store::ItemsSlice>([](store::ItemsSlice& s) {
            s.loading = "idle";
            s.searching = false;
            s.isFetchingMore = false;
            s.searchBarcodeLoading = "idle";
        });
        state.update<store::ClientsSlice>([](store::ClientsSlice& s) {
            s.loading = "idle";
            s.synchronizingClient = false;
        });
    }
    if (state.has<shifts::ShiftsSlice>()) {
        state.update<shifts::ShiftsSlice>([](shifts::ShiftsSlice& s) { s.currentShiftPayments["loading"] = false; });
    }
}

Startup::Startup(store::Context& ctx, QObject* parent) : QObject(parent), m_ctx(ctx) {}

Startup::~Startup() {
    // The timer's callback captures this object, so it must not fire after the object is gone.
    if (m_timer) m_ctx.clock.cancel(*m_timer);
}

// Replaces the whole initApp value. An empty error becomes null, and `loading` turns false on
// success and failure alike.
void Startup::finishInit(bool success, const QString& error) {
    m_ctx.state.update<AppSlice>([&](AppSlice& app) {
        app.initApp = {{"loading", false}, {"success", success}, {"error", error.isEmpty() ? json() : json(error.toStdString())}};
    });
}

// Pending invoices go too, which is why applyStoredStation looks for unsent work before it gives
// up a station that is no longer active.
void Startup::dropLocalCaches() {
    m_ctx.db.itemsClear();
    m_ctx.db.contactsClear();
    m_ctx.db.pendingInvoicesClear();
    // Empty stores hold nothing of the catalogue: a progress kept from the snapshot would turn off
    // the remote fallbacks and hide the download in the synchronization panel.
    m_ctx.state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 0; });
    m_ctx.state.update<store::ClientsSlice>([](store::ClientsSlice& s) { s.loadingPercent = 0; });
}

// Ends in one of three ways: the station is set, start-up is stopped because work still waits, or
// the application goes on without a station and with empty caches.
void Startup::applyStoredStation(const json& stored) {
    if (stored.is_object()) {
        for (const auto& station : activeStations(m_ctx.state)) {
            if (sameStation(station, stored)) {
                // Sets the record from the current list, not the stored copy, so changes made to
                // the station since then take effect.
                store::setStation(m_ctx, station);
                return;
            }
        }
        // The stored station is gone or inactive. Queued work of that station must not be lost.
        if (offlineData(m_ctx.state.get<AppSlice>())) {
            qCWarning(lcStartup) << "the stored station is no longer active and work waits to be sent";
            // Nothing has been removed at this point, so the queued work stays. initApp notices
            // the stop because `loading` is now false.
            finishInit(false, kOfflineData);
            return;
        }
        qCInfo(lcStartup) << "the stored station is no longer active; the local caches are emptied";
    }
    // Reached without a stored station as well as with one that is gone. The snapshot and the last
    // synchronization time are removed along with the caches.
    store::setStation(m_ctx, json());
    m_ctx.settings.remove(SettingsStore::kGlobalState);
    m_ctx.settings.remove(SettingsStore::kLastSyncDatetime);
    dropLocalCaches();
}

QCoro::Task<void> Startup::initApp() {
    m_startedAt = m_ctx.clock.nowMs();
    m_ctx.state.update<AppSlice>([](AppSlice& app) { app.initApp = {{"loading", true}, {"success", false}, {"error", nullptr}}; });

    // 1-2. The database is open (the application opened it); the stored station.
    const json storedStation = parsed(m_ctx.settings.value(SettingsStore::kStation));

    // 3. The user and the company.
    const store::Outcome user = co_await store::fetchUser(m_ctx);
    if (!user.ok) {
        qCWarning(lcStartup) << "start-up stopped: the user could not be loaded:" << user.error;
        finishInit(false, user.error);
        co_return;
    }

    // 4. A snapshot of another company is removed, and what was restored from it is dropped.
    const json snapshot = parsed(m_ctx.settings.value(SettingsStore::kGlobalState));
    const QString companyId = textOf(company(m_ctx.state.get<AuthSlice>()).value("id", json()));
    if (snapshot.is_object()) {
        const json snapshotAuth = snapshot.value("auth", json());
        const json snapshotCompany = snapshotAuth.is_object() ? snapshotAuth.value("company", json()) : json();
        const QString snapshotId = snapshotCompany.is_object() ? textOf(snapshotCompany.value("id", json())) : QString();
        // A snapshot without a readable company id is kept. With id 12 in the snapshot and 15 for
        // the signed-in company, it is discarded.
        if (!snapshotId.isEmpty() && snapshotId != companyId) {
            qCInfo(lcStartup) << "the stored state belongs to another company; it is discarded";
            m_ctx.settings.remove(SettingsStore::kGlobalState);
            // The user and company were fetched a moment ago, so they are carried across the
            // reset.
            const AuthSlice auth = m_ctx.state.get<AuthSlice>();
            m_ctx.state.resetAll();
            m_ctx.state.set(auth);
            // The reset also covers AppSlice. Without `loading` set again, the check after
            // applyStoredStation would take start-up for already ended and return without a
            // result.
            m_ctx.state.update<AppSlice>([](AppSlice& app) { app.initApp["loading"] = true; });
        }
    }

    // 5. Stations and the offline check.
    store::checkOffline(m_ctx);
    const store::Outcome stations = co_await store::fetchStations(m_ctx);
    if (!stations.ok) {
        qCWarning(lcStartup) << "start-up stopped: the stations could not be loaded:" << stations.error;
        finishInit(false, stations.error);
        co_return;
    }

    // 6. The dictionary of the user's language and the window title.
    Texts::instance().setActive(Texts::chooseDictionary(languageSelector(m_ctx.state.get<AuthSlice>())));
    // Screens built before the language was known set their texts again.
    QEvent languageChange(QEvent::LanguageChange);
    // sendEvent delivers before it returns, so one event on the stack can serve all windows; each
    // widget passes a language change on to its children.
    for (QWidget* window : QApplication::topLevelWidgets()) QCoreApplication::sendEvent(window, &languageChange);
    // Emitted after the dictionary is set, because the title is taken from it.
    Q_EMIT windowTitleChanged(windowTitle());

    // 7. Item ids in their current form.
    m_ctx.db.updateIdsFormat();

    // 8-9. The stored station, if still usable.
    applyStoredStation(storedStation);
    // applyStoredStation returns nothing; `loading` is how it tells that finishInit has already
    // run.
    if (!m_ctx.state.get<AppSlice>().initApp.value("loading", false)) co_return;  // ended with "Offline data"

    // Whole seconds, rounded down: 2999 ms is logged as 2.
    qCInfo(lcAnalytics).noquote() << "data-loaded status=READY_TO_WORK duration="
                                  << (m_ctx.clock.nowMs() - m_startedAt) / 1000;
    finishInit(true, QString());
}

// The vector is taken by value, so the tasks live in this coroutine until the end. An exception
// from one task would end the wait for those after it, so a task with an expected failure has to
// catch it itself, as sendQueueQuietly does.
QCoro::Task<void> Startup::runAll(std::vector<QCoro::Task<void>> tasks) {
    // The tasks run from their creation; waiting on each in turn waits for all.
    for (auto& task : tasks) co_await task;
}

// The condition sits inside the task so that the callers can add it to their list unconditionally.
// It is evaluated when the task is created.
QCoro::Task<void> Startup::shiftStatusIfEnabled() {
    if (shiftsEnabled(m_ctx.state.get<AuthSlice>())) co_await shifts::getShiftStatus(m_ctx);
}

QCoro::Task<void> Startup::usersIfAdmin() {
    if (isAdmin(m_ctx.state.get<AuthSlice>())) co_await store::fetchUsers(m_ctx);
}

// The result is written through the pointer only when the answer holds an object. After a failure
// the text stays empty, and loadData then keeps the time already stored.
QCoro::Task<void> Startup::updateLastSync(QString* lastSyncDatetime) {
    try {
        const json answer = co_await m_ctx.services.graphql.run(QStringLiteral("mutation { updateLastSyncDatetime { lastSyncDatetime } }"));
        const json result = answer.value("updateLastSyncDatetime", json());
        if (result.is_object()) *lastSyncDatetime = textOf(result.value("lastSyncDatetime", json()));
    } catch (const services::ServiceFailure& failure) {
        qCWarning(lcStartup) << "a new synchronization time could not be obtained:" << failure.error.status;
    }
}

QCoro::Task<void> Startup::loadData() {
    // Set before the first co_await, so a second call made while the first is still waiting
    // returns at once.
    if (m_dataLoadStarted) co_return;
    m_dataLoadStarted = true;
    const std::int64_t started = m_ctx.clock.nowMs();
    m_ctx.state.update<AppSlice>([](AppSlice& app) { app.syncing = true; });

    QString lastSyncDatetime;
    // Asked for before the loads but stored after them, so a load that is cut short leaves the
    // previous time in the settings.
    co_await updateLastSync(&lastSyncDatetime);

    std::vector<QCoro::Task<void>> loads;
    // Calling a hook already starts its load; the vector only collects what has to be awaited.
    for (const auto& load : m_hooks.dataLoads) loads.push_back(load());
    loads.push_back(store::getCompanyValues(m_ctx));
    loads.push_back(usersIfAdmin());
    loads.push_back(store::fetchRegimes(m_ctx));
    loads.push_back(store::fetchUnits(m_ctx));
    loads.push_back(shiftStatusIfEnabled());
    store::loadTotalToCollect(m_ctx.state, m_ctx.db);
    if (m_ctx.state.has<DeviceSettingsSlice>()) loadDeviceSettings(m_ctx.state, m_ctx.settings);
    co_await runAll(std::move(loads));

    if (!lastSyncDatetime.isEmpty()) m_ctx.settings.setValue(SettingsStore::kLastSyncDatetime, lastSyncDatetime);
    m_ctx.state.update<AppSlice>([this](AppSlice& app) {
        app.syncing = false;
        app.lastSync = m_ctx.clock.now().toString(Qt::ISODateWithMs).toStdString();
    });
    qCInfo(lcAnalytics).noquote() << "data-loaded status=READY_TO_WORK_OFFLINE duration=" << (m_ctx.clock.nowMs() - started) / 1000;

    // Started after the first load, so a timed run does not overlap it; the check keeps it to one
    // timer.
    if (!m_timer) m_timer = m_ctx.clock.every(kSyncIntervalMs, [this] { timedSync(); });
}

// Needs m_hooks.sendQueue to be set, which syncData checks before adding this task.
QCoro::Task<void> Startup::sendQueueQuietly() {
    try {
        co_await m_hooks.sendQueue();
    } catch (const store::OperationFailed& failure) {
        qCInfo(lcStartup) << "the second pass of the queue sender failed:" << failure.message;
    }
}

void Startup::timedSync() {
    // The run owns itself until it ends; a failure is only reported.
    auto run = syncData(true);
    Q_UNUSED(run);
}

// Returns the error of the first queue pass, or nothing if it went well. A timed run keeps the
// query cache, skips the manual hooks and only logs a failure.
QCoro::Task<std::optional<QString>> Startup::syncData(bool autoRun) {
    // A run asked for by hand should fetch again and not be answered from the cache.
    if (!autoRun) m_ctx.queryCache.clear();
    m_ctx.state.update<AppSlice>([](AppSlice& app) { app.syncing = true; });

    // Both requests start here and run side by side. Their outcomes are not examined, so a refresh
    // that reports failure does not stop the run.
    auto user = store::fetchUser(m_ctx);
    auto stations = store::fetchStations(m_ctx);
    co_await user;
    co_await stations;

    std::optional<QString> queueError;
    if (m_hooks.sendQueue) {
        // The queue goes out before the data is reloaded. A failure is remembered instead of
        // passed on, so the loads still take place; even an empty message counts as a failure,
        // because the optional then holds a value.
        try {
            co_await m_hooks.sendQueue();
        } catch (const store::OperationFailed& failure) {
            queueError = failure.message;
        }
    }

    std::vector<QCoro::Task<void>> loads;
    if (!autoRun) {
        for (const auto& load : m_hooks.manualSync) loads.push_back(load());
    }
    for (const auto& load : m_hooks.everySync) loads.push_back(load());
    // User and stations have been awaited by now, so the admin and shift checks see the refreshed
    // permissions.
    loads.push_back(store::getCompanyValues(m_ctx));
    loads.push_back(usersIfAdmin());
    loads.push_back(store::fetchRegimes(m_ctx));
    loads.push_back(shiftStatusIfEnabled());
    if (m_hooks.sendQueue) {
        // The second pass of the queue sender: what arrived while the first ran. Its failure was
        // already reported by the first pass or will be by the next run.
        loads.push_back(sendQueueQuietly());
    }
    co_await runAll(std::move(loads));
    if (!autoRun) {
        // Called once all loads have ended; the run does not wait for what they start.
        for (const auto& start : m_hooks.afterManualSync) start();
    }

    // Set even when the queue failed: it marks the end of the run, not its success. The time kept
    // in the settings is not changed here.
    m_ctx.state.update<AppSlice>([this](AppSlice& app) {
        app.syncing = false;
        app.lastSync = m_ctx.clock.now().toString(Qt::ISODateWithMs).toStdString();
    });

    if (autoRun) {
        qCInfo(lcAnalytics).noquote() << "sync-attempted autoSyncStatus=" << (queueError ? "failure" : "success");
    } else if (queueError) {
        // A failure without a message of its own is shown with the general explanation.
        const QString text = queueError->isEmpty()
                                 ? tx(QStringLiteral("syncErrorSubtitle"),
                                      QStringLiteral("los errores en la sincronización suelen ser por datos en offline, falta de "
                                                     "permisos o problemas de conexión"))
                                 : *queueError;
        Q_EMIT syncFailed(capitalize(tx(QStringLiteral("syncError"), QStringLiteral("error en sincronización"))), text);
    }
    // The caller gets the error as well, whether or not syncFailed was emitted.
    co_return queueError;
}

}  // namespace tendra
