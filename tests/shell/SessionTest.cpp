/*
 * Checks how a user gets into and out of the application: reading the sign-in link, storing its
 * tokens, and clearing them at sign-out. A fixture test builds an Application on a temporary
 * directory and a fake host, drives it by host signals, settings or clicks, and then reads the
 * host's counters and the settings. The fake host only counts reloads, so a test plays the reload
 * itself by calling start() again. Tests that need a signed-in application write a token with a
 * first application and let a second one find it in the profile.
 */
#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Clock.h"
#include "core/SettingsStore.h"
#include "core/Session.h"
#include "core/Store.h"
#include "core/Texts.h"
#include "shell/AppFrame.h"
#include "shell/Application.h"
#include "shell/LoginScreen.h"
#include "shell/LogoutDialog.h"
#include "ui/Router.h"

#include "support/FakeHost.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;

namespace {

// The application returned by start() is a local of the test body, so it is destroyed before the
// host, clock and directory it was built on. In `app = start()` the new application is built
// before the old one is destroyed, so for a moment both work on the same files and the same host.
struct ApplicationFixture : ::testing::Test {
    test::TempDir dir;
    test::FakeHost host;
    VirtualClock clock;
    AppConfig config{{{QStringLiteral("TENDRA_POS"), QStringLiteral("https://pos.example.test/")}}};

    std::unique_ptr<Application> start() { return std::make_unique<Application>(host, clock, config, dir.path()); }
};

}  // namespace

// Values are percent-decoded before they are checked and returned: abc%2B1 comes back as abc+1,
// while a%0Ab decodes to a line break and the whole link is refused. The scheme is matched in
// either case.
TEST(Handoff, ReadsBothTokensAndRefusesWhatIsNotAnAddress) {
    struct Case {
        const char* payload;
        bool valid;
        // nullopt stands for a parameter missing from the link, an empty QString for one that is
        // there without a value. Comparing the optionals keeps the two apart.
        std::optional<QString> token;
        std::optional<QString> authToken;
    };
    const Case cases[] = {
        {"tendra-pos://open?token=abc%2B1&tendra-auth-token=x.y~z", true, QStringLiteral("abc+1"), QStringLiteral("x.y~z")},
        {"tendra-pos://open?token=&tendra-auth-token=only", true, QString(), QStringLiteral("only")},
        {"tendra-pos://open", true, std::nullopt, std::nullopt},
        {"not a url at all", false, std::nullopt, std::nullopt},
        {"https://elsewhere.test/open?token=stolen", false, std::nullopt, std::nullopt},
        {"TENDRA-POS://open?token=upper", true, QStringLiteral("upper"), std::nullopt},
        {"", false, std::nullopt, std::nullopt},
        // A token goes into request headers: only printable ASCII without spaces is a token.
        {"tendra-pos://open?token=a%0D%0AidCompany:%201002", false, std::nullopt, std::nullopt},
        {"tendra-pos://open?token=ok&tendra-auth-token=a%0Ab", false, std::nullopt, std::nullopt},
        {"tendra-pos://open?token=a%00b", false, std::nullopt, std::nullopt},
        {"tendra-pos://open?token=a%FF%FEb", false, std::nullopt, std::nullopt},
        {"tendra-pos://open?token=caf%C3%A9", false, std::nullopt, std::nullopt},
        {"tendra-pos://open?token=two%20words", false, std::nullopt, std::nullopt},
        {"tendra-pos://open?token=tab%09", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto handoff = parseHandoff(QString::fromUtf8(c.payload));
        ASSERT_EQ(handoff.has_value(), c.valid);
        // A refused payload has no tokens to compare, and dereferencing the empty optional would
        // be undefined.
        if (!handoff) continue;
        EXPECT_EQ(handoff->token, c.token);
        EXPECT_EQ(handoff->authToken, c.authToken);
    }
}

// The limit is inclusive: 4096 characters pass and 4097 do not. The link parser refuses an
// overlong token as well, here one of 102400 characters.
TEST(Handoff, TokensAreBoundedInLength) {
    const QString longest(4096, QLatin1Char('t'));
    EXPECT_TRUE(isValidToken(longest));
    EXPECT_FALSE(isValidToken(longest + QLatin1Char('t')));
    EXPECT_FALSE(parseHandoff(QStringLiteral("tendra-pos://open?token=") + QString(100 * 1024, QLatin1Char('t'))));
}

// A hand-off is taken whole or not at all. Each payload pairs one good value with one bad one, in
// opposite positions, so storing the good half before checking the other would show up in one of
// the two rounds.
TEST_F(ApplicationFixture, AnInvalidHandoffStoresNothingAndKeepsTheSession) {
    auto app = start();
    Q_EMIT host.schemeRequestReceived(QStringLiteral("tendra-pos://open?token=good-token&tendra-auth-token=good-second"));
    ASSERT_EQ(host.reloads, 1);
    for (const char* payload : {"tendra-pos://open?token=a%0D%0AidCompany:%201002&tendra-auth-token=fine",
                                "tendra-pos://open?token=fine&tendra-auth-token=a%00b"}) {
        SCOPED_TRACE(payload);
        EXPECT_FALSE(app->session().receive(QString::fromLatin1(payload)));
        EXPECT_EQ(app->settings().value(SettingsStore::kToken), QStringLiteral("good-token"));
        EXPECT_EQ(app->settings().value(SettingsStore::kAuthToken), QStringLiteral("good-second"));
        // The session's authToken() answers with the value stored under kToken, not the one under
        // kAuthToken.
        EXPECT_EQ(app->session().authToken(), QStringLiteral("good-token"));
    }
    EXPECT_EQ(host.reloads, 1);
}

// The login screen is itself the root widget here. The store and the router are null until
// sign-in, so code reached from this state must not use them unchecked.
TEST_F(ApplicationFixture, WithoutATokenOnlyTheLoginScreenRunsAndItOpensTheWebSignIn) {
    auto app = start();
    EXPECT_FALSE(app->signedIn());
    EXPECT_EQ(app->store(), nullptr) << "no state store before sign-in";
    EXPECT_EQ(app->router(), nullptr) << "no routes before sign-in";
    auto* login = qobject_cast<LoginScreen*>(app->widget());
    ASSERT_NE(login, nullptr);

    QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("loginEnter")), Qt::LeftButton);
    QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("loginRegister")), Qt::LeftButton);
    ASSERT_EQ(host.opened.size(), 2);
    // The configured address ends in a slash, so the entry button's page is that address plus
    // "desktop", and the register button opens the address as it stands.
    EXPECT_EQ(host.opened[0], QUrl(QStringLiteral("https://pos.example.test/desktop")));
    EXPECT_EQ(host.opened[1], QUrl(QStringLiteral("https://pos.example.test/")));
}

TEST_F(ApplicationFixture, HandoffStoresTheTokensReloadsAndSignsIn) {
    auto app = start();
    // The two parameters are handled separately: the second token is stored although the first is
    // empty. Only a non-empty first token makes a session, so nothing is reloaded.
    Q_EMIT host.schemeRequestReceived(QStringLiteral("tendra-pos://open?token=&tendra-auth-token=second"));
    EXPECT_EQ(host.reloads, 0) << "an empty token leaves the user signed out";
    EXPECT_EQ(app->settings().value(SettingsStore::kAuthToken), QStringLiteral("second"));
    EXPECT_FALSE(app->settings().contains(SettingsStore::kToken));

    Q_EMIT host.schemeRequestReceived(QStringLiteral("::garbage::"));
    EXPECT_EQ(host.reloads, 0);

    Q_EMIT host.schemeRequestReceived(QStringLiteral("tendra-pos://open?token=first-token&tendra-auth-token=second-2"));
    EXPECT_EQ(host.reloads, 1);
    // One focus request in total after three links, just as there is one reload.
    EXPECT_EQ(host.focuses, 1);
    EXPECT_EQ(app->session().authToken(), QStringLiteral("first-token"));
    QByteArray settingsBytes;
    // With SQLite's write-ahead log, fresh writes can still sit in the -wal file, so searching the
    // main file alone could miss a leaked token.
    for (const QString& name : {QStringLiteral("settings.sqlite"), QStringLiteral("settings.sqlite-wal")}) {
        QFile file(dir.file(name));
        if (file.open(QIODevice::ReadOnly)) settingsBytes += file.readAll();
    }
    // Without this check, a failure to open either file would leave nothing to search and the next
    // expectation would pass for no reason.
    EXPECT_FALSE(settingsBytes.isEmpty());
    EXPECT_FALSE(settingsBytes.contains("first-token")) << "the token is kept by the secret store, not in the settings file";

    // What the host does on reload: the application is built again from storage.
    app = start();
    EXPECT_TRUE(app->signedIn());
    EXPECT_EQ(app->settings().value(SettingsStore::kToken), QStringLiteral("first-token"));
    EXPECT_EQ(app->settings().value(SettingsStore::kAuthToken), QStringLiteral("second-2"));
    EXPECT_FALSE(QString::fromStdString(app->store()->toJson().dump()).contains(QStringLiteral("first-token")))
        << "the state, and so its snapshot, holds no token";

    // A hand-off while signed in replaces the tokens and reloads without signing out.
    app->settings().setValue(SettingsStore::kStation, QStringLiteral("{\"id\":\"1\"}"));
    // The station set above tells this path from a sign-out, which would have emptied the
    // settings.
    Q_EMIT host.schemeRequestReceived(QStringLiteral("tendra-pos://open?token=newer"));
    EXPECT_EQ(host.reloads, 2);
    EXPECT_EQ(app->settings().value(SettingsStore::kToken), QStringLiteral("newer"));
    EXPECT_TRUE(app->settings().contains(SettingsStore::kStation));
}

// The search text and the station are set so that there is something to clear; comparing an
// untouched state with AppSlice{} would prove nothing.
TEST_F(ApplicationFixture, LogoutWithoutOfflineDataClearsEverythingAndReloads) {
    auto app = start();
    app->settings().setValue(SettingsStore::kToken, QStringLiteral("tok-1"));
    app = start();
    ASSERT_TRUE(app->signedIn());
    bool stepRan = false;
    app->session().addSignOutStep([&] { stepRan = true; });
    app->settings().setValue(SettingsStore::kStation, QStringLiteral("{}"));
    app->store()->update<AppSlice>([](AppSlice& s) { s.searchValue = "cafe"; });

    app->requestLogout();
    EXPECT_TRUE(stepRan);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_TRUE(app->settings().keys().isEmpty());
    EXPECT_EQ(app->store()->get<AppSlice>(), AppSlice{});
    app = start();
    EXPECT_FALSE(app->signedIn());
}

// Texts::instance() is shared by the whole process, so the chosen dictionary outlives the
// application that chose it. The login screen built after sign-out gets its default language back
// only if something resets it on the way.
TEST_F(ApplicationFixture, AfterAnEnglishUserSignsOutTheLoginScreenSpeaksTheDefaultLanguage) {
    auto app = start();
    app->settings().setValue(SettingsStore::kToken, QStringLiteral("tok-en"));
    app = start();
    ASSERT_TRUE(app->signedIn());
    // What start-up does for a user whose language is English.
    Texts::instance().setActive(Texts::chooseDictionary(QStringLiteral("en")));
    // Makes sure that English is really active; otherwise the Spanish texts below would be there
    // without any reset.
    ASSERT_EQ(tx(QStringLiteral("loginViewEntryButton")), QStringLiteral("Sign in to the POS"));

    app->requestLogout();
    ASSERT_EQ(host.reloads, 1);
    app = start();
    auto* login = qobject_cast<LoginScreen*>(app->widget());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->findChild<QPushButton*>(QStringLiteral("loginEnter"))->text(), QStringLiteral("Ingresar al POS"));
    EXPECT_EQ(login->findChild<QLabel*>(QStringLiteral("loginSubtitle"))->text(),
              QStringLiteral("Agiliza tus ventas y mantén tu negocio siempre disponible"));
}

// An exception thrown by a step does not leave logout(): its message comes back as the returned
// error. The token is still stored and no reload is asked for, so the user stays signed in and the
// sign-out can be tried again.
TEST_F(ApplicationFixture, AFailingSignOutStepStopsTheRest) {
    auto app = start();
    app->settings().setValue(SettingsStore::kToken, QStringLiteral("tok-2"));
    app->session().addSignOutStep([] { throw std::runtime_error("queue locked"); });
    const auto error = app->session().logout(nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, QStringLiteral("queue locked"));
    EXPECT_TRUE(app->settings().contains(SettingsStore::kToken));
    EXPECT_EQ(host.reloads, 0);
}

TEST_F(ApplicationFixture, RelaunchRestartsUnlessTheCacheRefreshFails) {
    auto app = start();
    Q_EMIT host.relaunch();
    EXPECT_EQ(host.restarts, 1);
    // The callback is asked before the restart, and false calls it off. The count therefore stays
    // at the 1 reached by the first relaunch.
    app->session().setBeforeRestart([] { return false; });
    Q_EMIT host.relaunch();
    EXPECT_EQ(host.restarts, 1);
}

TEST_F(ApplicationFixture, LogoutWithOfflineDataAsksForTheCodeFirst) {
    auto app = start();
    app->settings().setValue(SettingsStore::kToken, QStringLiteral("tok-3"));
    app = start();
    app->widget()->show();
    // Raising the flag by hand is enough to make sign-out ask; no invoice has to be waiting in the
    // database.
    app->store()->update<AppSlice>([](AppSlice& s) { s.offlineStatus.invoices = true; });
    app->requestLogout();
    EXPECT_EQ(host.reloads, 0);
    auto* dialog = app->widget()->findChild<LogoutDialog*>();
    ASSERT_NE(dialog, nullptr);

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeWithoutSyncing")), Qt::LeftButton);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("confirmationCode"));
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmLogoutButton"));
    ASSERT_TRUE(field && confirm);
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("confirmLogoutDescription"))
                    ->text()
                    .contains(QStringLiteral("<b>%1</b>").arg(dialog->code())));
    // Letters are dropped and the rest is cut to four digits: 1a2b345 gives 12345 and then 1234.
    QTest::keyClicks(field, QStringLiteral("1a2b345"));
    EXPECT_EQ(field->text(), QStringLiteral("1234")) << "digits only, four at most";
    field->clear();
    // A wrong code that still has four digits: 4821 is tried as 4822, while 9999 wraps to 1000
    // because 10000 would not fit the field.
    QTest::keyClicks(field, QString::number(dialog->code() == 9999 ? 1000 : dialog->code() + 1));
    EXPECT_FALSE(confirm->isEnabled());
    // isVisible() is true only when the label and the dialog around it are both shown, so this
    // also needs the dialog to be open.
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("confirmationCodeError"))->isVisible());
    field->clear();
    QTest::keyClicks(field, QString::number(dialog->code()));
    ASSERT_TRUE(confirm->isEnabled());
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_TRUE(app->settings().keys().isEmpty());
}

// The dialog's other way out: it only emits syncOfflineRequested, and neither the settings nor the
// session are touched. The spy has to exist before the click, since it records only what is
// emitted after its creation.
TEST_F(ApplicationFixture, SyncInsteadOfSignOutKeepsEverything) {
    auto app = start();
    app->settings().setValue(SettingsStore::kToken, QStringLiteral("tok-4"));
    app = start();
    app->widget()->show();
    app->store()->update<AppSlice>([](AppSlice& s) { s.offlineStatus.contacts = true; });
    QSignalSpy sync(app.get(), &Application::syncOfflineRequested);
    app->requestLogout();
    auto* dialog = app->widget()->findChild<LogoutDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("syncInvoices")), Qt::LeftButton);
    EXPECT_EQ(sync.count(), 1);
    EXPECT_EQ(host.reloads, 0);
    EXPECT_TRUE(app->settings().contains(SettingsStore::kToken));
}

// The code has no leading zero, which QString::number() would drop: 42 would be typed as two
// digits. The draw is random, so 2000 rounds sample the range and do not prove it.
TEST(ConfirmationCode, IsAlwaysFourDigits) {
    for (int i = 0; i < 2000; ++i) {
        const int code = LogoutDialog::drawConfirmationCode();
        ASSERT_GE(code, 1000);
        ASSERT_LE(code, 9999);
    }
}
