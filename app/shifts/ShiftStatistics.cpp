/*
 * Sums a list of shift records into the statistics page's figures and supplies its axis labels and
 * period start. shiftStatistics takes each record through figuresOfShift and feeds two sets of
 * sums: rounded ones for the bars and the period, unrounded ones for the payment types. The
 * functions hold no state.
 */
#include "ShiftStatistics.h"

#include "ShiftFigures.h"

#include <cmath>

namespace tendra::shifts {

using nlohmann::json;

ShiftStatistics shiftStatistics(const std::vector<json>& shifts, int decimals) {
    ShiftStatistics out;
    for (const json& shift : shifts) {
        const ShiftFigures f = figuresOfShift(shift);
        ShiftBar bar;
        const json id = shift.is_object() ? shift.value("idLocal", json()) : json();
        bar.idLocal = id.is_number_integer() ? QString::number(id.get<long long>())
                                             : QString::fromStdString(id.is_string() ? id.get<std::string>() : std::string());
        // The period sums add the rounded bars, so they agree with what the bars show: with 0
        // decimals two shifts of 10.4 in cash give bars of 10 and a period of 20, while the
        // unrounded `cash` holds 20.8. Base and tips are left out.
        bar.income = (f.totalSales() + f.inPayment).round(decimals);
        bar.expense = (f.outPayment + f.refunds).round(decimals);
        out.periodIncome += bar.income;
        out.periodExpense += bar.expense;
        out.bars.push_back(bar);
        out.cash += f.cash;
        out.debit += f.debit;
        out.credit += f.credit;
        out.transfer += f.transferShown();
        out.cashIn += f.inPayment;
        out.cashOut += f.outPayment;
        out.refunds += f.refunds;
        for (const CustomMethodTotal& method : f.customMethods) {
            if (!method.name.isEmpty() && !out.customMethods.contains(method.name)) out.customMethods << method.name;
        }
    }
    return out;
}

QString shortAxisValue(double value) {
    static const char* const suffixes[] = {"", "k", "M", "G", "T", "P", "E"};
    double magnitude = std::fabs(value);
    int step = 0;
    // The limit of 6 keeps `step` inside the suffix table.
    while (magnitude >= 1000.0 && step < 6) {
        magnitude /= 1000.0;
        ++step;
    }
    const double shown = std::copysign(std::round(magnitude * 10.0) / 10.0, value);
    QString number = QString::number(shown, 'f', 1);
    if (number.endsWith(QLatin1String(".0"))) number.chop(2);
    return number + QLatin1String(suffixes[step]);
}

QDate periodStart(StatisticsPeriod period, QDate today) {
    switch (period) {
        case StatisticsPeriod::Week: return today.addDays(-7);
        case StatisticsPeriod::Month: return today.addMonths(-1);
        case StatisticsPeriod::Quarter: return today.addMonths(-3);
        case StatisticsPeriod::Custom: break;
    }
    return today;
}

}  // namespace tendra::shifts
