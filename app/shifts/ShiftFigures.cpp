#include "ShiftFigures.h"

#include "core/Json.h"

#include <algorithm>

namespace tendra::shifts {

using nlohmann::json;

namespace {
Decimal amountOf(const json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? Decimal() : Decimal::fromJson(*it, Decimal());
}

QString textOf(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    return {};
}
}  // namespace

Decimal ShiftFigures::customTotal() const {
    Decimal sum;
    for (const auto& method : customMethods) sum += method.totalSales;
    return sum;
}

Decimal ShiftFigures::tipsOther() const { return tipsDebit + tipsCredit + tipsTransfer; }

Decimal ShiftFigures::totalSales() const { return cash + debit + credit + transfer + customTotal(); }

Decimal ShiftFigures::transferShown() const { return transfer + customTotal(); }

Decimal ShiftFigures::totalMovements() const {
    return base + totalSales() + inPayment + tipsCash + tipsOther() - refunds - outPayment;
}

Decimal ShiftFigures::expectedCash() const { return base + cash + inPayment + tipsCash - outPayment - refunds; }

Decimal ShiftFigures::availableCash() const { return base + cash + inPayment - outPayment - refunds; }

bool ShiftFigures::showsTips() const { return tipsCash > Decimal(0) || tipsOther() > Decimal(0); }

std::vector<CurrencyTotal> currencyTotals(const json& currencies) {
    json map = currencies;
    if (map.is_string()) map = parseJson(map.get<std::string>());
    std::vector<CurrencyTotal> out;
    if (!map.is_object()) return out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const json& entry = it.value();
        if (!entry.is_object()) continue;
        out.push_back({QString::fromStdString(it.key()), textOf(entry.value("symbol", json())), amountOf(entry, "total")});
    }
    std::sort(out.begin(), out.end(), [](const CurrencyTotal& a, const CurrencyTotal& b) { return a.code < b.code; });
    return out;
}

void readTotals(ShiftFigures& f, const json& totals) {
    f.cash = amountOf(totals, "cash");
    f.debit = amountOf(totals, "debit");
    f.credit = amountOf(totals, "credit");
    f.transfer = amountOf(totals, "transfer");
    f.inPayment = amountOf(totals, "inPayment");
    f.outPayment = amountOf(totals, "outPayment");
    f.refunds = amountOf(totals, "refunds");
    f.creditSales = amountOf(totals, "creditSales");
    f.tipsCash = amountOf(totals, "tipsTotalCash");
    f.tipsDebit = amountOf(totals, "tipsTotalDebit");
    f.tipsCredit = amountOf(totals, "tipsTotalCredit");
    f.tipsTransfer = amountOf(totals, "tipsTotalTransfer");
    f.customMethods.clear();
    const json methods = totals.is_object() ? totals.value("customPaymentMethods", json()) : json();
    if (methods.is_array()) {
        for (const auto& method : methods) {
            if (!method.is_object()) continue;
            f.customMethods.push_back({method.value("idLocal", json()), textOf(method.value("name", json())),
                                       amountOf(method, "totalSales")});
        }
    }
    f.currencies = currencyTotals(totals.is_object() ? totals.value("currencies", json()) : json());
}

ShiftFigures figuresOfShift(const json& shift) {
    ShiftFigures figures;
    figures.base = amountOf(shift, "startingAmount");
    readTotals(figures, shift);
    return figures;
}

ShiftFigures figuresOfOpenShift(const ShiftsSlice& shifts) {
    ShiftFigures figures;
    figures.base = amountOf(shifts.currentShiftStatus, "startingAmount");
    const json& payments = shifts.currentShiftPayments;
    readTotals(figures, payments.is_object() ? payments.value("payments", json()) : json());
    return figures;
}

Decimal availableCash(const ShiftsSlice& shifts) { return figuresOfOpenShift(shifts).availableCash(); }

}  // namespace tendra::shifts
