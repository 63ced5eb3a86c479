#include "HostMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tendra-pos"));
    QApplication::setOrganizationName(QStringLiteral("Tendra"));
    QApplication::setApplicationVersion(QStringLiteral(TENDRA_VERSION));
    return tendra::runHost(app, QApplication::arguments());
}
