#include "core/NumberWords.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tendra {

namespace {

using Int = Decimal::Coefficient;

const std::array<const char*, 10> kUnits = {"", "UN", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
const std::array<const char*, 10> kTeens = {"DIEZ",      "ONCE",       "DOCE",       "TRECE",     "CATORCE",
                                            "QUINCE",    "DIECISEIS",  "DIECISIETE", "DIECIOCHO", "DIECINUEVE"};
const std::array<const char*, 10> kTwenties = {"VEINTE",    "VEINTIUNO", "VEINTIDOS", "VEINTITRES", "VEINTICUATRO",
                                               "VEINTICINCO", "VEINTISEIS", "VEINTISIETE", "VEINTIOCHO", "VEINTINUEVE"};
const std::array<const char*, 10> kTens = {"", "", "", "TREINTA", "CUARENTA", "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
const std::array<const char*, 10> kHundreds = {"",           "CIENTO",      "DOSCIENTOS", "TRESCIENTOS", "CUATROCIENTOS",
                                               "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};
// Powers of a million in the long scale: index 1 is 10^6, 2 is 10^12 ...
const std::array<std::pair<const char*, const char*>, 6> kScales = {{{"", ""},
                                                                     {"MILLON", "MILLONES"},
                                                                     {"BILLON", "BILLONES"},
                                                                     {"TRILLON", "TRILLONES"},
                                                                     {"CUATRILLON", "CUATRILLONES"},
                                                                     {"QUINTILLON", "QUINTILLONES"}}};

void join(QString& out, const QString& part) {
    if (part.isEmpty()) return;
    if (!out.isEmpty()) out += QLatin1Char(' ');
    out += part;
}

// 1 to 99; a 1 after a ten is UNO, except before MIL or MILLON (`apocope`): VEINTIUN MIL,
// TREINTA Y UN MILLONES.
QString tens(int n, bool apocope) {
    if (n < 10) return QLatin1String(kUnits[static_cast<size_t>(n)]);
    if (n < 20) return QLatin1String(kTeens[static_cast<size_t>(n - 10)]);
    if (n == 21 && apocope) return QStringLiteral("VEINTIUN");
    if (n < 30) return QLatin1String(kTwenties[static_cast<size_t>(n - 20)]);
    QString out = QLatin1String(kTens[static_cast<size_t>(n / 10)]);
    if (n % 10 == 1) {
        out += apocope ? QLatin1String(" Y UN") : QLatin1String(" Y UNO");
    } else if (n % 10 != 0) {
        out += QLatin1String(" Y ") + QLatin1String(kUnits[static_cast<size_t>(n % 10)]);
    }
    return out;
}

// 1 to 999.
QString hundreds(int n, bool apocope) {
    if (n == 100) return QStringLiteral("CIEN");
    QString out = QLatin1String(kHundreds[static_cast<size_t>(n / 100)]);
    join(out, tens(n % 100, apocope));
    return out;
}

// 1 to 999999: the thousands, MIL and the rest; MIL alone for 1000 to 1999. `apocope`: the
// number stands before a scale word (MILLONES ...).
QString belowMillion(int n, bool apocope) {
    QString out;
    const int thousands = n / 1000;
    if (thousands == 1) {
        out = QStringLiteral("MIL");
    } else if (thousands > 1) {
        out = hundreds(thousands, true) + QLatin1String(" MIL");
    }
    if (n % 1000) join(out, hundreds(n % 1000, apocope));
    return out;
}

QString words(const Int& value, bool apocope) {
    static const Int kMillion = 1000000;
    if (value < kMillion) return belowMillion(static_cast<int>(value), apocope);
    // The largest named scale the value reaches; beyond the last one its count keeps growing
    // (10^36 is UN MILLON QUINTILLONES).
    size_t scale = 1;
    Int unit = kMillion;
    while (scale + 1 < kScales.size() && value >= unit * kMillion) {
        unit *= kMillion;
        ++scale;
    }
    const Int head = value / unit;
    const Int rest = value % unit;
    QString out;
    if (head == 1) {
        out = QStringLiteral("UN ") + QLatin1String(kScales[scale].first);
    } else {
        out = words(head, true) + QLatin1Char(' ') + QLatin1String(kScales[scale].second);
    }
    if (rest > 0) join(out, words(rest, apocope));
    return out;
}

}  // namespace

QString integerInWords(const Int& value) {
    if (value == 0) return QStringLiteral("CERO");
    if (value < 0) return QStringLiteral("MENOS ") + integerInWords(-value);
    return words(value, false);
}

QString amountInWords(const Decimal& amount) {
    const std::string fixed = amount.abs().toFixed(2);
    const auto dot = fixed.find('.');
    const Int integer(fixed.substr(0, dot));
    const QString cents = dot == std::string::npos ? QStringLiteral("00") : QString::fromStdString(fixed.substr(dot + 1));
    const bool negative = amount.isNegative() && fixed != "0.00";
    QString text = integerInWords(negative ? Int(-integer) : integer).toLower();
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text + QStringLiteral(" con ") + cents + QStringLiteral("/100");
}

}  // namespace tendra
