#include "core/Clock.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Texts.h"
#include "sandbox/Sandbox.h"
#include "shell/MainWindow.h"
#include "shell/Routes.h"
#include "ui/Router.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcHost, "tendra.host")
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tendra-pos"));
    QApplication::setOrganizationName(QStringLiteral("Tendra"));
    QApplication::setApplicationVersion(QStringLiteral(TENDRA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tendra point of sale"));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption demoOption(QStringLiteral("demo"), QStringLiteral("Run against the embedded stand-in service."));
    QCommandLineOption demoCountryOption(QStringLiteral("demo-country"), QStringLiteral("Country of the demo company."),
                                         QStringLiteral("country"), QStringLiteral("colombia"));
    QCommandLineOption dataDirOption(QStringLiteral("data-dir"), QStringLiteral("Profile directory (settings, database, log)."),
                                     QStringLiteral("dir"));
    parser.addOptions({demoOption, demoCountryOption, dataDirOption});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A tendra-pos: address handed over by the browser."));
    parser.process(app);

    if (parser.isSet(dataDirOption)) tendra::paths::setDataDir(parser.value(dataDirOption));
    const QString dataDir = tendra::paths::dataDir();
    tendra::log::install(QDir(dataDir).filePath(QStringLiteral("tendra-pos.log")));

    std::unique_ptr<tendra::sandbox::Sandbox> sandbox;
    if (parser.isSet(demoOption)) {
        // The demo keeps its own profile apart from a real one.
        sandbox = std::make_unique<tendra::sandbox::Sandbox>();
        if (!sandbox->start()) {
            std::fprintf(stderr, "the embedded stand-in service could not start\n");
            return 1;
        }
        qCInfo(lcHost) << "demo service at" << sandbox->baseUrl().toString() << "country"
                       << parser.value(demoCountryOption);
    }

    tendra::SystemClock clock;
    tendra::SettingsStore settings(QDir(dataDir).filePath(QStringLiteral("settings.sqlite")),
                                   tendra::openSecretStore(QStringLiteral("tendra-pos"),
                                                           QDir(dataDir).filePath(QStringLiteral("secrets.json"))));
    tendra::Texts::instance().init(QStringLiteral("es"));
    app.setStyleSheet(tendra::theme::styleSheet());

    tendra::Router router;
    tendra::registerRoutes(router);
    tendra::MainWindow window(clock, router);
    router.navigate(QStringLiteral("/"));
    window.show();
    return app.exec();
}
