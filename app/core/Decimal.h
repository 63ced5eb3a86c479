#pragma once

// Exact decimal numbers for money, quantities and rates.
//
// A Decimal is coefficient × 10^(−scale) with an arbitrary-precision integer
// coefficient, so sums, differences and products are always exact and never
// overflow. Only division and explicit rounding lose digits, and both round
// half-up away from zero to a caller-chosen number of places.

#include <boost/multiprecision/cpp_int.hpp>

#include <compare>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tendra {

class Decimal {
public:
    using Coefficient = boost::multiprecision::cpp_int;

    // Longest digit run (integer plus fraction digits) parse() accepts, and the
    // largest exponent magnitude. Both keep hostile text from costing
    // unbounded memory or time.
    static constexpr int kMaxParseDigits = 1000;
    static constexpr int kMaxParseExponent = 1000;

    Decimal() noexcept : scale_(0) {}

    // Implicit from any integer type (not bool). There is deliberately no
    // constructor from floating point: use parse() or fromJson().
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Decimal(T value) : coef_(value), scale_(0) {}
    template <std::floating_point F>
    Decimal(F) = delete;

    // coefficient × 10^(−scale); a negative scale multiplies the coefficient out.
    Decimal(Coefficient coefficient, int scale);

    // Text: optional surrounding ASCII whitespace, optional sign, digits with an
    // optional '.' and fraction (".5" and "5." are fine), optional exponent
    // e/E[±]N with |N| ≤ kMaxParseExponent. No grouping separators, no
    // nan/inf. Returns nullopt on anything else.
    static std::optional<Decimal> parse(std::string_view text);
    static Decimal fromText(std::string_view text, Decimal fallback = {});

    // JSON integers are exact; JSON doubles are read through their shortest
    // round-trip decimal text (so 19.995 becomes exactly 19.995); strings are
    // parsed as text. null, bool, objects, arrays, non-finite numbers and
    // unparsable strings give nullopt.
    static std::optional<Decimal> fromJson(const nlohmann::json& value);
    static Decimal fromJson(const nlohmann::json& value, Decimal fallback);

    // Integers that fit in int64 become JSON integers. Everything else becomes
    // a JSON double taken from the exact decimal text; JSON writers print
    // doubles in shortest round-trip form, so values with up to 15 significant
    // digits come out exactly as written here. A value outside double range
    // (which no amount of money reaches) is written as a JSON string holding
    // the exact text, which fromJson() reads back.
    nlohmann::json toJson() const;

    Decimal operator-() const;
    Decimal& operator+=(const Decimal& other);
    Decimal& operator-=(const Decimal& other);
    Decimal& operator*=(const Decimal& other);
    friend Decimal operator+(Decimal a, const Decimal& b) { return a += b; }
    friend Decimal operator-(Decimal a, const Decimal& b) { return a -= b; }
    friend Decimal operator*(Decimal a, const Decimal& b) { return a *= b; }

    // Quotient rounded half-up away from zero to `decimals` places (negative
    // counts as 0). Throws std::domain_error when the divisor is zero.
    Decimal divide(const Decimal& divisor, int decimals) const;

    // Half-up away from zero: 2.5 → 3, −2.5 → −3. Negative `decimals` count as 0.
    Decimal round(int decimals) const;
    // Toward −∞.
    Decimal floor(int decimals = 0) const;
    // Toward zero.
    Decimal truncate(int decimals = 0) const;

    Decimal abs() const;
    int sign() const;
    bool isZero() const;
    bool isNegative() const;
    int scale() const { return scale_; }
    const Coefficient& coefficient() const { return coef_; }
    // Same value with trailing fraction zeros removed (1.500 → 1.5).
    Decimal stripped() const;

    // Plain text, no exponent, no trailing fraction zeros: "59.985", "-0.5", "100".
    std::string toString() const;
    // Rounded half-up to exactly `decimals` places: "59.99", "3.00". A value
    // that rounds to zero never carries a minus sign.
    std::string toFixed(int decimals) const;
    // Approximate; for charts and display only, never for arithmetic.
    double toDouble() const;
    // The value when it is an integer within the int64 range.
    std::optional<long long> toInt64() const;

    // By value, independent of scale: 1.50 == 1.5.
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b)
    {
        return compare(a, b) <=> 0;
    }

private:
    static int compare(const Decimal& a, const Decimal& b);
    // Coefficient of this value rescaled to `decimals` places with the given
    // rounding; requires decimals < scale_.
    enum class Rounding { HalfUp, Floor, Truncate };
    Decimal rescaleDown(int decimals, Rounding mode) const;

    Coefficient coef_;
    int scale_; // ≥ 0; every constructor sets it
};

} // namespace tendra
