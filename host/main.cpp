#include "HostMain.h"

#include <QApplication>
#include <QCoreApplication>

namespace {
void describeProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("tendra-pos"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tendra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TENDRA_VERSION));
}
}  // namespace

int main(int argc, char** argv) {
    // The help and the version need no display: a terminal without one (a server, a package
    // check) gets them too.
    if (tendra::answersWithoutDisplay(argc, argv)) {
        QCoreApplication core(argc, argv);
        describeProgram();
        return tendra::answerWithoutDisplay(core, QCoreApplication::arguments());
    }
    QApplication app(argc, argv);
    describeProgram();
    return tendra::runHost(app, QApplication::arguments());
}
