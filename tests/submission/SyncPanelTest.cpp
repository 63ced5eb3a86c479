/*
 * Feeds sale sync states into one SyncPanel and checks the view it derives: title, start of the
 * text, row state, review button and the note on sales set aside. A table drives the plain
 * situations through setSales and salesView, then a last state adds two refused sales. The same
 * panel serves them all, so each setSales has to replace what the state before it left.
 */
#include "shell/SyncPanel.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace tendra;

namespace {

// The panel's sale part in each situation: title, state of the "ventas" row, and whether the
// cashier is offered "Revisar pendientes".
TEST(SyncPanelSales, ShowsTheQueueState) {
    struct Case {
        const char* name;
        SalesSyncState state;
        const char* title;
        const char* textStart;
        const char* row;
        bool review;
    };
    // The first flag is set when sales wait; "offline" clears the third and "service down" the
    // fourth.
    const Case cases[] = {
        {"nothing waits", {false, false, true, true, false}, "Datos sincronizados", "tus datos", "done", false},
        {"nothing waits, loading", {false, false, true, true, true}, "Datos sincronizados", "Puedes vender mientras", "done", false},
        {"a run sends", {true, true, true, true, false}, "Sincronizando", "Estamos guardando", "waiting", false},
        {"offline", {true, false, false, true, false}, "Sincronización pendiente", "Puedes seguir vendiendo", "offline", false},
        {"service down", {true, false, true, false, false}, "Sincronización pendiente", "Experimentamos fallas", "waiting", false},
        {"left after a failure", {true, false, true, true, false}, "Sincronización pendiente", "Te recomendamos", "alert", true},
    };
    SyncPanel panel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.setSales(c.state);
        const SalesSyncView& view = panel.salesView();
        EXPECT_EQ(view.title.toStdString(), c.title);
        EXPECT_TRUE(view.text.startsWith(QString::fromUtf8(c.textStart))) << view.text.toStdString();
        EXPECT_EQ(view.salesState.toStdString(), c.row);
        // isHidden reads the button's own flag; isVisible would be false in every case, as the
        // panel is never shown.
        EXPECT_EQ(!panel.reviewPendingButton()->isHidden(), c.review);
        EXPECT_TRUE(view.setAside.isEmpty());
    }

    // Sales the service refused wait aside with the reason, while the others went.
    SalesSyncState refused{true, false, true, true, false};
    // The flags equal those of "left after a failure"; the count and the reason produce the extra
    // note.
    refused.setAside = 2;
    refused.setAsideError = QStringLiteral("El cliente de la factura no existe");
    panel.setSales(refused);
    EXPECT_EQ(panel.salesView().salesState.toStdString(), "alert");
    EXPECT_EQ(panel.salesView().setAside.toStdString(), "2 ventas apartadas por un error: El cliente de la factura no existe");
}

}  // namespace
