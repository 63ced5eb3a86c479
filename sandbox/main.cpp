#include "Sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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
    parser.addOptions({portOption, itemsOption});
    parser.process(app);

    tendra::sandbox::Options options;
    bool ok = false;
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
    tendra::sandbox::Sandbox sandbox(options);
    if (!sandbox.start()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("tendra-sandbox listening on %s\n", qPrintable(sandbox.baseUrl().toString()));
    std::printf("  health: %s/health\n", qPrintable(sandbox.baseUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}
