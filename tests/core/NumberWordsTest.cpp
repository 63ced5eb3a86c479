/*
 * Pins down the Spanish wording of whole numbers and of money amounts with two tables.
 * integerInWords() gives upper-case words without accents, while amountInWords() starts with one
 * capital and adds the cents as a two-digit fraction of 100.
 */
#include "core/NumberWords.h"

#include <gtest/gtest.h>

using tendra::Decimal;

TEST(NumberWords, IntegersTable) {
    struct Case {
        const char* number;
        const char* words;
    };
    // A final one is UN when it stands alone or follows hundreds or thousands (101, 1001), but UNO
    // after tens (21, 31). Large numbers follow the long scale: 10^9 is MIL MILLONES and 10^12 is
    // UN BILLON. Beyond the last name, 10^30, the count itself grows, so 10^36 is UN MILLON
    // QUINTILLONES.
    const Case cases[] = {
        {"0", "CERO"},
        {"1", "UN"},
        {"9", "NUEVE"},
        {"10", "DIEZ"},
        {"16", "DIECISEIS"},
        {"20", "VEINTE"},
        {"21", "VEINTIUNO"},
        {"29", "VEINTINUEVE"},
        {"30", "TREINTA"},
        {"31", "TREINTA Y UNO"},
        {"99", "NOVENTA Y NUEVE"},
        {"100", "CIEN"},
        {"101", "CIENTO UN"},
        {"115", "CIENTO QUINCE"},
        {"500", "QUINIENTOS"},
        {"999", "NOVECIENTOS NOVENTA Y NUEVE"},
        {"1000", "MIL"},
        {"1001", "MIL UN"},
        {"1999", "MIL NOVECIENTOS NOVENTA Y NUEVE"},
        {"2000", "DOS MIL"},
        // before MIL and MILLON a final one is UN: VEINTIUN, TREINTA Y UN ...
        {"21000", "VEINTIUN MIL"},
        {"31021", "TREINTA Y UN MIL VEINTIUNO"},
        {"121000", "CIENTO VEINTIUN MIL"},
        {"201000", "DOSCIENTOS UN MIL"},
        {"100000", "CIEN MIL"},
        {"999999", "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE"},
        // seven digits and more are written, never replaced by 0
        {"1000000", "UN MILLON"},
        {"1000001", "UN MILLON UN"},
        {"2500000", "DOS MILLONES QUINIENTOS MIL"},
        {"1000000000", "MIL MILLONES"},
        {"21000000", "VEINTIUN MILLONES"},
        {"31000000", "TREINTA Y UN MILLONES"},
        {"1021000031", "MIL VEINTIUN MILLONES TREINTA Y UNO"},
        {"41000000000000", "CUARENTA Y UN BILLONES"},
        {"123456789", "CIENTO VEINTITRES MILLONES CUATROCIENTOS CINCUENTA Y SEIS MIL SETECIENTOS OCHENTA Y NUEVE"},
        {"1000000000000", "UN BILLON"},
        {"3000000000005", "TRES BILLONES CINCO"},
        {"1000000000000000000000000000000", "UN QUINTILLON"},
        {"1000000000000000000000000000000000000", "UN MILLON QUINTILLONES"},
        {"-15", "MENOS QUINCE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // The number is built from text because the largest rows, such as 10^36, do not fit a
        // 64-bit integer.
        EXPECT_EQ(tendra::integerInWords(Decimal::Coefficient(c.number)), QString::fromUtf8(c.words));
    }
}

TEST(NumberWords, AmountsTable) {
    struct Case {
        const char* amount;
        const char* words;
    };
    // Cents are padded to two digits, so 1234.5 ends in 50/100 and 21.07 in 07/100. Rounding comes
    // before the split into words and cents: 99.995 becomes 100.00 and reads Cien, and -0.001
    // becomes zero and loses its sign.
    const Case cases[] = {
        {"1000", "Mil con 00/100"},  // round thousands: Mil, not Un mil
        {"2000.00", "Dos mil con 00/100"},
        {"0", "Cero con 00/100"},
        {"1234.5", "Mil doscientos treinta y cuatro con 50/100"},
        {"21.07", "Veintiuno con 07/100"},
        {"21000", "Veintiun mil con 00/100"},
        {"99.995", "Cien con 00/100"},  // rounded to cents first
        {"1500000.25", "Un millon quinientos mil con 25/100"},
        {"-0.001", "Cero con 00/100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(tendra::amountInWords(*Decimal::parse(c.amount)), QString::fromUtf8(c.words));
    }
}
