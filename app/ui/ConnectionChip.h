#pragma once

#include "core/services/ConnectionStatus.h"

#include <QToolButton>

class QLabel;

namespace tendra {

// The header's connection chip: the state's label, and a popover with its title and text.
class ConnectionChip : public QToolButton {
    Q_OBJECT
public:
    explicit ConnectionChip(services::ConnectionStatus& status, QWidget* parent = nullptr);

    QString popoverTitle() const;
    QString popoverText() const;

protected:
    // The active dictionary changed: the state's texts are set again.
    void changeEvent(QEvent* event) override;

private:
    void show(services::ConnectionStatus::State state);
    services::ConnectionStatus& m_status;
    QLabel* m_title;
    QLabel* m_text;
};

// What screens that need the service show while offline: "Trabajando sin internet" and a way
// back to the sale screen.
class OfflineNotice : public QWidget {
    Q_OBJECT
public:
    explicit OfflineNotice(QWidget* parent = nullptr);

Q_SIGNALS:
    void goToSale();
};

}  // namespace tendra
