#pragma once

// The figures of the shift statistics page: per closed shift its income and expense, the
// period's sums, the payment types, and the short axis labels of the charts.

#include "core/Decimal.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <vector>

namespace tendra::shifts {

struct ShiftBar {
    QString idLocal;
    Decimal income;   // C + D + K + T + M + I, rounded to the company's decimals
    Decimal expense;  // O + R, rounded the same way
};

struct ShiftStatistics {
    std::vector<ShiftBar> bars;  // in the order given (oldest first)
    Decimal periodIncome;
    Decimal periodExpense;
    Decimal difference() const { return periodIncome - periodExpense; }
    // The pie's slices over the period.
    Decimal cash, debit, credit, transfer /* with the custom methods */, cashIn, cashOut, refunds;
    QStringList customMethods;  // the custom methods' names, for the transfer slice's tooltip
};

ShiftStatistics shiftStatistics(const std::vector<nlohmann::json>& shifts, int decimals);

// An axis value shortened with k, M, G, T, P and E for thousands, millions and so on: 1500 →
// "1.5k", 2000000 → "2M", 950 → "950".
QString shortAxisValue(double value);

// The period choices: the last week, month or quarter up to `today` (inclusive).
enum class StatisticsPeriod { Week, Month, Quarter, Custom };
QDate periodStart(StatisticsPeriod period, QDate today);

}  // namespace tendra::shifts
