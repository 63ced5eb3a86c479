#include "Routes.h"

#include "core/Texts.h"
#include "ui/Router.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tendra {
namespace {

// The sale route before the ticket exists: an empty ticket area.
QWidget* emptySaleScreen() {
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("screen"));
    auto* layout = new QVBoxLayout(screen);
    auto* label = new QLabel(tx(QStringLiteral("emptyTicket"), QStringLiteral("Aquí verás los productos que elijas para tu próxima venta")), screen);
    label->setObjectName(QStringLiteral("emptyState"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return screen;
}

}  // namespace

void registerRoutes(Router& router) {
    router.addRoute(QStringLiteral("/"), [](const RouteParams&) { return emptySaleScreen(); });
}

}  // namespace tendra
