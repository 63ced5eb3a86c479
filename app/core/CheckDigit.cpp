/*
 * Collects the digits of a tax number, then sums them by weight from the right to get its check
 * digit.
 */
#include "core/CheckDigit.h"

#include <array>

namespace tendra {

std::optional<int> nitCheckDigit(const QString& number) {
    static constexpr std::array<int, 15> kWeights = {3, 7, 13, 17, 19, 23, 29, 37, 41, 43, 47, 53, 59, 67, 71};
    QString digits;
    for (const QChar c : number) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(c);
        } else if (c != QLatin1Char('.') && !c.isSpace()) {
            return std::nullopt;
        }
    }
    if (digits.isEmpty() || digits.size() > static_cast<qsizetype>(kWeights.size())) return std::nullopt;
    int sum = 0;
    // For "123" the sum is 3*3 + 2*7 + 1*13 = 36, the remainder 3 and the result 8. Remainders 0
    // and 1 stand, as 11 minus them has two digits.
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int digit = digits.at(digits.size() - 1 - i).unicode() - '0';
        sum += digit * kWeights[static_cast<size_t>(i)];
    }
    const int remainder = sum % 11;
    return remainder > 1 ? 11 - remainder : remainder;
}

}  // namespace tendra
