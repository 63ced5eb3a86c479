/*
 * Ties the router's paths to the functions of RouteScreens that build their widgets. Every
 * registered route keeps its own copy of the struct, so the caller's may go away, and a widget is
 * built only when the router calls the route's function.
 */
#include "Routes.h"

#include "core/Texts.h"
#include "ui/Router.h"

#include <QLabel>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tendra {
namespace {

// The sale route: the catalogue search beside the ticket area (empty until the ticket exists).
QWidget* saleScreen(const RouteScreens& screens) {
    // A complete sale screen takes precedence, and itemSearch is then not used.
    if (screens.sale) return screens.sale();
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("screen"));
    auto* row = new QHBoxLayout(screen);
    row->setContentsMargins(0, 0, 0, 0);
    // Stretch 3 against 2 for the ticket area: of 1000 pixels the search gets about 600.
    if (screens.itemSearch) row->addWidget(screens.itemSearch(), 3);
    auto* ticket = new QWidget(screen);
    ticket->setObjectName(QStringLiteral("ticketArea"));
    row->addWidget(ticket, 2);
    auto* layout = new QVBoxLayout(ticket);
    auto* label = new QLabel(tx(QStringLiteral("emptyTicket"), QStringLiteral("Aquí verás los productos que elijas para tu próxima venta")), ticket);
    label->setObjectName(QStringLiteral("emptyState"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return screen;
}

}  // namespace

void registerRoutes(Router& router, RouteScreens screens) {
    router.addRoute(QStringLiteral("/"), [screens](const RouteParams&) { return saleScreen(screens); });
    // "/" is always registered; the other paths need their function to be set, since calling an
    // empty std::function would throw.
    if (screens.printSettings)
        router.addRoute(QStringLiteral("/settings/print"), [screens](const RouteParams&) { return screens.printSettings(); });
    if (screens.shifts) router.addRoute(QStringLiteral("/shifts"), [screens](const RouteParams&) { return screens.shifts(); });
    if (screens.statistics)
        router.addRoute(QStringLiteral("/statistics"), [screens](const RouteParams&) { return screens.statistics(); });
    if (screens.payments) router.addRoute(QStringLiteral("/payments"), [screens](const RouteParams&) { return screens.payments(); });
    if (screens.refunds) router.addRoute(QStringLiteral("/refunds"), [screens](const RouteParams&) { return screens.refunds(); });
}

}  // namespace tendra
