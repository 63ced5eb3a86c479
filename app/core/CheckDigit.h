#pragma once

#include <QString>

#include <optional>

namespace tendra {

// The verification digit of a Colombian tax number (NIT): the digits of the number, from the
// last one backwards, weighted 3, 7, 13, 17, 19, 23, 29, 37, 41, 43, 47, 53, 59, 67, 71; the sum
// modulo 11 gives the digit (a remainder r above 1 gives 11 - r). Dots and blanks in the number are
// ignored. A number without digits, with more than 15 digits, or with any other character (a
// dash before a digit already given, letters) gives no digit.
std::optional<int> nitCheckDigit(const QString& number);

}  // namespace tendra
