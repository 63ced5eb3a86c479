/*
 * Turns the state of offline sales and catalogue downloads into the header's synchronization menu.
 * salesSyncView() is a pure mapping from state to texts and flags, which setSales() stores and
 * copies into the widgets. setProgress() and setOutageSimulation() update their own parts
 * independently, so a caller has to feed each of the three. The buttons do no work themselves:
 * they close the menu and emit a signal.
 */
#include "SyncPanel.h"

#include "core/Texts.h"

#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tendra {

SalesSyncView salesSyncView(const SalesSyncState& state) {
    SalesSyncView view;
    // With nothing waiting, the view is finished here: no review button and no set-aside message,
    // whatever setAside holds. Loading resources change only the text, while a missing network
    // still turns the row to "offline".
    if (!state.offlineData) {
        view.title = tx(QStringLiteral("noDataOffline"), QStringLiteral("Datos sincronizados"));
        view.text = state.resourcesLoading
                        ? tx(QStringLiteral("loadingResourcesSubtitle"), QStringLiteral("Puedes vender mientras cargan tus productos y clientes"))
                        : tx(QStringLiteral("noDataOfflineSubtitles"), QStringLiteral("tus datos están sincronizados con Tendra"));
        view.salesState = state.online ? QStringLiteral("done") : QStringLiteral("offline");
        return view;
    }
    view.title = state.syncing ? tx(QStringLiteral("syncing"), QStringLiteral("Sincronizando"))
                               : tx(QStringLiteral("dataOffline"), QStringLiteral("Sincronización pendiente"));
    // The first matching condition gives the text: a running synchronization, then no network,
    // then an unavailable service. Only when none applies is the user advised to review the
    // pending sales.
    if (state.syncing) {
        view.text = tx(QStringLiteral("syncingSales"),
                       QStringLiteral("Estamos guardando las ventas que hiciste sin conexión, en un momento estará todo listo."));
    } else if (!state.online) {
        view.text = tx(QStringLiteral("dataOfflineSubtitles"),
                       QStringLiteral("Puedes seguir vendiendo y tus ventas se sincronizarán cuando tengas internet."));
    } else if (!state.serviceAvailable) {
        view.text = tx(QStringLiteral("syncing_pending_description"),
                       QStringLiteral("Experimentamos fallas técnicas y guardaremos tus ventas cuando se restablezca el servicio."));
    } else {
        view.text = tx(QStringLiteral("offlineStatusSyncSubtitle"),
                       QStringLiteral("Te recomendamos revisar las ventas pendientes por sincronizar para evitar la pérdida de su "
                                      "información."));
    }
    // The order differs from the text above, as the network comes first here. With syncing true
    // and online false, the text speaks of syncing while the row is "offline".
    if (!state.online) view.salesState = QStringLiteral("offline");
    else if (state.syncing || !state.serviceAvailable) view.salesState = QStringLiteral("waiting");
    else view.salesState = QStringLiteral("alert");
    // True in exactly the case that gives "alert", so the button and the warning mark appear
    // together.
    view.reviewPending = state.online && !state.syncing && state.serviceAvailable;
    // The error is filled in last, so a "{{count}}" inside the service's message stays as it came.
    // With the default text, setAside 2 and error "X" give "2 ventas apartadas por un error: X".
    if (state.setAside > 0) {
        view.setAside = tx(QStringLiteral("salesSetAside"), QStringLiteral("{{count}} ventas apartadas por un error: {{error}}"))
                            .replace(QStringLiteral("{{count}}"), QString::number(state.setAside))
                            .replace(QStringLiteral("{{error}}"), state.setAsideError);
    }
    return view;
}

SyncPanel::SyncPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("syncPanel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("syncPanelButton"));
    m_button->setText(QStringLiteral("⟳"));
    m_button->setToolTip(tx(QStringLiteral("synchronization"), QStringLiteral("Sincronización")));
    m_button->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(m_button);

    // The menu belongs to the button and is filled once; later updates change the labels in place,
    // so the pointers kept as members stay valid.
    auto* menu = new QMenu(m_button);
    auto* body = new QWidget(menu);
    body->setObjectName(QStringLiteral("syncPanelBody"));
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(14, 10, 14, 10);
    auto* title = new QLabel(tx(QStringLiteral("synchronization"), QStringLiteral("Sincronización")), body);
    title->setObjectName(QStringLiteral("syncPanelTitle"));
    rows->addWidget(title);
    m_title = title;
    m_text = new QLabel(body);
    m_text->setObjectName(QStringLiteral("syncPanelText"));
    m_text->setWordWrap(true);
    rows->addWidget(m_text);
    auto* salesRow = new QHBoxLayout;
    m_sales = new QLabel(body);
    m_sales->setObjectName(QStringLiteral("syncSales"));
    salesRow->addWidget(m_sales, 1);
    m_reviewPending = new QPushButton(tx(QStringLiteral("reviewPending"), QStringLiteral("Revisar pendientes")), body);
    m_reviewPending->setObjectName(QStringLiteral("reviewPending"));
    salesRow->addWidget(m_reviewPending);
    rows->addLayout(salesRow);
    m_setAside = new QLabel(body);
    m_setAside->setObjectName(QStringLiteral("syncSalesSetAside"));
    m_setAside->setTextFormat(Qt::PlainText);  // the service's message, as it came
    m_setAside->setWordWrap(true);
    m_setAside->setProperty("tone", QStringLiteral("warning"));
    rows->addWidget(m_setAside);
    m_items = new QLabel(body);
    m_items->setObjectName(QStringLiteral("syncItems"));
    m_items->setTextFormat(Qt::PlainText);
    rows->addWidget(m_items);
    m_clients = new QLabel(body);
    m_clients->setObjectName(QStringLiteral("syncClients"));
    m_clients->setTextFormat(Qt::PlainText);
    rows->addWidget(m_clients);
    m_sync = new QPushButton(tx(QStringLiteral("sync"), QStringLiteral("Sincronizar")), body);
    m_sync->setObjectName(QStringLiteral("syncButton"));
    rows->addWidget(m_sync);
    m_simulateOutage = new QPushButton(tx(QStringLiteral("simulateApiDown"), QStringLiteral("Simular caída de CA")), body);
    m_simulateOutage->setObjectName(QStringLiteral("activateBlockApiCall"));
    rows->addWidget(m_simulateOutage);
    m_endOutage = new QPushButton(tx(QStringLiteral("activateApi"), QStringLiteral("Activar CA")), body);
    m_endOutage->setObjectName(QStringLiteral("deactivateBlockApiCall"));
    rows->addWidget(m_endOutage);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(body);
    menu->addAction(action);
    m_button->setMenu(menu);
    // A click on a button embedded in a menu does not close the menu, so each handler does it.
    // Closing comes before the signal, so that a slot opening a window does not find the popup
    // still up.
    connect(m_sync, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        Q_EMIT syncRequested();
    });
    connect(m_reviewPending, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        Q_EMIT reviewPendingRequested();
    });
    connect(m_simulateOutage, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        Q_EMIT outageSimulationRequested(true);
    });
    connect(m_endOutage, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        Q_EMIT outageSimulationRequested(false);
    });
    // These calls need the widgets above to exist. They set the resting state: both progress rows
    // and the outage buttons hidden, synchronization enabled, and the sale part showing nothing
    // pending.
    setProgress(100, 100, false);
    setOutageSimulation(false, false);
    setSales({});
}

void SyncPanel::setSales(const SalesSyncState& state) {
    m_salesView = salesSyncView(state);
    m_title->setText(m_salesView.title);
    m_text->setText(m_salesView.text);
    // The keys must match the states salesSyncView() produces; a state without an entry would show
    // no mark, only the word for sales.
    static const QHash<QString, QString> marks{{QStringLiteral("done"), QStringLiteral("✓")},
                                               {QStringLiteral("alert"), QStringLiteral("⚠")},
                                               {QStringLiteral("waiting"), QStringLiteral("⏳")},
                                               {QStringLiteral("offline"), QStringLiteral("⊘")}};
    m_sales->setText(QStringLiteral("%1 %2").arg(marks.value(m_salesView.salesState), tx(QStringLiteral("sales"), QStringLiteral("ventas"))));
    m_sales->setProperty("state", m_salesView.salesState);
    m_reviewPending->setVisible(m_salesView.reviewPending);
    m_setAside->setText(m_salesView.setAside);
    // Hidden when empty so that the label takes no space in the layout.
    m_setAside->setVisible(!m_salesView.setAside.isEmpty());
}

// When offered, exactly one button is enabled: (true, false) allows starting the outage and (true,
// true) allows ending it. When not offered, both are hidden and disabled, whatever active says.
void SyncPanel::setOutageSimulation(bool offered, bool active) {
    m_simulateOutage->setVisible(offered);
    m_endOutage->setVisible(offered);
    m_simulateOutage->setEnabled(offered && !active);
    m_endOutage->setEnabled(offered && active);
}

void SyncPanel::setProgress(int items, int clients, bool syncing) {
    // A row is shown only below 100, but its text is set either way, so a hidden label still holds
    // text such as "Productos 100 %". That is why itemsText() and clientsText() check visibility
    // before returning it.
    auto row = [](QLabel* label, const QString& name, int percent) {
        label->setText(QStringLiteral("%1 %2 %").arg(name).arg(percent));
        label->setVisible(percent < 100);
    };
    row(m_items, tx(QStringLiteral("items"), QStringLiteral("Productos")), items);
    row(m_clients, tx(QStringLiteral("clients"), QStringLiteral("Clientes")), clients);
    // Disabled during a run, so the button cannot ask for a second one meanwhile.
    m_sync->setEnabled(!syncing);
    m_sync->setText(syncing ? tx(QStringLiteral("syncing"), QStringLiteral("Sincronizando"))
                            : tx(QStringLiteral("sync"), QStringLiteral("Sincronizar")));
    // True for an unfinished download as well as for a running synchronization, so it can be set
    // while the button in the menu is still enabled.
    m_button->setProperty("loading", items < 100 || clients < 100 || syncing);
    QStringList tip{tx(QStringLiteral("synchronization"), QStringLiteral("Sincronización"))};
    // Reads the label back, so the row() calls must come first. Items at 40 and clients at 100
    // give a tool tip of two lines, the panel's name and "Productos 40 %" with the default texts.
    if (items < 100) tip << itemsText();
    if (clients < 100) tip << clientsText();
    m_button->setToolTip(tip.join(QLatin1Char('\n')));
}

// isVisible() would be false whenever the menu is closed. isVisibleTo() the parent tells instead
// whether the row would show once the menu opens, which keeps the tool tip right while it is
// closed.
QString SyncPanel::itemsText() const { return m_items->isVisibleTo(m_items->parentWidget()) ? m_items->text() : QString(); }
QString SyncPanel::clientsText() const { return m_clients->isVisibleTo(m_clients->parentWidget()) ? m_clients->text() : QString(); }

}  // namespace tendra
