#include "host/DemoSignIn.h"
#include "host/DesktopHost.h"
#include "host/SchemeRegistration.h"
#include "host/SingleInstance.h"

#include "core/Clock.h"
#include "core/SettingsStore.h"
#include "sandbox/DemoData.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shell/Application.h"

#include "support/FakeHost.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QPointer>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tendra;

TEST(SingleInstance, SecondLaunchHandsItsRequestToTheRunningOne) {
    const QString id = QStringLiteral("tendra-test-") + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(id);
    SingleInstance later(id);
    EXPECT_FALSE(later.handOver(QStringLiteral("nobody listens"), 300));
    ASSERT_TRUE(running.listen());
    QStringList received;
    QObject::connect(&running, &SingleInstance::requestReceived, [&](const QString& r) { received.append(r); });

    const QString address = QStringLiteral("tendra-pos://open?token=a%2Bb&tendra-auth-token=c");
    ASSERT_TRUE(later.handOver(address));
    ASSERT_TRUE(later.handOver(QString()));
    ASSERT_TRUE(test::waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], address) << "delivered exactly, without the line feed";
    EXPECT_EQ(received[1], QString()) << "a request of only a line feed is empty";
}

TEST(SchemeRegistration, RegistryKeysAndDesktopEntry) {
    test::TempDir dir;
    QSettings classes(dir.file(QStringLiteral("classes.ini")), QSettings::IniFormat);
    scheme::writeRegistry(classes, QStringLiteral("com.tendra.pos.desktop"), QStringLiteral("\\\\?\\C:\\Program Files\\Tendra POS\\tendra-pos.exe"));
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/Default")).toString(), QStringLiteral("URL:com.tendra.pos.desktop"));
    EXPECT_TRUE(classes.contains(QStringLiteral("tendra-pos/URL Protocol")));
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/URL Protocol")).toString(), QString());
    const QString exe = QDir::toNativeSeparators(QStringLiteral("C:\\Program Files\\Tendra POS\\tendra-pos.exe"));
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/DefaultIcon/Default")).toString(), exe + QStringLiteral(",0"));
    EXPECT_EQ(classes.value(QStringLiteral("tendra-pos/shell/open/command/Default")).toString(),
              QLatin1Char('"') + exe + QStringLiteral("\" \"%1\""));

    const QString entry = scheme::desktopEntry(QStringLiteral("/opt/my \"pos\"/tendra-pos$1"));
    EXPECT_TRUE(entry.contains(QStringLiteral("MimeType=x-scheme-handler/tendra-pos;\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/my \\\"pos\\\"/tendra-pos\\$1\" %u\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
}

TEST(HostBridge, CommandsByNameAndOnlyWebAddressesOpen) {
    test::FakeHost host;
    struct Case {
        const char* command;
        nlohmann::json arguments;
        bool ok;
        const char* error;
        int opened;
    };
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
DesktopHost::Options hostOptions(const test::TempDir& dir) {
    DesktopHost::Options options;
    options.dataDir = dir.path();
    options.version = QStringLiteral("0.4.5");
    options.tray = false;
    return options;
}
}  // namespace

TEST(DesktopHost, ClosingHidesAndAnEmptyRequestBringsTheWindowBack) {
    test::TempDir dir;
    VirtualClock clock;
    DesktopHost host(clock, hostOptions(dir));
    host.start();
    EXPECT_EQ(host.window().size(), QSize(1100, 800));
    EXPECT_TRUE(host.window().isVisible());
    host.window().close();
    EXPECT_FALSE(host.window().isVisible());
    host.handleRequest(QString());
    EXPECT_TRUE(host.window().isVisible());

    QSignalSpy scheme(&host, &HostBridge::schemeRequestReceived);
    host.handleRequest(QStringLiteral("tendra-pos://open?token=t"));
    ASSERT_EQ(scheme.count(), 1);
    EXPECT_EQ(scheme.at(0).at(0).toString(), QStringLiteral("tendra-pos://open?token=t"));
}

TEST(DesktopHost, ReloadRebuildsTheApplicationFromStorage) {
    test::TempDir dir;
    VirtualClock clock;
    DesktopHost host(clock, hostOptions(dir));
    host.start();
    QPointer<Application> first = host.application();
    first->settings().setValue(SettingsStore::kStation, QStringLiteral("{\"id\":\"7\"}"));
    host.reload();
    host.reload();  // coalesced
    // The new application may well take the old one's address: follow the old one's life.
    ASSERT_TRUE(test::waitFor([&] { return first.isNull() && host.application(); }));
    EXPECT_EQ(host.application()->settings().value(SettingsStore::kStation), QStringLiteral("{\"id\":\"7\"}"));
    EXPECT_EQ(host.window().centralWidget(), host.application()->widget());
}

TEST(DesktopHost, DemoSignInGoesThroughTheWebHandOff) {
    sandbox::Options sandboxOptions;
    sandboxOptions.items = 30;
    sandbox::Sandbox stand(sandboxOptions);
    ASSERT_TRUE(stand.start());
    test::TempDir dir;
    VirtualClock clock;
    DesktopHost::Options options = hostOptions(dir);
    options.config = AppConfig(stand.clientSettings());
    DesktopHost host(clock, options);
    host.start();
    ASSERT_FALSE(host.application()->signedIn());

    const auto& company = sandbox::demoCompanies().front();
    QNetworkAccessManager network;
    auto task = demoSignIn(network, QUrl(options.config.value(QStringLiteral("TENDRA_POS"))), QString::fromStdString(company.id),
                           QString::fromStdString(company.admin.id));
    const std::optional<QString> address = QCoro::waitFor(task);
    ASSERT_TRUE(address.has_value());
    EXPECT_TRUE(address->startsWith(QStringLiteral("tendra-pos://open?token=")));

    host.handleRequest(*address);
    ASSERT_TRUE(test::waitFor([&] { return host.application()->signedIn(); }));
    const QString token = host.application()->settings().valueOr(SettingsStore::kToken);
    EXPECT_FALSE(token.isEmpty());
    EXPECT_NE(stand.storage().get("users", company.id, company.admin.id), std::nullopt);
}
