#pragma once

// Small readers and formats shared by the closing sections of the sale receipt (totals,
// electronic blocks, provisional ticket). Internal to the print folder.

#include "print/SaleReceipt.h"

#include "core/MoneyFormat.h"
#include "core/Texts.h"

#include <QDateTime>
#include <QTimeZone>
#include <QString>

#include <nlohmann/json.hpp>

namespace tendra::print::closing {

// Receipt lengths are CSS pixels; QR blocks take millimetres.
inline constexpr double pxToMm(double px) { return px * 25.4 / 96.0; }

inline const nlohmann::json& member(const nlohmann::json& record, const char* key) {
    static const nlohmann::json kNull;
    if (!record.is_object()) return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

inline QString str(const nlohmann::json& record, const char* key) {
    return QString::fromStdString(sale::textOf(member(record, key)));
}

inline bool truthy(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        const auto s = value.get<std::string>();
        return s == "true" || s == "1" || s == "yes";
    }
    return false;
}

inline QString tr(const char* key, const char* fallback) {
    return tx(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

inline bool is(const ReceiptContext& ctx, const char* country) { return ctx.country == QLatin1String(country); }

inline QString money(const Decimal& amount, const MoneyFormat& fmt) { return QString::fromStdString(formatMoney(amount, fmt)); }

// Only the first letter raised; the rest as written.
inline QString firstUpper(const QString& text) { return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1); }
// First letter upper case, the rest lower case.
inline QString firstUpperRestLower(const QString& text) {
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1).toLower();
}

// A stored date or moment: ISO 8601 (with or without time, offset or milliseconds) or
// "YYYY-MM-DD HH:mm:ss". Invalid when unreadable. A moment that carries its offset (or "Z", as
// the service answers) is turned into `zone`'s clock time; one without is taken as written
// (the program writes the company's clock time). The result holds that clock time, free of
// this machine's zone.
QDateTime parseMoment(const QString& text, const QTimeZone& zone);

// The zone a receipt prints its dates and times in: Mexico City's for a Mexican document of an
// invoice numbering (as the document rules issue it), else the company's `timezone`, else this
// machine's.
QTimeZone receiptZone(const ReceiptNumbering& numbering, const ReceiptContext& ctx);

// The company's date format ("DD/MM/YYYY" style, upper-cased; "DD/MM/YYYY" when none) as Qt's.
QString companyDatePattern(const ReceiptContext& ctx);

// "14/03/2026 3:07 pm".
QString dayAndTwelveHour(const QDateTime& moment);

// Receipt quantities as plain numbers ("3", "1.5").
inline QString plainNumber(const Decimal& value) { return QString::fromStdString(value.stripped().toString()); }

// The payment methods of the document as the document data section names them: each payment's
// method from the dictionary, joined by ", "; "Efectivo" when there is none.
QString paymentMethodsText(const ReceiptDocument& doc);

// The amount the receipt prints as the total to pay, and the total of the sale before the tip.
// A pre-invoice's total already holds its tip. A document's stored total is what the client pays,
// tip included (a sale stores it so), unless it equals the lines' total without the tip, when the
// tip is added to it: the tip is counted once whichever way the total was stored, and a total
// that differs from the lines' for another reason never gets the tip a second time.
struct PayableTotals {
    Decimal totalSale;  // without the tip
    Decimal tip;
    Decimal toPay;      // with the tip
};
PayableTotals payableTotals(const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);

// The provisional-ticket portal's address for this document: the base address, then the company
// id, the current station's id, the provisional ticket's id and the company's e-mail, each as one
// percent-encoded path segment, and `invoice` (a numbering of type invoice or without type) or
// `docPOS`.
QString provisionalPortalAddress(const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx);

}  // namespace tendra::print::closing
