/*
 * Parses version texts and orders them. Parsing cuts a text from the back, first build metadata
 * and then the pre-release, so that only the dotted numbers remain. When both texts parse, the
 * first difference decides, numbers before pre-release identifiers; otherwise compareVersions
 * falls back to plain rules for unparsed text.
 */
#include "Version.h"

#include <QStringList>

namespace tendra {
namespace {


// Numbers stay as digit strings, so a very long part cannot overflow an integer.
struct Version {
    QStringList numbers;     // digits only
    QStringList preRelease;  // empty for a release
};

// Accepts ASCII digits only. Empty text fails, which is what rejects "1..2", "1." and a lone "v"
// during parsing.
bool isDigits(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

bool isIdentifier(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        const bool ok = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-');
        if (!ok) return false;
    }
    return true;
}

std::optional<Version> parseVersion(QString text) {
    text = text.trimmed();
    if (text.size() > 256) return std::nullopt;
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V'))) text.remove(0, 1);

    // Must come before the search for a dash, because metadata may contain one: "1.0.0+a-b" has no
    // pre-release.
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    if (plus >= 0) {
        for (const QString& part : text.mid(plus + 1).split(QLatin1Char('.'))) {
            if (!isIdentifier(part)) return std::nullopt;
        }
        text.truncate(plus);
    }
    Version version;
    // Only the first dash separates, so "1.2.0-beta-2.1" has the identifiers "beta-2" and "1".
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        version.preRelease = text.mid(dash + 1).split(QLatin1Char('.'));
        for (const QString& part : version.preRelease) {
            if (!isIdentifier(part)) return std::nullopt;
        }
        text.truncate(dash);
    }
    version.numbers = text.split(QLatin1Char('.'));
    for (const QString& part : version.numbers) {
        if (!isDigits(part)) return std::nullopt;
    }
    return version;
}

int sign(int value) { return (value > 0) - (value < 0); }

// Compares two digit strings of any length by value.
int compareNumbers(QString a, QString b) {
    while (a.size() > 1 && a.front() == QLatin1Char('0')) a.remove(0, 1);
    while (b.size() > 1 && b.front() == QLatin1Char('0')) b.remove(0, 1);
    // Without leading zeros the longer string is the larger number, and equal lengths sort as
    // text. "010" against "9" becomes "10" against "9" and gives 1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
}

int compareParsed(const Version& a, const Version& b) {
    const qsizetype parts = std::max(a.numbers.size(), b.numbers.size());
    for (qsizetype i = 0; i < parts; ++i) {
        const QString left = i < a.numbers.size() ? a.numbers[i] : QStringLiteral("0");
        const QString right = i < b.numbers.size() ? b.numbers[i] : QStringLiteral("0");
        if (const int c = compareNumbers(left, right)) return c;
    }
    // A release sorts after its pre-releases.
    if (a.preRelease.isEmpty() || b.preRelease.isEmpty()) {
        // Two releases give 1 - 1 = 0; "1.2.0" against "1.2.0-beta" gives 1 - 0 = 1.
        return int(a.preRelease.isEmpty()) - int(b.preRelease.isEmpty());
    }
    const qsizetype common = std::min(a.preRelease.size(), b.preRelease.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QString& left = a.preRelease[i];
        const QString& right = b.preRelease[i];
        const bool leftNumeric = isDigits(left);
        const bool rightNumeric = isDigits(right);
        int c = 0;
        if (leftNumeric && rightNumeric) {
            c = compareNumbers(left, right);
        } else if (leftNumeric != rightNumeric) {
            c = leftNumeric ? -1 : 1;  // numeric identifiers sort before words
        } else {
            // Words compare by character code, so upper case sorts before lower case.
            c = sign(left.compare(right));
        }
        if (c) return c;
    }
    // Reached when all shared identifiers are equal; the longer list then sorts later, "beta"
    // before "beta.1".
    return sign(int(a.preRelease.size() - b.preRelease.size()));
}

}  // namespace

bool isVersion(const QString& text) { return parseVersion(text).has_value(); }

int compareVersions(const QString& a, const QString& b) {
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (left && right) return compareParsed(*left, *right);
    // Two unparsable texts still get a definite order, by case-sensitive comparison.
    if (!left && !right) return sign(a.compare(b));
    return left ? 1 : -1;
}

}  // namespace tendra
