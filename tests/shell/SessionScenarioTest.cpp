#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/Requester.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shell/Application.h"
#include "shell/LogoutDialog.h"
#include "shell/Startup.h"
#include "shell/StartupView.h"
#include "shell/SyncPanel.h"
#include "store/CatalogueSlices.h"
#include "store/Clients.h"
#include "store/LocalDatabase.h"

#include "support/DemoCompany.h"
#include "support/FakeHost.h"
#include "support/StandIn.h"
#include "support/TestSupport.h"
#include "support/VirtualTime.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

using namespace tendra;
using nlohmann::json;

namespace {

// One user profile on this machine, signed in to demo companies of an in-process stand-in, on
// virtual time. Each start() is what the host does at start or reload: a new application on the
// same files.
struct SessionScenario : test::WithStandIn<30> {

    test::TempDir dir;
    test::FakeHost host;
    VirtualClock clock;
    std::unique_ptr<Application> app;

    void SetUp() override {
        stand->reset();
        clock.setTimeZone(QTimeZone::utc());
    }
    void TearDown() override { app.reset(); }

    std::unique_ptr<SettingsStore> profileSettings() const {
        return std::make_unique<SettingsStore>(dir.file(QStringLiteral("settings.sqlite")),
                                               std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
    }

    // What the hand-off leaves in the profile: the company's session tokens, and here also the
    // station to work at, so that start-up goes straight to the sale screen.
    void signIn(const sandbox::DemoCompany& company) {
        const auto& session = stand->createSession(company.id, company.admin.id);
        auto settings = profileSettings();
        settings->setValue(SettingsStore::kToken, QString::fromStdString(session.token));
        settings->setValue(SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
        const json station = *stand->storage().get("stations", company.id, "1");
        settings->setValue(SettingsStore::kStation, QString::fromStdString(station.dump()));
    }

    AppConfig config(const std::string& outageCompany = {}) const {
        AppConfig c(stand->clientSettings());
        if (!outageCompany.empty()) c.set(QStringLiteral("BLOCK_API_COMPANIES"), QString::fromStdString(outageCompany));
        return c;
    }

    void start(const AppConfig& c) { app = std::make_unique<Application>(host, clock, c, dir.path()); }
    void start() { start(config()); }

    bool drive(const std::function<bool()>& done, std::int64_t virtualMs = 120000) { return test::drive(clock, done, virtualMs); }
    const AppSlice& appSlice() const { return app->store()->get<AppSlice>(); }
    bool shown() const { return app->startupView()->screen() == StartupScreen::Application; }
    // Start-up done and the data load finished.
    bool loaded() {
        return drive([this] { return shown() && app->startup()->dataLoadStarted() && !appSlice().syncing; });
    }

    static int callsTo(const char* target) { return stand->faults().count(QString::fromLatin1(target)); }
};

std::set<std::string> namesOf(const json& rows) {
    std::set<std::string> names;
    for (const auto& row : rows) names.insert(textOf(row.value("name", json())).toStdString() + " " + row.value("percentage", json()).dump());
    return names;
}

}  // namespace

TEST_F(SessionScenario, AHandOffToAnotherCompanyServesOnlyThatCompanysLists) {
    const auto& colombia = test::demoCompany("colombia");
    signIn(colombia);
    start();
    ASSERT_TRUE(loaded());
    const std::set<std::string> colombian = namesOf(app->store()->get<TaxesSlice>().data);
    ASSERT_EQ(colombian, namesOf(stand->storage().list("taxes", colombia.id)));
    app.reset();

    // The browser hands back a session of a Mexican company to the same profile; the host reloads.
    const auto& mexico = test::demoCompany("mexico");
    signIn(mexico);
    start();
    ASSERT_TRUE(loaded());
    const std::set<std::string> mexican = namesOf(stand->storage().list("taxes", mexico.id));
    ASSERT_NE(mexican, colombian);
    EXPECT_EQ(namesOf(app->store()->get<TaxesSlice>().data), mexican);

    // The persisted cache holds nothing of the first company any more.
    const auto persisted = app->database()->readQueryCache();
    ASSERT_TRUE(persisted.has_value());
    const json queries = json::parse(*persisted)["clientState"]["queries"];
    ASSERT_FALSE(queries.empty());
    for (const auto& query : queries) EXPECT_EQ(query["owner"]["company"], mexico.id) << query["queryKey"].dump();
}

TEST_F(SessionScenario, ARestartMakesTheNextProcessFetchTheCachedListsAgain) {
    const auto& spain = test::demoCompany("spain");
    signIn(spain);
    start();
    ASSERT_TRUE(loaded());
    const int asked = callsTo("GET /api/v1/taxes");
    ASSERT_GT(asked, 0);

    app.reset();
    start();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(callsTo("GET /api/v1/taxes"), asked) << "a plain start is served by the persisted cache";

    Q_EMIT host.relaunch();  // the tray's "Reiniciar"
    ASSERT_EQ(host.restarts, 1);
    app.reset();  // the old process ends; the new one starts on the same files
    start();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(callsTo("GET /api/v1/taxes"), asked + 1);
}

TEST_F(SessionScenario, WorkStillRunningAtSignOutWritesNothingIntoTheEmptiedSettingsAndState) {
    const auto& colombia = test::demoCompany("colombia");
    signIn(colombia);
    start();
    // The data load has started (the synchronization time is being asked for) when the user signs out.
    ASSERT_TRUE(drive([this] { return shown() && app->startup()->dataLoadStarted() && appSlice().syncing; }));
    ASSERT_FALSE(appSlice().offlineStatus.invoices || appSlice().offlineStatus.contacts);
    app->requestLogout();
    ASSERT_EQ(host.reloads, 1);
    ASSERT_TRUE(app->settings().keys().isEmpty());

    // The load runs to its end (well within five virtual minutes: without the seal the
    // synchronization time lands after about two and a half): every list, the catalogue and the
    // synchronization time arrive after sign-out.
    test::drive(clock, [] { return false; }, 300000, 1000);
    EXPECT_EQ(app->settings().keys(), QStringList());
    EXPECT_TRUE(app->store()->get<TaxesSlice>().data.empty());
    EXPECT_EQ(appSlice(), AppSlice{});
    app.reset();  // the reload: the last snapshot is not written either
    EXPECT_TRUE(profileSettings()->keys().isEmpty());
}

TEST_F(SessionScenario, AClientKeptBackByTheOutageSimulationIsSentBySyncInsteadOfSignOut) {
    const auto& colombia = test::demoCompany("colombia");
    signIn(colombia);
    start(config(colombia.id));
    ASSERT_TRUE(loaded());
    SyncPanel* panel = app->syncPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_FALSE(panel->simulateOutageButton()->isHidden()) << "offered to the companies of the setting";
    ASSERT_TRUE(panel->endOutageButton()->isHidden() || !panel->endOutageButton()->isEnabled());

    panel->simulateOutageButton()->click();
    EXPECT_EQ(app->settings().value(services::kBlockApiRequestKey), QStringLiteral("1"));
    EXPECT_TRUE(panel->endOutageButton()->isEnabled());
    const int posted = callsTo("POST /api/v1/contacts");
    app->clientCache()->saveClient(json{{"name", "Cliente sin servicio"}, {"identification", "OUT-77"}, {"type", "client"}});
    ASSERT_TRUE(drive([this] { return !app->store()->get<store::ClientsSlice>().synchronizingClient; }));
    EXPECT_EQ(callsTo("POST /api/v1/contacts"), posted) << "no request leaves while the simulation is on";
    EXPECT_EQ(app->database()->contactsTotalOffline(), 1);

    panel->endOutageButton()->click();
    EXPECT_FALSE(app->settings().contains(services::kBlockApiRequestKey));

    // Signing out asks first; "Sincronizar ventas" sends what waits instead.
    ASSERT_TRUE(appSlice().offlineStatus.contacts);
    app->widget()->show();
    app->requestLogout();
    auto* dialog = app->widget()->findChild<LogoutDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("syncInvoices")), Qt::LeftButton);
    ASSERT_TRUE(drive([this] { return app->database()->contactsTotalOffline() == 0; }));
    EXPECT_EQ(callsTo("POST /api/v1/contacts"), posted + 1);
    EXPECT_FALSE(appSlice().offlineStatus.contacts);
    EXPECT_EQ(host.reloads, 0);
    EXPECT_TRUE(app->settings().contains(SettingsStore::kToken));
}

TEST_F(SessionScenario, TheOutageSimulationIsOfferedOnlyToTheCompaniesOfTheSetting) {
    const auto& mexico = test::demoCompany("mexico");
    signIn(mexico);
    start(config(test::demoCompany("colombia").id));
    ASSERT_TRUE(drive([this] { return shown(); }));
    EXPECT_TRUE(app->syncPanel()->simulateOutageButton()->isHidden());
    EXPECT_TRUE(app->syncPanel()->endOutageButton()->isHidden());
}
