/*
 * Builds the printed receipt of a refund in two steps. refundReceiptView() brings the refund's
 * JSON into the shape the sale receipt's reader expects and keeps the result as a view;
 * buildRefundReceipt() turns that view into blocks, section by section, for Colombia and Spain. In
 * between, asDocument() presents the view as a sale document, so that the sale receipt's
 * calculation and sections can be reused. The amounts are computed once, and the lines and totals
 * sections read the same terms.
 */
#include "print/RefundReceipt.h"

#include "print/ClosingSupport.h"
#include "print/DocumentSections.h"
#include "print/ReceiptOperator.h"
#include "print/SaleReceiptTotals.h"
#include "store/Clients.h"

#include <QLocale>

namespace tendra::print {

using nlohmann::json;
using namespace closing;

namespace {

// QR codes of the refund: 120 px, the product's logo 40 px wide in the middle on a 2 px clearing.
constexpr double kCodePx = 120;
constexpr double kCodeLogoPx = 40;
constexpr double kCodeClearingPx = 2;

// A value the service may send as JSON text (a line's discount): the value it holds.
json valueOfText(const json& value) {
    // The text "10" becomes the number 10, while text that is not valid JSON is kept as it came.
    // Parsing is told not to throw, so bad text shows up as a discarded value.
    if (!value.is_string()) return value;
    json parsed = json::parse(value.get<std::string>(), nullptr, false);
    return parsed.is_discarded() ? value : parsed;
}

// A line's taxes with what the company's tax list knows of each: a tax given by its id alone
// would otherwise count as 0%. Only active taxes count on a refund; a tax without a status takes
// the company's tax's, else it is taken as in force.
json completedTaxes(const json& taxes, const json& companyTaxes) {
    // Accepts a list, a single tax or nothing: a single one is wrapped in a list, and null gives
    // an empty list.
    json list = taxes.is_array() ? taxes : taxes.is_null() ? json::array() : json::array({taxes});
    json out = json::array();
    for (const json& entry : list) {
        // A bare id such as 3 becomes {"id": 3}, so the steps below deal with objects alone.
        json tax = entry.is_object() ? entry : json{{"id", entry}};
        // The company's list is consulted when the percentage or the status is absent; a tax that
        // has both stays as the refund gave it.
        if ((member(tax, "percentage").is_null() || member(tax, "status").is_null()) && companyTaxes.is_array()) {
            const QString id = str(tax, "id");
            for (const json& known : companyTaxes) {
                if (id.isEmpty() || str(known, "id") != id) continue;
                // Starts from the company's tax and lays the line's own values over it, skipping
                // nulls. A line with id 3 and a null percentage, matched with a company tax of 19,
                // ends up with 19; a percentage of its own would have won. The first match ends
                // the search.
                json merged = known;
                for (auto it = tax.begin(); it != tax.end(); ++it)
                    if (!it->is_null()) merged[it.key()] = *it;
                tax = std::move(merged);
                break;
            }
        }
        if (str(tax, "status").isEmpty()) tax["status"] = "active";
        out.push_back(std::move(tax));
    }
    return out;
}

// The C locale keeps the am/pm text independent of the system's language: 15:05 gives "3:05 pm".
QString twelveHour(const QDateTime& moment) { return QLocale::c().toString(moment.time(), QStringLiteral("h:mm ap")).toLower(); }

// The refund as the sale receipt's pieces read a document: its lines, client, numbering and stamp,
// amounts in the company currency.
ReceiptDocument asDocument(const RefundReceiptView& refund, const ReceiptContext& ctx) {
    // The tip, dates and credited documents are not carried over. The sections take them from the
    // view, and the totals section adds the tip itself.
    ReceiptDocument doc;
    doc.lines = refund.lines;
    doc.client = refund.client;
    doc.numbering = refund.numbering;
    doc.hasStamp = refund.hasStamp;
    doc.stamp = refund.stamp;
    doc.currencySymbol = companyCurrencySymbol(ctx.company);
    return doc;
}

bool creditNote(const RefundReceiptView& r) { return r.numbering.documentType == QLatin1String("creditNote"); }
bool adjustmentNote(const RefundReceiptView& r) { return r.numbering.documentType == QLatin1String("incomeAdjustmentNote"); }

// A QR code with the product's logo, and under it the TicketBAI identifier when given.
void appendCode(Blocks& out, const QString& content, const QString& identifier) {
    // The side goes in as millimetres, the logo and its clearing as pixels, which is how the block
    // keeps them.
    out.push_back(qrCodeWithLogo(content, pxToMm(kCodePx), receiptOperator().productLogo, kCodeLogoPx, kCodeClearingPx));
    if (!identifier.isEmpty()) out.push_back(text(identifier, Align::Center, false, TextSize::Cell));
}

void appendRefundClient(Blocks& out, const RefundReceiptView& r, const ReceiptContext& ctx) {
    // Without client data the section is left out whole, its closing rule included.
    if (!r.client.is_object() || r.client.empty()) return;
    const Align align = headerAlign(ctx.settings);
    const json& client = r.client;
    const json& nameField = member(client, "name");
    QString name;
    // The name comes either as parts or as one text. Empty parts are skipped, so a client without
    // a second name gets no double space.
    if (nameField.is_object()) {
        QStringList parts;
        for (const char* key : {"firstName", "secondName", "lastName"})
            if (!str(nameField, key).isEmpty()) parts << str(nameField, key);
        name = parts.join(QLatin1Char(' '));
    } else {
        name = str(client, "name");
    }
    const bool labelled = ctx.settings.templateName == QLatin1String("simple") || ctx.settings.templateName == QLatin1String("modern");
    out.push_back(heading(labelled ? tr("client", "Cliente") + QStringLiteral(": ") + name : name, TextSize::Normal, align));
    // A walk-in client is printed by name alone, with no identification row.
    if (!store::isWalkInClient(ctx.country, client)) {
        const json& object = member(client, "identificationObject");
        if ((is(ctx, "peru") || is(ctx, "republicaDominicana")) && !str(object, "type").isEmpty() && !str(object, "number").isEmpty()) {
            out.push_back(labelValue(str(object, "type"), str(object, "number"), align));
        } else {
            const QString identification = identificationText(client);
            if (!identification.isEmpty()) {
                const bool ruc = is(ctx, "panama") && !str(object, "kindOfPerson").isEmpty();
                out.push_back(labelValue(ruc ? QStringLiteral("RUC") : tr("identification", "Identificación"), identification, align));
            }
            if (is(ctx, "panama") && !str(object, "dv").isEmpty()) out.push_back(labelValue(tr("dv", "DV"), str(object, "dv"), align));
        }
    }
    out.push_back(rule());
}

// The label of a Spanish operation type: its refund method's text (`RECTIFICATIVE_IN_SIMPLIFIED_INVOICE`
// is the method `rectificativeInSimplifiedInvoice`).
QString operationTypeLabel(const QString& type) {
    QString key;
    // Words joined by underscores or written all in capitals are rebuilt as a camel-case key, with
    // the first word left in lower case. A value already in mixed case is taken as the key
    // unchanged.
    if (type.contains(QLatin1Char('_')) || type == type.toUpper()) {
        const QStringList words = type.toLower().split(QLatin1Char('_'), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) key += i == 0 ? words[i] : firstUpper(words[i]);
    } else {
        key = type;
    }
    return tx(key, QStringLiteral("Factura rectificativa en factura simplificada"));
}

// Prints what kind of refund this is, its number and its dates. Spain has further rows, so the
// other branch closes the section with its own rule and returns early.
void appendRefundData(Blocks& out, const RefundReceiptView& r, const ReceiptContext& ctx, const QTimeZone& zone) {
    const Align align = headerAlign(ctx.settings);
    const bool spain = is(ctx, "spain");
    const bool electronic = r.numbering.isElectronic;
    QString kind;
    // In Spain anything but a credit note is of unknown type. Elsewhere an adjustment note gets
    // its own text when electronic, and otherwise falls through to the unknown type.
    if (spain) kind = creditNote(r) ? tr("refund.rectificativeInvoice", "Factura rectificativa") : tr("refund.unknown", "Tipo de devolución desconocido");
    else if (creditNote(r)) kind = electronic ? tr("refund.electronicCreditNote", "Nota crédito electrónica") : tr("refund.creditNote", "Nota crédito");
    else if (adjustmentNote(r) && electronic) kind = tr("refund.adjustmentNoteDocumentPos", "Nota de ajuste del documento equivalente electrónico");
    else kind = tr("refund.unknown", "Tipo de devolución desconocido");
    // The full number wins when the refund carries one; otherwise prefix and number are joined,
    // "NC" and "15" giving "NC15".
    const QString number = r.numbering.fullNumber.isEmpty() ? r.numbering.prefix + r.numbering.number : r.numbering.fullNumber;
    out.push_back(labelValue(kind, QStringLiteral("N° ") + number, align));

    QString generated = dayAndTwelveHour(parseMoment(r.dateTime, zone));
    // When the moment cannot be read, the row shows the date pattern's text in place of a date.
    if (generated.isEmpty()) generated = tr("dateTimeFormat", "DD/MM/YYYY h:mm a");
    if (!spain) {
        out.push_back(labelValue(tr("generationDate", "Fecha de generación"), generated, align));
        if (!r.dueDate.isEmpty()) out.push_back(labelValue(tr("dueDate", "vencimiento"), r.dueDate, align));
        out.push_back(rule());
        return;
    }
    // In Spain the generation date is for refunds that are not electronic; the emission date below
    // is taken from the stamp.
    if (!electronic) out.push_back(labelValue(tr("generationDate", "Fecha de generación"), generated, align));
    const QString stamped = str(r.stamp, "date");
    if (!stamped.isEmpty()) {
        const QDateTime moment = parseMoment(stamped, zone);
        const QString shown = moment.isValid() ? moment.date().toString(companyDatePattern(ctx)) + QLatin1Char(' ') + twelveHour(moment) : QString();
        out.push_back(labelValue(tr("emissionDate", "Fecha de emisión"), shown, align));
    }
    if (!r.creditNoteOperationType.isEmpty())
        out.push_back(labelValue(tr("creditNoteOperationType", "Tipo de operación"), operationTypeLabel(r.creditNoteOperationType), align));
    if (electronic) {
        // Just the exact value "DIFFERENCE" is shown as differences; other values, an empty one
        // included, read as a credit note.
        const QString type = r.type == QLatin1String("DIFFERENCE") ? tr("DIFFERENCE", "Diferencias") : tr("refund.creditNote", "Nota crédito");
        out.push_back(labelValue(creditNote(r) ? tr("rectificativeInvoiceType", "Tipo de factura rectificativa")
                                               : tr("refundType", "Tipo de nota de crédito"),
                                 type, align));
    }
    if (!r.cause.isEmpty()) out.push_back(labelValue(tr("reasonRefund", "Razón"), r.cause, align));
    out.push_back(rule());
}

// The lines in columns of twelfths: Colombia's line number, name (unit, product key), quantity,
// unit price, line total; then description, no-IVA-day text and discount row.
void appendRefundLines(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // With no lines nothing is printed, not even the rule that ends the section.
    if (doc.lines.empty()) return;
    const PrintSettings& s = ctx.settings;
    // The full-line setting hands the work to the sale receipt's one-column layout, and the column
    // widths below play no part.
    if (s.printItemFullLine) {
        appendOneColumnItems(out, doc, t, ctx, false);
        out.push_back(rule());
        return;
    }
    const bool colombia = is(ctx, "colombia");
    const bool numbered = colombia && s.totalLines;
    const auto m = [&](const Decimal& v) { return money(v, t.itemMoney); };
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const ReceiptLine& l = doc.lines[i];
        // lineValues is read at the line's own index, so the terms must have been computed from
        // this same document.
        const sale::LineValues& v = t.lineValues[i];
        std::vector<Cell> cells;
        if (numbered) cells.push_back(Cell{1, QString::number(i + 1)});
        QString name = QString::fromStdString(l.line.name);
        if (s.unitOfMeasure) {
            // The unit goes on a second line inside the name cell; the newline makes the whole row
            // taller.
            const QString unit = receiptLineUnit(l, ctx);
            if (!unit.isEmpty()) name += QStringLiteral("\n(") + unit + QLatin1Char(')');
        }
        if (colombia) {
            const QString key = receiptLineProductKey(l, ctx);
            if (!key.isEmpty()) name += QLatin1Char('\n') + key;
        }
        // Spans are twelfths of the width. A numbered Colombian row uses 1 + 3 + 1 + 3 + 4 = 12
        // with the unit price and 1 + 5 + 2 + 4 = 12 without it, so a change to one span has to be
        // balanced in another.
        cells.push_back(Cell{s.unitPrice ? 3 : 5, name});
        cells.push_back(Cell{s.unitPrice ? 1 : 2, plainNumber(v.quantity), Align::Center});
        // Colombia's unit price comes from unitPriceWithTax; elsewhere it is the line's plain
        // price.
        if (s.unitPrice) cells.push_back(Cell{3, m(colombia ? unitPriceWithTax(v, t.decimals, false) : v.price), Align::Right});
        // The setting chooses between the line's total and its subtotal after discount.
        cells.push_back(Cell{colombia ? 4 : 3, m(s.taxesIncludedInTotal ? v.total : v.discSubtotal), Align::Right});
        out.push_back(columns(std::move(cells)));
        if (s.description && !l.line.description.empty())
            out.push_back(text(QString::fromStdString(l.line.description), Align::Left, false, TextSize::Cell));
        appendNoIvaDayRow(out, l, ctx);
        appendLineDiscountRow(out, v, t.itemMoney, ctx);
    }
    out.push_back(rule());
}

// The totals, right-aligned. The discount is printed once, in this column (not also in a block
// above it).
void appendRefundTotals(Blocks& out, const RefundReceiptView& r, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    const bool spain = is(ctx, "spain");
    const MoneyFormat& fmt = t.totalsMoney;
    const auto line = [&](const QString& label, const Decimal& amount) { out.push_back(labelValue(label, money(amount, fmt), Align::Right)); };
    const sale::TicketTotals& totals = t.totals;
    line(spain ? tr("taxableIncome", "Base imponible") : tr("subtotal", "Subtotal"), totals.subtotal);
    // With a discount the basis appears twice, before and after it: 100, discount 10, then 90.
    // Without one the first row is enough.
    if (totals.discount.sign() > 0) {
        line(tr("discount", "Descuento"), totals.discount);
        line(spain ? tr("discountedBasis", "Base con descuento") : tr("subtotal", "Subtotal"), totals.discSubtotal);
    }
    for (const sale::TaxValue& tax : totals.taxes) line(QString::fromStdString(tax.name), tax.value);
    // With a tip the total is split: total 100, tip 10, total to refund 110. Without one there is
    // a single total row, the bold one below.
    const bool withTip = r.tip.sign() > 0;
    if (withTip) {
        line(tr("total", "Total"), totals.total);
        line(tr("tip", "Propina"), r.tip);
    }
    // The tip is added here because the document behind the terms does not hold it.
    Block last = labelValue(withTip ? tr("totalToRefund", "Total a devolver") : tr("total", "Total"), money(totals.total + r.tip, fmt), Align::Right);
    last.bold = true;
    out.push_back(last);
    if (ctx.settings.totalLines) {
        // This counts the rows of the refund, not the quantities on them.
        out.push_back(labelValue(tr("totalRows", "Total de líneas"), QString::number(doc.lines.size())));
        out.push_back(labelValue(tr("totalItems", "Total de productos"), plainNumber(totals.itemsCount)));
    }
    out.push_back(rule());
}

// Colombia: the CUDE with the moments of generation and validation.
void appendCude(Blocks& out, const RefundReceiptView& r, const QTimeZone& zone) {
    // The stamp holds the code under the key "cufe" although it is printed as CUDE. It is shown
    // for electronic numbering alone, and an empty code leaves the section out.
    const QString cude = str(r.stamp, "cufe");
    if (!r.numbering.isElectronic || cude.isEmpty()) return;
    out.push_back(text(tr("cude", "CUDE") + QLatin1Char(':'), Align::Center, true));
    out.push_back(text(cude, Align::Center));  // one word: it breaks anywhere
    const QString generated = dayAndTwelveHour(parseMoment(r.dateTime, zone));
    // A moment that cannot be read drops its row, unlike the generation date in the refund's data,
    // which falls back to the pattern.
    if (!generated.isEmpty()) out.push_back(labelValue(tr("generated", "Generado"), generated, Align::Center));
    const QString validated = dayAndTwelveHour(parseMoment(str(r.stamp, "date"), zone));
    if (!validated.isEmpty()) out.push_back(labelValue(tr("dianValidation", "Validación DIAN"), validated, Align::Center));
}

void appendCreditedDocuments(Blocks& out, const RefundReceiptView& r, const QTimeZone& zone) {
    // One line for each document the refund credits, in the order given; the date is added when it
    // can be read.
    for (const RefundCreditedDocument& d : r.invoices) {
        QString line = tr("document", "Documento") + QStringLiteral(" ref: N° ") + d.prefix + d.number;
        const QDateTime date = parseMoment(d.date, zone);
        if (date.isValid()) line += QLatin1Char(' ') + date.date().toString(QStringLiteral("dd/MM/yyyy"));
        out.push_back(text(line));
    }
}

}  // namespace

RefundReceiptView refundReceiptView(const json& refund, const json& companyTaxes) {
    RefundReceiptView view;
    // Anything but a JSON object gives a view with its default values.
    if (!refund.is_object()) return view;
    // The lines, client, numbering, stamp and charges as the sale receipt reads a document.
    json shaped = refund;
    // The items are rebuilt in a copy and put back into it, so the caller's JSON stays untouched.
    // Entries that are not objects are dropped on the way.
    json items = json::array();
    const json& given = member(refund, "items");
    for (const json& item : given.is_array() ? given : json::array()) {
        if (!item.is_object()) continue;
        json line = item;
        // Converted just when present, so a line without a discount does not gain the key.
        if (item.contains("discount")) line["discount"] = valueOfText(item.at("discount"));
        line["tax"] = completedTaxes(member(item, "tax"), companyTaxes);
        items.push_back(std::move(line));
    }
    shaped["items"] = std::move(items);
    ReceiptDocument doc = documentView(shaped);
    view.lines = std::move(doc.lines);
    view.client = std::move(doc.client);
    view.numbering = std::move(doc.numbering);
    view.hasStamp = doc.hasStamp;
    view.stamp = std::move(doc.stamp);
    // Read after the stamp has been moved into the view: the code found by the sale reader comes
    // first, then the stamp's own.
    view.barCodeContent = doc.barCodeContent.isEmpty() ? str(view.stamp, "barCodeContent") : doc.barCodeContent;
    view.dueDate = doc.dueDate;
    // The first additional charge is taken as the tip; further ones are not added to it.
    if (!doc.additionalCharges.empty()) view.tip = doc.additionalCharges.front().amount;

    const json& invoices = member(refund, "invoices");
    for (const json& invoice : invoices.is_array() ? invoices : json::array())
        if (invoice.is_object()) view.invoices.push_back({str(invoice, "prefix"), str(invoice, "number"), str(invoice, "date")});
    view.dateTime = str(refund, "dateTime");
    view.note = str(refund, "note");
    view.cause = str(refund, "cause");
    view.creditNoteOperationType = str(refund, "creditNoteOperationType");
    view.type = str(refund, "type");
    return view;
}

bool printsRefundReceipt(const QString& country) { return country == QLatin1String("colombia") || country == QLatin1String("spain"); }

Blocks buildRefundReceipt(const RefundReceiptView& r, const ReceiptContext& ctx) {
    // Other countries get an empty list of blocks, by the same test callers can make beforehand.
    if (!printsRefundReceipt(ctx.country)) return {};
    const bool spain = is(ctx, "spain");
    const QTimeZone zone = companyZone(ctx.company);
    const ReceiptDocument doc = asDocument(r, ctx);
    const ReceiptTerms terms = receiptTerms(doc, ctx, false);
    // Left empty outside Spain, where appendCode then prints the code without a line beneath it.
    const QString identifier = spain ? str(r.stamp, "tbaiIdentifier") : QString();

    Blocks out;
    // Room for about two blocks per line and 40 for the rest; a longer receipt still grows past
    // it.
    out.reserve(r.lines.size() * 2 + 40);
    appendLogo(out, ctx);
    // Needs electronic numbering, a stamp and content to encode; if one is lacking, the receipt
    // goes straight on to the company's data.
    if (r.numbering.isElectronic && r.hasStamp && !r.barCodeContent.isEmpty()) appendCode(out, r.barCodeContent, identifier);
    appendDocumentCompany(out, ctx);
    appendRefundClient(out, r, ctx);
    appendRefundData(out, r, ctx, zone);
    appendRefundLines(out, doc, terms, ctx);
    appendRefundTotals(out, r, doc, terms, ctx);
    // Spain ends here, with a second code made from the stamp's address and the credit line. The
    // note, the CUDE, the credited documents and the printed-representation text below are
    // therefore Colombia's.
    if (spain) {
        const QString url = str(r.stamp, "url");
        if (r.hasStamp && !url.isEmpty()) appendCode(out, url, identifier);
        appendCreditLine(out, ctx);
        return out;
    }
    if (!r.note.isEmpty()) {
        out.push_back(labelValue(tr("notes", "Notas"), r.note));
        out.push_back(rule());
    }
    appendCude(out, r, zone);
    appendCreditedDocuments(out, r, zone);
    if (r.numbering.isElectronic) {
        out.push_back(spacer(10));
        // The closing statement follows the numbering's document type: an adjustment note has its
        // own wording, and other electronic refunds read as a credit note.
        out.push_back(text(adjustmentNote(r) ? tr("printedRepresentationOfElectronicAdjustNote",
                                                  "Representación impresa de la nota de ajuste del documento equivalente electrónico")
                                             : tr("printedRepresentationOfElectronicCreditNote", "Representación impresa de la nota crédito electrónica"),
                           Align::Center));
    }
    appendCustomPhrase(out, doc, terms, ctx);
    appendCreditLine(out, ctx);
    return out;
}

}  // namespace tendra::print
