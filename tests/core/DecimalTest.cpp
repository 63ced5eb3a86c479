/*
 * Pins down the exact decimal arithmetic behind prices and totals, and the text formatting built
 * on it. Expected values are written as text and parsed by D(), so most tests rely on
 * Decimal::parse and on equality that ignores scale; where the scale itself matters it is checked
 * separately. The tables concentrate on ties, negative values, results that round to zero and
 * numbers beyond 64-bit or double range. Conversions to and from JSON are checked in both
 * directions.
 */
#include "core/Decimal.h"
#include "core/MoneyFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tendra {
// Readable failure messages.
void PrintTo(const Decimal& d, std::ostream* os)
{
    *os << d.toString() << " (scale " << d.scale() << ")";
}
} // namespace tendra

namespace {

using tendra::Decimal;
using tendra::MoneyFormat;
using nlohmann::json;

// A literal that does not parse is reported as a failure and replaced by zero, so the test carries
// on instead of reading an empty optional.
Decimal D(std::string_view text)
{
    auto parsed = Decimal::parse(text);
    EXPECT_TRUE(parsed.has_value()) << "test literal does not parse: " << text;
    return parsed.value_or(Decimal());
}

// Implicit conversion from integers is what lets tests and callers write total * 3 or compare with
// a bare 2.
static_assert(std::is_convertible_v<int, Decimal>);
static_assert(std::is_convertible_v<long long, Decimal>);
static_assert(std::is_convertible_v<unsigned long long, Decimal>);
// Floating point is refused even explicitly, since a double such as 0.1 is already inexact. A bool
// needs its own check because it would otherwise promote to int and be accepted.
static_assert(!std::is_constructible_v<Decimal, double>);
static_assert(!std::is_constructible_v<Decimal, float>);
static_assert(!std::is_convertible_v<bool, Decimal>);

TEST(Decimal, RoundFloorTruncate)
{
    struct Case {
        const char* value;
        int decimals;
        const char* round;
        const char* floor;
        const char* truncate;
    };
    // The three modes differ mainly below zero. round takes ties away from zero, floor goes
    // towards minus infinity and truncate drops digits: -2.5 gives -3, -3 and -2, while -1.21 at
    // one place gives -1.2, -1.3 and -1.2. Results that reach zero must equal plain zero, as with
    // -0.0049 rounded to two places.
    const Case cases[] = {
        {"2.5", 0, "3", "2", "2"},
        {"-2.5", 0, "-3", "-3", "-2"},
        {"2.4999", 0, "2", "2", "2"},
        {"0.005", 2, "0.01", "0", "0"},
        {"-0.005", 2, "-0.01", "-0.01", "0"},
        {"0.0049", 2, "0", "0", "0"},
        {"-0.0049", 2, "0", "-0.01", "0"},
        {"1.0049", 2, "1.00", "1.00", "1.00"},
        {"1.125", 2, "1.13", "1.12", "1.12"},
        {"-1.21", 1, "-1.2", "-1.3", "-1.2"},
        {"-1.29", 1, "-1.3", "-1.3", "-1.2"},
        {"-0.5", 0, "-1", "-1", "0"},
        {"9.995", 2, "10", "9.99", "9.99"},
        {"-7", 0, "-7", "-7", "-7"},
        {"1.25", 5, "1.25", "1.25", "1.25"},   // already within the requested places
        {"1.5", -3, "2", "1", "1"},            // negative places count as 0
        {"123456789012345678901234567890.5", 0, "123456789012345678901234567891",
         "123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " @ " + std::to_string(c.decimals));
        const Decimal v = D(c.value);
        EXPECT_EQ(v.round(c.decimals), D(c.round));
        EXPECT_EQ(v.floor(c.decimals), D(c.floor));
        EXPECT_EQ(v.truncate(c.decimals), D(c.truncate));
        // An upper bound and not an equality, because rounding does not pad: 1.25 asked for five
        // places may keep its scale of 2.
        EXPECT_LE(v.round(c.decimals).scale(), std::max(c.decimals, 0));
    }
}

TEST(Decimal, LineTotalIsExactUntilRounded)
{
    // The product keeps all its digits, 19.995 * 3 = 59.985, and the tie is resolved only by the
    // explicit rounding to 59.99. Rounding the unit price first would give 20.00 * 3 = 60.00.
    const Decimal total = D("19.995") * 3;
    EXPECT_EQ(total.toString(), "59.985");
    EXPECT_EQ(total.round(2), D("59.99"));
    EXPECT_EQ(total.toFixed(2), "59.99");

    // In binary doubles this sum is not equal to 0.3.
    EXPECT_EQ(D("0.1") + D("0.2"), D("0.3"));
    EXPECT_EQ(D("1.005") + 2, D("3.005"));
    EXPECT_EQ(2 - D("2.75"), D("-0.75"));
    EXPECT_EQ(-D("0.75") * D("-0.2"), D("0.15"));
    Decimal acc;
    // Repeated addition must not drift: ten times 0.1 is exactly 1, then 1 - 0.25 = 0.75, and 0.75
    // * 4 = 3.
    for (int i = 0; i < 10; ++i)
        acc += D("0.1");
    EXPECT_EQ(acc, 1);
    acc -= D("0.25");
    acc *= 4;
    EXPECT_EQ(acc, 3);
}

TEST(Decimal, NoOverflowBeyondInt64)
{
    const Decimal max = std::numeric_limits<long long>::max();
    // The square of the largest long long already needs 38 digits, so this passes only if the
    // digits are held in something wider than 64 bits.
    const Decimal big = max * max * 10;
    EXPECT_EQ(big.toString(), "850705917302346158473969077842325012490");
    EXPECT_EQ(big - big + 1, 1);
    EXPECT_EQ(Decimal(std::numeric_limits<unsigned long long>::max()).toString(), "18446744073709551615");
    // One past the largest long long is a valid Decimal, but the conversion back must report
    // failure and not wrap.
    EXPECT_FALSE((max + 1).toInt64().has_value());
}

TEST(Decimal, DivideRoundsHalfUp)
{
    struct Case {
        const char* a;
        const char* b;
        int decimals;
        const char* expected;
    };
    // Ties go away from zero whichever operand carries the sign: 1/8 = 0.125 becomes 0.13 and
    // -10/4 = -2.5 becomes -3. The scales of the operands may differ from each other and from the
    // target, as in 0.125 / 0.5 = 0.25, which gives 0.3 at one place.
    const Case cases[] = {
        {"1", "8", 2, "0.13"},
        {"-1", "8", 2, "-0.13"},
        {"1", "-8", 2, "-0.13"},
        {"-1", "-8", 2, "0.13"},
        {"2", "3", 4, "0.6667"},
        {"-2", "3", 4, "-0.6667"},
        {"10", "4", 0, "3"},
        {"-10", "4", 0, "-3"},
        {"0.3", "0.1", 0, "3"},
        {"1", "0.03", 2, "33.33"},
        {"12.345", "100", 2, "0.12"},      // dividend scale above the target
        {"0.125", "0.5", 1, "0.3"},
        {"7", "2", -2, "4"},               // negative places count as 0
        {"0", "-3", 2, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b + " @ " + std::to_string(c.decimals));
        const Decimal q = D(c.a).divide(D(c.b), c.decimals);
        EXPECT_EQ(q, D(c.expected));
        // Unlike round(), divide() gives exactly the requested scale, even for a zero quotient.
        EXPECT_EQ(q.scale(), std::max(c.decimals, 0));
    }
    // The divisor is written with decimals to show that zero is recognised by value, whatever its
    // scale.
    EXPECT_THROW(D("1").divide(D("0.00"), 2), std::domain_error);
}

TEST(Decimal, ParseAccepts)
{
    struct Case {
        const char* text;
        const char* plain;
        int scale;
    };
    // The scale is the number of written decimals minus the exponent, and not less than 0: 1.25e+1
    // has 2 - 1 = 1, while 2.5E2 would have -1 and gets 0. Trailing zeros count towards the scale
    // but are not printed, so 12.50 has scale 2 and reads 12.5.
    const Case cases[] = {
        {"12.50", "12.5", 2},
        {"  -12.50\t\n", "-12.5", 2},
        {"+3", "3", 0},
        {".5", "0.5", 1},
        {"5.", "5", 0},
        {"-0.005", "-0.005", 3},
        {"-0", "0", 0},
        {"007", "7", 0},
        {"1e-3", "0.001", 3},
        {"2.5E2", "250", 0},
        {"1.25e+1", "12.5", 1},
        {"-.5e1", "-5", 0},
        {"0.1", "0.1", 1},
        {"123456789012345678901234567890.123", "123456789012345678901234567890.123", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = Decimal::parse(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->toString(), c.plain);
        EXPECT_EQ(d->scale(), c.scale);
    }
    // Exponent and digit limits are inclusive.
    EXPECT_EQ(Decimal::parse("1e1000")->toString().size(), 1001u);
    EXPECT_EQ(Decimal::parse("1e-1000")->scale(), 1000);
    EXPECT_TRUE(Decimal::parse(std::string(Decimal::kMaxParseDigits, '9')).has_value());

    // The second argument is returned when the text does not parse; without one the fallback is
    // zero.
    EXPECT_EQ(Decimal::fromText("x", 7), 7);
    EXPECT_EQ(Decimal::fromText("2.5"), D("2.5"));
    EXPECT_EQ(Decimal::fromText(""), 0);
}

TEST(Decimal, ParseRejects)
{
    // Nothing is skipped or guessed: digit grouping, decimal commas, inner blanks and trailing
    // characters all fail. The exponent is judged by its value, so leading zeros do not get 1001
    // past the limit. The string with an embedded NUL is built with an explicit length, as a plain
    // literal would end at the NUL and read as a valid "1".
    const std::string cases[] = {
        "", "   ", "+", "-", ".", "-.", "+-1", "--1", "- 5", "1 000", "abc", "12a", "0x10",
        "nan", "NaN", "inf", "-inf", "Infinity", "1,000", "1,5", "1.2.3", "1..2",
        "1e", "1e+", "1e-", "e5", ".e5", "1e5.5", "1e1001", "1e-1001", "1e99999999999999999999",
        "1e0000000000000000000000000001001", std::string("1\0", 2), "\xef\xbc\x91",
        std::string(Decimal::kMaxParseDigits + 1, '1'),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_FALSE(Decimal::parse(text).has_value());
    }
}

TEST(Decimal, FromJson)
{
    struct Case {
        json value;
        const char* expected;
    };
    // A double is taken by its short decimal form, so 19.995 gives exactly that and not the long
    // binary expansion behind it. Integers keep all their digits, including the unsigned range
    // above the signed maximum.
    const Case cases[] = {
        {json(19.995), "19.995"},
        {json(0.1), "0.1"},
        {json(1e-7), "0.0000001"},
        {json(-2.5), "-2.5"},
        {json(1e21), "1000000000000000000000"},
        {json(123456789012345678LL), "123456789012345678"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json("12.50"), "12.5"},
        {json(" -3 "), "-3"},
        {json::parse("19.995"), "19.995"},
        {json::parse("123456789012345678"), "123456789012345678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto d = Decimal::fromJson(c.value);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, D(c.expected));
    }

    const json rejected[] = {
        json(nullptr), json(true), json(false), json::object(), json::array({1}),
        json("abc"), json(""), json(std::nan("")), json(std::numeric_limits<double>::infinity()),
    };
    for (const json& value : rejected) {
        // The JSON library prints NaN and infinity as null, so a failure on either shows the same
        // trace as the null case.
        SCOPED_TRACE(value.dump());
        EXPECT_FALSE(Decimal::fromJson(value).has_value());
        EXPECT_EQ(Decimal::fromJson(value, D("1.5")), D("1.5"));
    }
}

TEST(Decimal, ToJson)
{
    struct Case {
        const char* value;
        const char* dumped;
        bool integer;
    };
    // A whole value that fits a signed 64-bit integer is written as a JSON integer even when it
    // has decimals, so 100.00 becomes 100. One past that range, 9223372036854775808 goes out as a
    // double.
    const Case cases[] = {
        {"100.00", "100", true},
        {"-9223372036854775808", "-9223372036854775808", true},
        {"0", "0", true},
        {"12.50", "12.5", false},
        {"19.995", "19.995", false},
        {"-0.0000001", "-1e-07", false},
        {"123456789.123456", "123456789.123456", false},
        {"9223372036854775808", "9.223372036854776e+18", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const json j = D(c.value).toJson();
        EXPECT_EQ(j.dump(), c.dumped);
        EXPECT_EQ(j.is_number_integer(), c.integer);
        // That row is left out of the round trip because its double prints as
        // 9.223372036854776e+18, which reads back as 9223372036854776000.
        if (std::string_view(c.value) != "9223372036854775808") {
            EXPECT_EQ(Decimal::fromJson(json::parse(j.dump())), D(c.value));
        }
    }
    // Outside double range: kept exact as a string rather than becoming inf or 0.
    for (const char* text : {"1e400", "-1e-400"}) {
        SCOPED_TRACE(text);
        const json j = D(text).toJson();
        EXPECT_TRUE(j.is_string());
        EXPECT_EQ(Decimal::fromJson(j), D(text));
    }
}

TEST(Decimal, OrderingIsByValueAcrossScales)
{
    EXPECT_EQ(D("1.50"), D("1.5"));
    EXPECT_EQ(D("-0"), Decimal());
    EXPECT_EQ(D("-0.000"), D("0"));
    EXPECT_EQ(D("2.000"), 2);
    EXPECT_EQ(3, D("3.0"));
    EXPECT_NE(D("1.05"), D("1.5"));

    // Strictly increasing; every pair is checked in both directions.
    const std::vector<Decimal> ascending = {
        D("-1e30"), D("-2"), D("-1.50"), D("-1.4999"), D("-0.001"), D("0.00"),
        D("0.0001"), D("0.001"), D("1.4999"), D("1.5"), D("9.99"), D("10"), D("1e30"),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(ascending[i].toString() + " vs " + ascending[j].toString());
            // Since the list has no equal values, the order of two positions is also the expected
            // order of their values, and i == j covers equality.
            EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j);
        }
    }
    EXPECT_TRUE(D("0.5") < 1);
    EXPECT_TRUE(-1 < D("-0.5"));
}

TEST(Decimal, SignAndInspection)
{
    EXPECT_EQ(D("-0.01").sign(), -1);
    EXPECT_EQ(D("0.00").sign(), 0);
    EXPECT_EQ(D("0.01").sign(), 1);
    EXPECT_TRUE(D("-0.00").isZero());
    // There is no negative zero: the sign is lost once the value is zero, which keeps "-0.00" from
    // appearing in output.
    EXPECT_FALSE(D("-0.00").isNegative());
    EXPECT_EQ(D("-3.25").abs(), D("3.25"));
    EXPECT_EQ(D("1.2500").stripped().scale(), 2);
    EXPECT_EQ(D("100.00").stripped().scale(), 0);
    EXPECT_EQ(D("100.00").stripped().toString(), "100");
    // The pair is an integer and a scale, so 12345 with 2 is 123.45. A negative scale multiplies
    // instead: 12 with -3 is 12000.
    EXPECT_EQ(Decimal(12345, 2), D("123.45"));
    EXPECT_EQ(Decimal(12, -3), 12000);
}

TEST(Decimal, TextOutput)
{
    struct Case {
        const char* value;
        int decimals;
        const char* plain;
        const char* fixed;
    };
    // toString() drops trailing zeros and does not round, while toFixed() rounds and then pads to
    // the requested places. The sign is decided after rounding: -0.004 at two places prints 0.00,
    // but -0.005 rounds to -0.01 and keeps its minus.
    const Case cases[] = {
        {"59.9850", 2, "59.985", "59.99"},
        {"3", 2, "3", "3.00"},
        {"-0.5", 0, "-0.5", "-1"},
        {"-0.4", 0, "-0.4", "0"},
        {"-0.004", 2, "-0.004", "0.00"},
        {"-0.005", 2, "-0.005", "-0.01"},
        {"-0.00", 2, "0", "0.00"},
        {"100", 0, "100", "100"},
        {"1e2", 1, "100", "100.0"},
        {"0.00001", 5, "0.00001", "0.00001"},
        {"-12.3456", -1, "-12.3456", "-12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(D(c.value).toString(), c.plain);
        EXPECT_EQ(D(c.value).toFixed(c.decimals), c.fixed);
    }
}

TEST(Decimal, ToInt64AndDouble)
{
    // The test is whether the value is whole, not whether the scale is 0, so 12.00 converts and
    // 12.5 does not.
    EXPECT_EQ(D("12.00").toInt64(), 12);
    EXPECT_EQ(D("-9223372036854775808").toInt64(), std::numeric_limits<long long>::min());
    EXPECT_FALSE(D("12.5").toInt64().has_value());
    EXPECT_FALSE(D("-9223372036854775809").toInt64().has_value());

    EXPECT_DOUBLE_EQ(D("19.995").toDouble(), 19.995);
    EXPECT_DOUBLE_EQ(D("-0.1").toDouble(), -0.1);
    // Values outside the double range become infinity or zero here without an error, which is why
    // toJson() writes such values as strings.
    EXPECT_TRUE(std::isinf(D("1e400").toDouble()));
    EXPECT_EQ(D("1e-400").toDouble(), 0.0);
}

TEST(MoneyFormat, FormatMoney)
{
    struct Case {
        const char* value;
        MoneyFormat fmt;
        const char* expected;
    };
    // The default format gives a dollar sign, a point for decimals, a comma for thousands and two
    // decimals.
    const MoneyFormat usd;
    // The members are, in order, the prefix, the decimal separator, the thousands separator and
    // the number of decimals. Rounding comes before grouping and before the sign is chosen:
    // 999.995 becomes 1000.00 and gains a comma, and -0.004 prints without a minus. The minus goes
    // in front of the prefix. Separators may be empty or take several bytes, so they cannot be
    // handled as single characters.
    const Case cases[] = {
        {"1234.567", usd, "$1,234.57"},
        {"-1234.567", usd, "-$1,234.57"},
        {"0", usd, "$0.00"},
        {"-0.004", usd, "$0.00"},
        {"-0.005", usd, "-$0.01"},
        {"999.995", usd, "$1,000.00"},
        {"123", usd, "$123.00"},
        {"123456", usd, "$123,456.00"},
        {"12345678901234567890.129", usd, "$12,345,678,901,234,567,890.13"},
        {"1234567.891", {"RD$", ",", ".", 2}, "RD$1.234.567,89"},
        {"-1234567.5", {"S/ ", ".", "", 2}, "-S/ 1234567.50"},
        {"1234567.25", {"CHF ", ".", "'", 2}, "CHF 1'234'567.25"},
        {"1234.5", {"", ",", "\u202f", 2}, "1\u202f234,50"},
        {"1234.5", {"\u20ac", "\u00b7", ".", 2}, "\u20ac1.234\u00b750"},
        {"1234.5", {"$", ".", ",", 0}, "$1,235"},
        {"-0.5", {"$", ".", ",", 0}, "-$1"},
        {"-0.4", {"$", ".", ",", 0}, "$0"},
        {"1234.5", {"$", ".", ",", 3}, "$1,234.500"},
        {"-0.0005", {"$", ".", ",", 3}, "-$0.001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(tendra::formatMoney(D(c.value), c.fmt), c.expected);
    }
}

TEST(MoneyFormat, FormatNumber)
{
    EXPECT_EQ(tendra::formatNumber(D("1234.5"), 1, ",", "."), "1.234,5");
    // An empty thousands separator turns grouping off, and with zero decimals no decimal separator
    // is printed.
    EXPECT_EQ(tendra::formatNumber(D("-1234.5"), 0, ",", ""), "-1235");
    EXPECT_EQ(tendra::formatNumber(D("-0.001"), 2, ".", ","), "0.00");
    // The carry runs through all the digits and adds a seventh before the point, so grouping has
    // to work on the rounded number.
    EXPECT_EQ(tendra::formatNumber(D("999999.9999"), 3, ".", ","), "1,000,000.000");
}

} // namespace
