#include "SyncPanel.h"

#include "core/Texts.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace tendra {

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

    auto* menu = new QMenu(m_button);
    auto* body = new QWidget(menu);
    body->setObjectName(QStringLiteral("syncPanelBody"));
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(14, 10, 14, 10);
    auto* title = new QLabel(tx(QStringLiteral("synchronization"), QStringLiteral("Sincronización")), body);
    title->setObjectName(QStringLiteral("syncPanelTitle"));
    rows->addWidget(title);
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
    connect(m_sync, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        Q_EMIT syncRequested();
    });
    connect(m_simulateOutage, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        Q_EMIT outageSimulationRequested(true);
    });
    connect(m_endOutage, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        Q_EMIT outageSimulationRequested(false);
    });
    setProgress(100, 100, false);
    setOutageSimulation(false, false);
}

void SyncPanel::setOutageSimulation(bool offered, bool active) {
    m_simulateOutage->setVisible(offered);
    m_endOutage->setVisible(offered);
    m_simulateOutage->setEnabled(offered && !active);
    m_endOutage->setEnabled(offered && active);
}

void SyncPanel::setProgress(int items, int clients, bool syncing) {
    auto row = [](QLabel* label, const QString& name, int percent) {
        label->setText(QStringLiteral("%1 %2 %").arg(name).arg(percent));
        label->setVisible(percent < 100);
    };
    row(m_items, tx(QStringLiteral("items"), QStringLiteral("Productos")), items);
    row(m_clients, tx(QStringLiteral("clients"), QStringLiteral("Clientes")), clients);
    m_sync->setEnabled(!syncing);
    m_sync->setText(syncing ? tx(QStringLiteral("syncing"), QStringLiteral("Sincronizando"))
                            : tx(QStringLiteral("sync"), QStringLiteral("Sincronizar")));
    m_button->setProperty("loading", items < 100 || clients < 100 || syncing);
    QStringList tip{tx(QStringLiteral("synchronization"), QStringLiteral("Sincronización"))};
    if (items < 100) tip << itemsText();
    if (clients < 100) tip << clientsText();
    m_button->setToolTip(tip.join(QLatin1Char('\n')));
}

QString SyncPanel::itemsText() const { return m_items->isVisibleTo(m_items->parentWidget()) ? m_items->text() : QString(); }
QString SyncPanel::clientsText() const { return m_clients->isVisibleTo(m_clients->parentWidget()) ? m_clients->text() : QString(); }

}  // namespace tendra
