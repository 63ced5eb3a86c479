#include "MoneyFormat.h"

namespace tendra {

namespace {

struct Parts {
    bool negative = false;
    std::string text; // digits, grouped, with the decimal separator
};

Parts formatParts(const Decimal& value, int decimals, std::string_view decimalSeparator,
                  std::string_view thousandSeparator)
{
    // toFixed() does the rounding and never yields "-0.00".
    const std::string fixed = value.toFixed(decimals);
    std::string_view digits = fixed;
    Parts parts;
    if (!digits.empty() && digits.front() == '-') {
        parts.negative = true;
        digits.remove_prefix(1);
    }
    const std::size_t point = digits.find('.');
    const std::string_view intPart = digits.substr(0, point);
    const std::string_view fracPart =
        point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);

    const std::size_t groups = (intPart.size() - 1) / 3;
    parts.text.reserve(intPart.size() + groups * thousandSeparator.size() + decimalSeparator.size()
                       + fracPart.size());
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        if (i > 0 && (intPart.size() - i) % 3 == 0)
            parts.text.append(thousandSeparator);
        parts.text.push_back(intPart[i]);
    }
    if (!fracPart.empty()) {
        parts.text.append(decimalSeparator);
        parts.text.append(fracPart);
    }
    return parts;
}

} // namespace

std::string formatMoney(const Decimal& value, const MoneyFormat& fmt)
{
    Parts parts = formatParts(value, fmt.decimals, fmt.decimalSeparator, fmt.thousandSeparator);
    std::string out;
    out.reserve(1 + fmt.prefix.size() + parts.text.size());
    if (parts.negative)
        out.push_back('-');
    out.append(fmt.prefix);
    out.append(parts.text);
    return out;
}

std::string formatNumber(const Decimal& value, int decimals, std::string_view decimalSeparator,
                         std::string_view thousandSeparator)
{
    Parts parts = formatParts(value, decimals, decimalSeparator, thousandSeparator);
    if (parts.negative)
        parts.text.insert(0, 1, '-');
    return std::move(parts.text);
}

namespace {
MoneyFormat& defaultFormatStorage() {
    static MoneyFormat format;
    return format;
}
}  // namespace

const MoneyFormat& defaultMoneyFormat() { return defaultFormatStorage(); }
void setDefaultMoneyFormat(const MoneyFormat& format) { defaultFormatStorage() = format; }

} // namespace tendra
