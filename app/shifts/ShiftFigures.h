#pragma once

// The figures of a shift (Part of the shifts slice's derived values): the base and the totals a
// shift collects, and what the screens, the close check, the cash movements and the report derive
// from them. Pure: built from a stored shift record or from the open shift's status and running
// totals.

#include "core/Decimal.h"
#include "shifts/Shifts.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace tendra::shifts {

// Sales collected with one of the company's own payment methods.
struct CustomMethodTotal {
    nlohmann::json idLocal;
    QString name;
    Decimal totalSales;
};

// One currency's total of a shift's sales (the `currencies` map).
struct CurrencyTotal {
    QString code;
    QString symbol;
    Decimal total;
};

struct ShiftFigures {
    Decimal base;      // B: cash in the drawer at opening
    Decimal cash;      // C
    Decimal debit;     // D
    Decimal credit;    // K
    Decimal transfer;  // T
    Decimal inPayment;   // I: cash movements in
    Decimal outPayment;  // O: cash movements out
    Decimal refunds;     // R
    Decimal creditSales;
    Decimal tipsCash;  // P
    Decimal tipsDebit, tipsCredit, tipsTransfer;
    std::vector<CustomMethodTotal> customMethods;
    std::vector<CurrencyTotal> currencies;

    // M: the custom methods' sales.
    Decimal customTotal() const;
    // Q: tips in debit, credit and transfer.
    Decimal tipsOther() const;
    // C + D + K + T + M.
    Decimal totalSales() const;
    // The transfer line as shown: T + M.
    Decimal transferShown() const;
    // B + C + D + K + T + M + I + P + Q − R − O.
    Decimal totalMovements() const;
    // B + C + I + P − O − R: the cash that must be in the drawer.
    Decimal expectedCash() const;
    // B + C + I − O − R: the cash a movement or a refund may take out (tips left out).
    Decimal availableCash() const;
    // Whether the tip lines show (either tip total above zero).
    bool showsTips() const;
};

// The amounts of a running-totals or shift record into `figures` (base untouched): `cash`,
// `debit`, ..., the four `tipsTotal*`, `customPaymentMethods` and `currencies` (a JSON text or an
// object of code → {total, symbol}). Missing or unreadable amounts count as 0.
void readTotals(ShiftFigures& figures, const nlohmann::json& totals);
// A stored shift record (history, report): its `startingAmount` and totals.
ShiftFigures figuresOfShift(const nlohmann::json& shift);
// The open shift: the status's `startingAmount` and the running totals last read.
ShiftFigures figuresOfOpenShift(const ShiftsSlice& shifts);
// The open shift's available cash (`availableCash` of the slice).
Decimal availableCash(const ShiftsSlice& shifts);
// The `currencies` map, given as JSON text or as an object, in code order; unreadable → empty.
std::vector<CurrencyTotal> currencyTotals(const nlohmann::json& currencies);

}  // namespace tendra::shifts

#include "core/MoneyFormat.h"

namespace tendra::shifts {

// One line of a shift's summary: a label and its amount as shown.
struct FigureLine {
    QString key;          // the text key of the label (also the widget's name)
    QString label;
    QString amount;       // formatted; "-" before a non-zero amount taken out
    bool negative = false;  // taken out of the drawer (refunds, cash out): shown in red
    bool indented = false;  // a custom method or "Otras transferencias" under the transfers
    bool bold = false;
    QString help;           // a tooltip, when the line has one
};

// Where the lines are shown: the open shift on the shifts screen, the close dialog, or a closed
// shift of the history.
enum class FigureView { CurrentShift, CloseDialog, ClosedShift };

// The summary lines of a shift after its start date: total of sales, base, each means, the
// transfers with the custom methods under them, refunds, cash in, tips (only when either is above
// zero), cash out, the per-currency totals (not in the close dialog), the total of movements and
// the expected cash.
std::vector<FigureLine> figureLines(const ShiftFigures& figures, FigureView view, const MoneyFormat& money,
                                    const QString& country);

}  // namespace tendra::shifts

#include <QDateTime>
#include <QTimeZone>

namespace tendra::shifts {

// The company's time zone (its `timezone`), this machine's when it has none or an unknown one.
QTimeZone companyTimeZone(const nlohmann::json& company);

// A moment the service wrote, seen in `zone`: text with "Z" or an offset is converted, text
// without one is taken as `zone`'s clock time. Invalid when unreadable.
QDateTime shiftMoment(const QString& moment, const QTimeZone& zone);

// A moment the service wrote (UTC with "Z", or with an offset) in `zone`, in the company's date
// format ("DD/MM/YYYY" when it has none) followed by " h:mm a": "14/03/2026 3:07 pm". Empty when
// unreadable.
QString shiftMomentText(const QString& moment, const QString& companyDateFormat, const QTimeZone& zone);
// The same day alone, in the company's date format.
QString shiftDayText(const QString& moment, const QString& companyDateFormat, const QTimeZone& zone);

}  // namespace tendra::shifts
