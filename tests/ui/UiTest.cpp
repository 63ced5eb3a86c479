/*
 * Checks the interface building blocks from the outside: routing, toasts, dialogs, side panel,
 * style sheet and the application frame. Each test builds its own objects and drives them with
 * navigation, key presses, clicks or a hand-moved clock, then reads the resulting widgets and
 * signals. Inner widgets are found by object name, so renaming "toastTitle", "toastClose",
 * "dialogClose", "sidePanel" or "logout" in the widgets breaks these tests.
 */
#include "core/Clock.h"
#include "core/Texts.h"
#include "shell/AppFrame.h"
#include "shell/Routes.h"
#include "ui/Dialog.h"
#include "ui/Router.h"
#include "ui/SidePanel.h"
#include "ui/Theme.h"
#include "ui/Toast.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tendra;

namespace {
// The text doubles as the object name, which lets a test tell through currentScreen() which route
// built the screen.
QWidget* labelled(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(text);
    return label;
}
}  // namespace

TEST(Router, MatchesPatternsAndSendsUnknownPathsHome) {
    Router router;
    router.addRoute(QStringLiteral("/"), [](const RouteParams&) { return labelled(QStringLiteral("home")); });
    router.addRoute(QStringLiteral("/invoices"), [](const RouteParams&) { return labelled(QStringLiteral("list")); });
    router.addRoute(QStringLiteral("/invoices/:id"),
                    [](const RouteParams& p) { return labelled(QStringLiteral("invoice ") + p.value(QStringLiteral("id"))); });
    RouterView view(router);
    QSignalSpy spy(&router, &Router::routeChanged);

    struct Case {
        const char* path;
        const char* landed;
        const char* screen;
    };
    // The query stays in the landed path but does not take part in the match: "/invoices/7?tab=2"
    // still yields id 7. A trailing slash is also kept while matching "/invoices".
    const Case cases[] = {
        {"/invoices", "/invoices", "list"},
        {"/invoices/7?tab=2", "/invoices/7?tab=2", "invoice 7"},
        {"/invoices/8", "/invoices/8", "invoice 8"},
        {"/no/such/screen", "/", "home"},
        {"", "/", "home"},
        {"/invoices/", "/invoices/", "list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(router.navigate(QString::fromUtf8(c.path)), QString::fromUtf8(c.landed));
        ASSERT_NE(view.currentScreen(), nullptr);
        EXPECT_EQ(view.currentScreen()->objectName(), QString::fromUtf8(c.screen));
    }
    // Six navigations give five signals: the unknown path already landed on "/", so the empty path
    // that follows changes nothing.
    EXPECT_EQ(spy.count(), 5) << "navigating to the current path announces nothing";
}

TEST(Router, ScreensKeepTheirStateAcrossNavigation) {
    Router router;
    int built = 0;
    router.addRoute(QStringLiteral("/"), [&](const RouteParams&) {
        ++built;
        return labelled(QStringLiteral("home"));
    });
    router.addRoute(QStringLiteral("/shifts"), [](const RouteParams&) { return labelled(QStringLiteral("shifts")); });
    RouterView view(router);
    router.navigate(QStringLiteral("/"));
    QWidget* first = view.currentScreen();
    router.navigate(QStringLiteral("/shifts"));
    router.navigate(QStringLiteral("/"));
    // The same pointer and a single factory call show that the view keeps a screen when leaving it
    // and does not build it again.
    EXPECT_EQ(view.currentScreen(), first);
    EXPECT_EQ(built, 1);
}

TEST(Toast, ShowsPlainTextAndClosesItselfInVirtualTime) {
    VirtualClock clock;
    QWidget host;
    host.resize(800, 600);
    host.show();
    ToastOverlay toasts(clock, &host);
    // The markup in the title is there for the text format check below: as plain text the tags are
    // shown literally.
    toasts.showToast({QStringLiteral("<b>Cliente</b>"), QStringLiteral("guardado"), ToastMessage::Kind::Success, 3000});
    toasts.showToast({QStringLiteral("Sticky"), QString(), ToastMessage::Kind::Error, 0});
    EXPECT_EQ(toasts.count(), 2);
    const auto labels = toasts.findChildren<QLabel*>(QStringLiteral("toastTitle"));
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.first()->textFormat(), Qt::PlainText);

    // Stops one millisecond short of the 3000 ms duration, so the next step of 1 hits the exact
    // moment of closing.
    clock.advance(2999);
    EXPECT_EQ(toasts.count(), 2);
    clock.advance(1);
    EXPECT_EQ(toasts.count(), 1);
    clock.advance(60'000);
    EXPECT_EQ(toasts.count(), 1) << "a toast without a duration stays";

    QPushButton* close = nullptr;
    // findChildren also returns hidden buttons, so the visibility check picks the one on the
    // remaining toast. It relies on the host having been shown.
    for (auto* button : toasts.findChildren<QPushButton*>(QStringLiteral("toastClose"))) {
        if (button->isVisible()) close = button;
    }
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(toasts.count(), 0);
}

TEST(Dialog, WithoutCloseButtonEscapeDoesNotDismiss) {
    Dialog closable(QStringLiteral("Cerrar"));
    Dialog locked(QStringLiteral("Confirmar"), nullptr, /*closable=*/false);
    closable.show();
    locked.show();
    // The key goes straight to each dialog, so the result does not depend on which of the two has
    // the focus.
    QTest::keyClick(&closable, Qt::Key_Escape);
    QTest::keyClick(&locked, Qt::Key_Escape);
    EXPECT_FALSE(closable.isVisible());
    EXPECT_TRUE(locked.isVisible());
    EXPECT_EQ(locked.findChild<QPushButton*>(QStringLiteral("dialogClose")), nullptr);

    locked.setError(QStringLiteral("El código es inválido"));
    EXPECT_EQ(locked.error(), QStringLiteral("El código es inválido"));
}

TEST(SidePanel, CoversTheRightSideAndClosesOnEscape) {
    QWidget host;
    host.resize(1000, 700);
    host.show();
    SidePanel panel(QStringLiteral("Detalle"), &host, 400);
    QSignalSpy closed(&panel, &SidePanel::closed);
    panel.open();
    EXPECT_TRUE(panel.isOpen());
    // The panel itself spans the whole host, while the sheet inside it takes the requested width
    // at the right edge: x = 1000 - 400 = 600.
    EXPECT_EQ(panel.geometry(), host.rect());
    auto* sheet = panel.findChild<QWidget*>(QStringLiteral("sidePanel"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->geometry(), QRect(600, 0, 400, 700));
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isOpen());
    EXPECT_EQ(closed.count(), 1);
}

TEST(Theme, StyleSheetHasNoUnresolvedTokens) {
    const QString qss = theme::styleSheet();
    ASSERT_FALSE(qss.isEmpty());
    EXPECT_FALSE(qss.contains(QLatin1Char('@'))) << qss.toStdString();
    // One token name is the start of the other: replacing "@primary" first would turn
    // "@primaryDark" into "redDark".
    EXPECT_EQ(theme::expand(QStringLiteral("a: @primaryDark; b: @primary;"),
                            {{QStringLiteral("primary"), QStringLiteral("red")}, {QStringLiteral("primaryDark"), QStringLiteral("blue")}}),
              QStringLiteral("a: blue; b: red;"));
}

TEST(AppFrame, OpensOnTheSaleRouteAndOffersSignOut) {
    VirtualClock clock;
    Router router;
    registerRoutes(router);
    AppFrame frame(clock, router);
    // With the real route table, an unknown path must also fall back to "/" and show a screen.
    router.navigate(QStringLiteral("/unknown"));
    EXPECT_EQ(router.currentPath(), QStringLiteral("/"));
    EXPECT_NE(frame.view().currentScreen(), nullptr);
    QSignalSpy logout(&frame, &AppFrame::logoutRequested);
    // Triggering the action directly avoids opening the menu, whose popup would need user input to
    // close.
    QAction* action = frame.accountButton().menu()->findChild<QAction*>(QStringLiteral("logout"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    EXPECT_EQ(logout.count(), 1);
}
