#include "HostMain.h"

#include "DemoSignIn.h"
#include "DesktopHost.h"
#include "SchemeRegistration.h"
#include "SingleInstance.h"
#include "Updater.h"

#include "core/AppConfig.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Texts.h"
#include "sandbox/DemoData.h"
#include "sandbox/Sandbox.h"
#include "shell/Application.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <cstdio>
#include <string_view>
#include <memory>

namespace tendra {
namespace {
Q_LOGGING_CATEGORY(lcMain, "tendra.host")

constexpr char kDefaultIdentifier[] = "com.tendra.pos.desktop";
// How long a launch waits for the profile of an instance that is ending.
constexpr int kProfileLockWaitMs = 3000;

// A launch that neither handed its request over nor got the profile says so and ends.
void reportProfileInUse(const QString& dataDir) {
    const QString text = QStringLiteral("Tendra POS is already running with the profile %1 and did not take this request; "
                                        "this launch ends without starting a second instance.")
                             .arg(QDir::toNativeSeparators(dataDir));
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox::warning(nullptr, QStringLiteral("Tendra POS"), text);
    }
}
}  // namespace

CommandLine describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Tendra POS Desktop"));
    parser.addHelpOption();
    parser.addVersionOption();
    CommandLine options{
        QCommandLineOption(QStringLiteral("demo"), QStringLiteral("Run against the embedded stand-in service, signed in to a demo company.")),
        QCommandLineOption(QStringLiteral("demo-country"), QStringLiteral("Country of the demo company."), QStringLiteral("country"),
                           QStringLiteral("colombia")),
        QCommandLineOption(QStringLiteral("data-dir"), QStringLiteral("Profile directory (settings, database, log)."),
                           QStringLiteral("dir")),
        QCommandLineOption(QStringLiteral("config"), QStringLiteral("Service configuration file (INI, section [services])."),
                           QStringLiteral("file"))};
    parser.addOptions({options.demo, options.demoCountry, options.dataDir, options.config});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A tendra-pos: address handed over by the browser."));
    return options;
}

bool answersWithoutDisplay(int argc, char** argv) {
    // Only the options that print and end: anything else (a typo included) is left to the full
    // program, whose parser reports it.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a(argv[i]);
        if (a == "--") break;
        if (a == "-h" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version") return true;
    }
    return false;
}

int answerWithoutDisplay(QCoreApplication& app, const QStringList& arguments) {
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(arguments);  // prints the help or the version and ends the process
    return 0;
}

int runHost(QApplication& app, const QStringList& arguments, const HostHooks& hooks) {
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    const CommandLine commandLine = describeCommandLine(parser);
    const QCommandLineOption& demoOption = commandLine.demo;
    const QCommandLineOption& demoCountryOption = commandLine.demoCountry;
    const QCommandLineOption& dataDirOption = commandLine.dataDir;
    const QCommandLineOption& configOption = commandLine.config;
    parser.process(arguments);
    const bool demo = parser.isSet(demoOption);
    const QString request = parser.positionalArguments().value(0);

    // The demo runs in a profile of its own, apart from a real one, fresh every run: the embedded
    // service starts empty each time.
    std::unique_ptr<QTemporaryDir> demoProfile;
    if (demo && !parser.isSet(dataDirOption)) {
        demoProfile = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tendra-pos-demo-XXXXXX"));
        paths::setDataDir(demoProfile->path());
    } else if (parser.isSet(dataDirOption)) {
        paths::setDataDir(parser.value(dataDirOption));
    }
    const QString dataDir = paths::dataDir();
    const QString configPath = parser.isSet(configOption) ? parser.value(configOption)
                                                          : QDir(dataDir).filePath(QStringLiteral("config.ini"));
    AppConfig config = AppConfig::load(configPath);
    const QString identifier = config.value(QStringLiteral("APP_IDENTIFIER"), QString::fromLatin1(kDefaultIdentifier)) +
                               (demo ? QStringLiteral(".demo") : QString());

    // A second launch hands its request to the running instance and ends without a window. The
    // profile lock decides who runs when the channel cannot: a hand-over that timed out, a socket
    // left behind, pipe names that another server shares.
    SingleInstance instance(identifier);
    if (instance.handOver(request)) return 0;
    if (!instance.lockProfile(dataDir, kProfileLockWaitMs)) {
        if (instance.handOver(request, 5000)) return 0;
        reportProfileInUse(dataDir);
        return 1;
    }

    log::install(QDir(dataDir).filePath(QStringLiteral("tendra-pos.log")));
    if (!demo) scheme::registerForCurrentUser(identifier, QApplication::applicationFilePath());

    std::unique_ptr<sandbox::Sandbox> standIn;
    const sandbox::DemoCompany* demoCompany = nullptr;
    if (demo) {
        const std::string country = parser.value(demoCountryOption).toStdString();
        for (const auto& company : sandbox::demoCompanies()) {
            if (company.country == country) demoCompany = &company;
        }
        if (!demoCompany) {
            std::fprintf(stderr, "unknown --demo-country %s\n", country.c_str());
            return 2;
        }
        // The demo's clients owe something, so that refunds can be credited to their documents.
        sandbox::Options standInOptions;
        standInOptions.openDocuments = true;
        standIn = std::make_unique<sandbox::Sandbox>(standInOptions);
        if (!standIn->start()) {
            std::fprintf(stderr, "the embedded stand-in service could not start\n");
            return 1;
        }
        config = AppConfig(standIn->clientSettings());
        qCInfo(lcMain) << "demo service at" << standIn->baseUrl().toString() << "company" << QString::fromStdString(demoCompany->id);
    }

    Texts::instance().init(QStringLiteral("es"));
    app.setStyleSheet(theme::styleSheet());
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/tendra-pos.svg")));

    SystemClock clock;
    DesktopHost::Options options;
    options.config = config;
    options.dataDir = dataDir;
    options.version = QStringLiteral(TENDRA_VERSION);
    options.arguments = arguments;
    // The instance lives on this stack until the end: a restart only gives up what it holds.
    options.releaseInstance = [&instance] { instance.release(); };
    options.startDetached = hooks.startDetached;
    DesktopHost host(clock, options);
    if (!instance.listen()) qCWarning(lcMain) << "Can't create listener";
    QObject::connect(&instance, &SingleInstance::requestReceived, &host, &DesktopHost::handleRequest);
    host.start();
    if (!request.isEmpty()) host.handleRequest(request);

    QNetworkAccessManager network;

    // Update check at start: a newer signed release is offered; nothing is shown otherwise.
    const QString manifest = config.value(QStringLiteral("UPDATE_MANIFEST_URL"));
    if (!manifest.isEmpty()) {
        Updater::Config updateConfig;
        updateConfig.manifestTemplate = manifest;
        updateConfig.publicKeySetting = config.value(QStringLiteral("UPDATE_PUBLIC_KEY"));
        updateConfig.currentVersion = QStringLiteral(TENDRA_VERSION);
        auto* updater = new Updater(
            network, updateConfig,
            [&host](const QString& title, const QString& text) {
                return QMessageBox::question(&host.window(), title, text) == QMessageBox::Yes;
            },
            launchInstaller, &app);
        QObject::connect(updater, &Updater::finished, &app, [](Updater::Outcome outcome, const QString&) {
            // The installer replaces the program: leave it the place.
            if (outcome == Updater::Outcome::Installed) QApplication::exit(0);
        });
        updater->check();
    }

    // The demo signs in through the same hand-off a browser sign-in ends with.
    if (demo && !host.application()->signedIn()) {
        auto signIn = demoSignIn(network, QUrl(config.value(QStringLiteral("TENDRA_POS"))), QString::fromStdString(demoCompany->id),
                                 QString::fromStdString(demoCompany->admin.id));
        signIn.then([&host](const std::optional<QString>& address) {
            if (address) host.handleRequest(*address);
            else qCWarning(lcMain) << "demo sign-in failed";
        });
    }
    if (hooks.started) hooks.started(host);
    return app.exec();
}

}  // namespace tendra
