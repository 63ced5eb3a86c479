#pragma once

// Display formatting of amounts with the company's currency settings.

#include "Decimal.h"

#include <string>
#include <string_view>

namespace tendra {

struct MoneyFormat {
    std::string prefix = "$";          // currency symbol or prefix, placed before the number
    std::string decimalSeparator = ".";
    std::string thousandSeparator = ",";
    int decimals = 2;                  // the company's decimalPrecision
};

// Rounds half-up away from zero to fmt.decimals, groups the integer part by
// three, and puts a minus sign before the prefix: "$1,234.57", "-$1,234.57",
// "$0.00". A value that rounds to zero has no minus sign.
std::string formatMoney(const Decimal& value, const MoneyFormat& fmt);

// Same rounding and grouping without a prefix: "1.234,5". An empty thousand
// separator means no grouping; decimals ≤ 0 means no decimal separator.
std::string formatNumber(const Decimal& value, int decimals, std::string_view decimalSeparator,
                         std::string_view thousandSeparator);

// The format every amount on screen uses unless a caller gives its own: set each time the
// signed-in user's record is stored (the company currency's symbol, "." and ",").
const MoneyFormat& defaultMoneyFormat();
void setDefaultMoneyFormat(const MoneyFormat& format);

} // namespace tendra
