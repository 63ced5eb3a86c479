#pragma once

// The arithmetic of a sale: values of one line and of the whole ticket, the two precision modes,
// prices in the ticket's price list and currency, and amount formats. Pure functions of their
// inputs, shared by the sale screen, checkout, documents, receipts and refunds.

#include "sale/SaleTypes.h"

#include "core/MoneyFormat.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tendra {
struct AuthSlice;
}

namespace tendra::sale {

// Rounded mode rounds every line value and running sum to the company's decimals; full-precision
// mode keeps everything exact and rounds only the results.
enum class PrecisionMode { Rounded, Full };

// The deployment rules that switch a company to rounded mode besides its country. Settings;
// empty by default.
struct PrecisionRules {
    std::vector<std::string> companyIds;
    // Plan keywords per country: "country:keyword".
    std::vector<std::string> planKeywords;
};

bool isRoundedCountry(std::string_view country);
// The mode of a company (`company` is its record: `id`, `registryDate`, plan keys).
PrecisionMode precisionMode(std::string_view country, const nlohmann::json& company, const PrecisionRules& rules = {});

struct TaxValue {
    std::string id;
    std::string name;
    Decimal percentage;
    std::string type;  // "EXENTO" is written "E"
    std::string rate;  // Colombia: "Excluido" / "Exento"; elsewhere empty
    Decimal value;
    bool operator==(const TaxValue&) const = default;
};

struct LineValues {
    Decimal price;
    Decimal discount;       // percent
    Decimal discountValue;
    Decimal quantity;
    Decimal subtotal;       // price × quantity
    Decimal discSubtotal;   // after discount
    std::string taxes;      // display: the tax names joined by ", "
    Decimal taxValue;
    Decimal total;
    Decimal iepsValue;
    std::vector<TaxValue> taxesArray;  // one entry per counted tax id
};

struct SubtotalByTax {
    std::string id;  // empty: lines without taxes
    Decimal value;
    bool operator==(const SubtotalByTax&) const = default;
};
struct TaxByType {
    std::string type;
    std::string name;
    Decimal value;
    bool operator==(const TaxByType&) const = default;
};

struct TicketTotals {
    Decimal rawSubtotal;
    Decimal subtotal;
    Decimal discount;
    Decimal discSubtotal;
    std::vector<TaxValue> taxes;  // one entry per tax id, in order of first appearance
    Decimal tip;                  // the tip charged (0 when not included)
    Decimal total;
    Decimal totalWhitoutTips;
    std::vector<SubtotalByTax> subTotalByTax;
    std::vector<TaxByType> taxesByType;
    Decimal taxedSubtotal;   // Dominican Republic only
    Decimal exemptSubtotal;  // Dominican Republic only
    Decimal itemsCount;      // sum of the quantities
};

// Line values, rounded mode.
LineValues calculateSingleItemValues(const TicketLine& line, int decimal, bool ignoreDisabledTaxes = false);
// Line values, full-precision mode: nothing rounded.
LineValues calculateSingleItemValuesWithoutDecimals(const TicketLine& line, int decimal, bool ignoreDisabledTaxes,
                                                    std::string_view country);
// Line values for line displays in full-precision mode: computed exactly, returned rounded
// (quantity to 2 decimals).
LineValues calculateSingleItemValuesWithDecimals(const TicketLine& line, int decimal, bool ignoreDisabledTaxes,
                                                 std::string_view country);

struct TotalsOptions {
    int decimal = 0;
    std::string country;
    PrecisionMode mode = PrecisionMode::Full;
    Tip tip;
    bool ignoreDisabledTaxes = false;
};
TicketTotals calculateItemsValues(const std::vector<TicketLine>& lines, const TotalsOptions& options);

// The percentage a tip is charged at: its own, 10 when it has none.
Decimal tipPercentage(const Tip& tip);

// The line's unit price for a price list (by id) and a currency exchange rate: the list's price
// unless the price was set by hand, divided by the rate (1 when missing or zero) and rounded to 4
// decimals when a currency is set.
Decimal updateItemPrice(const TicketLine& line, const std::optional<std::string>& priceListId,
                        const std::optional<Decimal>& exchangeRate, bool hasCurrency);

// Amounts formatted by country: separators and prefix of the country's row, groups of three,
// rounded to `decimals` without trailing fraction zeros.
std::string formatCurrencyMoney(const Decimal& amount, std::string_view country, int decimals = 6);

// The sale screen's amount format: the ticket currency's symbol, else the company currency's,
// else none; the company's decimal separator ("." when absent) and the other one for groups.
MoneyFormat screenMoneyFormat(const AuthSlice& auth, const nlohmann::json& ticketCurrency);

}  // namespace tendra::sale
