#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QWidgetAction;

namespace tendra {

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

Q_SIGNALS:
    void syncRequested();
    // "Simular caída de CA" (true) or "Activar CA" (false).
    void outageSimulationRequested(bool active);

private:
    QToolButton* m_button;
    QLabel* m_items;
    QLabel* m_clients;
    QPushButton* m_sync;
    QPushButton* m_simulateOutage;
    QPushButton* m_endOutage;
};

}  // namespace tendra
