/*
 * Implements exact decimal arithmetic on a pair of a big-integer coefficient and a count of
 * fraction places, where 1.25 is held as 125 and 2. Text and JSON come in through parse(), or
 * directly for JSON integers; results leave as text, JSON, a double or an int64. Operations on
 * different scales first multiply the coarser coefficient by a power of ten, so no digit is lost.
 * Reducing places goes through divideHalfUp() or rescaleDown(), which correct a truncated quotient
 * by its remainder. The code keeps scale_ at zero or above, and trailing zeros may stay in the
 * coefficient until stripped() removes them.
 */
#include "Decimal.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace tendra {

namespace {

using boost::multiprecision::cpp_int;

constexpr int kPow10TableSize = 39; // 10^0 … 10^38

// The table is built on the first call and then shared; initialization of a function-local static
// is thread-safe, and the returned reference stays valid until program exit.
const std::array<cpp_int, kPow10TableSize>& pow10Table()
{
    static const std::array<cpp_int, kPow10TableSize> table = [] {
        std::array<cpp_int, kPow10TableSize> t;
        t[0] = 1;
        for (int i = 1; i < kPow10TableSize; ++i)
            t[i] = t[i - 1] * 10;
        return t;
    }();
    return table;
}

// Requires n ≥ 0, since a negative n would pass the size test and index before the table.
// Exponents of 39 and above are computed on each call.
cpp_int pow10(int n)
{
    if (n < kPow10TableSize)
        return pow10Table()[n];
    return boost::multiprecision::pow(cpp_int(10), static_cast<unsigned>(n));
}

// x *= 10^n for n ≥ 0, without copying table entries.
void mulPow10(cpp_int& x, int n)
{
    // Callers may pass 0 when the scales already match, and a zero coefficient stays zero at any
    // scale, so neither case needs a multiplication.
    if (n <= 0 || x.is_zero())
        return;
    if (n < kPow10TableSize)
        x *= pow10Table()[n];
    else
        x *= pow10(n);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Accepts ASCII only and does not depend on the locale; appendDigits() relies on this when it
// subtracts '0'.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Appends a run of ASCII digits to `coef` (coef = coef·10^len + digits),
// consuming up to 18 digits per big-integer step.
void appendDigits(cpp_int& coef, std::string_view digits)
{
    while (!digits.empty()) {
        // Eighteen digits make at most 10^18 − 1, which fits in unsigned long long, so the inner
        // loop cannot overflow.
        const std::size_t n = std::min<std::size_t>(digits.size(), 18);
        unsigned long long chunk = 0;
        for (std::size_t i = 0; i < n; ++i)
            chunk = chunk * 10 + static_cast<unsigned>(digits[i] - '0');
        // Shifting by the chunk's length keeps leading zeros significant: appending "05" to 12
        // gives 12·100 + 5 = 1205.
        mulPow10(coef, static_cast<int>(n));
        coef += chunk;
        digits.remove_prefix(n);
    }
}

// |q| += 1 in the direction of `sign`.
void bumpAwayFromZero(cpp_int& q, int sign)
{
    if (sign < 0)
        --q;
    else
        ++q;
}

// Rounds n / d (d > 0) half-up away from zero.
cpp_int divideHalfUp(const cpp_int& n, const cpp_int& d)
{
    cpp_int q;
    cpp_int r;
    // divide_qr truncates toward zero and gives the remainder the sign of n. For −25 / 10 that is
    // q = −2 and r = −5; twice 5 reaches 10, so the result becomes −3.
    boost::multiprecision::divide_qr(n, d, q, r);
    if (!r.is_zero() && boost::multiprecision::abs(r) * 2 >= d)
        bumpAwayFromZero(q, n.sign());
    return q;
}

} // namespace

// Restores the rule that scale_ is not negative, which placePoint() and the scale comparisons
// depend on. Coefficient 12 with scale −2 becomes 1200 with scale 0.
Decimal::Decimal(Coefficient coefficient, int scale) : coef_(std::move(coefficient)), scale_(scale)
{
    if (scale_ < 0) {
        mulPow10(coef_, -scale_);
        scale_ = 0;
    }
}

// Scans the whole text first and builds the big integer only after every check has passed.
// "-12.5e-1" yields the digit runs "12" and "5" and exponent −1, hence coefficient −125 and scale
// 1 + 1 = 2, which is −1.25.
std::optional<Decimal> Decimal::parse(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    std::string_view s = text.substr(begin, end - begin);

    std::size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }

    const std::size_t intStart = pos;
    while (pos < s.size() && isDigit(s[pos]))
        ++pos;
    const std::string_view intDigits = s.substr(intStart, pos - intStart);

    std::string_view fracDigits;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t fracStart = pos;
        while (pos < s.size() && isDigit(s[pos]))
            ++pos;
        fracDigits = s.substr(fracStart, pos - fracStart);
    }

    // One side of the point may be empty, but a lone sign, a lone "." or blank text holds no
    // number.
    if (intDigits.empty() && fracDigits.empty())
        return std::nullopt;
    // Leading and trailing zeros count toward the limit too, because the runs are measured as
    // written.
    if (intDigits.size() + fracDigits.size() > static_cast<std::size_t>(kMaxParseDigits))
        return std::nullopt;

    int exponent = 0;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        bool expNegative = false;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            expNegative = s[pos] == '-';
            ++pos;
        }
        if (pos >= s.size() || !isDigit(s[pos]))
            return std::nullopt;
        while (pos < s.size() && isDigit(s[pos])) {
            exponent = exponent * 10 + (s[pos] - '0');
            // Testing after each digit keeps the int from overflowing: the value is at most 1000
            // before a step, so it never passes 10009. Leading zeros in the exponent do no harm.
            if (exponent > kMaxParseExponent)
                return std::nullopt;
            ++pos;
        }
        if (expNegative)
            exponent = -exponent;
    }

    // Leftover characters reject the whole text, so "12abc" and "1 2" are not read as 12 or 1.
    if (pos != s.size())
        return std::nullopt;

    Decimal result;
    appendDigits(result.coef_, intDigits);
    appendDigits(result.coef_, fracDigits);
    if (negative)
        result.coef_ = -result.coef_;

    // Both terms are bounded by the limits above, so this cannot overflow.
    const int scale = static_cast<int>(fracDigits.size()) - exponent;
    // A negative scale means the exponent outruns the fraction: "1.5e3" has coefficient 15 and
    // scale 1 − 3 = −2, stored as 1500 with scale 0.
    if (scale >= 0) {
        result.scale_ = scale;
    } else {
        mulPow10(result.coef_, -scale);
        result.scale_ = 0;
    }
    return result;
}

Decimal Decimal::fromText(std::string_view text, Decimal fallback)
{
    if (auto parsed = parse(text))
        return std::move(*parsed);
    return fallback;
}

std::optional<Decimal> Decimal::fromJson(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
        return Decimal(value.get<std::int64_t>());
    // Handled apart from signed integers so that values above the int64 maximum stay exact.
    case nlohmann::json::value_t::number_unsigned:
        return Decimal(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        // Shortest text that reads back as the same double: the number the
        // sender most likely wrote.
        char buf[64];
        // The output may use an exponent, such as "1e+22", which parse() accepts; a double's
        // exponent stays well inside kMaxParseExponent.
        const auto res = std::to_chars(buf, buf + sizeof buf, d);
        if (res.ec != std::errc())
            return std::nullopt;
        return parse(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    }
    case nlohmann::json::value_t::string:
        return parse(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

Decimal Decimal::fromJson(const nlohmann::json& value, Decimal fallback)
{
    if (auto parsed = fromJson(value))
        return std::move(*parsed);
    return fallback;
}

nlohmann::json Decimal::toJson() const
{
    // Tests the value rather than the scale, so 2.00 is also written as the integer 2.
    if (auto i = toInt64())
        return nlohmann::json(static_cast<std::int64_t>(*i));
    const std::string text = toString();
    double d = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    // The zero test catches a nonzero value too small for a double, which must go out as text
    // rather than turn into 0.
    if (res.ec != std::errc() || !std::isfinite(d) || (d == 0 && !isZero()))
        return nlohmann::json(text);
    return nlohmann::json(d);
}

Decimal Decimal::operator-() const
{
    Decimal r = *this;
    r.coef_ = -r.coef_;
    return r;
}

// The result takes the larger of the two scales. For 1.5 + 0.25, 15 is scaled to 150, and 150 + 25
// = 175 at scale 2 gives 1.75.
Decimal& Decimal::operator+=(const Decimal& other)
{
    if (scale_ == other.scale_) {
        coef_ += other.coef_;
    } else if (scale_ > other.scale_) {
        cpp_int o = other.coef_;
        mulPow10(o, scale_ - other.scale_);
        coef_ += o;
    } else {
        mulPow10(coef_, other.scale_ - scale_);
        scale_ = other.scale_;
        coef_ += other.coef_;
    }
    return *this;
}

Decimal& Decimal::operator-=(const Decimal& other)
{
    return *this += -other;
}

// No alignment is needed, as the scales simply add: 0.5 × 0.2 is 5·2 = 10 at scale 2, or 0.10. The
// trailing zero stays, so long chains of products let the scale grow.
Decimal& Decimal::operator*=(const Decimal& other)
{
    coef_ *= other.coef_;
    scale_ += other.scale_;
    return *this;
}

Decimal Decimal::divide(const Decimal& divisor, int decimals) const
{
    if (divisor.isZero())
        throw std::domain_error("Decimal::divide: division by zero");
    decimals = std::max(decimals, 0);

    // (a / 10^sa) / (b / 10^sb) × 10^decimals = a·10^(sb + decimals − sa) / b
    cpp_int n = coef_;
    cpp_int d = divisor.coef_;
    // The power of ten goes to whichever side keeps it a whole number. For 2 / 3 to 2 places the
    // shift is 2, so 200 / 3 gives 66 remainder 2, which rounds to 67, or 0.67.
    const int shift = divisor.scale_ + decimals - scale_;
    if (shift >= 0)
        mulPow10(n, shift);
    else
        mulPow10(d, -shift);
    // divideHalfUp() compares the remainder with d and needs d positive, so the sign is moved to
    // the numerator.
    if (d.sign() < 0) {
        n = -n;
        d = -d;
    }
    return Decimal(divideHalfUp(n, d), decimals);
}

// Drops scale_ − decimals digits in one division, with the remainder deciding the correction. For
// 2.345 to 2 places, 2345 / 10 gives 234 remainder 5: HalfUp yields 2.35, Floor and Truncate 2.34.
Decimal Decimal::rescaleDown(int decimals, Rounding mode) const
{
    const cpp_int divisor = pow10(scale_ - decimals);
    cpp_int q;
    cpp_int r;
    boost::multiprecision::divide_qr(coef_, divisor, q, r);
    if (!r.is_zero()) {
        switch (mode) {
        case Rounding::HalfUp:
            if (boost::multiprecision::abs(r) * 2 >= divisor)
                bumpAwayFromZero(q, coef_.sign());
            break;
        case Rounding::Floor:
            // The quotient is already truncated toward zero, so only a negative value with a
            // remainder has to step down: −2.341 to 2 places goes from −234 to −235.
            if (r.sign() < 0)
                --q;
            break;
        case Rounding::Truncate:
            break;
        }
    }
    return Decimal(std::move(q), decimals);
}

Decimal Decimal::round(int decimals) const
{
    decimals = std::max(decimals, 0);
    // A value with no more places than asked for is returned with its own scale, not padded;
    // toFixed() adds the missing zeros itself.
    return scale_ <= decimals ? *this : rescaleDown(decimals, Rounding::HalfUp);
}

Decimal Decimal::floor(int decimals) const
{
    decimals = std::max(decimals, 0);
    return scale_ <= decimals ? *this : rescaleDown(decimals, Rounding::Floor);
}

Decimal Decimal::truncate(int decimals) const
{
    decimals = std::max(decimals, 0);
    return scale_ <= decimals ? *this : rescaleDown(decimals, Rounding::Truncate);
}

Decimal Decimal::abs() const
{
    return isNegative() ? -*this : *this;
}

int Decimal::sign() const
{
    return coef_.sign();
}

bool Decimal::isZero() const
{
    return coef_.is_zero();
}

bool Decimal::isNegative() const
{
    return coef_.sign() < 0;
}

Decimal Decimal::stripped() const
{
    // Zero divides evenly by ten every time, so without this exit the loop would run once for each
    // fraction place.
    if (coef_.is_zero())
        return Decimal();
    Decimal r = *this;
    cpp_int q;
    cpp_int rem;
    // Stopping at scale 0 keeps the zeros of whole numbers: 1.500 becomes 15 at scale 1, while 100
    // stays 100.
    while (r.scale_ > 0) {
        boost::multiprecision::divide_qr(r.coef_, cpp_int(10), q, rem);
        if (!rem.is_zero())
            break;
        r.coef_.swap(q);
        --r.scale_;
    }
    return r;
}

namespace {

// Digits of |coef| with a decimal point placed `scale` digits from the right.
std::string placePoint(const cpp_int& coef, int scale)
{
    // Uses the magnitude so that a minus sign is not counted as a digit; the callers put the sign
    // in front.
    std::string digits = cpp_int(boost::multiprecision::abs(coef)).str();
    if (scale <= 0)
        return digits;
    const auto s = static_cast<std::size_t>(scale);
    // Pads until one digit stands before the point: coefficient 5 at scale 3 becomes "0005", then
    // "0.005".
    if (digits.size() <= s)
        digits.insert(0, s + 1 - digits.size(), '0');
    digits.insert(digits.size() - s, 1, '.');
    return digits;
}

} // namespace

std::string Decimal::toString() const
{
    const Decimal s = stripped();
    std::string out = placePoint(s.coef_, s.scale_);
    if (s.isNegative())
        out.insert(0, 1, '-');
    return out;
}

std::string Decimal::toFixed(int decimals) const
{
    decimals = std::max(decimals, 0);
    Decimal r = round(decimals);
    // round() may return fewer places than asked for, so the coefficient is scaled up here: 3 to 2
    // places becomes 300, printed as "3.00".
    mulPow10(r.coef_, decimals - r.scale_);
    std::string out = placePoint(r.coef_, decimals);
    // The sign is read from the rounded value, which is why −0.001 to 2 places prints as "0.00".
    if (r.isNegative())
        out.insert(0, 1, '-');
    return out;
}

double Decimal::toDouble() const
{
    const std::string text = toString();
    double d = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars reports overflow and underflow with the same code, so the exact value has to tell
    // them apart.
    if (res.ec == std::errc::result_out_of_range) {
        // Too large in magnitude, or too close to zero, for a double.
        if (abs() < Decimal(1))
            return isNegative() ? -0.0 : 0.0;
        return isNegative() ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
    }
    return d;
}

std::optional<long long> Decimal::toInt64() const
{
    const Decimal s = stripped();
    // After stripping, any scale left means a real fraction; 5.00 passes and 5.01 does not.
    if (s.scale_ != 0)
        return std::nullopt;
    if (s.coef_ < std::numeric_limits<long long>::min() || s.coef_ > std::numeric_limits<long long>::max())
        return std::nullopt;
    return s.coef_.convert_to<long long>();
}

// Differing signs settle the order without scaling. Otherwise the coefficient with the smaller
// scale is raised to the other: 1.50 against 1.5 compares 150 with 150 and gives 0.
int Decimal::compare(const Decimal& a, const Decimal& b)
{
    const int sa = a.coef_.sign();
    const int sb = b.coef_.sign();
    if (sa != sb)
        return sa < sb ? -1 : 1;
    if (sa == 0)
        return 0;
    const auto order = [](int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); };
    if (a.scale_ == b.scale_)
        return order(a.coef_.compare(b.coef_));
    if (a.scale_ < b.scale_) {
        cpp_int x = a.coef_;
        mulPow10(x, b.scale_ - a.scale_);
        return order(x.compare(b.coef_));
    }
    cpp_int y = b.coef_;
    mulPow10(y, a.scale_ - b.scale_);
    return order(a.coef_.compare(y));
}

} // namespace tendra
