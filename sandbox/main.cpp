/*
 * Turns the command line into an Options value, starts a Sandbox with it, prints what a client
 * needs to connect and then hands control to the Qt event loop. The options are checked before the
 * Sandbox is built, and its addresses are printed only once start() has succeeded. The exit status
 * is 2 for a bad number, 1 when start() fails, and otherwise the event loop's own result.
 */
#include "Sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tendra-sandbox"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tendra cloud service (loopback only)."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption itemsOption(QStringLiteral("items"), QStringLiteral("Generated items per demo company."),
                                   QStringLiteral("count"), QStringLiteral("500"));
    QCommandLineOption realtimeOption(QStringLiteral("realtime-port"),
                                      QStringLiteral("Port of the real-time channel (0: any free port)."),
                                      QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption apiKeyOption(QStringLiteral("api-key"),
                                    QStringLiteral("GraphQL API key to accept (default: a random one, printed)."),
                                    QStringLiteral("key"));
    QCommandLineOption adminKeyOption(QStringLiteral("admin-key"),
                                      QStringLiteral("Key the admin interface asks for in X-Admin-Key (default: a random one, printed)."),
                                      QStringLiteral("key"));
    QCommandLineOption openDocumentsOption(QStringLiteral("open-documents"),
                                           QStringLiteral("Seed the open sale documents of the Colombian and Spanish demo clients."));
    parser.addOptions({portOption, itemsOption, realtimeOption, apiKeyOption, adminKeyOption, openDocumentsOption});
    // process() ends the program itself on --help or an unknown option, so the code below only
    // sees a command line that parsed.
    parser.process(app);

    tendra::sandbox::Options options;
    bool ok = false;
    // toUInt clears ok for text that is no number and for negative values. The range test must
    // come before the cast to quint16, which would wrap: 65536 would turn into 0 and silently ask
    // for any free port.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "invalid --port\n");
        return 2;
    }
    options.port = static_cast<quint16>(port);
    options.items = parser.value(itemsOption).toInt(&ok);
    if (!ok || options.items < 0) {
        std::fprintf(stderr, "invalid --items\n");
        return 2;
    }
    const uint realtimePort = parser.value(realtimeOption).toUInt(&ok);
    if (!ok || realtimePort > 65535) {
        std::fprintf(stderr, "invalid --realtime-port\n");
        return 2;
    }
    options.realtimePort = static_cast<quint16>(realtimePort);
    // Neither key option declares a default value, so leaving one out gives an empty string here.
    options.apiKey = parser.value(apiKeyOption);
    options.adminKey = parser.value(adminKeyOption);
    options.openDocuments = parser.isSet(openDocumentsOption);
    tendra::sandbox::Sandbox sandbox(options);
    if (!sandbox.start()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("tendra-sandbox listening on %s\n", qPrintable(sandbox.baseUrl().toString()));
    std::printf("  web sign-in: %s/pos/desktop\n", qPrintable(sandbox.baseUrl().toString()));
    std::printf("  admin (loopback): %s/__admin/companies, /__admin/faults, /__admin/calls\n",
                qPrintable(sandbox.baseUrl().toString()));
    std::printf("  admin key (X-Admin-Key header): %s\n", qPrintable(sandbox.adminKey()));
    std::printf("client settings:\n");
    const auto settings = sandbox.clientSettings();
    // Sorted so that the settings print in a stable order, whatever order the container returns
    // its keys in.
    QStringList names = settings.keys();
    names.sort();
    for (const QString& name : names) std::printf("  %s=%s\n", qPrintable(name), qPrintable(settings.value(name)));
    // exec() blocks until the application quits, and stdout is usually fully buffered when it is a
    // pipe. Without the flush, a process that started this one could wait for the addresses and
    // keys indefinitely.
    std::fflush(stdout);
    return app.exec();
}
