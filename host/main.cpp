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
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcMain, "tendra.host")

constexpr char kDefaultIdentifier[] = "com.tendra.pos.desktop";
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tendra-pos"));
    QApplication::setOrganizationName(QStringLiteral("Tendra"));
    QApplication::setApplicationVersion(QStringLiteral(TENDRA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tendra POS Desktop"));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption demoOption(QStringLiteral("demo"), QStringLiteral("Run against the embedded stand-in service, signed in to a demo company."));
    QCommandLineOption demoCountryOption(QStringLiteral("demo-country"), QStringLiteral("Country of the demo company."),
                                         QStringLiteral("country"), QStringLiteral("colombia"));
    QCommandLineOption dataDirOption(QStringLiteral("data-dir"), QStringLiteral("Profile directory (settings, database, log)."),
                                     QStringLiteral("dir"));
    QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Service configuration file (INI, section [services])."),
                                    QStringLiteral("file"));
    parser.addOptions({demoOption, demoCountryOption, dataDirOption, configOption});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A tendra-pos: address handed over by the browser."));
    parser.process(app);
    const bool demo = parser.isSet(demoOption);
    const QString request = parser.positionalArguments().value(0);

    // The demo runs in a profile of its own, apart from a real one, fresh every run: the embedded
    // service starts empty each time.
    std::unique_ptr<QTemporaryDir> demoProfile;
    if (demo && !parser.isSet(dataDirOption)) {
        demoProfile = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tendra-pos-demo-XXXXXX"));
        tendra::paths::setDataDir(demoProfile->path());
    } else if (parser.isSet(dataDirOption)) {
        tendra::paths::setDataDir(parser.value(dataDirOption));
    }
    const QString dataDir = tendra::paths::dataDir();
    const QString configPath = parser.isSet(configOption) ? parser.value(configOption)
                                                          : QDir(dataDir).filePath(QStringLiteral("config.ini"));
    tendra::AppConfig config = tendra::AppConfig::load(configPath);
    const QString identifier = config.value(QStringLiteral("APP_IDENTIFIER"), QString::fromLatin1(kDefaultIdentifier)) +
                               (demo ? QStringLiteral(".demo") : QString());

    // A second launch hands its request to the running instance and ends without a window.
    tendra::SingleInstance instance(identifier);
    if (instance.handOver(request)) return 0;

    tendra::log::install(QDir(dataDir).filePath(QStringLiteral("tendra-pos.log")));
    if (!demo) tendra::scheme::registerForCurrentUser(identifier, QApplication::applicationFilePath());

    std::unique_ptr<tendra::sandbox::Sandbox> sandbox;
    const tendra::sandbox::DemoCompany* demoCompany = nullptr;
    if (demo) {
        const std::string country = parser.value(demoCountryOption).toStdString();
        for (const auto& company : tendra::sandbox::demoCompanies()) {
            if (company.country == country) demoCompany = &company;
        }
        if (!demoCompany) {
            std::fprintf(stderr, "unknown --demo-country %s\n", country.c_str());
            return 2;
        }
        sandbox = std::make_unique<tendra::sandbox::Sandbox>();
        if (!sandbox->start()) {
            std::fprintf(stderr, "the embedded stand-in service could not start\n");
            return 1;
        }
        config = tendra::AppConfig(sandbox->clientSettings());
        qCInfo(lcMain) << "demo service at" << sandbox->baseUrl().toString() << "company" << QString::fromStdString(demoCompany->id);
    }

    tendra::Texts::instance().init(QStringLiteral("es"));
    app.setStyleSheet(tendra::theme::styleSheet());
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/tendra-pos.svg")));

    tendra::SystemClock clock;
    tendra::DesktopHost::Options options;
    options.config = config;
    options.dataDir = dataDir;
    options.version = QStringLiteral(TENDRA_VERSION);
    options.releaseInstance = [&instance] { instance.deleteLater(); };
    tendra::DesktopHost host(clock, options);
    if (!instance.listen()) qCWarning(lcMain) << "Can't create listener";
    QObject::connect(&instance, &tendra::SingleInstance::requestReceived, &host, &tendra::DesktopHost::handleRequest);
    host.start();
    if (!request.isEmpty()) host.handleRequest(request);

    QNetworkAccessManager network;

    // Update check at start: a newer signed release is offered; nothing is shown otherwise.
    const QString manifest = config.value(QStringLiteral("UPDATE_MANIFEST_URL"));
    if (!manifest.isEmpty()) {
        tendra::Updater::Config updateConfig;
        updateConfig.manifestTemplate = manifest;
        updateConfig.publicKeySetting = config.value(QStringLiteral("UPDATE_PUBLIC_KEY"));
        updateConfig.currentVersion = QStringLiteral(TENDRA_VERSION);
        auto* updater = new tendra::Updater(
            network, updateConfig,
            [&host](const QString& title, const QString& text) {
                return QMessageBox::question(&host.window(), title, text) == QMessageBox::Yes;
            },
            tendra::launchInstaller, &app);
        QObject::connect(updater, &tendra::Updater::finished, &app, [](tendra::Updater::Outcome outcome, const QString&) {
            // The installer replaces the program: leave it the place.
            if (outcome == tendra::Updater::Outcome::Installed) QApplication::exit(0);
        });
        updater->check();
    }

    // The demo signs in through the same hand-off a browser sign-in ends with.
    if (demo && !host.application()->signedIn()) {
        auto signIn = tendra::demoSignIn(network, QUrl(config.value(QStringLiteral("TENDRA_POS"))),
                                         QString::fromStdString(demoCompany->id), QString::fromStdString(demoCompany->admin.id));
        signIn.then([&host](const std::optional<QString>& address) {
            if (address) host.handleRequest(*address);
            else qCWarning(lcMain) << "demo sign-in failed";
        });
    }
    return app.exec();
}
