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
