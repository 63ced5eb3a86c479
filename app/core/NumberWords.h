#pragma once

// Whole numbers and amounts written in Spanish words, as legal receipts print them.

#include "core/Decimal.h"

#include <QString>

namespace tendra {

// The words of a whole number in upper case, without accents: 1 "UN", 21 "VEINTIUNO", 100 "CIEN",
// 101 "CIENTO UN", 1000 "MIL", 2000 "DOS MIL", 21000 "VEINTIUN MIL" (before MIL and the scale
// words a final one is UN), 1000000 "UN MILLON", 2000000 "DOS MILLONES",
// 10^12 "UN BILLON" and so on in the long scale (millones, billones, trillones, cuatrillones,
// quintillones); larger numbers keep counting quintillones. 0 is "CERO"; a negative number starts
// with "MENOS".
QString integerInWords(const Decimal::Coefficient& value);

// An amount as legal text: the integer part in words, " con ", the cents as two digits and "/100",
// with only the first letter upper case: 1000 "Mil con 00/100", 1234.5 "Mil doscientos treinta y
// cuatro con 50/100", 0 "Cero con 00/100". The amount is rounded to cents first.
QString amountInWords(const Decimal& amount);

}  // namespace tendra
