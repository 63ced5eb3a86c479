#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QMenu;
class QToolButton;

namespace tendra {

// What the header shows about the station in use.
struct StationSummaryData {
    QString stationName;
    std::optional<bool> shiftOpen;  // nullopt: shifts off or status unknown → no shift line
    QString debitBank, creditBank, transferBank, numeration, warehouse, costCenter;  // names; empty = not selected
    bool canOpenSettings = false;  // the /settings/station screen exists
};

// The header's station button: the station's name (with a marker of the shift when known); it
// opens a small summary of the station's banks, numeration, warehouse and cost center.
class StationSummary : public QWidget {
    Q_OBJECT
public:
    explicit StationSummary(QWidget* parent = nullptr);

    void setData(const StationSummaryData& data);
    QToolButton* button() const { return m_button; }
    QMenu* menu() const { return m_menu; }

Q_SIGNALS:
    void settingsRequested();

private:
    QToolButton* m_button;
    QMenu* m_menu;
};

}  // namespace tendra
