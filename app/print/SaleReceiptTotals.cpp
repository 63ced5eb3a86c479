/*
 * Turns a sale document and its already computed terms into the closing blocks of the receipt:
 * subtotal, discount, taxes, tip, amount to pay, tax summary, money received and counts, plus the
 * exchange rate line. appendSaleTotals picks a layout: a Colombian sale in foreign currency goes
 * to a two-currency table, other sales to one right-aligned column. Both take the amount to pay
 * from payableTotals, which decides whether the stored total already holds the tip, and both end
 * with the same received-and-counts rows. No state is kept between calls; blocks print in the
 * order they are appended, so the order of the steps is the layout.
 */
#include "print/SaleReceiptTotals.h"

#include "print/ClosingSupport.h"
#include "print/ReceiptRules.h"

#include "core/NumberWords.h"

#include <QLocale>

#include <algorithm>
#include <map>

namespace tendra::print {

using nlohmann::json;
using namespace closing;

// ---------- shared readers ----------

namespace closing {

// Tries the stricter formats first and falls back to the bare day. The result carries the zone's
// clock reading under a UTC label, so it is not a true instant and must not be converted again:
// "2024-05-01T03:30:00Z" with a zone five hours behind UTC gives 2024-04-30 22:30.
QDateTime parseMoment(const QString& text, const QTimeZone& zone) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid()) d = QDateTime::fromString(t, Qt::ISODate);
    if (!d.isValid()) d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Last resort when the day is readable but the time is not: "2024-05-01T99:99" becomes
    // midnight of that day. The eleventh character must be a "T" or a blank, so "2024-05-011" is
    // refused; a size of exactly 10 is tested first because at(10) would then be out of range.
    if (!d.isValid()) {
        const QDate day = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
        if (day.isValid() && (t.size() == 10 || t.at(10) == QLatin1Char('T') || t.at(10) == QLatin1Char(' ')))
            d = QDateTime(day, QTime(0, 0));
    }
    // Empty and unreadable texts both end as an invalid QDateTime, which callers have to test
    // before they print or compare it.
    if (!d.isValid()) return {};
    // A moment with an offset is shown on the company's clock; one without is that clock already.
    if (d.timeSpec() != Qt::LocalTime && zone.isValid()) d = d.toTimeZone(zone);
    // The clock time, held in UTC so that neither this machine's zone nor its daylight-saving gaps
    // move it.
    return QDateTime(d.date(), d.time(), Qt::UTC);
}

// Picks the clock in order of preference: Mexico City for Mexican invoices, then the company's own
// zone, then this machine's. An unknown or empty zone name gives an invalid QTimeZone, which is
// what moves the choice to the next one.
QTimeZone receiptZone(const ReceiptNumbering& numbering, const ReceiptContext& ctx) {
    // Mexican invoices are issued on Mexico City's clock, whatever the company's zone.
    if (is(ctx, "mexico") && numbering.documentType == QLatin1String("invoice")) {
        const QTimeZone mexicoCity("America/Mexico_City");
        if (mexicoCity.isValid()) return mexicoCity;
    }
    const QTimeZone company(str(ctx.company, "timezone").toUtf8());
    return company.isValid() ? company : QTimeZone::systemTimeZone();
}

// Translates the company's format into Qt's letters. Everything is upper-cased first because Qt
// reads "MM" as the month but "mm" as minutes; only years and days then go back to lower case, so
// "dd/mm/yy" becomes "dd/MM/yy".
QString companyDatePattern(const ReceiptContext& ctx) {
    QString format = str(ctx.company, "dateFormat").toUpper();
    if (format.isEmpty()) format = QStringLiteral("DD/MM/YYYY");
    format.replace(QStringLiteral("YYYY"), QStringLiteral("yyyy"));
    format.replace(QStringLiteral("YY"), QStringLiteral("yy"));
    format.replace(QStringLiteral("DD"), QStringLiteral("dd"));
    return format;
}

// The C locale keeps the day-part marker in English whatever language the machine uses, and the
// replacements force it to lower case: 15:05 prints as "3:05 pm". An invalid moment prints as an
// empty text.
QString dayAndTwelveHour(const QDateTime& moment) {
    if (!moment.isValid()) return {};
    return QLocale::c().toString(moment, QStringLiteral("dd/MM/yyyy h:mm ap")).replace(QLatin1String("AM"), QLatin1String("am")).replace(QLatin1String("PM"), QLatin1String("pm"));
}

// Lists the methods in payment order without merging repeats, so two payments by the same method
// name it twice. A document whose payments are missing or all unnamed reads as paid in cash.
QString paymentMethodsText(const ReceiptDocument& doc) {
    QStringList names;
    for (const ReceiptPayment& p : doc.payments)
        if (!p.paymentMethod.isEmpty()) names << tx(p.paymentMethod, p.paymentMethod);
    return names.isEmpty() ? tr("cash", "Efectivo") : names.join(QStringLiteral(", "));
}

// Settles whether the tip is already inside the document's total, so that it is neither lost nor
// added twice. With lines worth 100 and a tip of 10, a stored total of 100 gives sale 100 and to
// pay 110, while a stored 110 gives the same pair by subtracting the tip instead.
PayableTotals payableTotals(const ReceiptDocument& doc, const ReceiptTerms& terms, const ReceiptContext& ctx) {
    PayableTotals p;
    p.tip = terms.tip;
    const int d = terms.decimals;
    if (ctx.pendingInvoice) {
        // The open ticket's totals were computed with its tip.
        p.toPay = terms.totals.total;
        p.totalSale = terms.totals.totalWhitoutTips;
        if (p.tip.isZero()) p.totalSale = p.toPay;
        return p;
    }
    const Decimal computed = terms.totals.totalWhitoutTips;
    // Without a stored total the lines are the only source, and their sum without tips needs the
    // tip added. Once a total is stored, its value wins over the computed one, even where the two
    // differ. Both sides are rounded to the receipt's decimals before they are compared, so
    // leftover digits cannot hide a match.
    if (!doc.total) {
        p.totalSale = computed;
        p.toPay = computed + p.tip;
    } else if (p.tip.sign() > 0 && doc.total->round(d) == computed.round(d)) {
        // Stored as the lines' total alone: the tip comes on top.
        p.totalSale = *doc.total;
        p.toPay = *doc.total + p.tip;
    } else {
        // A sale stores what the client pays, the tip included.
        p.totalSale = *doc.total - p.tip;
        p.toPay = *doc.total;
    }
    return p;
}

}  // namespace closing

namespace {

// Argentine subtypes B and C print no discount or tax breakdown, so appendSaleTotals uses this to
// suppress those rows and the subtotal heading above them.
bool argentinaBorC(const ReceiptTerms& t, const ReceiptContext& ctx) {
    return is(ctx, "argentina") && (t.subtype == QLatin1String("B") || t.subtype == QLatin1String("C"));
}

// One line of the right-aligned totals block; in the Panama new layout the labels stand in a
// column, the block indented from the left.
Block totalLine(const ReceiptTerms& t, const QString& label, const QString& amount, bool colon = true, bool bold = false,
                TextSize size = TextSize::Normal) {
    // The widths 2, 4 and 6 fill the same twelve-unit row as the other tables here, the empty
    // first cell making the indent. The label is bold in this layout in any case; `bold` affects
    // only the amount.
    if (t.panamaNewLayout) {
        Block b = columns({Cell{2, QString()}, Cell{4, colon ? label + QLatin1Char(':') : label, Align::Left, true},
                           Cell{6, amount, Align::Right, bold}},
                          size == TextSize::Normal ? TextSize::Normal : size);
        return b;
    }
    Block b = labelValue(label, amount, Align::Right, colon);
    b.bold = bold;
    b.size = size;
    return b;
}

// The original tax of a line with this id (for its type, name and whether it has a percentage).
const sale::Tax* taxById(const ReceiptDocument& doc, const std::string& id) {
    for (const ReceiptLine& l : doc.lines)
        for (const sale::Tax& tax : l.line.taxes)
            if (tax.id == id) return &tax;
    return nullptr;
}

// Gives the summary table its sort key. An id that is not a whole number becomes 0 and therefore
// sorts together with the untaxed row.
long long numericId(const std::string& id) {
    bool ok = false;
    const long long n = QString::fromStdString(id).toLongLong(&ok);
    return ok ? n : 0;
}

// "OTRO" says nothing to the reader, so the first three letters of the tax's own name stand in for
// it: a tax named "Bolsas" shows as "Bol".
QString typeText(const sale::TaxValue& tax) {
    const QString type = QString::fromStdString(tax.type);
    if (type == QLatin1String("OTRO")) return QString::fromStdString(tax.name).left(3);
    return type;
}

// A line of lines converted to the company currency: each price multiplied by the exchange rate
// and kept to 4 decimals before the line arithmetic.
sale::TicketTotals companyCurrencyTotals(const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    const Decimal rate = doc.exchangeRate.value_or(Decimal(1));
    std::vector<sale::TicketLine> lines;
    lines.reserve(doc.lines.size());
    for (const ReceiptLine& l : doc.lines) {
        sale::TicketLine converted = l.line;
        // A price of 1.5 at a rate of 4100.12345 gives 6150.185175 and is kept as 6150.1852. The
        // copy is changed, never the document's own line.
        converted.price = (converted.price * rate).round(4);
        lines.push_back(std::move(converted));
    }
    sale::TotalsOptions options;
    options.decimal = t.decimals;
    options.country = ctx.country.toStdString();
    options.mode = ctx.precision;
    options.ignoreDisabledTaxes = true;
    return sale::calculateItemsValues(lines, options);
}

// One printed row of the tax summary. The company amounts are filled only when the table shows two
// currencies; `order` sorts and is not printed.
struct SummaryRow {
    long long order = 0;
    QString label;
    Decimal base;
    Decimal amount;
    Decimal companyBase;
    Decimal companyAmount;
};

// The tax summary table: one row per taxable base (lines without tax form their own row).
void appendTaxSummary(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx,
                      const sale::TicketTotals* company) {
    const bool argentina = is(ctx, "argentina");
    const bool twoCurrencies = company != nullptr;
    out.push_back(text(argentina ? tr("receipt.arTransparencyTitle", "Régimen de Transparencia Fiscal al Consumidor (Ley 27.743)")
                                 : tr("taxSummary", "Resumen de impuestos"),
                       Align::Center, true, TextSize::Cell));
    out.push_back(columns({Cell{3, argentina ? tr("receipt.arRate", "Alícuota %") : tr("fee", "Tarifa"), Align::Center, true},
                           Cell{5, argentina ? tr("receipt.arNet", "Neto") : tr("basePrice", "Base"), Align::Center, true},
                           Cell{4, tr("tax", "Impuesto"), Align::Center, true}}));
    out.push_back(dashedRule());

    std::vector<SummaryRow> rows;
    // Both lookups match the converted totals to the sale's by tax id and yield zero when the id
    // is absent, so a row still prints.
    const auto companyBase = [&](const std::string& id) {
        if (!company) return Decimal();
        for (const auto& s : company->subTotalByTax)
            if (s.id == id) return s.value;
        return Decimal();
    };
    const auto companyTax = [&](const std::string& id) {
        if (!company) return Decimal();
        for (const auto& tax : company->taxes)
            if (tax.id == id) return tax.value;
        return Decimal();
    };
    for (const sale::SubtotalByTax& base : t.totals.subTotalByTax) {
        SummaryRow row;
        row.base = base.value;
        row.companyBase = companyBase(base.id);
        // An empty id marks the base of lines without tax. Its order of 0 puts it ahead of the
        // positive tax ids, and its tax amount stays zero.
        if (base.id.empty()) {
            row.order = 0;
            row.label = QStringLiteral("N = EXCL");
        } else {
            row.order = numericId(base.id);
            const auto tax = std::find_if(t.totals.taxes.begin(), t.totals.taxes.end(),
                                          [&](const sale::TaxValue& v) { return v.id == base.id; });
            // Builds the right side of the label from type, rate and percentage. A type "IVA" with
            // no rate and 19 percent reads "IVA 19%"; a rate of "(0%) - Excluido" is cut to
            // "(0%)".
            QStringList parts;
            if (tax != t.totals.taxes.end()) {
                row.amount = tax->value;
                row.companyAmount = companyTax(base.id);
                parts << typeText(*tax);
                if (!tax->rate.empty()) parts << QString::fromStdString(tax->rate).left(4);
                const sale::Tax* original = taxById(doc, base.id);
                // A zero percentage is left out when the rate text already tells the reader, or
                // when the tax is exempt by either its computed or its original type. A plain
                // zero-rated tax with no rate text still prints "0%".
                const bool hasPercentage = !(tax->percentage.isZero() && (!tax->rate.empty() || tax->type == "EXENTO")) &&
                                           !(original && original->percentage.isZero() && original->type == "EXENTO");
                if (hasPercentage) parts << plainNumber(tax->percentage) + QLatin1Char('%');
            }
            // Drops an empty type so that the join leaves no stray blank in the label.
            parts.removeAll(QString());
            row.label = taxLetterFor(QString::fromStdString(base.id), ctx.country) + QStringLiteral(" = ") + parts.join(QLatin1Char(' '));
        }
        rows.push_back(row);
    }
    // Stable, so rows with equal keys, such as ids that are not numbers, keep the order the totals
    // gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const SummaryRow& a, const SummaryRow& b) { return a.order < b.order; });
    // Added after the sort because its default order of 0 would otherwise carry it to the top.
    if (argentina) {
        SummaryRow internal;
        internal.label = QStringLiteral("I = ") + tr("receipt.arInternalTaxes", "Imp. internos");
        rows.push_back(internal);
    }
    const MoneyFormat companyMoney = receiptMoney(ctx, t.companyCurrencySymbol);
    const auto amount = [&](const Decimal& sale, const Decimal& companyValue) {
        if (!twoCurrencies) return money(sale, t.totalsMoney);
        return money(companyValue, companyMoney) + QLatin1Char(' ') + t.companyCurrencyCode + QLatin1Char('\n') +
               money(sale, t.totalsMoney) + QLatin1Char(' ') + doc.currencyCode;
    };
    Decimal taxSum, companyTaxSum;
    for (const SummaryRow& row : rows) {
        taxSum += row.amount;
        companyTaxSum += row.companyAmount;
        out.push_back(columns({Cell{3, row.label, Align::Center}, Cell{5, amount(row.base, row.companyBase), Align::Right},
                               Cell{4, amount(row.amount, row.companyAmount), Align::Right}}));
    }
    // The base shown here is the document's discounted subtotal, not the sum of the rows above,
    // whereas the tax figure is the sum of those rows.
    out.push_back(columns({Cell{3, QString(), Align::Center, true},
                           Cell{5, amount(t.totals.discSubtotal, company ? company->discSubtotal : Decimal()), Align::Right, true},
                           Cell{4, amount(taxSum, companyTaxSum), Align::Right, true}}));
    if (argentina)
        out.push_back(text(tr("receipt.arNationalNote", "Los impuestos informados son solo los que corresponden a nivel nacional"), Align::Center,
                           false, TextSize::Cell));
}

// The summary starts with documents dated 1 April 2025, that day included. The date is read on the
// receipt's zone, and a document without a readable date gets no table.
bool argentinaSummaryApplies(const ReceiptTerms& t, const ReceiptContext& ctx) {
    return is(ctx, "argentina") && t.documentDate.isValid() && t.documentDate.date() >= QDate(2025, 4, 1);
}

// Received, change and the line and unit counts.
void appendReceivedAndCounts(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx,
                             const QString& receivedSuffix) {
    if (is(ctx, "argentina")) return;
    if (doc.totalReceived && !doc.totalReceived->isZero())
        out.push_back(labelValue(tr("totalReceived", "Total recibido"), money(*doc.totalReceived, t.totalsMoney) + receivedSuffix));
    if (doc.cashReturned && !doc.cashReturned->isZero())
        out.push_back(labelValue(tr("cashReturned", "Cambio"), money(*doc.cashReturned, t.totalsMoney)));
    if (ctx.settings.totalLines) {
        // Lines and units differ: two lines with quantities 1.5 and 2 print 2 lines and 3.5
        // products.
        Decimal units;
        for (const ReceiptLine& l : doc.lines) units += l.line.quantity;
        out.push_back(labelValue(tr("totalRows", "Total de líneas"), QString::number(doc.lines.size())));
        out.push_back(labelValue(tr("totalItems", "Total de productos"), plainNumber(units)));
    }
}

// Prints each figure twice, the sale's currency in the middle column and the company's on the
// right. The company side comes from lines converted and totalled anew, so it may differ by
// rounding from the sale figure times the rate.
void appendTwoCurrencyTotals(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    const sale::TicketTotals company = companyCurrencyTotals(doc, t, ctx);
    const sale::TicketTotals& saleTotals = t.totals;
    const MoneyFormat companyMoney = receiptMoney(ctx, t.companyCurrencySymbol);
    const bool simple = ctx.settings.templateName == QLatin1String("simple");
    if (!simple) out.push_back(rule());
    const auto row = [&](const QString& label, const QString& saleAmount, const QString& companyAmount,
                         TextSize size = TextSize::Normal) {
        out.push_back(columns({Cell{3, label, Align::Left, true}, Cell{4, saleAmount, Align::Center},
                               Cell{5, companyAmount, Align::Right}},
                              size));
    };
    row(QString(), tx(doc.currencyCode, doc.currencyCode), tx(t.companyCurrencyCode, t.companyCurrencyCode));
    // Reaches back into the header row just appended to make both currency names bold, so no other
    // block may be pushed between these two statements.
    out.back().cells[1].bold = out.back().cells[2].bold = true;
    out.push_back(dashedRule());
    row(tr("subtotal", "Subtotal"), money(saleTotals.subtotal, t.totalsMoney), money(company.subtotal, companyMoney));
    if (saleTotals.discount.sign() > 0) {
        row(tr("discount", "Descuento"), QStringLiteral("-") + money(saleTotals.discount, t.totalsMoney),
            QStringLiteral("-") + money(company.discount, companyMoney));
        row(tr("subtotal", "Subtotal"), money(saleTotals.discSubtotal, t.totalsMoney), money(company.discSubtotal, companyMoney));
    }
    // A company responsible for taxes sees one row per tax type, others one per tax. The company
    // amount is therefore matched by type in the first case and by id in the second, and stays
    // zero when there is no counterpart.
    if (t.taxesResponsible) {
        for (const sale::TaxByType& byType : saleTotals.taxesByType) {
            Decimal companyValue;
            for (const sale::TaxByType& c : company.taxesByType)
                if (c.type == byType.type) companyValue = c.value;
            row(tr("total", "Total") + QLatin1Char(' ') + QString::fromStdString(byType.type), money(byType.value, t.totalsMoney),
                money(companyValue, companyMoney));
        }
    } else {
        for (const sale::TaxValue& tax : saleTotals.taxes) {
            Decimal companyValue;
            for (const sale::TaxValue& c : company.taxes)
                if (c.id == tax.id) companyValue = c.value;
            row(QString::fromStdString(tax.name) + QLatin1Char(':'), money(tax.value, t.totalsMoney), money(companyValue, companyMoney));
        }
    }
    const PayableTotals payable = payableTotals(doc, t, ctx);
    // The company-currency total follows the same tip rule on converted amounts.
    const Decimal companyTotal = company.total + (t.tip * doc.exchangeRate.value_or(Decimal(1))).round(t.decimals);
    row(tr("total", "Total"), money(payable.toPay, t.totalsMoney), money(companyTotal, companyMoney), TextSize::LargeHeading);
    if (t.taxesResponsible) appendTaxSummary(out, doc, t, ctx, &company);
    appendReceivedAndCounts(out, doc, t, ctx, QLatin1Char(' ') + doc.currencyCode);
    if (!simple) out.push_back(rule());
}

}  // namespace

// The steps run in printing order, and the flags worked out at the top decide which of them
// appear. A document without lines prints nothing, not even the rules.
void appendSaleTotals(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    if (doc.lines.empty()) return;
    if (is(ctx, "colombia") && t.foreignCurrency) {
        appendTwoCurrencyTotals(out, doc, t, ctx);
        return;
    }
    const sale::TicketTotals& totals = t.totals;
    const MoneyFormat& m = t.totalsMoney;
    const bool simple = ctx.settings.templateName == QLatin1String("simple");
    const bool dominican = is(ctx, "republicaDominicana");
    const bool spain = is(ctx, "spain");
    const bool hideForSubtype = argentinaBorC(t, ctx);
    const bool discountShown = totals.discount.sign() > 0 && !hideForSubtype;
    // Dominican taxes are held back here because they get their own grouped section further down.
    const bool taxesShown = !dominican && !hideForSubtype && !totals.taxes.empty();

    if (!simple) out.push_back(rule());
    // 1. Subtotal as a heading when a discount or taxes follow.
    const bool subtotalHeading = discountShown || taxesShown;
    // With nothing between the subtotal and the total, the heading would only repeat the total, so
    // it is left out.
    if (subtotalHeading) {
        const QString label = t.panamaNewLayout ? tr("subtotalWithoutTax", "Subtotal sin impuestos")
                              : spain           ? tr("taxableIncome", "Base imponible")
                                                : tr("subtotal", "Subtotal");
        out.push_back(heading(label + QStringLiteral(": ") + money(totals.subtotal, m), TextSize::SmallHeading, Align::Right));
    }
    // 2. Discount and discounted subtotal.
    if (discountShown) {
        Block discount = totalLine(t, tr("discount", "Descuento"), QStringLiteral("-") + money(totals.discount, m), !dominican, dominican);
        out.push_back(discount);
        out.push_back(totalLine(t, spain ? tr("discountedBasis", "Base con descuento") : tr("subtotal", "Subtotal"),
                                money(totals.discSubtotal, m), !dominican, dominican));
    }
    // 3. Taxes.
    if (taxesShown) {
        for (const sale::TaxValue& tax : totals.taxes) {
            QString label;
            if (is(ctx, "colombia") && t.taxesResponsible) {
                const QString name = tax.type == "OTRO" ? QString::fromStdString(tax.name).left(3) : QString::fromStdString(tax.name);
                label = tr("total", "Total") + QLatin1Char(' ') + name;
                // The totals' tax name may already end with the rate ("IVA (0%) - Excluido").
                const QString rate = QString::fromStdString(tax.rate);
                // A label "Total IVA (0%) - Excluido" with the rate "(0%) - Excluido" stays as it
                // is, while "Total IVA" with the rate "19%" becomes "Total IVA 19%".
                if (!rate.isEmpty() && !label.endsWith(rate)) label += QLatin1Char(' ') + rate;
            } else if (spain) {
                label = taxLetterFor(QString::fromStdString(tax.id), ctx.country) + QLatin1Char(' ') + QString::fromStdString(tax.name);
            } else if (t.panamaNewLayout) {
                label = tr("taxes", "Impuestos");
            } else {
                label = QString::fromStdString(tax.name);
            }
            out.push_back(totalLine(t, label.trimmed(), money(tax.value, m)));
        }
    }
    // 4. Dominican subtotals and tax totals.
    if (dominican) {
        // Dominican receipts without a discount had no subtotal heading above, because that
        // depends on a discount or on the general tax rows; this row supplies the subtotal
        // instead.
        if (!discountShown) out.push_back(totalLine(t, tr("subtotal", "Subtotal"), money(totals.subtotal, m)));
        if (totals.exemptSubtotal.sign() > 0)
            out.push_back(totalLine(t, tr("exemptSubtotal", "Subtotal Exento"), money(totals.exemptSubtotal, m)));
        out.push_back(totalLine(t, tr("taxedSubtotal", "Subtotal Gravado"), money(totals.taxedSubtotal, m)));
        // The percentages are gathered in a pass of their own because the letters are assigned
        // from the whole list, before the first row prints. The lookup below uses the percentage
        // as plainNumber writes it, so both sides must keep that format.
        std::vector<Decimal> itbisPercentages;
        for (const sale::TaxValue& tax : totals.taxes)
            if (tax.type == "ITBIS") itbisPercentages.push_back(tax.percentage);
        const QHash<QString, QString> letters = dominicanItbisLetters(itbisPercentages);
        Decimal itbisTotal;
        for (const sale::TaxValue& tax : totals.taxes) {
            if (tax.type != "ITBIS") continue;
            itbisTotal += tax.value;
            out.push_back(totalLine(t, QStringLiteral("(") + letters.value(plainNumber(tax.percentage)) + QStringLiteral(") ") +
                                           QString::fromStdString(tax.name),
                                    money(tax.value, m)));
        }
        if (itbisTotal.sign() > 0) out.push_back(totalLine(t, QStringLiteral("Total ITBIS"), money(itbisTotal, m)));
        // Prints each tax of one type and adds a group total only from the second tax on. Two ISC
        // taxes of 10 and 5 print their rows and "Total ISC" 15; a single one prints just its own
        // row.
        const auto group = [&](const char* type, const QString& totalLabel) {
            Decimal sum;
            int count = 0;
            for (const sale::TaxValue& tax : totals.taxes) {
                if (tax.type != type) continue;
                sum += tax.value;
                ++count;
                out.push_back(totalLine(t, QString::fromStdString(tax.name), money(tax.value, m)));
            }
            if (count >= 2) out.push_back(totalLine(t, totalLabel, money(sum, m)));
        };
        group("ISC", QStringLiteral("Total ISC"));
        group("PROPINA", QStringLiteral("Total Propina"));
        group("OTRO", QStringLiteral("Total Otros"));
    }
    // 5 and 6. The sale without the tip, the tip, and the total to pay.
    const PayableTotals payable = payableTotals(doc, t, ctx);
    // A sale of 100 with a tip of 10 prints three rows, 100, 10 and 110; without a tip a single
    // total row is enough.
    const bool withTip = payable.tip.sign() > 0;
    if (withTip) {
        out.push_back(totalLine(t, tr("totalSale", "Total venta"), money(payable.totalSale, m), true, true, TextSize::LargeHeading));
        out.push_back(totalLine(t, tr("tip", "Propina"), money(payable.tip, m), false));
    }
    out.push_back(totalLine(t, withTip ? tr("totalToPay", "Total a pagar") : tr("total", "Total"), money(payable.toPay, m), true,
                            true, TextSize::LargeHeading));
    // 7. Tax summary.
    if ((is(ctx, "colombia") && t.taxesResponsible) || argentinaSummaryApplies(t, ctx)) appendTaxSummary(out, doc, t, ctx, nullptr);
    // 8. Peru: the total in words.
    if (is(ctx, "peru")) out.push_back(text(amountInWords(payable.toPay) + QLatin1Char(' ') + tr("receipt.peSoles", "soles")));
    // 9. Received, change, counts.
    appendReceivedAndCounts(out, doc, t, ctx, QString());
    if (!simple) out.push_back(rule());
}

// Prints how much one unit of the document's currency is worth in the company's, for
// foreign-currency sales in Colombia and Argentina. A document without a stored rate gets no line,
// although the two-currency table would count that rate as 1.
void appendExchangeRate(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    if (!t.foreignCurrency || !(is(ctx, "colombia") || is(ctx, "argentina")) || !doc.exchangeRate) return;
    out.push_back(text(tr("trm", "TRM") + QStringLiteral(" $1 ") + doc.currencyCode + QStringLiteral(" = ") +
                           money(*doc.exchangeRate, t.totalsMoney) + QLatin1Char(' ') + t.companyCurrencyCode,
                       Align::Center, false, TextSize::Cell));
}

}  // namespace tendra::print
