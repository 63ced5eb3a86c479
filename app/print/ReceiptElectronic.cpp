// The sale receipt's sections after the totals: self-invoice QR, the electronic section of each
// country, the complement, custom phrase and image, the Mexican stamp and the last row.

#include "print/SaleReceiptTotals.h"

#include "print/ClosingSupport.h"
#include "print/ReceiptOperator.h"

#include <QLocale>

namespace tendra::print {

using nlohmann::json;
using namespace closing;

namespace {

// The content in the stamp wins; the document's own content is used only when the stamp has none.
// The same value then decides whether the section prints and what its codes encode.
QString qrContentOf(const ReceiptDocument& doc) {
    const QString fromStamp = str(doc.stamp, "barCodeContent");
    return fromStamp.isEmpty() ? doc.barCodeContent : fromStamp;
}

// A label and its value inside the electronic section: no colon, 0.9 em, centred.
Block electronicLine(const QString& label, const QString& value, Align align = Align::Center) {
    Block b = labelValue(label, value, align, false);
    b.size = TextSize::Cell;
    return b;
}

Block smallText(const QString& content, Align align = Align::Center, bool bold = false) {
    return text(content, align, bold, TextSize::Cell);
}

// A date of the Argentine authorization in the company date format; the stored text when it
// cannot be read.
QString argentineDate(const QString& stored, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // An empty result makes the caller leave the due date line out, whereas a non-empty date that
    // cannot be parsed is still printed as stored.
    if (stored.isEmpty()) return {};
    const QDateTime d = parseMoment(stored, t.zone);
    return d.isValid() ? d.date().toString(companyDatePattern(ctx)) : stored;
}

// The address of the Colombian QR code: the value of the content's "QRCode" field. The content is
// one "Field: value" per line, the client's identification among them, so only a line whose own
// field is QRCode counts; the authority writes that field last.
QString colombianQrAddress(const QString& content) {
    QString address;
    for (const QString& line : content.split(QLatin1Char('\n'))) {
        // Splitting at the first colon keeps later colons, such as the one after the scheme of the
        // address, inside the value.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // The part before the colon must equal "QRCode" exactly after trimming. A line such as
        // "Client: QRCode" has the field "Client" and is skipped, as is a line without a colon.
        if (colon < 0 || line.left(colon).trimmed() != QLatin1String("QRCode")) continue;
        // There is no break here, so when several lines carry the field the last one wins.
        address = line.mid(colon + 1).trimmed();
    }
    return address;
}

// Decides for the whole section, and `appendElectronicCodes` relies on it: the countries whose
// codes are drawn without a further check are the ones whose content or url is required here.
// Loosening a condition would let an empty QR code through.
bool electronicSectionPrints(const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx, const QString& content) {
    if (is(ctx, "colombia") || is(ctx, "costaRica"))
        return !content.isEmpty() && (t.electronic || t.numbering.documentType == QLatin1String("invoice"));
    if (is(ctx, "peru") || is(ctx, "panama")) return !content.isEmpty();
    // Argentina depends on an authorization code and not on `content`, so the section can print
    // while the QR address or the barcode content is empty; both are checked again where they are
    // drawn.
    if (is(ctx, "argentina")) return !str(doc.stamp, "cae").isEmpty() || !str(doc.stamp, "caea").isEmpty();
    if (is(ctx, "republicaDominicana") || is(ctx, "spain")) return !str(doc.stamp, "url").isEmpty();
    // Other countries have no electronic section here; the Mexican stamp is printed by
    // `appendMexicanStamp`.
    return false;
}

// The QR code (and in Argentina the barcode) of the electronic section.
void appendElectronicCodes(Blocks& out, const ReceiptDocument& doc, const ReceiptContext& ctx, const QString& content) {
    // Assumes `electronicSectionPrints` has already returned true for the same document and
    // content.
    if (is(ctx, "colombia")) {
        const QString address = colombianQrAddress(content);
        // Content without a QRCode line prints no code, but the rest of the Colombian section
        // still follows.
        if (!address.isEmpty()) out.push_back(qrCode(address, pxToMm(120)));
    } else if (is(ctx, "costaRica") || is(ctx, "peru") || is(ctx, "panama")) {
        out.push_back(qrCode(content, pxToMm(120)));
    } else if (is(ctx, "argentina")) {
        const QString fiscalQr = str(doc.stamp, "fiscalQrUrl");
        // The fiscal QR code and the barcode are independent: either, both or neither may print.
        if (!fiscalQr.isEmpty()) out.push_back(qrCode(fiscalQr, pxToMm(120)));
        if (!content.isEmpty()) {
            // Bars 25 px high, modules 0.75 px wide, drawn on whole device pixels by the renderer.
            out.push_back(barcode(content, 25, 0.75));
            // The barcode block is drawn without human-readable text, so its content is repeated
            // beneath the bars.
            out.push_back(smallText(content));
        }
    } else if (is(ctx, "republicaDominicana")) {
        out.push_back(qrCode(str(doc.stamp, "url"), pxToMm(120)));
    } else if (is(ctx, "spain")) {
        // The Spanish code is 115 px wide on 57 mm paper and 150 px on other formats, converted to
        // the millimetres `qrCode` expects.
        out.push_back(qrCode(str(doc.stamp, "url"), pxToMm(ctx.settings.format == 57 ? 115 : 150)));
    }
}

}  // namespace

void appendSelfInvoice(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // The QR content is required everywhere. Mexico needs nothing more, while another country also
    // needs a unique code: a Mexican ticket with content and no code prints, the same ticket
    // elsewhere does not.
    if (!(is(ctx, "mexico") || !doc.uniqueCode.isEmpty()) || doc.qrCodeSelfInvoicingContent.isEmpty()) return;
    out.push_back(qrCode(doc.qrCodeSelfInvoicingContent, pxToMm(140)));
    // Tested again because a Mexican ticket can get this far without a code.
    if (!doc.uniqueCode.isEmpty()) out.push_back(text(tr("receipt.selfInvoiceCode", "Código:") + QLatin1Char(' ') + doc.uniqueCode, Align::Center, true));
    out.push_back(text(tr("receipt.selfInvoiceScan", "Escanea el QR para solicitar tu factura o ingresa a"), Align::Center));
    out.push_back(text(receiptOperator().selfInvoicePortal, Align::Center, true));
    const QDateTime valid = parseMoment(doc.validDateToAssociateInvoice, t.zone);
    out.push_back(text(tr("receipt.selfInvoiceValid", "con el código de tu ticket. Válido hasta el") + QLatin1Char(' ') +
                           (valid.isValid() ? valid.date().toString(QStringLiteral("dd/MM/yyyy")) : QString()),
                       Align::Center));
}

// Blocks are appended in print order, so the numbered steps must keep their sequence: the
// Panamanian protocol and the Spanish identifier stand above the codes, the texts of the other
// countries below them. At most one country's steps are meant to apply to a receipt.
void appendElectronicSection(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    const QString content = qrContentOf(doc);
    if (!electronicSectionPrints(doc, t, ctx, content)) return;
    // The simple template drops the texts of Panama, Costa Rica, Peru and Argentina. The codes,
    // the Spanish identifier and the Colombian and Dominican texts print with any template.
    const bool simple = ctx.settings.templateName == QLatin1String("simple");
    const json& stamp = doc.stamp;
    const ReceiptOperator& op = receiptOperator();

    // 1. Panama: the authorization protocol and where to look the document up.
    if (is(ctx, "panama") && !simple) {
        QString number = str(stamp, "authorizationNumber");
        // The prefix is cut only from the start of the number: with prefix "AB-", "AB-123" prints
        // as "123" and "123" stays as it is.
        if (!op.panamaAuthorizationPrefix.isEmpty() && number.startsWith(op.panamaAuthorizationPrefix))
            number = number.mid(op.panamaAuthorizationPrefix.size());
        QString when = str(stamp, "authorizationDate");
        // The general stamp date stands in only when the authorization date is empty, not when it
        // is present but unreadable.
        if (when.isEmpty()) when = str(stamp, "date");
        const QDateTime moment = parseMoment(when, t.zone);
        out.push_back(text(tr("receipt.paAuthorization", "Protocolo de autorización:") + QLatin1Char(' ') + number + QStringLiteral(" al ") +
                               (moment.isValid() ? moment.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) : QString()),
                           Align::Center, true, TextSize::Cell));
        out.push_back(smallText(tr("receipt.paLookup", "Consulte por la clave de acceso en")));
        out.push_back(smallText(op.panamaCufeLookup()));
        out.push_back(smallText(tr("receipt.paWithCufe", "con el CUFE:")));
        const QString cufe = str(stamp, "cufe");
        if (!cufe.isEmpty()) out.push_back(smallText(cufe));
        if (!op.panamaProviderLegend.isEmpty()) out.push_back(smallText(op.panamaProviderLegend));
    }
    // 2. Spain: the TicketBAI identifier.
    if (is(ctx, "spain")) {
        const QString id = str(stamp, "tbaiIdentifier");
        if (!id.isEmpty()) out.push_back(smallText(id));
    }
    // 3. The codes.
    appendElectronicCodes(out, doc, ctx, content);
    // 4. Colombia: CUFE or CUDE with the generation and validation moments.
    if (is(ctx, "colombia")) {
        // The stamp keeps the code under "cufe" for both document types; only the printed label
        // changes to CUDE for an electronic POS document.
        const QString cufe = str(stamp, "cufe");
        if (!cufe.isEmpty())
            out.push_back(electronicLine(t.electronicPOS ? tr("cude", "CUDE") : tr("cufe", "CUFE"), cufe));
        // The section also prints for an invoice numbering whose terms are not electronic; such a
        // receipt gets its codes but no moments.
        if (t.electronic) {
            // The generation moment comes from the document and the validation moment from the
            // stamp. Each is read in the zone of the terms, and its line is left out when there is
            // nothing to show.
            const QString generated = dayAndTwelveHour(parseMoment(doc.datetime, t.zone));
            if (!generated.isEmpty()) out.push_back(smallText(tr("generated", "Generado") + QStringLiteral(" : ") + generated));
            const QString validated = dayAndTwelveHour(parseMoment(str(stamp, "date"), t.zone));
            if (!validated.isEmpty())
                out.push_back(smallText(tr("dianValidation", "Validación DIAN") + QStringLiteral(" : ") + validated));
        }
    }
    // 5. Costa Rica: currency and key.
    if (is(ctx, "costaRica") && !simple) {
        if (!doc.currencyCode.isEmpty()) out.push_back(electronicLine(tr("currency", "Moneda"), doc.currencyCode));
        // `appendComplement` prints this same key again, split into pieces and whatever the
        // template.
        const QString key = str(stamp, "uuid");
        if (!key.isEmpty()) out.push_back(electronicLine(tr("code", "clave"), key));
    }
    // 6. Peru: currency.
    if (is(ctx, "peru") && !simple && !doc.currencyCode.isEmpty())
        out.push_back(electronicLine(tr("currency", "Moneda"), doc.currencyCode));
    // 7. Argentina: currency and the authorization codes with their due dates.
    if (is(ctx, "argentina") && !simple) {
        if (!doc.currencyCode.isEmpty()) out.push_back(electronicLine(tr("currency", "Moneda"), doc.currencyCode));
        // The mode is compared without regard to case, so "caea" works as well. It changes only
        // the labels: in this mode the value under "cae" is presented as a CAEA.
        const bool caeaMode = str(stamp, "mode").compare(QLatin1String("CAEA"), Qt::CaseInsensitive) == 0;
        const QString cae = str(stamp, "cae");
        if (!cae.isEmpty()) out.push_back(electronicLine(caeaMode ? tr("caea", "CAEA") : tr("cae", "CAE"), cae));
        // The due date is tested on its own, so it does not depend on the code above having
        // printed.
        const QString caeDue = argentineDate(str(stamp, "caeDueDate"), t, ctx);
        if (!caeDue.isEmpty())
            out.push_back(electronicLine(caeaMode ? tr("caeaDueDate", "Fecha de vencimiento CAEA")
                                                  : tr("caeDueDate", "Fecha de vencimiento CAE"),
                                         caeDue));
        // A separate field from "cae": a stamp holding both gets both lines, whatever its mode.
        const QString caea = str(stamp, "caea");
        if (!caea.isEmpty()) out.push_back(electronicLine(tr("caea", "CAEA"), caea));
        const QString caeaDue = argentineDate(str(stamp, "caeaDueDate"), t, ctx);
        if (!caeaDue.isEmpty()) out.push_back(electronicLine(tr("caeaDueDate", "Fecha de vencimiento CAEA"), caeaDue));
    }
    // 8. Dominican Republic: security code and signature date.
    if (is(ctx, "republicaDominicana")) {
        // Narrow 57 mm paper centres these two headings; other formats align them left.
        const Align align = ctx.settings.format == 57 ? Align::Center : Align::Left;
        const QString code = str(stamp, "securityCode");
        const QDateTime signedAt = parseMoment(str(stamp, "date"), t.zone);
        if (!code.isEmpty()) out.push_back(heading(tr("securityCode", "Código de seguridad") + QLatin1Char(' ') + code, TextSize::SmallHeading, align));
        // An absent or unreadable date leaves out this line alone; the security code does not
        // depend on it.
        if (signedAt.isValid())
            out.push_back(heading(tr("digitalSignDate", "Fecha de firma digital") + QLatin1Char(' ') +
                                      signedAt.toString(QStringLiteral("dd-MM-yyyy")),
                                  TextSize::SmallHeading, align));
    }
}

// Runs its own checks and does not depend on `electronicSectionPrints`, so these texts can appear
// on a receipt without an electronic section. Each step adds nothing when its condition fails, and
// the order of the steps is the order on paper.
void appendComplement(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // 1. Costa Rica: the key in pieces of 32 characters.
    if (is(ctx, "costaRica")) {
        const QString key = str(doc.stamp, "uuid");
        if (!key.isEmpty()) {
            QStringList pieces;
            // A key of 50 characters gives pieces of 32 and 18, because `mid` stops at the end of
            // the string. They are joined with line breaks inside one cell, so they stay beside
            // the label; the spans 3 and 9 fill the row of 12.
            for (qsizetype i = 0; i < key.size(); i += 32) pieces << key.mid(i, 32);
            out.push_back(columns({Cell{3, tr("receipt.crKey", "Clave:"), Align::Right, true}, Cell{9, pieces.join(QLatin1Char('\n')), Align::Left}},
                                  TextSize::Cell));
        }
    }
    // 2. Terms and annotation.
    if (!doc.termsConditions.trimmed().isEmpty()) out.push_back(text(doc.termsConditions, Align::Center));
    // Trimming serves only the test for blank text; what prints is the stored text with its own
    // spaces and line breaks.
    if (!doc.anotation.trimmed().isEmpty()) out.push_back(text(doc.anotation, Align::Center));
    // 3. The numbering's texts (in Peru only for an electronic numbering).
    if (!is(ctx, "peru") || t.numbering.isElectronic) {
        // The two texts of the numbering are independent, and both print when both are filled.
        if (!t.numbering.invoiceText.trimmed().isEmpty()) out.push_back(text(t.numbering.invoiceText, Align::Center));
        if (!t.numbering.text.trimmed().isEmpty()) out.push_back(text(t.numbering.text, Align::Center));
    }
    // 4. Colombia: the printed representation of an electronic invoice.
    if (is(ctx, "colombia") && t.electronic && !t.electronicPOS)
        out.push_back(text(firstUpperRestLower(tr("printedRepresentationOfElectronicInvoice", "Representación impresa de la factura electrónica")),
                           Align::Center));
    // 5. Argentina: not valid until accepted.
    if (is(ctx, "argentina") && !t.accepted) {
        // The subtype must be exactly one of these capital letters. It chooses the wording only;
        // the notice itself prints for any subtype as long as the document is not accepted.
        const bool abc = t.subtype == QLatin1String("A") || t.subtype == QLatin1String("B") || t.subtype == QLatin1String("C");
        out.push_back(text(firstUpperRestLower(abc ? tr("documentNotValidAsLegalDocument", "Documento no válido como comprobante fiscal")
                                                   : tr("notValidInvoiceArg", "Factura no válida como comprobante fiscal")),
                           Align::Center));
    }
}

void appendCustomPhrase(Blocks& out, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext& ctx) {
    // Trimmed before the test, so a phrase made only of spaces adds no block.
    const QString phrase = ctx.settings.customPhrase.trimmed();
    if (phrase.isEmpty()) return;
    out.push_back(text(firstUpper(phrase), Align::Center, false, TextSize::SmallHeading));
}

void appendCustomImage(Blocks& out, const ReceiptDocument&, const ReceiptTerms&, const ReceiptContext& ctx) {
    // An empty source means there is no picture to draw. The last argument of `image` is height
    // over width, here 150 / 120 = 1.25, written with decimals because integer division would give
    // 1.
    const QString source = imageSourceOf(ctx.settings.imageOrQr);
    if (source.isEmpty()) return;
    // A box 120 px wide, at most 150 px high: the picture keeps its proportions inside it.
    out.push_back(image(source, Align::Center, 150.0 / 120.0));
}

namespace {

// The SAT catalogue of CFDI uses (c_UsoCFDI).
QString cfdiUseDescription(const QString& key) {
    // Built on the first call and shared by later ones. Keys are matched exactly, including case.
    static const QHash<QString, QString> uses = {
        {QStringLiteral("G01"), QStringLiteral("Adquisición de mercancías")},
        {QStringLiteral("G02"), QStringLiteral("Devoluciones, descuentos o bonificaciones")},
        {QStringLiteral("G03"), QStringLiteral("Gastos en general")},
        {QStringLiteral("I01"), QStringLiteral("Construcciones")},
        {QStringLiteral("I02"), QStringLiteral("Mobiliario y equipo de oficina por inversiones")},
        {QStringLiteral("I03"), QStringLiteral("Equipo de transporte")},
        {QStringLiteral("I04"), QStringLiteral("Equipo de computo y accesorios")},
        {QStringLiteral("I05"), QStringLiteral("Dados, troqueles, moldes, matrices y herramental")},
        {QStringLiteral("I06"), QStringLiteral("Comunicaciones telefónicas")},
        {QStringLiteral("I07"), QStringLiteral("Comunicaciones satelitales")},
        {QStringLiteral("I08"), QStringLiteral("Otra maquinaria y equipo")},
        {QStringLiteral("D01"), QStringLiteral("Honorarios médicos, dentales y gastos hospitalarios")},
        {QStringLiteral("D02"), QStringLiteral("Gastos médicos por incapacidad o discapacidad")},
        {QStringLiteral("D03"), QStringLiteral("Gastos funerales")},
        {QStringLiteral("D04"), QStringLiteral("Donativos")},
        {QStringLiteral("D05"), QStringLiteral("Intereses reales efectivamente pagados por créditos hipotecarios (casa habitación)")},
        {QStringLiteral("D06"), QStringLiteral("Aportaciones voluntarias al SAR")},
        {QStringLiteral("D07"), QStringLiteral("Primas por seguros de gastos médicos")},
        {QStringLiteral("D08"), QStringLiteral("Gastos de transportación escolar obligatoria")},
        {QStringLiteral("D09"), QStringLiteral("Depósitos en cuentas para el ahorro, primas que tengan como base planes de pensiones")},
        {QStringLiteral("D10"), QStringLiteral("Pagos por servicios educativos (colegiaturas)")},
        {QStringLiteral("S01"), QStringLiteral("Sin efectos fiscales")},
        {QStringLiteral("CP01"), QStringLiteral("Pagos")},
        {QStringLiteral("CN01"), QStringLiteral("Nómina")},
    };
    // An unknown key yields an empty string, which the caller uses to recognise a use outside the
    // catalogue.
    return uses.value(key);
}

// "YYYY-MM-DD HH:mm:ss" on a 24-hour clock; empty when the stored moment is absent or unreadable.
QString stampMoment(const QString& stored, const QTimeZone& zone) {
    const QDateTime d = parseMoment(stored, zone);
    // Unlike `argentineDate`, an unreadable moment is dropped and not printed as stored.
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

Block tinyText(const QString& content, bool bold = false) { return text(content, Align::Left, bold, TextSize::Tiny); }

// `labelValue` has no size parameter, so the size is set on the finished block.
Block tinyLabel(const QString& label, const QString& value) {
    Block b = labelValue(label, value);
    b.size = TextSize::Tiny;
    return b;
}

}  // namespace

// Needs Mexico, electronic terms and the company's flag together. Past that test the labels print
// even when the stamp lacks their value; only the two moments and the QR code are left out when
// empty.
void appendMexicanStamp(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // The company record carries the flag under `settings`.
    if (!is(ctx, "mexico") || !t.electronic || !truthy(member(member(ctx.company, "settings"), "electronicInvoicing"))) return;
    const json& stamp = doc.stamp;
    out.push_back(tinyLabel(tr("receipt.mxFiscalFolio", "Folio Fiscal"), str(stamp, "uuid")));
    // Each seal is two blocks, a bold title and then the value as its own paragraph, so the long
    // string starts on a fresh line and can use the full width.
    out.push_back(tinyText(tr("receipt.mxCfdiSeal", "Sello digital del CFDI"), true));
    out.push_back(tinyText(str(stamp, "cfdSeal")));
    out.push_back(tinyText(tr("receipt.mxSatSeal", "Sello del SAT"), true));
    out.push_back(tinyText(str(stamp, "satSeal")));
    out.push_back(tinyText(tr("receipt.mxOriginalString", "Cadena original del complemento de certificación digital del SAT"), true));
    out.push_back(tinyText(str(stamp, "originalString")));
    out.push_back(spacer(7));
    // The payment method is a fixed text, while the payment form on the next line is worked out
    // from the document.
    out.push_back(tinyLabel(tr("receipt.mxPaymentMethod", "Método de pago"), tr("receipt.mxSinglePayment", "Pago en un sola exhibición (PUE)")));
    out.push_back(tinyLabel(tr("receipt.mxPaymentForm", "Forma de pago"), paymentMethodsText(doc)));
    out.push_back(tinyLabel(tr("receipt.mxCsdCertificate", "No serie del certificado del CSD"), str(stamp, "certificateNumber")));
    out.push_back(tinyLabel(tr("receipt.mxSatCertificate", "No de serie del certificado del SAT"), str(stamp, "satCertificateNumber")));
    // The stamp moment is printed only as the authority gave it.
    const QString stamped = stampMoment(str(stamp, "stampDate"), t.zone);
    if (!stamped.isEmpty()) out.push_back(tinyLabel(tr("receipt.mxStampDate", "Fecha y hora de timbre"), stamped));
    // The certification moment is read from the stamp's "datetime", separately from "stampDate",
    // so one can print without the other.
    const QString certified = stampMoment(str(stamp, "datetime"), t.zone);
    if (!certified.isEmpty()) out.push_back(tinyLabel(tr("receipt.mxCertificationDate", "Fecha y hora de certificación"), certified));
    const QString description = cfdiUseDescription(doc.cfdiUse);
    // "G03" prints as "G03 - Gastos en general". A key outside the catalogue leaves the value
    // empty and is not printed bare.
    out.push_back(tinyLabel(tr("receipt.mxUse", "Uso"), description.isEmpty() ? QString() : doc.cfdiUse + QStringLiteral(" - ") + description));
    out.push_back(tinyLabel(tr("receipt.mxVersion", "Versión CFDI"), QStringLiteral("4.0")));
    // Reads the stamp directly and not through `qrContentOf`, so the document's own content never
    // stands in for a missing stamp code.
    const QString content = str(stamp, "barCodeContent");
    if (!content.isEmpty()) out.push_back(qrCode(content, pxToMm(80)));
}

// Adds something only for Peru and Colombia. A Colombian receipt ends with one credit line, chosen
// below in order of priority: partner, electronic provider, product.
void appendLastRow(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // Within an electronic numbering, "invoice" selects the invoice wording and any other type the
    // sale ticket wording.
    if (is(ctx, "peru") && t.numbering.isElectronic) {
        out.push_back(text(t.numbering.documentType == QLatin1String("invoice")
                               ? tr("electronicInvoicePrintDescription", "Representación impresa de factura de venta electrónica")
                               : tr("electronicSaleTicketPrintDescription", "Representación impresa de boleta de venta electrónica"),
                           Align::Center));
    }
    if (!is(ctx, "colombia")) return;
    if (t.electronicPOS)
        out.push_back(text(firstUpper(tr("electronicPOSDocumentPrintDescription",
                                         "Representación gráfica del documento equivalente electrónico tiquete de máquina "
                                         "registradora con sistema P.O.S.")),
                           Align::Center, false, TextSize::SmallHeading));
    const ReceiptOperator& op = receiptOperator();
    QString credit;
    // The configured origin must not be empty; otherwise a company without an origin would match
    // an unset partner and get its credit line.
    if (!op.partnerOrigin.isEmpty() && str(ctx.company, "origin") == op.partnerOrigin) {
        // The partner's line replaces the provider's even on an electronic document with a CUFE.
        credit = op.partnerCreditLine;
    } else if (t.numbering.isElectronic && !str(doc.stamp, "cufe").isEmpty()) {
        credit = tr("invoicePrintFooter.electronic", "Proveedor tecnológico: {} - Software: Tendra POS - NIT {}");
        // The placeholders are filled one at a time: once the first is replaced by the name, the
        // search from the start finds the next one for the tax number. The 2 is the length of
        // "{}", and a translation with fewer placeholders is left as it is.
        const qsizetype first = credit.indexOf(QLatin1String("{}"));
        if (first >= 0) credit.replace(first, 2, op.providerLegalName);
        const qsizetype second = credit.indexOf(QLatin1String("{}"));
        if (second >= 0) credit.replace(second, 2, op.providerTaxNumber);
    } else {
        // Also reached by an electronic numbering whose stamp has no CUFE yet.
        credit = tr("invoicePrintFooter", "Generado en Tendra POS - ") + op.productWebAddress;
    }
    // A blank credit, for instance an unset partner line, adds no empty paragraph.
    if (!credit.trimmed().isEmpty()) out.push_back(text(firstUpper(credit), Align::Center, false, TextSize::SmallHeading));
}

}  // namespace tendra::print
