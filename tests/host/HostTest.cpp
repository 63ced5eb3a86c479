/*
 * Exercises the desktop host from its small pure parts up to whole processes: the single-instance
 * channel, the scheme registration text, the command bridge, window placement, the host with its
 * windows and reloads, then `runHost` and the built program. Most tests run inside this process on
 * a temporary profile, and the last ones start the real binary with its folders redirected. The
 * profile directory is the state that links the steps: what one settings store or host writes is
 * read back by the next one opened on it, and a lock file in it decides who may run. Results that
 * need an event loop are awaited with `test::waitFor` or QCoro, not checked at once.
 */
#include "host/DemoSignIn.h"
#include "host/DesktopHost.h"
#include "host/HostMain.h"
#include "host/SchemeRegistration.h"
#include "host/SingleInstance.h"

#include "core/AppSlice.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Station.h"
#include "core/Store.h"
#include "sandbox/DemoData.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shell/Application.h"
#include "shell/ItemSearchView.h"
#include "shell/StartupView.h"
#include "store/CompanyData.h"

#include "support/FakeHost.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTimer>
#include <QSettings>
#include <QPointer>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tendra;

TEST(SingleInstance, SecondLaunchHandsItsRequestToTheRunningOne) {
    // A fresh name for each run keeps a parallel test run, or an installed program, from answering
    // on this channel.
    const QString id = QStringLiteral("tendra-test-") + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(id);
    SingleInstance later(id);
    // Must come before `listen()`: it shows that a hand-over without a listener reports failure,
    // which is what tells a launch that it is the first one.
    EXPECT_FALSE(later.handOver(QStringLiteral("nobody listens"), 300));
    ASSERT_TRUE(running.listen());
    // Requests are kept in order of arrival, so the checks by index below also test that the first
    // one sent is the first one delivered.
    QStringList received;
    QObject::connect(&running, &SingleInstance::requestReceived, [&](const QString& r) { received.append(r); });

    const QString address = QStringLiteral("tendra-pos://open?token=a%2Bb&tendra-auth-token=c");
    ASSERT_TRUE(later.handOver(address));
    // A launch without an address still hands something over. It must raise the signal as well, or
    // the wait for two requests below would time out.
    ASSERT_TRUE(later.handOver(QString()));
    // A successful `handOver` does not mean that the signal has been emitted yet; the listening
    // side lives in this same thread and needs its event loop to run.
    ASSERT_TRUE(test::waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], address) << "delivered exactly, without the line feed";
    EXPECT_EQ(received[1], QString()) << "a request of only a line feed is empty";
}

TEST(SchemeRegistration, RegistryKeysAndDesktopEntry) {
    test::TempDir dir;
    // An INI file takes the place of the Windows registry, so the keys can be checked on any
    // platform. Slashes in a key name become groups, as they become subkeys in the registry.
    QSettings classes(dir.file(QStringLiteral("classes.ini")), QSettings::IniFormat);
    // The path carries the extended-length prefix `\\?\` on purpose. The values expected below
    // lack it, so `writeRegistry` has to strip it before it writes the icon and the command.
    scheme::writeRegistry(classes, QStringLiteral("com.tendra.pos.desktop"), QStringLiteral("\\\\?\\C:\\Program Files\\Tendra POS\\tendra-pos.exe"));
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/Default")).toString(), QStringLiteral("URL:com.tendra.pos.desktop"));
    // Presence is checked apart from the value, because reading a missing key also gives an empty
    // string and the next line alone would pass without it.
    EXPECT_TRUE(classes.contains(QStringLiteral("tendra-pos/URL Protocol")));
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/URL Protocol")).toString(), QString());
    // The text holds no forward slash, so the conversion leaves it the same on every platform.
    const QString exe = QDir::toNativeSeparators(QStringLiteral("C:\\Program Files\\Tendra POS\\tendra-pos.exe"));
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/DefaultIcon/Default")).toString(), exe + QStringLiteral(",0"));
    // The program path contains blanks and has to be quoted; `%1` has its own quotes so that the
    // address arrives as one argument.
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/shell/open/command/Default")).toString(),
              QLatin1Char('"') + exe + QStringLiteral("\" \"%1\""));

    // Inside a quoted Exec argument the double quote and the dollar sign each need a backslash, so
    // `my "pos"` becomes `my \"pos\"` and `$1` becomes `\$1`. The `%u` field code stays outside
    // the quotes, where the desktop entry format wants it.
    const QString entry = scheme::desktopEntry(QStringLiteral("/opt/my \"pos\"/tendra-pos$1"));
    EXPECT_TRUE(entry.contains(QStringLiteral("MimeType=x-scheme-handler/tendra-pos;\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/my \\\"pos\\\"/tendra-pos\\$1\" %u\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
}

TEST(HostBridge, CommandsByNameAndOnlyWebAddressesOpen) {
    test::FakeHost host;
    // One command and what must come of it; `opened` is how many addresses the fake host was asked
    // to open for this row.
    struct Case {
        const char* command;
        nlohmann::json arguments;
        bool ok;
        const char* error;
        int opened;
    };
    // Addresses other than http and https still answer ok but open nothing, so the caller cannot
    // tell them from an opened one. A missing `url` and one that is not text give the same error,
    // and an unknown command is reported by its name.
    const Case cases[] = {
        {"open_url", {{"url", "https://example.test/desktop"}}, true, "", 1},
        {"open_url", {{"url", "http://127.0.0.1:8080/pos/"}}, true, "", 1},
        {"open_url", {{"url", "file:///etc/passwd"}}, true, "", 0},
        {"open_url", {{"url", "javascript:alert(1)"}}, true, "", 0},
        {"open_url", {{"url", "tendra-pos://open?token=x"}}, true, "", 0},
        {"open_url", nlohmann::json::object(), false, "invalid args `url` for command `open_url`: a text value is required", 0},
        {"open_url", {{"url", 42}}, false, "invalid args `url` for command `open_url`: a text value is required", 0},
        {"print", nlohmann::json::object(), false, "command print not found", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments.dump());
        // The list grows from call to call; without this the counts of earlier rows would add up.
        host.opened.clear();
        const auto result = host.invoke(QString::fromLatin1(c.command), c.arguments);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.error, QString::fromUtf8(c.error));
        EXPECT_EQ(host.opened.size(), c.opened);
    }
    EXPECT_TRUE(host.invoke(QStringLiteral("reload")).ok);
    EXPECT_EQ(host.reloads, 1);
}

namespace {
// Each test declares its directory before the host, so the host is destroyed first and the profile
// folder still exists while it shuts down.
DesktopHost::Options hostOptions(const test::TempDir& dir) {
    DesktopHost::Options options;
    options.dataDir = dir.path();
    options.version = QStringLiteral("0.4.5");
    // With the tray icon off, closing the window is still expected to hide it and not to end the
    // host.
    options.tray = false;
    return options;
}
}  // namespace

TEST(DesktopHost, ClosingHidesAndAnEmptyRequestBringsTheWindowBack) {
    test::TempDir dir;
    VirtualClock clock;
    DesktopHost host(clock, hostOptions(dir));
    host.start();
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    // `boundedTo` takes the smaller of each dimension, so the result equals the window size only
    // if both fit. A window of 1100 x 800 on an area of 1366 x 740 would give 1100 x 740 and fail.
    EXPECT_EQ(host.window().size().boundedTo(available), host.window().size()) << "the window opens no larger than the screen";
    EXPECT_TRUE(host.window().isVisible());
    host.window().close();
    EXPECT_FALSE(host.window().isVisible());
    // An empty request is what a second launch without an address hands over.
    host.handleRequest(QString());
    EXPECT_TRUE(host.window().isVisible());

    // Hidden once more, so that the last check proves that the address itself, and not the earlier
    // empty request, shows the window.
    host.window().close();
    QSignalSpy scheme(&host, &HostBridge::schemeRequestReceived);
    host.handleRequest(QStringLiteral("tendra-pos://open?token=t"));
    ASSERT_EQ(scheme.count(), 1);
    EXPECT_EQ(scheme.at(0).at(0).toString(), QStringLiteral("tendra-pos://open?token=t"));
    EXPECT_TRUE(host.window().isVisible()) << "the sign-in hand-off brings the hidden window back";
}

TEST(WindowPlacement, InsideTheAvailableAreaAndWhereItWasLeft) {
    const QSize preferred(1100, 800);
    const QRect laptop(0, 0, 1366, 740);     // 1366 x 768 less a panel
    const QRect small(0, 28, 1024, 740);     // 1024 x 768 with a top panel
    const QRect desktop(0, 0, 1920, 1050);
    // `remembered` is the geometry from the last run, or nullopt on the first one; `wasMaximized`
    // goes with it.
    struct Case {
        const char* name;
        QRect available;
        std::optional<QRect> remembered;
        bool wasMaximized;
        WindowPlacement expected;
    };
    // Centring on the desktop gives x = (1920 - 1100) / 2 = 410 and y = (1050 - 800) / 2 = 125. On
    // the laptop a height of 800 is cut to 740 and the window is maximized, with x = (1366 - 1100)
    // / 2 = 133. A remembered place that sticks out is shifted without resizing: x = 1366 - 800 =
    // 566 and y = 740 - 600 = 140. A place that is off the screen or larger than it gives the same
    // result as having none.
    const Case cases[] = {
        {"room for it: centred", desktop, std::nullopt, false, {QRect(410, 125, 1100, 800), false}},
        {"too tall: maximized, never past the edge", laptop, std::nullopt, false, {QRect(133, 0, 1100, 740), true}},
        {"too wide and tall", small, std::nullopt, false, {QRect(0, 28, 1024, 740), true}},
        {"where it was left", desktop, QRect(100, 60, 900, 700), false, {QRect(100, 60, 900, 700), false}},
        {"maximized when left", desktop, QRect(100, 60, 900, 700), true, {QRect(100, 60, 900, 700), true}},
        {"left partly past the edge: moved in", laptop, QRect(900, 300, 800, 600), false, {QRect(566, 140, 800, 600), false}},
        {"left on a screen that is gone", laptop, QRect(3000, 100, 800, 600), false, {QRect(133, 0, 1100, 740), true}},
        {"left larger than this screen", small, QRect(0, 0, 1300, 900), false, {QRect(0, 28, 1024, 740), true}},
    };
    for (const Case& c : cases) {
        const WindowPlacement got = placeWindow(c.available, preferred, c.remembered, c.wasMaximized);
        EXPECT_EQ(got.geometry, c.expected.geometry) << c.name;
        EXPECT_EQ(got.maximized, c.expected.maximized) << c.name;
        // Holds for every row, the maximized ones included: the geometry given beside the
        // maximized flag must also fit the screen.
        EXPECT_TRUE(c.available.contains(got.geometry)) << c.name;
    }
}

TEST(DesktopHost, TheWindowOpensWhereTheProfileLeftIt) {
    test::TempDir dir;
    VirtualClock clock;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Leaves 40 pixels free on the right and 30 at the bottom, so the place fits the screen and
    // the second host has no reason to move or maximize the window.
    const QRect place(available.x() + 20, available.y() + 10, available.width() - 60, available.height() - 40);
    {
        DesktopHost host(clock, hostOptions(dir));
        host.start();
        // On a screen too small for the preferred size the window opens maximized; that state has
        // to go before a geometry of our own can be set and remembered.
        host.window().showNormal();
        host.window().setGeometry(place);
        host.window().close();  // to the notification area: the place is kept
    }
    // The first host is destroyed at the end of the block above, so the place can only come from
    // the profile on disk.
    DesktopHost again(clock, hostOptions(dir));
    again.start();
    EXPECT_EQ(again.window().geometry(), place);
    EXPECT_FALSE(again.window().isMaximized());
}

TEST(DesktopHost, ReloadRebuildsTheApplicationFromStorage) {
    test::TempDir dir;
    VirtualClock clock;
    DesktopHost host(clock, hostOptions(dir));
    host.start();
    // Becomes null by itself when the old application is destroyed, which is how the wait below
    // notices the replacement.
    QPointer<Application> first = host.application();
    // Written through the old application and read through the new one, so the value has to pass
    // through the stored settings.
    first->settings().setValue(SettingsStore::kStation, QStringLiteral("{\"id\":\"7\"}"));
    host.reload();
    host.reload();  // coalesced
    // The new application may well take the old one's address: follow the old one's life.
    ASSERT_TRUE(test::waitFor([&] { return first.isNull() && host.application(); }));
    EXPECT_EQ(host.application()->settings().value(SettingsStore::kStation), QStringLiteral("{\"id\":\"7\"}"));
    // The window outlives the reload and only its content is exchanged; a central widget left over
    // from the old application would fail here.
    EXPECT_EQ(host.window().centralWidget(), host.application()->widget());
}

TEST(DesktopHost, DemoSignInGoesThroughTheWebHandOff) {
    sandbox::Options sandboxOptions;
    // A small catalogue is enough, since only the sign-in is tested.
    sandboxOptions.items = 30;
    sandbox::Sandbox stand(sandboxOptions);
    ASSERT_TRUE(stand.start());
    test::TempDir dir;
    VirtualClock clock;
    DesktopHost::Options options = hostOptions(dir);
    // Points the host at the addresses of the local sandbox, so no outside service is contacted.
    options.config = AppConfig(stand.clientSettings());
    DesktopHost host(clock, options);
    host.start();
    // Without this starting point the wait for `signedIn()` below would prove nothing.
    ASSERT_FALSE(host.application()->signedIn());

    const auto& company = sandbox::demoCompanies().front();
    QNetworkAccessManager network;
    // The task does the web side of the sign-in and ends with the address a browser would open.
    // `network` has to live until the task is done.
    auto task = demoSignIn(network, QUrl(options.config.value(QStringLiteral("TENDRA_POS"))), QString::fromStdString(company.id),
                           QString::fromStdString(company.admin.id));
    const std::optional<QString> address = QCoro::waitFor(task);
    ASSERT_TRUE(address.has_value());
    EXPECT_TRUE(address->startsWith(QStringLiteral("tendra-pos://open?token=")));

    // Takes the same entry point as an address handed over by a second launch.
    host.handleRequest(*address);
    // The token in the address is turned into a session asynchronously, so the state is awaited
    // and not read at once.
    ASSERT_TRUE(test::waitFor([&] { return host.application()->signedIn(); }));
    const QString token = host.application()->settings().valueOr(SettingsStore::kToken);
    EXPECT_FALSE(token.isEmpty());
    EXPECT_NE(stand.storage().get("users", company.id, company.admin.id), std::nullopt);
}

namespace {
// Opens the same two files in the profile that the host uses, so a test can prepare settings
// before a host starts or read what one has left. Callers use it as a temporary, which closes the
// store again at the end of the statement.
std::unique_ptr<SettingsStore> profileSettings(const test::TempDir& dir) {
    return std::make_unique<SettingsStore>(dir.file(QStringLiteral("settings.sqlite")),
                                           std::make_unique<FileSecretStore>(dir.file(QStringLiteral("secrets.json"))));
}

QString uniqueIdentifier() { return QStringLiteral("tendra-test-") + QUuid::createUuid().toString(QUuid::Id128); }

// Returns the path it wrote, or an empty string if the file cannot be opened. The file is closed
// on return, so the content is complete before the path reaches another process.
QString writeConfig(const QString& path, const QString& identifier) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write("[services]\nAPP_IDENTIFIER=" + identifier.toUtf8() + "\n");
    return path;
}
}  // namespace

TEST(DesktopHost, TheSecondWindowIsAViewOfTheSameApplication) {
    test::TempDir dir;
    // Has to happen before the host is built: the application reads the token as it starts, and
    // this is why it is signed in without any hand-off.
    profileSettings(dir)->setValue(SettingsStore::kToken, QStringLiteral("tok-window"));
    VirtualClock clock;
    DesktopHost host(clock, hostOptions(dir));
    host.start();
    QPointer<Application> app = host.application();
    ASSERT_TRUE(app->signedIn());

    const QString label = QStringLiteral("payment-methods");
    host.openWindow(label, QStringLiteral("/settings/payment-methods"), QStringLiteral("Métodos de Pago"), QSize(800, 600));
    HostWindow* second = host.secondWindow(label);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Métodos de Pago"));
    EXPECT_EQ(second->size(), QSize(800, 600));
    EXPECT_EQ(host.application(), app.data()) << "no second application";

    // The view reads the one state: a change made through the main window shows in it.
    auto* search = second->findChild<ItemSearchView*>();
    ASSERT_NE(search, nullptr);
    EXPECT_FALSE(search->barcodeMode());
    // There is no wait before the next check, so the view has to follow the store within the
    // `update` call itself.
    app->store()->update<AppSlice>([](AppSlice& s) { setSearchProductType(s, QStringLiteral("barcode")); });
    EXPECT_TRUE(search->barcodeMode());

    host.openWindow(label, QStringLiteral("/settings/payment-methods"), QStringLiteral("Métodos de Pago"), QSize(800, 600));
    EXPECT_EQ(host.secondWindow(label), second) << "an open window is focused, not opened again";

    // A reload replaces the application; its views go with it.
    host.reload();
    ASSERT_TRUE(test::waitFor([&] { return app.isNull() && host.application(); }));
    // The window went with the old application, so `second` must not be used from here on; only
    // the lookup by label is still valid.
    EXPECT_EQ(host.secondWindow(label), nullptr);
}

TEST(HostProcess, RestartWritesTheLastSnapshotGivesUpTheProfileAndEndsWithZero) {
    test::TempDir dir;
    const QString identifier = uniqueIdentifier();
    ASSERT_FALSE(writeConfig(dir.file(QStringLiteral("config.ini")), identifier).isEmpty());
    // The first element is the program name. The restarted process gets the rest, which is
    // compared below as `commandLine.mid(1)`.
    const QStringList commandLine = {QStringLiteral("tendra-pos"), QStringLiteral("--demo"), QStringLiteral("--data-dir"), dir.path()};

    // What the start hook saw. It is filled in while `runHost` is still running and checked after
    // it has returned.
    struct Restart {
        int starts = 0;
        QString program;
        QStringList arguments;
        bool profileFree = false;
        bool channelFree = false;
        QString snapshot;
    } restart;
    HostHooks hooks;
    // Takes the place of starting a real process and looks at the profile at exactly the moment a
    // successor would. Returning true tells the host that the start succeeded.
    hooks.startDetached = [&](const QString& program, const QStringList& arguments) {
        // What the new process finds when it starts.
        ++restart.starts;
        restart.program = program;
        restart.arguments = arguments;
        QLockFile lock(dir.file(QString::fromLatin1(SingleInstance::kLockFileName)));
        // A timeout of 0 does not wait: if the host still held the lock, this would fail at once
        // and not hide the wrong order behind a delay.
        restart.profileFree = lock.tryLock(0);
        // A demo run listens under the identifier with `.demo` added. Any other name would be free
        // in any case and the check would prove nothing.
        SingleInstance next(identifier + QStringLiteral(".demo"));
        restart.channelFree = next.listen();
        next.release();
        restart.snapshot = profileSettings(dir)->valueOr(SettingsStore::kGlobalState);
        return true;
    };
    QTimer poll;
    hooks.started = [&poll](DesktopHost& host) {
        // The host is the context object of the connection, so the lambda is disconnected when the
        // host goes and cannot run with a dangling reference.
        QObject::connect(&poll, &QTimer::timeout, &host, [&poll, &host] {
            Application* app = host.application();
            // Each tick does one step and leaves the rest to a later one. The pointers are fetched
            // anew every time, because the application and its startup view may not exist yet.
            if (!app || !app->signedIn() || !app->startupView()) return;
            // The sandbox may ask for a station first; the first active one is taken and a later
            // tick finds the application screen.
            if (app->startupView()->screen() == StartupScreen::Picker) {
                const nlohmann::json stations = activeStations(*app->store());
                if (!stations.empty()) store::setStation(*app->context(), stations[0]);
                return;
            }
            if (app->startupView()->screen() != StartupScreen::Application) return;
            // Stopped before the restart is requested, so that further ticks cannot request it
            // again; exactly one start is expected.
            poll.stop();
            // A change the coalesced writer has not written yet: only the last write keeps it.
            app->store()->update<AppSlice>([](AppSlice& s) { s.searchValue = "antes de reiniciar"; });
            host.requestRestart();
        });
        poll.start(50);
    };
    QTimer guard;
    guard.setSingleShot(true);
    // If the startup never gets as far as the restart, the loop ends with 99, which the check for
    // status 0 turns into a failure and not a hang.
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
    guard.start(90000);

    const int status = runHost(*qApp, commandLine, hooks);
    guard.stop();
    // `runHost` ran inside the test process, so the log and data directory it set are set again
    // here, before the temporary folder goes and other tests run.
    log::install(QString());
    paths::setDataDir(QString());

    EXPECT_EQ(status, 0);
    ASSERT_EQ(restart.starts, 1);
    EXPECT_EQ(restart.program, QApplication::applicationFilePath());
    EXPECT_EQ(restart.arguments, commandLine.mid(1));
    EXPECT_TRUE(restart.profileFree) << "the profile lock was given up before the new process started";
    EXPECT_TRUE(restart.channelFree) << "so was the single-instance channel";
    // With exceptions switched off, empty or broken text gives a discarded value, which the check
    // for an object then reports.
    const nlohmann::json snapshot = nlohmann::json::parse(restart.snapshot.toStdString(), nullptr, false);
    ASSERT_TRUE(snapshot.is_object()) << "the snapshot was written before the new process started";
    EXPECT_EQ(snapshot["app"]["searchValue"], "antes de reiniciar");
}

namespace {
// Processes of the real program on one profile; whatever still runs is killed at the end.
struct ProfileProcesses {
    // Members are destroyed in reverse order, so both folders outlast the process objects that
    // work in them.
    test::TempDir profile;
    test::TempDir home;
    std::vector<std::unique_ptr<QProcess>> processes;

    // Waits after each kill, so that no process still has files open when the folders are removed.
    ~ProfileProcesses() {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Every launch shares the one profile, while the identifier chooses the channel. The reference
    // stays valid when more processes are added, because the vector holds pointers. Starting does
    // not wait: the caller has to use `answers` or `waitForFinished`.
    QProcess& launch(const QString& identifier) {
        const QString config = writeConfig(home.file(identifier + QStringLiteral(".ini")), identifier);
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TENDRA_SECRET_STORE"), QStringLiteral("file"));
        // The scheme registration writes below these, not into the user's own folders.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(TENDRA_POS_BINARY),
                       {QStringLiteral("--data-dir"), profile.path(), QStringLiteral("--config"), config});
        processes.push_back(std::move(process));
        return *processes.back();
    }
};

// Whether an instance answers on the channel (it is then shown; nothing else happens).
bool answers(const QString& identifier, int withinMs) {
    SingleInstance probe(identifier);
    // Each try is short and is repeated until one succeeds or the time is up, so a process that is
    // still starting is given its chance.
    return test::waitFor([&] { return probe.handOver(QString(), 200); }, withinMs);
}
}  // namespace

TEST(HostProcess, HelpAndVersionNeedNoDisplay) {
    test::TempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A window system that is not there: only an answer that needs none can be given.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    struct Case {
        QString option;
        QString expected;
    };
    // The expected texts are fragments, so the rest of the help may change without breaking the
    // test.
    for (const Case& c : {Case{QStringLiteral("--help"), QStringLiteral("--demo-country <country>")},
                          Case{QStringLiteral("-h"), QStringLiteral("--data-dir <dir>")},
                          Case{QStringLiteral("--version"), QStringLiteral("tendra-pos ")}}) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TENDRA_POS_BINARY), {c.option});
        ASSERT_TRUE(process.waitForFinished(20000)) << c.option.toStdString();
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // Checked besides the exit code, because the code means nothing after a crash.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.option.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << c.option.toStdString() << QString::fromLocal8Bit(process.readAllStandardError()).toStdString();
        EXPECT_TRUE(out.contains(c.expected)) << c.option.toStdString() << ": " << out.toStdString();
    }
}

TEST(HostProcess, TwoProcessesOnOneProfileNeverBothRunTheApplication) {
    ProfileProcesses run;
    const QString channel = uniqueIdentifier();
    QProcess& first = run.launch(channel);
    // The first process must own the profile before the second one is launched; otherwise either
    // of them could win.
    ASSERT_TRUE(answers(channel, 20000)) << first.readAllStandardError().toStdString();

    // A launch that cannot hand over (here another channel name, as when a hand-over times out or
    // pipe names are not exclusive) finds the profile taken, says so and ends.
    const QString elsewhere = uniqueIdentifier();
    // The different channel rules out a hand-over, so only the lock file in the shared profile can
    // stop this launch.
    QProcess& second = run.launch(elsewhere);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("already running")) << "it says why";
    EXPECT_FALSE(answers(elsewhere, 300)) << "it never listened";
    EXPECT_EQ(first.state(), QProcess::Running);

    // A launch that can hand over does so and ends with 0.
    QProcess& third = run.launch(channel);
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The running one dies without cleaning up: its lock file and socket stay behind, and the next
    // launch takes the profile over.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    // Shows that the lock really was left behind, so the launch below has to recognise it as stale
    // and does not simply find an empty profile.
    EXPECT_TRUE(QFile::exists(run.profile.file(QString::fromLatin1(SingleInstance::kLockFileName))));
    QProcess& next = run.launch(channel);
    EXPECT_TRUE(answers(channel, 20000)) << next.readAllStandardError().toStdString();
    EXPECT_EQ(next.state(), QProcess::Running);
}
