#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QWidgetAction;

namespace tendra {

// What the panel's sale part looks at.
struct SalesSyncState {
    bool offlineData = false;         // documents or clients wait on this machine
    bool syncing = false;             // a queue run is under way
    bool online = true;               // the machine has a network
    bool serviceAvailable = true;     // the service is not marked unavailable
    bool resourcesLoading = false;    // items or clients below 100 %
    // Queued documents the service refused for their content: set aside with their message while
    // the others are sent; they wait for an edit or the next run.
    int setAside = 0;
    QString setAsideError;            // the message of the oldest of them
};
// The panel's title, text, the sale row's state ("done", "alert", "waiting" or "offline") and
// whether "Revisar pendientes" is offered.
struct SalesSyncView {
    QString title;
    QString text;
    QString salesState;
    bool reviewPending = false;
    QString setAside;                 // what the set-aside documents say; empty when none
};
SalesSyncView salesSyncView(const SalesSyncState& state);

// The header's synchronization panel: the catalogue's download progress ("Productos",
// "Clientes", each while below 100 %) and the button that runs a manual synchronization.
class SyncPanel : public QWidget {
    Q_OBJECT
public:
    explicit SyncPanel(QWidget* parent = nullptr);

    // Percentages of the item and client caches; `syncing` while a synchronization runs.
    void setProgress(int items, int clients, bool syncing);
    QToolButton* button() const { return m_button; }
    QPushButton* syncButton() const { return m_sync; }
    // The outage simulation's buttons: shown when `offered`; the one that applies is enabled.
    void setOutageSimulation(bool offered, bool active);
    QPushButton* simulateOutageButton() const { return m_simulateOutage; }
    QPushButton* endOutageButton() const { return m_endOutage; }
    // The row texts as shown (tests and the tool tip).
    QString itemsText() const;
    QString clientsText() const;
    // The sale part: title, text, the "ventas" row and its "Revisar pendientes" button.
    void setSales(const SalesSyncState& state);
    const SalesSyncView& salesView() const { return m_salesView; }
    QPushButton* reviewPendingButton() const { return m_reviewPending; }

Q_SIGNALS:
    void syncRequested();
    // "Revisar pendientes": the documents list.
    void reviewPendingRequested();
    // "Simular caída de CA" (true) or "Activar CA" (false).
    void outageSimulationRequested(bool active);

private:
    QToolButton* m_button;
    QLabel* m_title;
    QLabel* m_text;
    QLabel* m_sales;
    QLabel* m_setAside;
    QPushButton* m_reviewPending;
    SalesSyncView m_salesView;
    QLabel* m_items;
    QLabel* m_clients;
    QPushButton* m_sync;
    QPushButton* m_simulateOutage;
    QPushButton* m_endOutage;
};

}  // namespace tendra
