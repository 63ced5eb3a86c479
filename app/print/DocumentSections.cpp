/*
 * Builds the company section and the credit line by appending blocks to the caller's list, so the
 * order of the calls is the printed order. Small helpers turn parts of the company's JSON record
 * into text, with country exceptions handled before the shared formatters are called. Absent
 * record members read as JSON null through the closing helpers, and a line whose text comes out
 * empty is left out, so an incomplete company record still gives a usable section.
 */
#include "print/DocumentSections.h"

#include "print/ClosingSupport.h"
#include "print/ReceiptOperator.h"

#include "core/MoneyFormat.h"

#include <QTimeZone>

#include <algorithm>

namespace tendra::print {

using nlohmann::json;
using closing::firstUpper;
using closing::is;
using closing::member;
using closing::str;
using closing::tr;

// The match is exact and case-sensitive; an empty or unknown setting falls back to left.
Align headerAlign(const PrintSettings& settings) {
    if (settings.align == QLatin1String("center")) return Align::Center;
    if (settings.align == QLatin1String("right")) return Align::Right;
    return Align::Left;
}

QString documentIdentificationText(const json& record) {
    const json& object = member(record, "identificationObject");
    // This type skips the shared formatter and prints its raw code before the number; trimming
    // drops the space when the number is empty.
    if (object.is_object() && str(object, "type") == QLatin1String("FOREIGN_NIT"))
        return (str(object, "type") + QLatin1Char(' ') + str(object, "number")).trimmed();
    return identificationText(record);
}

QString documentAddressText(const json& address, const QString& country) {
    if (country == QLatin1String("colombia") && address.is_object() && address.contains("combinedAddress")) {
        // The record is read-only, so the member is erased from a copy, and the formatter then
        // sees only the separate address parts.
        json parts = address;
        parts.erase("combinedAddress");
        return addressText(parts, country);
    }
    return addressText(address, country);
}

QString defaultMoneyText(const Decimal& amount, const QString& symbol) {
    MoneyFormat format;
    format.prefix = symbol.toStdString();
    format.decimalSeparator = ".";
    format.thousandSeparator = ",";
    // Trailing zeros are stripped before the scale is read, so 1500.50 prints one decimal and
    // 1500.00 none. A negative scale counts as no decimals.
    format.decimals = std::max(0, amount.stripped().scale());
    return QString::fromStdString(formatMoney(amount, format));
}

// A company without a currency is no error here: the inner lookup gives null, and looking up the
// symbol in null gives null again.
QString companyCurrencySymbol(const json& company) { return str(member(company, "currency"), "symbol"); }

QTimeZone companyZone(const json& company) {
    // A missing or unknown name makes an invalid zone, which the next line replaces with the
    // machine's.
    const QTimeZone zone(str(company, "timezone").toUtf8());
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

void appendDocumentCompany(Blocks& out, const ReceiptContext& ctx) {
    const Align align = headerAlign(ctx.settings);
    const json& company = ctx.company;
    // The picture itself is not appended here; its presence only decides whether a rule separates
    // it from the names.
    const bool hasPicture = !str(company, "logo").isEmpty() || !imageSourceOf(ctx.settings.imageOrQr).isEmpty();
    if (ctx.settings.templateName == QLatin1String("modern") || hasPicture) out.push_back(rule());

    const QString legal = str(company, "name");
    QString tradeName;
    if (is(ctx, "spain")) tradeName = str(member(company, "localSettings"), "tradeName");
    else if (is(ctx, "colombia")) tradeName = str(company, "tradeName");
    // The heading goes to the trade name when there is one, with the legal name as plain text
    // below it; otherwise the legal name takes the heading, so the larger size is used once.
    if (!tradeName.isEmpty()) {
        out.push_back(heading(tradeName, TextSize::SmallHeading, align));
        if (!legal.isEmpty()) out.push_back(text(legal, align));
    } else if (!legal.isEmpty()) {
        out.push_back(heading(legal, TextSize::SmallHeading, align));
    }

    const QString identification = documentIdentificationText(company);
    if (!identification.isEmpty()) out.push_back(text(identification, align));
    if (is(ctx, "panama")) {
        const QString dv = str(member(company, "identificationObject"), "dv");
        if (!dv.isEmpty()) out.push_back(labelValue(tr("dv", "DV"), dv, align));
    }
    const QString address = documentAddressText(member(company, "address"), ctx.country);
    if (!address.isEmpty()) out.push_back(text(address, align));
    const QString phone = str(company, "phone");
    if (!phone.isEmpty()) out.push_back(labelValue(tr("phone", "Teléfono"), phone, align));
    const QString email = str(company, "email");
    if (!email.isEmpty()) out.push_back(text(email, align));
    const QString website = str(company, "website");
    if (!website.isEmpty()) out.push_back(labelValue(tr("website", "Sitio web"), website, align));
    // The conditions get the company's zone rather than the machine's, so a till set to another
    // zone does not affect them.
    if (is(ctx, "argentina")) appendArgentineConditions(out, ctx, companyZone(company), align);
    if (!is(ctx, "argentina") && !is(ctx, "usa")) {
        const QString regime = str(company, "regime");
        if (!regime.isEmpty()) out.push_back(labelValue(tr("regime", "Régimen"), regime, align));
    }
    if (is(ctx, "colombia"))
        for (const QString& name : fiscalResponsibilityNames(company)) out.push_back(text(name, align));
    // Added even when no line above was, so what follows is always separated.
    out.push_back(rule());
}

void appendCreditLine(Blocks& out, const ReceiptContext& ctx) {
    const ReceiptOperator& op = receiptOperator();
    // Without the empty check, a company with no origin would match an unset partner origin and
    // print the partner's line.
    const bool partner = !op.partnerOrigin.isEmpty() && str(ctx.company, "origin") == op.partnerOrigin;
    const QString credit = partner ? op.partnerCreditLine : tr("invoicePrintFooter", "Generado en Tendra POS - ") + op.productWebAddress;
    // Only the first letter is raised, which leaves the web address at the end as written.
    out.push_back(text(firstUpper(credit), Align::Center, false, TextSize::SmallHeading));
}

}  // namespace tendra::print
