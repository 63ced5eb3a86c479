/*
 * Turns ticket lines, taxes, tips and price lists into amounts, for one line or for a whole
 * ticket. computeLine does the work for a line in three variants, and the calculateSingleItem
 * functions each pick one. calculateItemsValues runs it on each line, adds up the results, applies
 * the tip and rounds at the end. Which variant a ticket uses follows from the precision mode,
 * which precisionMode derives from country, company and deployment rules. No totals are kept
 * between calls, so two callers get the same amounts only if they pass the same options.
 */
#include "Totals.h"

#include "core/Auth.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tendra::sale {

using json = nlohmann::json;

namespace {

const Decimal& hundredth() {
    // The number 1 with a scale of 2, so 0.01. Multiplying by it turns a percentage into a factor
    // without a division, which would need a number of decimals to stop at: 19 % of 1000 is 19 ×
    // 0.01 × 1000 = 190.
    static const Decimal value(Decimal::Coefficient(1), 2);
    return value;
}

Decimal percentOf(const Decimal& percentage, const Decimal& base) { return percentage * hundredth() * base; }

// Rounded rounds the inputs and the amounts on the way, Full leaves rounding to the caller apart
// from the Mexican total, and Display rounds the main amounts just before returning them.
enum class LineKind { Rounded, Full, Display };

std::string taxName(const Tax& tax, bool withRate) {
    std::string name = tax.name + " (" + percentageText(tax) + "%)";
    if (withRate) {
        if (tax.rate == "EXCLUDED") name += " - Excluido";
        else if (tax.rate == "EXEMPT") name += " - Exento";
    }
    return name;
}

bool hasCountedIeps(const TicketLine& line, bool ignore) {
    return std::any_of(line.taxes.begin(), line.taxes.end(),
                       [&](const Tax& t) { return t.type == "IEPS" && countsFor(t, ignore); });
}

TaxValue* findTax(std::vector<TaxValue>& list, const std::string& id) {
    for (auto& t : list)
        if (t.id == id) return &t;
    return nullptr;
}

LineValues computeLine(const TicketLine& line, int d, bool ignore, std::string_view country, LineKind kind,
                       bool withText) {
    const bool rounded = kind == LineKind::Rounded;
    LineValues v;
    // A quantity of zero is priced as one unit, so such a line has its price as subtotal and not
    // zero.
    const Decimal quantity = line.quantity.isZero() ? Decimal(1) : line.quantity;
    v.quantity = rounded ? quantity.round(2) : quantity;
    v.price = rounded ? line.price.round(d) : line.price;
    v.discount = rounded ? line.discount.round(2) : line.discount;

    v.subtotal = v.quantity * v.price;
    // Rounding the unit price before multiplying changes the result. With price 1.99, discount 10
    // and quantity 10 at two decimals, the unit is 1.791, rounded to 1.79, and the line comes to
    // 17.90; unrounded it would be 17.91. The discount is the difference to the subtotal of 19.90,
    // here 2.00.
    Decimal unit = (Decimal(1) - v.discount * hundredth()) * v.price;
    if (rounded) {
        v.subtotal = v.subtotal.round(d);
        unit = unit.round(d);
        v.discSubtotal = (unit * v.quantity).round(d).abs();
    } else {
        v.discSubtotal = (unit * v.quantity).abs();
    }
    v.discountValue = v.subtotal - v.discSubtotal;

    // IEPS is summed in a pass of its own because IVA is charged on top of it, and the IVA may
    // stand before the IEPS in the tax list.
    const bool ieps = hasCountedIeps(line, ignore);
    if (ieps) {
        const Decimal& iepsBase = kind == LineKind::Display ? v.subtotal : v.discSubtotal;
        for (const auto& tax : line.taxes)
            if (tax.type == "IEPS" && countsFor(tax, ignore)) v.iepsValue += percentOf(tax.percentage, iepsBase);
    }

    for (const auto& tax : line.taxes) {
        if (!countsFor(tax, ignore)) continue;
        // With IEPS on the line, IVA is taken from the discounted amount plus the IEPS. In Full,
        // 100 with 8 % IEPS and 16 % IVA gives 8, then 16 % of 108 = 17.28, so taxes of 25.28.
        const Decimal base = ieps && tax.type == "IVA" ? v.discSubtotal + v.iepsValue : v.discSubtotal;
        Decimal value = percentOf(tax.percentage, base);
        if (rounded) value = value.round(d);
        v.taxValue += value;
        // The ticket reads only the sums; the per-tax detail is for line displays.
        if (!withText) continue;
        if (TaxValue* existing = findTax(v.taxesArray, tax.id)) {
            existing->value += value;
            continue;
        }
        if (!v.taxes.empty()) v.taxes += ", ";
        v.taxes += taxName(tax, rounded);
        // The value is moved away here, so it has to be added to taxValue before this.
        v.taxesArray.push_back({tax.id, taxName(tax, rounded), tax.percentage, tax.type, tax.rate, std::move(value)});
    }

    if (rounded) {
        v.total = (v.discSubtotal + v.taxValue).round(d);
    } else if (country == "mexico") {
        // The discounted amount is rounded to cents before the unrounded tax is added: 10.004 plus
        // 1.6 gives 11.60, not 11.604.
        v.total = v.discSubtotal.round(2) + v.taxValue;
    } else {
        v.total = v.discSubtotal + v.taxValue;
    }

    // Rounding to the company's decimals comes last, so the total is not built from parts already
    // cut to them. taxValue, iepsValue and the values in taxesArray stay unrounded.
    if (kind == LineKind::Display) {
        v.price = v.price.round(d);
        v.discountValue = v.discountValue.round(d);
        v.discSubtotal = v.discSubtotal.round(d);
        v.subtotal = v.subtotal.round(d);
        v.total = v.total.round(d);
        v.quantity = v.quantity.round(2);
    }
    return v;
}

std::string ticketType(const std::string& type) { return type == "EXENTO" ? std::string("E") : type; }

std::string ticketRate(const Tax& tax, std::string_view country) {
    if (country != "colombia") return {};
    if (tax.rate == "EXCLUDED") return "Excluido";
    if (tax.rate == "EXEMPT") return "Exento";
    return {};
}

struct CountryFormat {
    std::string_view country;
    std::string_view decimalSeparator;
    std::string_view groupSeparator;
    std::string_view prefix;
};

// The last row, "other", is the one formatCurrencyMoney falls back to, so new countries go before
// it.
constexpr CountryFormat kCountryFormats[] = {
    {"colombia", ",", ".", "$"},   {"republicaDominicana", ".", ",", "$"}, {"mexico", ".", ",", "$"},
    {"peru", ".", ",", "S/ "},     {"costaRica", ",", ".", "₡"},          {"international", ".", ",", "$"},
    {"usa", ".", ",", "$"},        {"spain", ",", ".", "€"},               {"panama", ".", ",", "$"},
    {"argentina", ",", ".", "$"},  {"other", ".", ",", "$"},
};

}  // namespace

bool isRoundedCountry(std::string_view country) {
    return country == "costaRica" || country == "peru" || country == "republicaDominicana" || country == "usa";
}

// The first match decides for Rounded: the country, then the company id, then a plan keyword for
// that country. If the company record is not an object, the country alone decides.
PrecisionMode precisionMode(std::string_view country, const json& company, const PrecisionRules& rules) {
    if (isRoundedCountry(country)) return PrecisionMode::Rounded;
    if (company.is_object()) {
        // The contains test is needed because reading a missing key of a const json through [] is
        // undefined.
        const std::string id = textOf(company.contains("id") ? company["id"] : json());
        if (!id.empty() && std::find(rules.companyIds.begin(), rules.companyIds.end(), id) != rules.companyIds.end())
            return PrecisionMode::Rounded;
        // The rule on the registry date switches no company at present.
        const std::string plan = textOf(company.contains("plan") ? company["plan"] : json());
        if (!plan.empty()) {
            for (const auto& entry : rules.planKeywords) {
                const auto colon = entry.find(':');
                if (colon == std::string::npos || std::string_view(entry).substr(0, colon) != country) continue;
                // The entry "colombia:pro" splits at index 8 and matches a Colombian company whose
                // plan contains "pro", letter case included. An empty keyword is skipped, since it
                // would be found in every plan.
                const std::string keyword = entry.substr(colon + 1);
                if (!keyword.empty() && plan.find(keyword) != std::string::npos) return PrecisionMode::Rounded;
            }
        }
    }
    return PrecisionMode::Full;
}

LineValues calculateSingleItemValues(const TicketLine& line, int decimal, bool ignoreDisabledTaxes) {
    return computeLine(line, decimal, ignoreDisabledTaxes, {}, LineKind::Rounded, true);
}

LineValues calculateSingleItemValuesWithoutDecimals(const TicketLine& line, int decimal, bool ignoreDisabledTaxes,
                                                    std::string_view country) {
    return computeLine(line, decimal, ignoreDisabledTaxes, country, LineKind::Full, true);
}

LineValues calculateSingleItemValuesWithDecimals(const TicketLine& line, int decimal, bool ignoreDisabledTaxes,
                                                 std::string_view country) {
    return computeLine(line, decimal, ignoreDisabledTaxes, country, LineKind::Display, true);
}

Decimal tipPercentage(const Tip& tip) { return tip.percentage.value_or(Decimal(10)); }

TicketTotals calculateItemsValues(const std::vector<TicketLine>& lines, const TotalsOptions& o) {
    const int d = o.decimal;
    const bool rounded = o.mode == PrecisionMode::Rounded;
    const bool mexico = o.country == "mexico";
    const bool dominican = o.country == "republicaDominicana";
    const auto roundIf = [&](Decimal& x) {
        if (rounded) x = x.round(d);
    };

    TicketTotals t;
    Decimal taxedSubtotal;
    std::vector<std::string> seenIds;
    for (const auto& line : lines) {
        const LineValues v = computeLine(line, d, o.ignoreDisabledTaxes, o.country,
                                         rounded ? LineKind::Rounded : LineKind::Full, false);
        t.itemsCount += line.quantity;
        t.subtotal += v.price * v.quantity;
        roundIf(t.subtotal);
        t.discount += v.discountValue;
        roundIf(t.discount);
        t.discSubtotal += v.discSubtotal;
        roundIf(t.discSubtotal);
        t.total += v.total;
        roundIf(t.total);

        const bool ieps = mexico && hasCountedIeps(line, o.ignoreDisabledTaxes);
        bool taxed = false;
        seenIds.clear();
        for (const auto& tax : line.taxes) {
            if (!countsFor(tax, o.ignoreDisabledTaxes)) continue;
            // A line counts as taxed if a counted tax is above 0 % and is not of type PROPINA; a
            // line with just a 0 % tax falls in the exempt part.
            if (tax.percentage.sign() > 0 && tax.type != "PROPINA") taxed = true;
            const Decimal base = ieps && tax.type == "IVA" ? v.discSubtotal + v.iepsValue : v.discSubtotal;
            Decimal value = percentOf(tax.percentage, base);
            roundIf(value);
            if (TaxValue* entry = findTax(t.taxes, tax.id)) {
                entry->value += value;
            } else {
                t.taxes.push_back({tax.id, taxName(tax, true), tax.percentage, ticketType(tax.type),
                                   ticketRate(tax, o.country), std::move(value)});
            }
            // The line's base goes into subTotalByTax once per tax id, even when the id is listed
            // twice on the line; the tax value above is added both times.
            if (std::find(seenIds.begin(), seenIds.end(), tax.id) != seenIds.end()) continue;
            seenIds.push_back(tax.id);
            auto it = std::find_if(t.subTotalByTax.begin(), t.subTotalByTax.end(),
                                   [&](const SubtotalByTax& s) { return s.id == tax.id; });
            if (it == t.subTotalByTax.end()) t.subTotalByTax.push_back({tax.id, v.discSubtotal});
            else it->value += v.discSubtotal;
        }
        if (line.taxes.empty()) {
            auto it = std::find_if(t.subTotalByTax.begin(), t.subTotalByTax.end(),
                                   [](const SubtotalByTax& s) { return s.id.empty(); });
            if (it == t.subTotalByTax.end()) t.subTotalByTax.push_back({std::string(), v.discSubtotal});
            else it->value += v.discSubtotal;
        }
        // The whole tax of the line goes under the type of its first tax: 8 of IEPS listed first
        // and 17.28 of IVA put 25.28 under IEPS.
        if (line.taxIsList && !line.taxes.empty() && !line.taxes.front().type.empty()) {
            const Tax& first = line.taxes.front();
            auto it = std::find_if(t.taxesByType.begin(), t.taxesByType.end(),
                                   [&](const TaxByType& e) { return e.type == first.type; });
            if (it == t.taxesByType.end()) t.taxesByType.push_back({first.type, first.name, v.taxValue});
            else it->value += v.taxValue;
        }
        // Each line after its own discount: a discount on an exempt line lowers the exempt part.
        if (dominican && taxed) taxedSubtotal += v.discSubtotal;
    }

    t.totalWhitoutTips = t.total;
    if (o.tip.include) {
        // A percentage tip is taken from the subtotal before discounts: 10 % of 50000 is 5000,
        // whatever the discount.
        t.tip = o.tip.type == "VALUE" ? o.tip.value.round(d) : percentOf(tipPercentage(o.tip), t.subtotal).round(d);
    }
    // This replaces the total summed from the lines. With a subtotal of 10.004, no discount and a
    // tax of 1.604, the parts are 10.00 and 1.60 and the total is 11.60; the exact sum 11.608
    // would round to 11.61.
    if (mexico && !rounded) {
        // Each part is rounded to cents first, so the total matches the document the service stamps.
        Decimal total = t.subtotal.round(2) - t.discount.round(2);
        for (const auto& tax : t.taxes) total += tax.value.round(2);
        t.totalWhitoutTips = total.round(2);
        t.total = (t.totalWhitoutTips + t.tip).round(2);
    } else {
        t.total = (t.total + t.tip).round(d);
    }

    if (dominican) {
        t.taxedSubtotal = taxedSubtotal.round(d);
        t.exemptSubtotal = (t.discSubtotal - taxedSubtotal).round(d);
    }

    // Has to be read before the next line rounds the subtotal: in full mode it keeps the exact
    // sum.
    t.rawSubtotal = rounded ? t.subtotal.round(d) : t.subtotal;
    t.subtotal = t.subtotal.round(d);
    t.discount = t.discount.round(d);
    t.discSubtotal = t.discSubtotal.round(d);
    t.totalWhitoutTips = t.totalWhitoutTips.round(d);
    for (auto& tax : t.taxes) tax.value = tax.value.round(d);
    for (auto& s : t.subTotalByTax) s.value = s.value.round(d);
    for (auto& s : t.taxesByType) s.value = s.value.round(d);
    return t;
}

Decimal updateItemPrice(const TicketLine& line, const std::optional<std::string>& priceListId,
                        const std::optional<Decimal>& exchangeRate, bool hasCurrency) {
    Decimal price = line.originalPrice;
    if (!line.priceModified && priceListId) {
        for (const auto& entry : line.priceLists) {
            if (entry.idPriceList == *priceListId) {
                price = entry.price;
                break;
            }
        }
    }
    if (hasCurrency) {
        // A rate of zero would mean dividing by zero. With a rate of 3, a price of 100 becomes
        // 33.3333.
        const Decimal rate = exchangeRate && !exchangeRate->isZero() ? *exchangeRate : Decimal(1);
        price = price.divide(rate, 4);
    }
    return price;
}

std::string formatCurrencyMoney(const Decimal& amount, std::string_view country, int decimals) {
    const CountryFormat* row = &kCountryFormats[std::size(kCountryFormats) - 1];
    for (const auto& f : kCountryFormats)
        if (f.country == country) row = &f;
    // The number of decimals shown comes from the value itself: 1234.50 rounded to six decimals
    // and stripped has a scale of 1, so Colombia gets $1.234,5 and Peru S/ 1,234.5.
    const Decimal value = amount.round(decimals).stripped();
    MoneyFormat fmt;
    fmt.prefix = std::string(row->prefix);
    fmt.decimalSeparator = std::string(row->decimalSeparator);
    fmt.thousandSeparator = std::string(row->groupSeparator);
    fmt.decimals = value.scale();
    return formatMoney(value, fmt);
}

MoneyFormat screenMoneyFormat(const AuthSlice& auth, const json& ticketCurrency) {
    MoneyFormat fmt = tendra::screenMoneyFormat(auth);
    if (ticketCurrency.is_object() && ticketCurrency.contains("symbol")) {
        const std::string symbol = textOf(ticketCurrency["symbol"]);
        if (!symbol.empty()) fmt.prefix = symbol;
    }
    return fmt;
}

}  // namespace tendra::sale
