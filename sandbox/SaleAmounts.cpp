/*
 * Prices lines one at a time and folds them into running totals. Each line goes from price and
 * quantity to a discounted subtotal, then to its taxes in two passes, then to its own total. The
 * country decides whether `step` rounds or passes the value through, so one formula serves both
 * ways of counting. Mexico's total is rebuilt after the loop from rounded parts.
 */
#include "SaleAmounts.h"

#include "Storage.h"

#include <map>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

bool roundsEveryStep(const std::string& country) {
    return country == "costaRica" || country == "peru" || country == "republicaDominicana" || country == "usa";
}

// x / 100, exactly.
Decimal percentOf(const Decimal& value) { return value * Decimal(Decimal::Coefficient(1), 2); }

std::string text(const json& record, const char* key) {
    return record.is_object() ? textOf(record.value(key, json())) : std::string();
}

}  // namespace

SaleAmounts saleAmounts(const std::string& country, int decimals, const std::vector<PricedLine>& lines) {
    const bool rounded = roundsEveryStep(country);
    auto step = [&](const Decimal& value) { return rounded ? value.round(decimals) : value; };
    SaleAmounts out;
    std::map<std::string, Decimal> taxById;
    for (const PricedLine& line : lines) {
        Decimal quantity = line.quantity.isZero() ? Decimal(1) : line.quantity;
        Decimal price = line.price;
        Decimal discount = line.discount;
        if (rounded) {
            quantity = quantity.round(2);
            price = price.round(decimals);
            discount = discount.round(2);
        }
        const Decimal subtotal = step(quantity * price);
        const Decimal discSubtotal = step(step((Decimal(1) - percentOf(discount)) * price) * quantity).abs();

        // The first pass picks the counting taxes and sums the IEPS, so that the second pass knows
        // the full IEPS wherever the IVA stands in the list.
        std::vector<const json*> counted;
        Decimal ieps;
        for (const json& tax : line.taxes) {
            if (text(tax, "id").empty() || text(tax, "status") != "active") continue;
            counted.push_back(&tax);
            if (text(tax, "type") == "IEPS") ieps += percentOf(Decimal::fromJson(tax.value("percentage", json()), Decimal())) * discSubtotal;
        }
        Decimal lineTaxes;
        for (const json* tax : counted) {
            // On a discounted subtotal of 100 with 8% IEPS and 16% IVA, the IEPS is 8 and the IVA
            // is taken on 108, giving 17.28.
            const bool onIeps = text(*tax, "type") == "IVA" && !ieps.isZero();
            const Decimal base = onIeps ? discSubtotal + ieps : discSubtotal;
            const Decimal value = step(percentOf(Decimal::fromJson(tax->value("percentage", json()), Decimal())) * base);
            lineTaxes += value;
            taxById[text(*tax, "id")] += value;
        }
        const Decimal lineTotal = step(discSubtotal + lineTaxes);
        out.lineTotals.push_back(lineTotal.round(decimals));
        out.subtotal = step(out.subtotal + price * quantity);
        out.discount = step(out.discount + (subtotal - discSubtotal));
        out.discSubtotal = step(out.discSubtotal + discSubtotal);
        out.taxes = step(out.taxes + lineTaxes);
        out.total = step(out.total + lineTotal);
    }
    if (country == "mexico" && !rounded) {
        // Can differ by a cent from discSubtotal plus taxes: two tax ids of 0.004 each add 0.00
        // here, while their sum of 0.008 rounds to 0.01 in `taxes` at 2 decimals.
        Decimal total = out.subtotal.round(2) - out.discount.round(2);
        for (const auto& [id, value] : taxById) total += value.round(2);
        out.total = total.round(2);
    } else {
        out.total = out.total.round(decimals);
    }
    out.subtotal = out.subtotal.round(decimals);
    out.discount = out.discount.round(decimals);
    out.discSubtotal = out.discSubtotal.round(decimals);
    out.taxes = out.taxes.round(decimals);
    return out;
}

}  // namespace tendra::sandbox
