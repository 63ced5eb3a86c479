/*
 * Reads a company's print settings from its JSON record and writes them back under the same keys.
 * Small readers fall back to a given default when a member is missing, null or of an unusable
 * type, so a damaged record still gives usable settings. Reader and writer must stay in step on
 * key names and value forms: the paper width, for one, is a number in memory and text in the
 * record.
 */
#include "print/PrintSettings.h"

#include "core/Texts.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace tendra::print {
namespace {

using nlohmann::json;

// Null counts as absent. The pointer leads into `record`, so it is valid only while that record
// lives unchanged.
const json* member(const json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return nullptr;
    return &*it;
}

// Accepts booleans, numbers (anything but zero is true) and the exact texts "true", "1", "false"
// and "0". Other text, "TRUE" included, gives the fallback.
bool flag(const json& record, const char* key, bool fallback) {
    const json* v = member(record, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        const auto s = v->get<std::string>();
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0") return false;
    }
    return fallback;
}

// Numbers are not converted to text; they give the fallback. A stored empty text is kept as it is.
QString textValue(const json& record, const char* key, const QString& fallback = {}) {
    const json* v = member(record, key);
    if (!v || !v->is_string()) return fallback;
    return QString::fromStdString(v->get<std::string>());
}

// Text must be a number as a whole: "2.5" is read as 2.5, while "2.5mm" gives the fallback.
double number(const json& record, const char* key, double fallback) {
    const json* v = member(record, key);
    if (!v) return fallback;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v->get<std::string>()).toDouble(&ok);
        if (ok) return d;
    }
    return fallback;
}

// The match is case-sensitive, so "Classic" gives the fallback.
QString choice(const QString& value, std::initializer_list<const char*> allowed, const QString& fallback) {
    for (const char* a : allowed)
        if (value == QLatin1String(a)) return value;
    return fallback;
}

}  // namespace

int paperWidthOf(const QString& stored) {
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const auto match = digits.match(stored);
    if (!match.hasMatch()) return 80;
    // A run of digits too long for an int converts to 0 and so ends as 80, like any width other
    // than 57.
    const int width = match.captured().toInt();
    return width == 57 ? 57 : 80;
}

PrintSettings printSettingsFrom(const json& ls) {
    PrintSettings s;
    // Each fallback is the member's present value, which keeps the defaults in one place, the
    // struct itself.
    s.templateName = choice(textValue(ls, "printTemplate"), {"classic", "simple", "modern"}, s.templateName);
    s.align = choice(textValue(ls, "printAlignment"), {"left", "center", "right"}, s.align);
    s.description = flag(ls, "ticketItemsDescription", s.description);
    s.unitPrice = flag(ls, "ticketUnitPrice", s.unitPrice);
    s.logo = flag(ls, "ticketCompanyLogo", s.logo);
    // The width may be stored as text or as a number. Both pass through `paperWidthOf`, so 57 and
    // "57MM" give 57 and 58 gives 80.
    if (const json* f = member(ls, "printFormat")) {
        if (f->is_string()) s.format = paperWidthOf(QString::fromStdString(f->get<std::string>()));
        else if (f->is_number()) s.format = paperWidthOf(QString::number(f->get<int>()));
    }
    s.leftMargin = number(ls, "printLeftMargin", s.leftMargin);
    s.rightMargin = number(ls, "printRightMargin", s.rightMargin);
    s.customPhrase = textValue(ls, "customPhrase");
    s.imageOrQr = textValue(ls, "imageOrQr");
    s.printItemFullLine = flag(ls, "printItemFullLine", s.printItemFullLine);
    s.unitOfMeasure = flag(ls, "printUnitOfMeasure", s.unitOfMeasure);
    s.totalLines = flag(ls, "printTotalLines", s.totalLines);
    s.taxesIncludedInTotal = flag(ls, "taxesIncludedInTotal", s.taxesIncludedInTotal);
    return s;
}

PrintSettings printSettingsOfCompany(const json& company) {
    // A company without `localSettings` gets the defaults throughout.
    const json* ls = member(company, "localSettings");
    return printSettingsFrom(ls ? *ls : json::object());
}

QString storedCustomPhrase(const QString& phrase) {
    static const QRegularExpression quotes(QStringLiteral("[\"']+"));
    QString out = phrase;
    out.replace(quotes, QStringLiteral("'"));
    return out;
}

QString customPhraseError(const QString& phrase) {
    // The size counts UTF-16 units, so an emoji outside the basic plane counts as two. The phrase
    // is measured as given, before runs of quotes shrink to one apostrophe.
    if (phrase.size() < kCustomPhraseLimit) return {};
    return QStringLiteral("%1 %2 %3 %4")
        .arg(phrase.size())
        .arg(tx(QStringLiteral("of"), QStringLiteral("de")))
        .arg(kCustomPhraseLimit)
        .arg(tx(QStringLiteral("characters"), QStringLiteral("carecteres")));
}

json localSettingsRecord(const PrintSettings& s, const json& current) {
    json out = current.is_object() ? current : json::object();
    out["printTemplate"] = (s.templateName.isEmpty() ? QStringLiteral("classic") : s.templateName).toStdString();
    out["printAlignment"] = s.align.toStdString();
    out["ticketItemsDescription"] = s.description;
    out["ticketUnitPrice"] = s.unitPrice;
    out["ticketCompanyLogo"] = s.logo;
    // Written with its unit, as in "57MM"; the reader takes the leading digits and gets 57 back.
    out["printFormat"] = std::to_string(s.format) + "MM";
    out["printLeftMargin"] = s.leftMargin;
    out["printRightMargin"] = s.rightMargin;
    const QString phrase = storedCustomPhrase(s.customPhrase);
    // An empty phrase is stored as null, which the reader treats as absent, so it comes back
    // empty. The image below follows the same rule.
    out["customPhrase"] = phrase.isEmpty() ? json(nullptr) : json(phrase.toStdString());
    out["imageOrQr"] = s.imageOrQr.isEmpty() ? json(nullptr) : json(s.imageOrQr.toStdString());
    out["printItemFullLine"] = s.printItemFullLine;
    out["printUnitOfMeasure"] = s.unitOfMeasure;
    out["printTotalLines"] = s.totalLines;
    out["taxesIncludedInTotal"] = s.taxesIncludedInTotal;
    return out;
}

QString imageSourceOf(const QString& imageOrQr) {
    const QString trimmed = imageOrQr.trimmed();
    if (trimmed.startsWith(QLatin1Char('{'))) {
        // Parsing with exceptions off turns broken JSON into a discarded value, which is not an
        // object. Text that opens with a brace therefore gives its `image` text or nothing, and is
        // never itself returned as a source.
        const json parsed = json::parse(trimmed.toStdString(), nullptr, false);
        if (parsed.is_object()) {
            auto it = parsed.find("image");
            if (it != parsed.end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
        }
        return {};
    }
    return trimmed;
}

}  // namespace tendra::print
