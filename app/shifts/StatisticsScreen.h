#pragma once

// The shift statistics screen (/statistics): a period of closed shifts with its income, expense
// and difference, a bar chart per shift and a pie of the payment types.

#include "shifts/ShiftDialogs.h"
#include "shifts/ShiftStatistics.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QChartView;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace tendra::shifts {

class StatisticsScreen : public QWidget {
    Q_OBJECT
public:
    StatisticsScreen(store::Context& ctx, ShiftHooks hooks, QWidget* parent = nullptr);

    // Reads the report of the period shown.
    void reload();
    const ShiftStatistics& statistics() const { return m_statistics; }
    int shiftCount() const { return m_shiftCount; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choosePeriod(int index);
    void present(const std::vector<nlohmann::json>& shifts);
    QCoro::Task<void> runLoad();

    store::Context& m_ctx;
    ShiftHooks m_hooks;
    QStackedWidget* m_online;
    QComboBox* m_period;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QLabel* m_income;
    QLabel* m_expense;
    QLabel* m_difference;
    QLabel* m_message;
    QPushButton* m_configure;
    QChartView* m_bars;
    QChartView* m_pie;
    ShiftStatistics m_statistics;
    int m_shiftCount = 0;
    bool m_settingDates = false;
    unsigned m_generation = 0;
    std::optional<QCoro::Task<void>> m_run;
};

}  // namespace tendra::shifts
