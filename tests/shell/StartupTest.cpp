/*
 * Runs a whole Application through start-up against an in-process service on a virtual clock, and
 * checks which screen it ends on, what the local stores keep and which requests were sent. The
 * state of an earlier run is prepared on disk first: signIn writes the session tokens and
 * remembers the company, then storeSetting and seedLocalData fill the same directory that start()
 * hands to the application. That order matters, because seedLocalData files its rows under the
 * remembered company and the application reads its settings as it starts. From there the tests
 * alternate between driving the event loop until a condition holds and looking at slices, widgets,
 * the database and the service's own records and call counts.
 */
#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "sandbox/DemoData.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shell/Application.h"
#include "shell/Startup.h"
#include "shell/StartupView.h"
#include "shell/StationSettingsDialog.h"
#include "shifts/Shifts.h"
#include "shifts/StationCheck.h"
#include "store/Catalogue.h"
#include "store/CatalogueSlices.h"
#include "store/CompanyData.h"
#include "store/LocalDatabase.h"
#include "store/Numbering.h"
#include "store/Numerations.h"
#include "ui/Router.h"

#include "support/FakeHost.h"
#include "support/DemoCompany.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <set>
#include <gtest/gtest.h>

using namespace tendra;
using nlohmann::json;

namespace {

const sandbox::DemoCompany& companyOf(const char* country) { return test::demoCompany(country); }

// A signed-in application against an in-process stand-in, on virtual time.
struct StartupFixture : test::WithStandIn<30> {

    // The directory lives as long as the test, not the application, so a second start() in the
    // same test finds the settings, snapshot and database that the first one left.
    test::TempDir dir;
    test::FakeHost host;
    VirtualClock clock;
    // Declared after the directory, host and clock it is built with, so it would also be destroyed
    // before them if TearDown had not already released it.
    std::unique_ptr<Application> app;

    // The static helpers below reach the same service object, so it is not private to one test and
    // has to be reset before each. UTC keeps the results independent of the machine's time zone.
    void SetUp() override {
        stand->reset();
        clock.setTimeZone(QTimeZone::utc());
    }
    void TearDown() override { app.reset(); }

    std::string companyId;

    // Opens a session on the service for this user and stores its two tokens where the application
    // will look for them. The settings store is a local, so it is closed again before start()
    // opens the same files. The company id is kept for seedLocalData.
    void signIn(const sandbox::DemoCompany& company, const sandbox::DemoUser& user) {
        companyId = company.id;
        const auto& session = stand->createSession(company.id, user.id);
        SettingsStore settings(dir.file(QStringLiteral("settings.sqlite")),
                               std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
        settings.setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings.setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
    }

    // Values are stored as JSON text, so a plain string is written with its quotes, unlike the raw
    // tokens in signIn. Call it before start(), while no application has the file open.
    void storeSetting(const QString& key, const json& value) {
        SettingsStore settings(dir.file(QStringLiteral("settings.sqlite")),
                               std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
        settings.setValue(key, QString::fromStdString(value.dump()));
    }

    // Local caches written before the application starts, as an earlier run left them.
    void seedLocalData(bool queuedDocument) {
        // Writes one item, one contact and one parked sale, plus one queued invoice on request;
        // the tests compare their totals with these ones. A failed ASSERT here leaves only this
        // helper, not the calling test.
        store::LocalDatabase db(clock);
        ASSERT_TRUE(db.startDB(dir.file(QStringLiteral("posv2.sqlite"))));
        ASSERT_TRUE(db.itemsBulkPut(QString::fromStdString(companyId), {json{{"id", 7}, {"name", "Café"}}}));
        ASSERT_TRUE(db.contactsPut(QString::fromStdString(companyId), json{{"id", 9}, {"name", "Ana"}}));
        ASSERT_TRUE(db.pendingInvoicesPut(json{{"id", 1}, {"name", "Venta 1"}}));
        if (queuedDocument) ASSERT_TRUE(db.invoicesPut(json{{"id", "q-1"}, {"status", "pending"}, {"items", json::array()}}));
    }

    AppConfig config() const {
        AppConfig c(stand->clientSettings());
        c.set(QStringLiteral("TENDRA_WEB"), QStringLiteral("https://web.example.test/"));
        return c;
    }

    // The new application is built before the pointer lets go of the old one. A test that restarts
    // must therefore call app.reset() first, or two applications would work on the same files at
    // once.
    Application& start(AppConfig c) {
        app = std::make_unique<Application>(host, clock, std::move(c), dir.path());
        return *app;
    }
    Application& start() { return start(config()); }

    // Runs the event loop and virtual time until `done` holds.
    bool drive(const std::function<bool()>& done, int virtualMs = 120000) { return test::drive(clock, done, virtualMs); }
    // A missing "loading" member counts as still loading, so the wait cannot end before start-up
    // has reported. It ends on failure as well as success; tests that care look at the "error"
    // member or the screen afterwards.
    bool startupEnded() {
        return drive([this] { return !app->store()->get<AppSlice>().initApp.value("loading", true); });
    }
    StartupScreen screen() const { return app->startupView()->screen(); }
    const AppSlice& appSlice() const { return app->store()->get<AppSlice>(); }

    // Takes the task by reference, so callers first keep it in a named local, which also keeps the
    // coroutine alive while the loop and the clock run it to its end.
    template <class T>
    T finishTask(QCoro::Task<T>& task) {
        return test::finishOn(clock, task);
    }

    void finishTask(QCoro::Task<void>& task) { test::finishOn(clock, task); }

    // Finds labels at any depth, hidden ones included, so a match shows that the text was set, not
    // that it is visible.
    static QStringList labelTexts(QWidget* root) {
        QStringList texts;
        for (auto* label : root->findChildren<QLabel*>()) texts << label->text();
        return texts;
    }

    // Returns a copy of the service's record. The lookup is dereferenced unchecked, so the id must
    // exist.
    static json station(const std::string& company, const char* id) { return *stand->storage().get("stations", company, id); }
    // Changes both members that express activity so the record does not contradict itself. Only
    // the service's copy changes; a station already stored locally keeps its old values.
    static void setStationActive(const std::string& company, const char* id, bool active) {
        json record = station(company, id);
        record["isActive"] = active;
        record["status"] = active ? "active" : "inactive";
        stand->storage().put("stations", company, id, record);
    }
};

}  // namespace

// Station 1 is the stored one and is inactive in both cases, while station 3 stays active. Station
// 2 decides the outcome: active, there are several to pick from; inactive, station 3 is taken
// without asking. No document is queued, so the caches may be emptied.
TEST_F(StartupFixture, ADeactivatedStoredStationWithoutOfflineDataEmptiesTheCachesThenPicksOrSelects) {
    struct Case {
        const char* name;
        bool othersActive;
        StartupScreen expected;
    };
    const Case cases[] = {
        {"several active stations: the picker", true, StartupScreen::Picker},
        {"one active station: selected at once", false, StartupScreen::Application},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case has to reset the service itself.
        stand->reset();
        const auto& company = companyOf("colombia");
        signIn(company, company.admin);
        setStationActive(company.id, "1", false);
        setStationActive(company.id, "2", c.othersActive);
        setStationActive(company.id, "3", true);
        // Read after the change above, so the stored copy already says the station is inactive.
        storeSetting(SettingsStore::kStation, station(company.id, "1"));
        storeSetting(SettingsStore::kLastSyncDatetime, "2026-01-01T00:00:00Z");
        // An earlier run had both caches complete.
        storeSetting(SettingsStore::kGlobalState,
                     {{"auth", {{"version", 1}, {"company", {{"id", company.id}, {"applicationVersion", "colombia"}}}}},
                      {"items", {{"version", 2}, {"loadingPercent", 100}}},
                      {"clients", {{"version", 1}, {"loadingPercent", 100}}}});
        seedLocalData(false);

        start();
        // Checked before the event loop has run, which shows that the snapshot is restored while
        // the application is being built. Without this check, the zero expected later could simply
        // mean that nothing was ever loaded.
        ASSERT_EQ(app->store()->get<store::ItemsSlice>().loadingPercent, 100) << "restored";
        ASSERT_TRUE(startupEnded());
        ASSERT_TRUE(drive([&] { return screen() == c.expected; })) << static_cast<int>(screen());
        // Once a station is selected a new download may move the progress again, so zero is only
        // expected while the picker is waiting for a choice.
        if (c.expected == StartupScreen::Picker) {
            EXPECT_EQ(app->store()->get<store::ItemsSlice>().loadingPercent, 0) << "emptied stores hold nothing";
            EXPECT_EQ(app->store()->get<store::ClientsSlice>().loadingPercent, 0);
        }
        // Each of these totals was 1 after seeding.
        EXPECT_EQ(app->database()->itemsTotal(QString::fromStdString(company.id)), 0);
        EXPECT_EQ(app->database()->contactsTotal(QString::fromStdString(company.id)), 0);
        EXPECT_EQ(app->database()->pendingInvoicesTotal(), 0);
        EXPECT_FALSE(app->settings().contains(SettingsStore::kLastSyncDatetime));
        // When a station was selected at once, the setting may hold the new station, so its
        // absence is only checked in the picker case.
        if (c.expected == StartupScreen::Application) {
            EXPECT_EQ(appSlice().station.value("id", json()), "3");
        } else {
            EXPECT_FALSE(app->settings().contains(SettingsStore::kStation));
        }
        // The application has to close its files before they are removed. Without the removal the
        // second case would begin with the first one's database and settings.
        app.reset();
        QFile::remove(dir.file(QStringLiteral("posv2.sqlite")));
        QFile::remove(dir.file(QStringLiteral("settings.sqlite")));
    }
}

// The counterpart of the previous test: the same seeded caches plus one queued invoice, and no
// station left to move to. The queued invoice is what stops the emptying, so the four totals stay
// at 1 and the stored station is kept.
TEST_F(StartupFixture, QueuedDocumentsOfAGoneStationEndStartUpWithOfflineDataAndKeepEverything) {
    const auto& company = companyOf("colombia");
    signIn(company, company.admin);
    for (const char* id : {"1", "2", "3", "4"}) setStationActive(company.id, id, false);
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    seedLocalData(true);

    start();
    ASSERT_TRUE(startupEnded());
    EXPECT_EQ(appSlice().initApp.value("error", json()), "Offline data");
    EXPECT_EQ(app->database()->itemsTotal(QString::fromStdString(company.id)), 1);
    EXPECT_EQ(app->database()->contactsTotal(QString::fromStdString(company.id)), 1);
    EXPECT_EQ(app->database()->pendingInvoicesTotal(), 1);
    EXPECT_EQ(app->database()->invoicesTotal(), 1);
    EXPECT_TRUE(app->settings().contains(SettingsStore::kStation));
    ASSERT_EQ(screen(), StartupScreen::NoStation);
    // The labels are joined into one text because the phrase is only part of a longer message;
    // contains() on the list itself would need a whole label to match.
    EXPECT_TRUE(labelTexts(app->startupView()).join(QLatin1Char('\n')).contains(QStringLiteral("pertenecientes a otra terminal")));
}

// The stored station is active but does not admit this user, so start-up ends on a question
// instead of choosing another station by itself. Only the button clears the station and leads to
// the picker.
TEST_F(StartupFixture, ACashierOutsideTheStationsUsersSeesThePermissionScreenAndMayChooseAnother) {
    const auto& company = companyOf("colombia");
    signIn(company, company.cashier);
    storeSetting(SettingsStore::kStation, station(company.id, "2"));  // the administrator's station

    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_EQ(screen(), StartupScreen::StationPermission);
    EXPECT_TRUE(labelTexts(app->startupView()).contains(QStringLiteral("¿Necesitas acceder a la terminal Caja gerencia?")));
    auto* other = app->startupView()->findChild<QPushButton*>(QStringLiteral("otherStationButton"));
    ASSERT_NE(other, nullptr);
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(drive([&] { return screen() == StartupScreen::Picker; }));
    EXPECT_TRUE(appSlice().station.is_null());
}

TEST_F(StartupFixture, AFailingUserLoadShowsTheErrorScreenAndReloadStartsAgain) {
    const auto& company = companyOf("peru");
    signIn(company, company.admin);
    // Makes one getUser call fail with a service error. The reload further down succeeds without
    // the fault being removed, so the test relies on it applying to a single call.
    sandbox::Fault fault;
    fault.target = QStringLiteral("getUser");
    fault.kind = sandbox::Fault::Kind::GraphqlError;
    fault.errorType = "Unauthorized";
    fault.message = "La sesión no es válida";
    stand->faults().add(fault);

    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_EQ(screen(), StartupScreen::Error);
    // The service's own message has to appear as the full text of a label, not wrapped in a
    // general error text.
    EXPECT_TRUE(labelTexts(app->startupView()).contains(QStringLiteral("La sesión no es válida")));

    auto* reload = app->startupView()->findChild<QPushButton*>(QStringLiteral("reloadButton"));
    ASSERT_NE(reload, nullptr);
    QTest::mouseClick(reload, Qt::LeftButton);
    EXPECT_TRUE(drive([&] { return screen() == StartupScreen::Picker; }));
    EXPECT_EQ(country(app->store()->get<AuthSlice>()), QStringLiteral("peru"));
}

// Replaces the demo stations with three incomplete records: 10 has no name or users, 11 has both
// with the wrong types, and 12 does not say whether it is active. Reading any of them must not
// throw.
TEST_F(StartupFixture, StationsWithMissingMembersNeitherBreakThePickerNorTheChoice) {
    const auto& company = companyOf("panama");
    signIn(company, company.admin);
    for (const char* id : {"1", "2", "3", "4"}) stand->storage().remove("stations", company.id, id);
    stand->storage().put("stations", company.id, "10", json{{"id", "10"}, {"isActive", true}});
    stand->storage().put("stations", company.id, "11", json{{"id", "11"}, {"isActive", true}, {"name", 5}, {"users", "x"}});
    stand->storage().put("stations", company.id, "12", json{{"id", "12"}});

    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_EQ(screen(), StartupScreen::Picker);
    auto* choice = app->startupView()->findChild<QComboBox*>(QStringLiteral("stationChoice"));
    ASSERT_NE(choice, nullptr);
    // Stations 10 and 11 are offered. Station 12 is left out, because a missing isActive does not
    // count as active.
    EXPECT_EQ(choice->count(), 2);
    // Index 1 is station 11, the record with the wrongly typed members, so the choice itself and
    // the start on that station are tested with the harder of the two.
    choice->setCurrentIndex(1);
    QTest::mouseClick(app->startupView()->findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
    EXPECT_TRUE(drive([&] { return screen() == StartupScreen::Application; }));
    EXPECT_EQ(appSlice().station.value("id", json()), "11");
}

// Needs two runs. The first one, online, fills the lists and writes the snapshot when it is
// destroyed; the second one can reach nothing and must live from that snapshot and the stored
// station.
TEST_F(StartupFixture, WithoutNetworkTheSnapshotOpensTheSaleScreenOnTheLastStation) {
    const auto& company = companyOf("costaRica");
    signIn(company, company.admin);
    storeSetting(SettingsStore::kStation, station(company.id, "3"));
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
    app.reset();  // flushes the snapshot

    AppConfig unreachable = config();
    // keys() returns its own list, so changing the configuration inside the loop does not disturb
    // the iteration.
    for (const auto& name : unreachable.values().keys()) {
        const QString value = unreachable.value(name);
        if (value.startsWith(QStringLiteral("http://127.0.0.1"))) {
            QUrl url(value);
            // Only the port changes, so the paths stay valid while connections find no service
            // there. The web address set in config() does not begin with the local prefix and
            // stays as it is.
            url.setPort(1);
            unreachable.set(name, url.toString());
        }
    }
    {
        // Work in flight when the snapshot was written is not in flight any more.
        SettingsStore settings(dir.file(QStringLiteral("settings.sqlite")),
                               std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
        // The finished run left these flags down, so they are raised by hand in the stored text,
        // as if the application had ended in the middle of both operations.
        json stored = json::parse(settings.valueOr(SettingsStore::kGlobalState).toStdString());
        stored["app"]["syncingInvoice"] = true;
        stored["banks"]["loading"] = true;
        settings.setValue(SettingsStore::kGlobalState, QString::fromStdString(stored.dump()));
    }
    start(unreachable);
    // Looked at before the event loop runs, so it must be the restoring that lowers the flags and
    // not a request that finished. The bank data next to the lowered flag has to survive.
    EXPECT_FALSE(appSlice().syncingInvoice);
    EXPECT_FALSE(app->store()->get<BanksSlice>().loading);
    EXPECT_FALSE(app->store()->get<BanksSlice>().data.empty());
    ASSERT_TRUE(startupEnded());
    // Start-up does record an error here, yet the sale screen opens all the same; a failure to
    // reach the service is not final when a snapshot and a station exist.
    EXPECT_FALSE(appSlice().initApp.value("error", json()).is_null());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application; }));
    EXPECT_EQ(appSlice().station.value("id", json()), "3");
    EXPECT_EQ(app->router()->currentPath(), QStringLiteral("/"));
    EXPECT_EQ(country(app->store()->get<AuthSlice>()), QStringLiteral("costaRica"));
    EXPECT_FALSE(app->store()->get<WarehousesSlice>().data.empty()) << "the lists come back from the snapshot";
}

TEST_F(StartupFixture, OneActiveStationIsTakenAndTheTimedSynchronizationRunsEvery30Minutes) {
    const auto& company = companyOf("spain");
    signIn(company, company.admin);
    setStationActive(company.id, "2", false);
    setStationActive(company.id, "3", false);

    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
    EXPECT_EQ(appSlice().station.value("id", json()), "1");
    EXPECT_TRUE(app->startup()->timerRunning());
    EXPECT_FALSE(app->store()->get<store::NumerationsSlice>().ids.empty());
    EXPECT_FALSE(app->store()->get<BanksSlice>().data.empty());
    // The first synchronization has already called getUser, so the timer is judged by the increase
    // over this number.
    const int before = stand->faults().count(QStringLiteral("getUser"));
    const QString lastSync = QString::fromStdString(appSlice().lastSync);

    // Stops one second short of the interval: with 30 minutes that is 1,800,000 - 1,000 =
    // 1,799,000 ms.
    clock.advance(Startup::kSyncIntervalMs - 1000);
    // The condition never holds, so this just gives the event loop 50 ms in which a request sent
    // too early would arrive and be counted.
    test::waitFor([] { return false; }, 50);
    EXPECT_EQ(stand->faults().count(QStringLiteral("getUser")), before) << "not before 30 minutes";
    // Five virtual seconds are enough to cross the one second that is left. Requiring exactly one
    // more call also catches a timer that fires twice.
    ASSERT_TRUE(drive([&] { return stand->faults().count(QStringLiteral("getUser")) == before + 1 && !appSlice().syncing; }, 5000));
    EXPECT_NE(QString::fromStdString(appSlice().lastSync), lastSync);
}

TEST_F(StartupFixture, ASaleWithTheStationsNumerationGoneAsksForOneOrTakesTheOnlyOneLeft) {
    const auto& company = companyOf("other");
    signIn(company, company.admin);
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));

    QStringList asked;
    bool opened = false;
    // Replaces the dialog with a recorder, so the check's request can be inspected without any
    // window. It refers to locals of this test and must not be called once the test body has
    // ended.
    app->context()->openStationSettings = [&](const QStringList& items) {
        asked = items;
        opened = true;
    };
    auto& ctx = *app->context();
    // Three is the least that works: removing the station's own leaves two, which is still a real
    // choice, and the second half then reduces those to one.
    const json saleNumerations = store::getInvoiceNumerations(ctx.state);
    ASSERT_GE(saleNumerations.size(), 3u) << "the demo company needs several sale numerations";
    const QString stationNumeration = textOf(appSlice().station.value("idNumberTemplate", json()));

    // The station's numeration is deleted on the service; several remain: the cashier is asked.
    stand->storage().remove("numerations", company.id, stationNumeration.toStdString());
    // The removal happened only on the service. The check reads the local state, so the
    // numerations have to be fetched again first.
    auto reload = store::fetchNumerations(ctx, true);
    finishTask(reload);
    auto check = shifts::checkStationValues(ctx, QStringLiteral("invoice"));
    EXPECT_FALSE(finishTask(check));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(asked.contains(QStringLiteral("invoiceNumeration")));

    // All but one removed: that one is taken and written to the station.
    const json remaining = store::getInvoiceNumerations(ctx.state);
    // Starts at 1 to spare the first entry, which becomes the only numeration left.
    for (std::size_t i = 1; i < remaining.size(); ++i) {
        stand->storage().remove("numerations", company.id, textOf(remaining[i]["id"]).toStdString());
    }
    const std::string onlyId = textOf(remaining[0]["id"]).toStdString();
    auto reloadAgain = store::fetchNumerations(ctx, true);
    finishTask(reloadAgain);
    // The recorder only ever sets this to true, so it is lowered before the second check can prove
    // that nothing was asked.
    opened = false;
    auto again = shifts::checkStationValues(ctx, QStringLiteral("invoice"));
    EXPECT_TRUE(finishTask(again));
    EXPECT_FALSE(opened);
    // The automatic choice must reach both the service's record and the local station; otherwise
    // the next synchronization could bring the removed numeration back.
    EXPECT_EQ(textOf(station(company.id, "1")["idNumberTemplate"]).toStdString(), onlyId);
    EXPECT_EQ(textOf(appSlice().station.value("idNumberTemplate", json())).toStdString(), onlyId);
}

// The sale check refuses until the shift question has been answered, and "no shifts" is a valid
// answer. The items that the check asks for are passed straight to the dialog, so the test also
// covers that the two agree on their names.
TEST_F(StartupFixture, TheShiftQuestionAnsweredOffSavesTheStationAndTheAnswerAndOpensNoShift) {
    const auto& company = companyOf("usa");
    signIn(company, company.admin);
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));

    QStringList asked;
    app->context()->openStationSettings = [&](const QStringList& items) { asked = items; };
    auto check = shifts::checkStationValues(*app->context(), QStringLiteral("invoice"));
    EXPECT_FALSE(finishTask(check));
    ASSERT_TRUE(asked.contains(QStringLiteral("configureShift")));

    StationSettingsDialog dialog(*app->context(), asked);
    ASSERT_EQ(dialog.stepCount(), 1);
    ASSERT_NE(dialog.shiftSwitch(), nullptr);
    // The dialog is never shown, so isVisible() would be false for any child. isVisibleTo() tells
    // whether the field would appear if the dialog did.
    EXPECT_FALSE(dialog.baseInput()->isVisibleTo(&dialog)) << "no base while shifts stay off";
    QTest::mouseClick(dialog.forwardButton(), Qt::LeftButton);
    ASSERT_TRUE(drive([&] { return dialog.result() == QDialog::Accepted; }));

    EXPECT_EQ(stand->faults().count(QStringLiteral("updateStation")), 1);
    EXPECT_EQ(stand->faults().count(QStringLiteral("openShift")), 0);
    // Read from the service's record rather than the local slice, so it proves that the answer was
    // sent. Configured and enabled are separate: true and false together mean answered, with
    // shifts off.
    const json settings = stand->storage().get("companies", "_", company.id)->at("localSettings");
    EXPECT_EQ(settings["shiftsConfigured"], true);
    EXPECT_EQ(settings["shiftsEnabled"], false);
    const AuthSlice& auth = app->store()->get<AuthSlice>();
    EXPECT_TRUE(shiftsConfigured(auth));
    EXPECT_FALSE(shiftsEnabled(auth));
    auto recheck = shifts::checkStationValues(*app->context(), QStringLiteral("invoice"));
    EXPECT_TRUE(finishTask(recheck)) << "the sale may go on once answered";
}

TEST_F(StartupFixture, AFailedShiftOpeningKeepsTheSavedStationAndTheRetrySendsOnlyTheShift) {
    const auto& company = companyOf("colombia");
    signIn(company, company.admin);
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
    // The state is an optional: an empty one would not equal false, so this also requires that the
    // shift state is already known.
    ASSERT_EQ(shifts::isOpen(app->store()->get<shifts::ShiftsSlice>()), std::optional<bool>(false)) << "no shift yet";

    const QStringList asked = {QStringLiteral("openShift"), QStringLiteral("debitBank")};
    StationSettingsDialog dialog(*app->context(), asked);
    ASSERT_EQ(dialog.stepCount(), 2);
    QComboBox* debit = dialog.choice(QStringLiteral("debitBank"));
    ASSERT_NE(debit, nullptr);
    debit->setCurrentIndex(debit->count() - 1);
    // The entry's data is JSON text. Parsing and dumping it again gives the same spacing and key
    // order as the dumps it is compared with below.
    const std::string chosenDebit = json::parse(debit->currentData().toString().toStdString()).dump();
    // With two steps, this click only moves from step 0 to step 1; the next one, on the last step,
    // tries to submit.
    QTest::mouseClick(dialog.forwardButton(), Qt::LeftButton);
    ASSERT_EQ(dialog.currentStep(), 1);

    QTest::mouseClick(dialog.forwardButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.submitting()) << "an empty base is refused before anything is sent";
    // Zero is an accepted base; only a blank field is refused.
    dialog.baseInput()->setText(QStringLiteral("0"));
    ASSERT_GE(dialog.choice(QStringLiteral("shiftBaseBank"))->currentIndex(), 0) << "starts at the station's base bank";

    sandbox::Fault fault;
    // Only the shift opening fails, so the station update sent before it goes through. This leaves
    // the half-finished state that the retry has to continue from.
    fault.target = QStringLiteral("openShift");
    fault.kind = sandbox::Fault::Kind::GraphqlError;
    fault.errorType = "Lambda:IllegalArgument";
    fault.message = "timeout";
    stand->faults().add(fault);
    QTest::mouseClick(dialog.forwardButton(), Qt::LeftButton);
    ASSERT_TRUE(drive([&] { return !dialog.submitting() && !dialog.error().isEmpty(); }));
    EXPECT_EQ(dialog.result(), 0) << "the dialog stays open";
    EXPECT_EQ(json(station(company.id, "1")["idDebit"]).dump(), chosenDebit) << "the station change is kept";
    EXPECT_EQ(appSlice().station["idDebit"].dump(), chosenDebit);

    QTest::mouseClick(dialog.forwardButton(), Qt::LeftButton);
    ASSERT_TRUE(drive([&] { return dialog.result() == QDialog::Accepted; }));
    EXPECT_EQ(stand->faults().count(QStringLiteral("updateStation")), 1) << "the saved station is not sent again";
    // One failed attempt and one successful retry.
    EXPECT_EQ(stand->faults().count(QStringLiteral("openShift")), 2);
    EXPECT_EQ(shifts::isOpen(app->store()->get<shifts::ShiftsSlice>()), std::optional<bool>(true));
}

TEST_F(StartupFixture, ANewWarehouseStartsItsDownloadAndParkedTicketsSwitchedOffAreEmptied) {
    const auto& company = companyOf("colombia");
    signIn(company, company.admin);
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
    auto& ctx = *app->context();
    QStringList downloads;
    // Records the requested warehouse instead of starting a real download, so that nothing refills
    // the item cache while its total is being compared.
    ctx.changeItemWarehouse = [&downloads](const QString& warehouse) { downloads << warehouse; };
    const QString companyKey = QString::fromStdString(company.id);
    ASSERT_TRUE(ctx.db.itemsBulkPut(companyKey, {json{{"id", 1}, {"name", "Pan"}}}));
    ASSERT_TRUE(ctx.db.pendingInvoicesPut(json{{"id", 1}, {"name", "Venta 1"}}));
    // The start-up may have stored items of its own besides the one added here, so the total is
    // taken as a baseline and not assumed to be 1.
    const int cached = ctx.db.itemsTotal(companyKey);
    ASSERT_GT(cached, 0);

    auto same = store::updateStation(ctx, {{"idWarehouse", 1}});  // "1" stored: the same warehouse
    finishTask(same);
    EXPECT_EQ(ctx.db.itemsTotal(companyKey), cached);
    EXPECT_TRUE(downloads.isEmpty());

    auto moved = store::updateStation(ctx, {{"idWarehouse", "2"}});
    // Tested right after the call, before the event loop gets a turn, so the task must have
    // finished without waiting for the download it asked for.
    EXPECT_TRUE(moved.isReady()) << "nothing waits for the new warehouse's download";
    EXPECT_EQ(downloads, QStringList{QStringLiteral("2")});
    EXPECT_EQ(appSlice().station["idWarehouse"], "2");
    // The station in the settings is compact JSON text, so the new value can be found as a
    // substring. It has to be stored too, or a restart would return to the old warehouse.
    EXPECT_EQ(app->settings().valueOr(SettingsStore::kStation).contains(QStringLiteral("\"idWarehouse\":\"2\"")), true);

    // Saving the option as on must keep the one parked ticket; only switching it off empties them.
    auto stillOn = store::updateStation(ctx, {{"pendingInvoicesEnabled", true}});
    finishTask(stillOn);
    EXPECT_EQ(ctx.db.pendingInvoicesTotal(), 1);
    auto off = store::updateStation(ctx, {{"pendingInvoicesEnabled", false}});
    finishTask(off);
    EXPECT_EQ(ctx.db.pendingInvoicesTotal(), 0);
}

namespace {
// Items that only one warehouse holds, written on the service in one transaction.
void putWarehouseItems(sandbox::Sandbox& stand, const std::string& company, const char* warehouse, int count, int firstId) {
    auto tx = stand.storage().transaction();
    for (int i = 0; i < count; ++i) {
        // Ids run from firstId to firstId + count - 1, so calls need ranges that do not overlap:
        // 8000 items from 7,000,000 end at 7,007,999, well below the 8,000,000 used for the second
        // batch.
        const std::string id = std::to_string(firstId + i);
        json item = {{"id", id}, {"name", std::string("Bodega ") + warehouse + " articulo " + std::to_string(100000 + i)},
                     {"status", "active"}, {"type", "simple"},
                     {"inventory", {{"warehouses", {{{"id", warehouse}, {"availableQuantity", 5}}}}}}};
        stand.storage().put("items", company, id, item);
    }
    tx.commit();
}

// Counts the item pages that carry the currentWarehouseOnly parameter, which leaves other item
// requests out. The result covers the calls recorded since the last clearCalls().
int manualSyncPages(sandbox::Sandbox& stand) {
    int pages = 0;
    for (const auto& call : stand.faults().calls()) {
        if (call.path.endsWith(QStringLiteral("/api/v1/items")) && call.query.contains(QStringLiteral("currentWarehouseOnly"))) ++pages;
    }
    return pages;
}
}  // namespace

TEST_F(StartupFixture, AWarehouseChangedOnTheServiceNeverHoldsUpTheSaleScreenOrTheSynchronizations) {
    const auto& company = companyOf("colombia");
    signIn(company, company.admin);
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
    // The sale screen opens before the items are complete, so the download is waited for
    // separately; the snapshot must hold 100 for the later check to mean anything.
    ASSERT_TRUE(drive([&] { return !app->catalogue()->downloading(); }));
    ASSERT_EQ(app->store()->get<store::ItemsSlice>().loadingPercent, 100);
    app.reset();  // the snapshot keeps the finished progress

    // The station moves to a warehouse with a catalogue larger than 30 minutes of paced pages.
    const int large = 8000;
    putWarehouseItems(*stand, company.id, "2", large, 7'000'000);
    // Only the service learns of the move. The station stored locally still names the old
    // warehouse, and start-up has to notice the difference.
    json moved = station(company.id, "1");
    moved["idWarehouse"] = "2";
    stand->storage().put("stations", company.id, "1", moved);

    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
    auto items = [&]() -> const store::ItemsSlice& { return app->store()->get<store::ItemsSlice>(); };
    auto& ctx = *app->context();
    const QString companyKey = QString::fromStdString(company.id);
    EXPECT_LT(items().loadingPercent, 100) << "the old warehouse's progress is gone";
    EXPECT_TRUE(app->catalogue()->downloading());
    EXPECT_LT(ctx.db.itemsTotal(companyKey), large);
    EXPECT_TRUE(app->startup()->timerRunning()) << "the timed synchronization does not wait for the items";

    // The remote fallback answers for an item not stored yet.
    store::Catalogue::Filter filter;
    // Names are numbered from 100000, so this is item 7990 of 8000, near the end of the range and
    // unlikely to be stored this early.
    filter.text = QStringLiteral("articulo 107990");
    auto search = app->catalogue()->filter(filter);
    finishTask(search);
    ASSERT_EQ(items().ids.size(), 1u);
    EXPECT_TRUE(app->catalogue()->downloading());

    // Thirty minutes on, the timed synchronization runs while the download still does.
    const int users = stand->faults().count(QStringLiteral("getUser"));
    // The limit is the interval plus one minute, since the timer has already been running for a
    // while. The call count must grow first, because "not syncing" alone would already be true at
    // once.
    ASSERT_TRUE(test::drive(clock, [&] { return stand->faults().count(QStringLiteral("getUser")) > users && !appSlice().syncing; },
                            Startup::kSyncIntervalMs + 60'000, 5000));
    EXPECT_TRUE(app->catalogue()->downloading());
    EXPECT_LT(items().loadingPercent, 100);

    // A second change: only the newest warehouse's items stay.
    putWarehouseItems(*stand, company.id, "3", 60, 8'000'000);
    moved["idWarehouse"] = "3";
    stand->storage().put("stations", company.id, "1", moved);
    // Brings the second change in directly instead of waiting for another timed synchronization,
    // while the download for warehouse 2 is still running.
    auto stations = store::fetchStations(ctx);
    finishTask(stations);
    ASSERT_TRUE(test::drive(clock, [&] { return !app->catalogue()->downloading(); }, 600'000, 1000));
    EXPECT_EQ(items().loadingPercent, 100);
    // Warehouse 3 may also hold demo items besides the 60 new ones, so the expected set is taken
    // from the service's own listing and not from a fixed number.
    sandbox::Storage::ItemQuery third;
    third.status = "active";
    third.types = {"simple", "product", "service", "kit", "variant"};
    third.warehouse = "3";
    std::set<std::string> listed;
    for (const auto& item : stand->storage().items(company.id, third, 0, 100000)) listed.insert(item.value("id", std::string()));
    const auto local = ctx.db.itemsGetAll(companyKey);
    // Equal sizes together with each local item being listed rule out both missing items and
    // leftovers from the earlier warehouses.
    EXPECT_EQ(local.size(), listed.size());
    for (const auto& item : local) EXPECT_TRUE(listed.contains(item.value("id", std::string()))) << item.dump();

    // A manual synchronization with equal counts reads one page.
    stand->faults().clearCalls();
    app->requestSync();
    // Right after the request the application may not be syncing yet, so at least one page must
    // have been counted before the idle state is believed.
    ASSERT_TRUE(drive([&] { return !appSlice().syncing && manualSyncPages(*stand) > 0 && !app->catalogue()->downloading(); }));
    EXPECT_EQ(manualSyncPages(*stand), 1);
    EXPECT_EQ(ctx.db.itemsTotal(companyKey), static_cast<int>(listed.size()));
}

TEST_F(StartupFixture, TheBaseBankChosenToOpenAShiftStaysOnTheStation) {
    const auto& company = companyOf("colombia");
    signIn(company, company.admin);
    json record = station(company.id, "1");
    // Cleared on the service and in the stored copy, so the bank found at the end can only come
    // from the choice made in the dialog.
    record["baseBank"] = nullptr;
    stand->storage().put("stations", company.id, "1", record);
    storeSetting(SettingsStore::kStation, record);
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));

    StationSettingsDialog dialog(*app->context(), {QStringLiteral("openShift")});
    dialog.baseInput()->setText(QStringLiteral("10"));
    QComboBox* bank = dialog.choice(QStringLiteral("shiftBaseBank"));
    ASSERT_NE(bank, nullptr);
    bank->setCurrentIndex(bank->count() - 1);
    const json chosen = json::parse(bank->currentData().toString().toStdString());
    QTest::mouseClick(dialog.forwardButton(), Qt::LeftButton);
    ASSERT_TRUE(drive([&] { return dialog.result() == QDialog::Accepted; }));
    // Opening the shift alone would not need the station to change, so both copies are checked to
    // show that the choice was saved for the next shift.
    EXPECT_EQ(textOf(station(company.id, "1")["baseBank"]), textOf(chosen)) << "on the service";
    EXPECT_EQ(textOf(appSlice().station["baseBank"]), textOf(chosen)) << "and here";
    EXPECT_EQ(shifts::isOpen(app->store()->get<shifts::ShiftsSlice>()), std::optional<bool>(true));
}

// A Colombian station with offline electronic issuing gets its provisional number range when the
// connection comes back, once.
TEST_F(StartupFixture, TheProvisionalNumberRangeIsAskedWhenTheConnectionComesBack) {
    const auto& company = companyOf("colombia");
    signIn(company, company.admin);
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    start();
    ASSERT_TRUE(startupEnded());
    ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
    const json idStation = appSlice().station.value("id", json());
    // Evaluated again on each call, so the wait below sees the range as soon as it is stored;
    // until then the result is not an object.
    auto range = [&] { return store::provisionalConsecutiveSelectorByIdStation(*app->store(), idStation); };
    const int before = stand->faults().count(QStringLiteral("fetchConsecutiveProvisionalTicket"));

    // It is the step from offline to online that triggers the request, so both values have to be
    // written, in this order, even though the service was reachable throughout.
    app->store()->update<AppSlice>([](AppSlice& a) { a.networkStatus = "offline"; });
    app->store()->update<AppSlice>([](AppSlice& a) { a.networkStatus = "online"; });
    ASSERT_TRUE(drive([&] { return range().is_object(); }));
    EXPECT_FALSE(range().value("prefix", std::string()).empty());

    // A range is stored: the next reconnection asks nothing.
    app->store()->update<AppSlice>([](AppSlice& a) { a.networkStatus = "offline"; });
    app->store()->update<AppSlice>([](AppSlice& a) { a.networkStatus = "online"; });
    // The condition never holds, so this lets five virtual seconds pass in which an unwanted
    // second request would show up in the count.
    drive([] { return false; }, 5000);
    EXPECT_EQ(stand->faults().count(QStringLiteral("fetchConsecutiveProvisionalTicket")), before + 1);
}

TEST_F(StartupFixture, AProfileWithAnUnreadableSnapshotStillSignsIn) {
    const auto& company = companyOf("spain");
    signIn(company, company.admin);
    {
        // 200 KB of nested arrays under `globalState`, as a damaged or hostile profile holds it.
        SettingsStore settings(dir.file(QStringLiteral("settings.sqlite")),
                               std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
        // The brackets are balanced, so the text is well-formed JSON; its nesting depth of 100,000
        // is what makes it unusable. Reading it must not end the process.
        settings.setValue(SettingsStore::kGlobalState, QStringLiteral("{\"app\":") + QString(100'000, QLatin1Char('[')) +
                                                           QString(100'000, QLatin1Char(']')) + QStringLiteral("}"));
    }
    storeSetting(SettingsStore::kStation, station(company.id, "1"));
    // The first run has to manage without the snapshot, taking the country from the service and
    // the station from its own setting. The second shows that the damaged text was replaced by a
    // usable one.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        start();
        ASSERT_TRUE(startupEnded());
        ASSERT_TRUE(drive([&] { return screen() == StartupScreen::Application && !appSlice().syncing; }));
        EXPECT_EQ(country(app->store()->get<AuthSlice>()), QStringLiteral("spain"));
        EXPECT_EQ(appSlice().station.value("id", json()), "1");
        app.reset();  // the next start reads the snapshot this run wrote
    }
}
