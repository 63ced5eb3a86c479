/*
 * Turns a stored sale or an open ticket into the ordered list of blocks that make up its printed
 * receipt, following the rules of the company's country. documentView and ticketView read loose
 * JSON into a typed document; receiptTerms then derives what the sections share: merged numbering,
 * zone, date, money formats, line values and totals. buildSaleReceipt computes those terms once
 * and hands them on with the document and the context, while the section functions append to one
 * Blocks list, so the order of calls is the order on paper. Item rows find their values by
 * position, so document and terms must belong together.
 */
#include "print/SaleReceipt.h"

#include "print/SaleReceiptTotals.h"

#include "print/ClosingSupport.h"
#include "print/ReceiptRules.h"
#include "core/CheckDigit.h"
#include "store/Clients.h"
#include "store/NumberFormat.h"

#include "core/Texts.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

namespace tendra::print {
namespace {

using nlohmann::json;

// Returns a reference into the record, or to one shared null when the record is not an object or
// lacks the key. Lookups can therefore be chained without checks: a member of a missing member is
// again null. Both branches of the last conditional are const lvalues, so no temporary is made;
// the reference is valid as long as the record itself is alive and unchanged.
const json& member(const json& record, const char* key) {
    static const json null;
    if (!record.is_object()) return null;
    auto it = record.find(key);
    return it == record.end() ? null : *it;
}

QString str(const json& record, const char* key) { return QString::fromStdString(sale::textOf(member(record, key))); }
QString str(const json& value) { return QString::fromStdString(sale::textOf(value)); }

// Reads flags stored as a boolean, a number or text. Among texts just the exact "true" counts, so
// "1", "yes" and "True" are false, while the number 1 is true. Null, arrays and objects are false.
bool truthy(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return v.get<std::string>() == "true";
    return false;
}

// Keeps a missing or null amount apart from a stored zero. Callers rely on this: a sale without
// `total` falls back to the calculated one through value_or, while a stored 0 is printed and
// compared as 0.
std::optional<Decimal> decimalOf(const json& record, const char* key) {
    const json& v = member(record, key);
    if (v.is_null()) return std::nullopt;
    return Decimal::fromJson(v);
}

// A name that may be a record with its own `name` (sub-document types).
QString nameOf(const json& value) {
    if (value.is_object()) return str(value, "name");
    return str(value);
}

// The key is read as Latin-1 and the fallback as UTF-8, because the Spanish fallbacks in this
// source carry accents that would be garbled if read as Latin-1.
QString tr(const char* key, const char* fallback) { return tx(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

Align alignOf(const PrintSettings& s) {
    if (s.align == QLatin1String("center")) return Align::Center;
    if (s.align == QLatin1String("right")) return Align::Right;
    return Align::Left;
}

bool is(const ReceiptContext& ctx, const char* country) { return ctx.country == QLatin1String(country); }

QString money(const Decimal& amount, const MoneyFormat& fmt) { return QString::fromStdString(formatMoney(amount, fmt)); }

QString plainNumber(const Decimal& value) { return QString::fromStdString(value.stripped().toString()); }

QString upperFirst(const QString& text) { return capitalize(text); }
// Lowers everything after the first character, inner capitals included: "Pre-Factura" becomes
// "Pre-factura". An empty text is returned as it is.
QString upperFirstLowerRest(const QString& text) { return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1).toLower(); }

// Fills with zeros on the left up to the width and never cuts: "123" at width 8 gives "00000123",
// while a number already longer than the width is returned whole.
QString padded(const QString& number, int width) {
    return number.size() >= width ? number : QString(width - number.size(), QLatin1Char('0')) + number;
}

// The company date format ("DD/MM/YYYY" style) turned into Qt's.
QString qtDateFormat(QString format) {
    // Upper case first, so that "dd/mm/yyyy" and "DD/MM/YYYY" end up the same. The month must stay
    // "MM", since in Qt "mm" means minutes; days and years must be lower case. "DD/MM/YYYY" thus
    // becomes "dd/MM/yyyy".
    format = format.toUpper();
    format.replace(QStringLiteral("YYYY"), QStringLiteral("yyyy"));
    format.replace(QStringLiteral("DD"), QStringLiteral("dd"));
    format.replace(QStringLiteral("YY"), QStringLiteral("yy"));
    return format;
}

QString companyDateFormat(const ReceiptContext& ctx) {
    const QString f = str(ctx.company, "dateFormat");
    return f.isEmpty() ? QStringLiteral("DD/MM/YYYY") : f.toUpper();
}

// A stored day in the company date format; a moment with an offset falls on the day of the
// receipt's zone.
QString formatDayOn(const QString& stored, const QTimeZone& zone, const ReceiptContext& ctx) {
    // Text that cannot be parsed gives an empty string instead of an error, so a row built on it
    // shows its label with no value. The zone matters near midnight: a moment of 02:00 UTC falls
    // on the day before in a zone five hours behind.
    const QDateTime d = closing::parseMoment(stored, zone);
    if (!d.isValid()) return {};
    return d.date().toString(qtDateFormat(companyDateFormat(ctx)));
}

QString formatDay(const QString& stored, const ReceiptTerms& t, const ReceiptContext& ctx) { return formatDayOn(stored, t.zone, ctx); }

// The C locale keeps the am/pm marks in English whatever the system language is, and the final
// lowering makes 15:05 read "3:05 pm".
QString twelveHour(const QDateTime& d) {
    QLocale c = QLocale::c();
    return c.toString(d.time(), QStringLiteral("h:mm ap")).toLower();
}

}  // namespace

// ---------- the typed view ----------

ReceiptDocument documentView(const json& document) {
    // Reads defensively: a record that is not an object gives an empty document, and a member of
    // an unexpected shape is skipped or left at its default, so the sections can test for empty
    // values without touching JSON. The original record is kept beside the typed fields.
    ReceiptDocument doc;
    if (!document.is_object()) return doc;
    doc.record = document;
    doc.id = str(document, "id");
    doc.originalInvoiceId = str(document, "originalInvoiceId");
    // The conditional mixes a reference with a temporary array, so the loop runs over a copy that
    // lives until the loop ends. It costs a copy but lets a missing or malformed `items` count as
    // an empty list. The same form is used below for payments and additional charges.
    for (const json& item : member(document, "items").is_array() ? member(document, "items") : json::array()) {
        if (!item.is_object()) continue;
        ReceiptLine line;
        line.line = sale::lineFromJson(item);
        const json& unit = member(item, "unit");
        // The unit may be an object with a `key` or plain text. When neither gives one, the unit
        // of the line's inventory is used, which is why the line must be parsed before this point.
        line.unit = unit.is_object() ? str(unit, "key") : str(unit);
        if (line.unit.isEmpty()) line.unit = QString::fromStdString(line.line.inventory.unit);
        line.productKey = str(item, "productKey");
        line.applyNoIvaDays = str(item, "applyNoIvaDays") == QLatin1String("yes");
        doc.lines.push_back(std::move(line));
    }
    const json& client = member(document, "client");
    // An empty object counts as no client at all. appendClient tests for null to decide whether to
    // print its section, so storing `{}` here would print a section with a blank name.
    if (client.is_object() && !client.empty()) {
        doc.client = client;
        doc.clientId = str(client, "id");
    }
    for (const json& p : member(document, "payments").is_array() ? member(document, "payments") : json::array())
        doc.payments.push_back({str(p, "paymentMethod"), Decimal::fromJson(member(p, "amount"), Decimal{})});
    // These stay optional so that the sections can tell "not stored" from zero, for instance when
    // deciding between cash and credit.
    doc.total = decimalOf(document, "total");
    doc.totalReceived = decimalOf(document, "totalReceived");
    doc.cashReturned = decimalOf(document, "cashReturned");
    const json& currency = member(document, "currency");
    doc.currencyCode = str(currency, "code");
    doc.currencySymbol = str(currency, "symbol");
    doc.exchangeRate = decimalOf(currency, "exchangeRate");
    const json& nt = member(document, "numberTemplate");
    // `present` is set just for a non-empty template. Without it receiptTerms does not search the
    // company's numberings and documentNumberText returns an empty text.
    if (nt.is_object() && !nt.empty()) {
        ReceiptNumbering& n = doc.numbering;
        n.present = true;
        n.record = nt;
        n.id = str(nt, "id");
        n.number = str(nt, "number");
        n.prefix = str(nt, "prefix");
        n.fullNumber = str(nt, "fullNumber");
        n.isElectronic = truthy(member(nt, "isElectronic"));
        n.documentType = str(nt, "documentType");
        n.subDocumentType = nameOf(member(nt, "subDocumentType"));
        n.branchOffice = nameOf(member(nt, "branchOffice"));
        n.branchOfficeCode = str(nt, "branchOfficeCode");
        // This stamp belongs to the numbering and is separate from the document's own stamp read
        // further down. documentNumberText uses it to decide whether a Costa Rican number is
        // padded to ten digits.
        n.hasStamp = !member(nt, "stamp").is_null();
        n.invoiceText = str(nt, "invoiceText");
        n.text = str(nt, "text");
        n.endDate = str(nt, "endDate");
    }
    doc.numeration = member(document, "numeration");
    doc.station = member(document, "station");
    doc.sellerName = str(member(document, "seller"), "name");
    doc.date = str(document, "date");
    doc.dueDate = str(document, "dueDate");
    doc.saleCondition = str(document, "saleCondition");
    doc.saleConcept = str(document, "saleConcept");
    doc.paymentMethod = str(document, "paymentMethod");
    const json& activity = member(document, "economicActivity");
    doc.economicActivity = activity.is_object() ? str(activity, "value") : str(activity);
    // A regime object gives its `value`, or its `key` when it has no value; anything else is taken
    // as text. appendCompany prints it in Mexico before looking at the company's own regimes.
    const json& regime = member(document, "regime");
    // A regime chosen on the ticket may be the company's regime entry itself ({id, value, label}).
    doc.regime = regime.is_object() ? (str(regime, "value").isEmpty() ? str(regime, "key") : str(regime, "value")) : str(regime);
    doc.cfdiUse = str(document, "cfdiUse");
    doc.termsConditions = str(document, "termsConditions");
    doc.anotation = str(document, "anotation");
    // A charge may name its id as `idCharge` or `id`, the first winning. receiptTerms compares
    // this id with the company's tip charge to find the tip of a stored sale.
    for (const json& c : member(document, "additionalCharges").is_array() ? member(document, "additionalCharges") : json::array())
        doc.additionalCharges.push_back({str(c, "idCharge").isEmpty() ? str(c, "id") : str(c, "idCharge"), Decimal::fromJson(member(c, "amount"), Decimal{})});
    // A prepared document carries `stamp` with only the request flags (`generateStamp`,
    // `version`); it is electronic only once the authority's stamp came back.
    const json& stamp = member(document, "stamp");
    if (stamp.is_object()) {
        // One non-null member besides the two request flags is enough: a stamp with just
        // `generateStamp` is not electronic, one that also has a `date` is. If another request
        // flag were ever stored here, it would need to join this exclusion, or documents would
        // count as stamped before the authority answered.
        for (auto it = stamp.begin(); it != stamp.end(); ++it)
            if (it.key() != "generateStamp" && it.key() != "version" && !it->is_null()) doc.hasStamp = true;
        doc.stamp = stamp;
    }
    doc.barCodeContent = str(document, "barCodeContent");
    doc.uniqueCode = str(document, "uniqueCode");
    doc.qrCodeSelfInvoicingContent = str(document, "qrCodeSelfInvoicingContent");
    doc.validDateToAssociateInvoice = str(document, "validDateToAssociateInvoice");
    const json& provisional = member(document, "provisionalTicket");
    if (provisional.is_object()) {
        doc.hasProvisionalTicket = true;
        doc.provisionalTicketId = str(provisional, "id");
        doc.provisionalTicketNumber = str(provisional, "number");
    }
    doc.datetime = str(document, "datetime");
    doc.createdAt = str(document, "createdAt");
    doc.timestamp = str(document, "timestamp");
    return doc;
}

// Works on a copy, so the open ticket is not altered. A `numberTemplate` that is already there,
// even a null one, is kept and `numeration` is not copied over it. `numeration` itself remains in
// the document, where receiptTerms still uses it as a source for the Dominican prefix.
ReceiptDocument ticketView(const json& ticket) {
    json document = ticket.is_object() ? ticket : json::object();
    // The open ticket names its numbering `numeration`; the receipt reads `numberTemplate`.
    if (!document.contains("numberTemplate") && member(document, "numeration").is_object())
        document["numberTemplate"] = document["numeration"];
    ReceiptDocument doc = documentView(document);
    const json& tip = member(ticket, "tip");
    // A tip set here makes receiptTerms take the tip from the calculated totals instead of
    // searching the additional charges. It stays unset when the ticket has no tip object.
    if (tip.is_object()) doc.tip = sale::tipFromJson(tip);
    return doc;
}

// The thousand separator follows from the decimal one: a company with "," gets "." for thousands,
// and every other separator gets ",". The precision may be stored as an integer or as text; it is
// held between 0 and 10, and a missing or unreadable one means 0 decimals. With "," and "2" an
// amount reads 1.234,50.
MoneyFormat receiptMoney(const ReceiptContext& ctx, const QString& symbol) {
    MoneyFormat fmt;
    fmt.prefix = symbol.toStdString();
    const QString sep = str(ctx.company, "decimalSeparator");
    fmt.decimalSeparator = sep.isEmpty() ? "." : sep.toStdString();
    fmt.thousandSeparator = fmt.decimalSeparator == "," ? "." : ",";
    const auto n = member(ctx.company, "decimalPrecision");
    fmt.decimals = n.is_number_integer() ? std::clamp(n.get<int>(), 0, 10) : n.is_string() ? std::clamp(QString::fromStdString(n.get<std::string>()).toInt(), 0, 10) : 0;
    return fmt;
}

// ---------- terms ----------

ReceiptTerms receiptTerms(const ReceiptDocument& doc, const ReceiptContext& ctx, bool countDisabledTaxes) {
    // The order of steps matters: the numbering is merged first because the zone is taken from it,
    // the zone is needed to read the date, and the date and stamp then decide the layout flags.
    // Line values and totals come last, since they need the decimals of the money format.
    ReceiptTerms t;
    t.numbering = doc.numbering;
    if (doc.numbering.present) {
        for (const json& entry : ctx.numerations) {
            // A document whose numbering has no id never matches, even against entries that also
            // lack one. The first match wins and ends the search.
            if (str(entry, "id") != doc.numbering.id || doc.numbering.id.isEmpty()) continue;
            t.listed = true;
            // Type, subtype, electronic flag and end date are taken from the company's current
            // list even when empty there, replacing what the document stored. Number, prefix and
            // full number remain the document's own, because they identify this sale, and its
            // branch office is replaced just when it is empty.
            t.numbering.documentType = str(entry, "documentType");
            t.numbering.subDocumentType = nameOf(member(entry, "subDocumentType"));
            t.numbering.isElectronic = truthy(member(entry, "isElectronic"));
            t.numbering.endDate = str(entry, "endDate");
            t.numbering.branchOffice = doc.numbering.branchOffice.isEmpty() ? nameOf(member(entry, "branchOffice")) : doc.numbering.branchOffice;
            break;
        }
    }
    // Two different facts are kept apart: t.electronic says that the authority's stamp came back,
    // while t.numbering.isElectronic says that the numbering issues electronic documents. A sale
    // waiting for its stamp has the second without the first, and the sections choose between them
    // on purpose.
    t.electronic = doc.hasStamp;
    t.zone = closing::receiptZone(t.numbering, ctx);
    // The first non-empty candidate is taken, even if it does not parse: then documentDate stays
    // invalid and later candidates are not tried. The stamp's date comes first, so a stamped
    // document shows the moment of the stamp and not that of its creation.
    for (const QString& candidate : {str(doc.stamp, "date"), doc.createdAt, doc.datetime, doc.timestamp}) {
        if (candidate.isEmpty()) continue;
        t.documentDateText = candidate;
        t.documentDate = closing::parseMoment(candidate, t.zone);
        break;
    }
    // The day is compared in the receipt's zone. A document without a valid date, or without a
    // stamp, keeps the old layout. The flag moves the logo and changes which rows appendInfo
    // prints.
    t.panamaNewLayout = is(ctx, "panama") && t.electronic && t.documentDate.isValid() && t.documentDate.date() >= QDate(2023, 4, 25);
    t.electronicPOS = is(ctx, "colombia") && t.numbering.documentType == QLatin1String("saleTicket") && t.numbering.isElectronic;
    const json& companyCurrency = member(ctx.company, "currency");
    t.companyCurrencyCode = str(companyCurrency, "code");
    t.companyCurrencySymbol = str(companyCurrency, "symbol");
    // A document without a currency code counts as being in the company currency, so a sale that
    // stores no currency gets the normal layout.
    t.foreignCurrency = !doc.currencyCode.isEmpty() && doc.currencyCode != t.companyCurrencyCode;
    const QString regime = str(ctx.company, "regime");
    // Any regime other than these two texts counts as responsible, including an empty one. In
    // Colombia this flag decides whether item rows carry the column of tax letters.
    t.taxesResponsible = is(ctx, "colombia") && regime != QLatin1String("No responsable de IVA") && regime != QLatin1String("No responsable de INC");
    const QString legal = str(doc.stamp, "legalStatus");
    t.accepted = legal == QLatin1String("STAMPED_AND_ACCEPTED") || legal == QLatin1String("STAMPED_AND_ACCEPTED_WITH_OBSERVATIONS");
    if (is(ctx, "argentina")) {
        const QString sub = t.numbering.subDocumentType;
        if (sub == QLatin1String("INVOICE_A")) t.subtype = QStringLiteral("A");
        else if (sub == QLatin1String("INVOICE_B")) t.subtype = QStringLiteral("B");
        else if (sub == QLatin1String("INVOICE_C")) t.subtype = QStringLiteral("C");
        else if (sub == QLatin1String("INVOICE_X")) t.subtype = QStringLiteral("X");
    }
    if (is(ctx, "republicaDominicana")) {
        // The prefix is looked for in the document's numbering, then in its numeration, then in
        // the station's setting, so a ticket not yet numbered can already take the electronic
        // order. E31 or E32 makes buildSaleReceipt ignore the chosen template.
        QString prefix = doc.numbering.prefix;
        if (prefix.isEmpty()) prefix = str(doc.numeration, "prefix");
        if (prefix.isEmpty()) prefix = ctx.stationSalePrefix;
        t.dominicanElectronicOrder = prefix == QLatin1String("E31") || prefix == QLatin1String("E32");
    }
    const MoneyFormat company = receiptMoney(ctx, t.companyCurrencySymbol);
    t.decimals = company.decimals;
    // The two formats differ when the document has no currency symbol: items are then printed
    // without one, while totals fall back to the company's symbol. Decimals and separators come
    // from the company in both.
    t.itemMoney = receiptMoney(ctx, doc.currencySymbol);
    t.totalsMoney = receiptMoney(ctx, doc.currencySymbol.isEmpty() ? t.companyCurrencySymbol : doc.currencySymbol);

    // t.lineValues gets exactly one entry per document line, in the same order. The item sections
    // read doc.lines[i] with t.lineValues[i], so skipping or reordering a line here would print
    // amounts beside the wrong product.
    std::vector<sale::TicketLine> lines;
    lines.reserve(doc.lines.size());
    t.lineValues.reserve(doc.lines.size());
    const std::string country = ctx.country.toStdString();
    for (const ReceiptLine& l : doc.lines) {
        lines.push_back(l.line);
        t.lineValues.push_back(ctx.precision == sale::PrecisionMode::Rounded
                                   ? sale::calculateSingleItemValues(l.line, t.decimals, countDisabledTaxes)
                                   : sale::calculateSingleItemValuesWithDecimals(l.line, t.decimals, countDisabledTaxes, country));
    }
    sale::TotalsOptions options;
    options.decimal = t.decimals;
    options.country = country;
    options.mode = ctx.precision;
    options.ignoreDisabledTaxes = countDisabledTaxes;
    if (doc.tip && doc.tip->include) options.tip = *doc.tip;
    t.totals = sale::calculateItemsValues(lines, options);
    // An open ticket carries its own tip: the calculated amount if the tip is included, zero if
    // not. A stored sale has the tip among its additional charges, recognised by the id in the
    // company's local settings; without that id no charge is taken for a tip. If several charges
    // share the id, the last one counts.
    if (doc.tip) {
        t.tip = doc.tip->include ? t.totals.tip : Decimal{};
    } else {
        const QString tipId = str(member(ctx.company, "localSettings"), "tipAdditionalChargeId");
        for (const ReceiptCharge& c : doc.additionalCharges)
            if (!tipId.isEmpty() && c.idCharge == tipId) t.tip = c.amount;
    }
    return t;
}

// ---------- shared helpers ----------

QString nitCheckDigit(const QString& number) {
    // The qualifier is needed: an unqualified call would find this function itself and recurse
    // without end. A number with no check digit gives an empty text, which identificationText
    // takes as "print no suffix".
    const std::optional<int> digit = tendra::nitCheckDigit(number);
    return digit ? QString::number(*digit) : QString();
}

QString identificationText(const json& record) {
    const json& object = member(record, "identificationObject");
    // The structured object wins over the older-looking plain `identification`, but an empty
    // object is passed over. A NIT gets its check digit computed and appended after a hyphen; it
    // is not read from the record, and it is left out when it cannot be computed.
    if (object.is_object() && !object.empty()) {
        const QString type = str(object, "type");
        const QString number = str(object, "number");
        if (type == QLatin1String("NIT")) {
            const QString dv = nitCheckDigit(number);
            return QStringLiteral("NIT ") + number + (dv.isEmpty() ? QString() : QStringLiteral("-") + dv);
        }
        const QString shown = type == QLatin1String("FOREIGN_NIT") ? QStringLiteral("NIT de otro país") : type;
        // Trimming removes the joining space when the type or the number is missing, so that an
        // identification without either comes out empty and callers can skip the row.
        return (shown + QLatin1Char(' ') + number).trimmed();
    }
    const json& id = member(record, "identification");
    if (id.is_object()) return (str(id, "type") + QLatin1Char(' ') + str(id, "number")).trimmed();
    return str(id);
}

namespace {

// Decomposition splits "ó" into "o" and a separate accent mark; keeping letters alone then drops
// the accent along with spaces, dots and digits. "Ciudad Autónoma de Buenos Aires" becomes
// "ciudadautonomadebuenosaires", the form addressText compares with.
QString foldCaba(const QString& text) {
    QString folded = text.normalized(QString::NormalizationForm_D).toLower();
    QString letters;
    for (QChar c : folded)
        if (c.isLetter() && c.category() != QChar::Mark_NonSpacing) letters += c;
    return letters;
}

}  // namespace

// An address stored as text is printed unchanged. From an object the country's parts are taken in
// the listed order and joined with commas, so the order of the keys here is the order on paper;
// countries not named use address and city.
QString addressText(const json& address, const QString& country) {
    if (address.is_string()) return str(address);
    if (!address.is_object()) return {};
    std::vector<const char*> parts;
    if (country == QLatin1String("colombia")) parts = {"address", "city", "department", "combinedAddress"};
    else if (country == QLatin1String("costaRica")) parts = {"address", "city", "department"};
    else if (country == QLatin1String("argentina")) parts = {"address", "city", "province"};
    else if (country == QLatin1String("republicaDominicana")) parts = {"address", "description", "municipality", "province"};
    else if (country == QLatin1String("peru")) parts = {"address", "urbanization", "district", "city", "state", "ubigeoCode"};
    else if (country == QLatin1String("mexico"))
        parts = {"street", "exteriorNumber", "interiorNumber", "colony", "municipality", "locality", "state", "zipCode", "country"};
    else parts = {"address", "city"};
    QStringList out;
    for (const char* key : parts) {
        QString value = str(address, key).trimmed();
        // The words "null" and "undefined" stored as text are treated as missing. A Colombian
        // address with address "Calle 1", city "null" and department "Cundinamarca" prints "Calle
        // 1, Cundinamarca", with no stray comma.
        if (value.isEmpty() || value == QLatin1String("null") || value == QLatin1String("undefined")) continue;
        if (country == QLatin1String("argentina") && (std::string_view(key) == "city" || std::string_view(key) == "province") &&
            foldCaba(value) == QLatin1String("ciudadautonomadebuenosaires"))
            value = QStringLiteral("CABA");
        out << value;
    }
    return out.join(QStringLiteral(", "));
}

QString taxLetter(const QString& taxId, const QString& country) { return taxLetterFor(taxId, country); }

// The tests run from the most specific to the general, and the first hit decides. Countries or
// types that no branch settles end at the plain "Factura"; a Spanish document that is neither
// invoice nor sale ticket does so too.
QString documentTypeText(const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    const QString prefix = t.numbering.prefix;
    const QString type = t.numbering.documentType;
    if (is(ctx, "republicaDominicana")) {
        // This subtype is tested before the prefixes, so such a numbering is titled as a plain
        // sale invoice whatever its prefix. An unknown prefix falls to the general NCF title.
        if (t.numbering.subDocumentType == QLatin1String("Sin NCF")) return tr("invoiceOfSale", "Factura de venta");
        if (prefix == QLatin1String("B01")) return tr("taxCreditInvoice", "Factura de Crédito Fiscal");
        if (prefix == QLatin1String("B02")) return tr("consumptionInvoice", "Factura de Consumo");
        if (prefix == QLatin1String("B14")) return tr("specialTaxationRegimeInvoice", "Factura de Régimen Especial de Tributación");
        if (prefix == QLatin1String("B15")) return tr("governmentInvoice", "Factura Gubernamental");
        if (prefix == QLatin1String("E31")) return tr("taxElectronicCreditInvoice", "Factura de Crédito Fiscal Electrónica");
        if (prefix == QLatin1String("E32")) return tr("consumptionElectronicInvoice", "Factura de Consumo Electrónica");
        return tr("invoiceNFC", "Factura/NCF");
    }
    if (is(ctx, "peru")) {
        if (t.numbering.isElectronic) {
            const QString number = t.numbering.fullNumber.isEmpty() ? prefix + t.numbering.number : t.numbering.fullNumber;
            static const QRegularExpression boleta(QStringLiteral("B..."));
            static const QRegularExpression factura(QStringLiteral("F..."));
            if (boleta.match(number).hasMatch()) return tr("electronicTicket", "Boleta electrónica");
            if (factura.match(number).hasMatch()) return tr("electronicInvoice", "Factura electrónica");
        }
        if (type != QLatin1String("invoice")) return tr("saleTicket", "Factura");
        return tr("invoiceOfSale", "Factura de venta");
    }
    if (is(ctx, "colombia")) {
        // The choice rests on the stamp, not on the numbering. A Colombian sale whose stamp has
        // not come back is titled as a paper invoice or as P.O.S. system, even if its numbering is
        // electronic.
        if (t.electronic && type == QLatin1String("saleTicket"))
            return tr("electronicPOSDocumentComplementText", "Documento equivalente electrónico tiquete de máquina registradora con sistema P.O.S.");
        if (t.electronic) return tr("electronicSalesInvoice", "Factura electrónica de venta");
        if (type == QLatin1String("invoice")) return tr("paperSalesInvoice", "Factura de venta de papel");
        return tr("equivalentDocumentPOSSystem", "Sistema P.O.S.");
    }
    if (is(ctx, "panama") && t.electronic) return tr("internalOperationInvoice", "Factura de operación interna");
    if (is(ctx, "spain")) {
        if (type == QLatin1String("invoice")) return tr("ordinaryInvoice", "Factura Ordinaria");
        if (type == QLatin1String("saleTicket")) return tr("simplifiedInvoice", "Factura Simplificada");
    }
    if (is(ctx, "mexico") && type == QLatin1String("invoice")) return QStringLiteral("Factura de venta (CFDI)");
    Q_UNUSED(doc);
    return tr("invoice", "Factura");
}

QString documentNumberText(const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // Without a numbering the result is empty. appendInfo adds the row in any case, so it must
    // cope with an empty text here.
    if (!doc.numbering.present) return {};
    QString label = QStringLiteral("N°");
    if (is(ctx, "republicaDominicana")) {
        if (doc.numbering.isElectronic) label = QStringLiteral("e-NCF");
        else if (t.numbering.subDocumentType == QLatin1String("Sin NCF")) label = QStringLiteral("N°");
        else label = QStringLiteral("NCF");
    }
    const bool panama = is(ctx, "panama");
    const bool spain = is(ctx, "spain");
    // A stored full number is printed as it is, without padding. Panama and Spain are left out
    // because their form is built below: Panama shows the number without prefix, and Spain puts a
    // hyphen after it.
    if (!panama && !spain && !t.numbering.fullNumber.isEmpty()) return label + QLatin1Char(' ') + t.numbering.fullNumber;
    QString number = t.numbering.number;
    const QString prefix = t.numbering.prefix;
    // The Dominican width depends on whether the numbering is electronic and on the prefix, so it
    // is asked from the store's own rule. The others are fixed: 8 digits in Peru and Argentina, 10
    // in Panama and, once the numbering has a stamp, in Costa Rica.
    if (is(ctx, "republicaDominicana"))
        number = padded(number, store::dominicanNumberDigits(doc.numbering.isElectronic || t.numbering.isElectronic, prefix));
    else if (is(ctx, "peru") || is(ctx, "argentina")) number = padded(number, 8);
    else if (panama || (is(ctx, "costaRica") && t.numbering.hasStamp)) number = padded(number, 10);
    QString joined;
    // In Peru prefix "F001" and number "123" give "N° F001-00000123"; in Colombia prefix "A" and
    // number "123" give "N° A123". The hyphen is dropped when there is no prefix. Panama leaves
    // the prefix out because appendInfo prints it in its own row as the invoicing point.
    if (is(ctx, "peru") || is(ctx, "argentina") || spain) joined = prefix.isEmpty() ? number : prefix + QLatin1Char('-') + number;
    else if (panama) joined = number;
    else joined = prefix + number;
    return label + QLatin1Char(' ') + joined;
}

// ---------- sections ----------

void appendTitle(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // This title exists for stamped Panamanian documents alone; for all other receipts the call
    // adds nothing, so the templates can make it without a check. Documents dated before 25 April
    // 2023 get one large heading, the rest three small ones.
    if (!is(ctx, "panama") || !t.electronic) return;
    const Align align = alignOf(ctx.settings);
    const QString title = tr("auxiliaryElectronicInvoiceReceipt", "Comprobante Auxiliar de Factura Electrónica").toUpper();
    if (t.documentDate.isValid() && t.documentDate.date() < QDate(2023, 4, 25)) {
        out.push_back(heading(title, TextSize::LargeHeading, align));
        return;
    }
    out.push_back(heading(tr("dgi", "DGI"), TextSize::SmallHeading, align));
    out.push_back(heading(title, TextSize::SmallHeading, align));
    out.push_back(heading(documentTypeText(doc, t, ctx).toUpper(), TextSize::SmallHeading, align));
}

void appendLogo(Blocks& out, const ReceiptContext& ctx) {
    const QString logo = str(ctx.company, "logo");
    // Both are required: a logo in the company record and the setting that asks for it.
    if (logo.isEmpty() || !ctx.settings.logo) return;
    out.push_back(image(logo, alignOf(ctx.settings), 0.3));
}

namespace {

// The company's favourite Mexican regime as a key: the favourite (an entry of `regimes`, its `value`
// or its `id`), else the first entry. Entries carry the key as `value`.
QString mexicanFavouriteRegime(const json& regimes, const json& favourite) {
    const auto valueOf = [](const json& entry) { return entry.is_object() ? str(entry, "value") : str(entry); };
    // A favourite stored as an object already carries its key. A text may be either the value or
    // the id of an entry, so it is searched among the regimes; if nothing matches, the text itself
    // is returned and appendCompany prints it as it stands or by its name in the table.
    if (favourite.is_object()) return valueOf(favourite);
    const QString wanted = str(favourite);
    if (!wanted.isEmpty()) {
        for (const json& entry : regimes.is_array() ? regimes : json::array())
            if (str(entry, "value") == wanted || str(entry, "id") == wanted) return str(entry, "value");
        return wanted;
    }
    if (regimes.is_array() && !regimes.empty()) return valueOf(regimes.front());
    return {};
}

}  // namespace

QStringList fiscalResponsibilityNames(const json& company) {
    static const QHash<QString, QString> names = {{QStringLiteral("5"), QStringLiteral("Gran contribuyente")},
                                                  {QStringLiteral("7"), QStringLiteral("Autorretenedor")},
                                                  {QStringLiteral("12"), QStringLiteral("Agente de retención en el impuesto sobre las ventas")},
                                                  {QStringLiteral("114"), QStringLiteral("Régimen simple de tributación")}};
    QStringList shown;
    const json& list = member(company, "fiscalResponsabilities");
    for (const json& r : list.is_array() ? list : json::array()) {
        // An entry may be plain text or an object, whose `code` is preferred to its `id`. Codes
        // that the table does not know are left out silently: from "5", "99" and "7" the result is
        // "Gran contribuyente" and "Autorretenedor", in the order of the company's list.
        const QString code = r.is_object() ? str(r, "code").isEmpty() ? str(r, "id") : str(r, "code") : str(r);
        if (names.contains(code)) shown << names.value(code);
    }
    return shown;
}

// An Argentine IVA condition's name, for the company and for the client; the key when unknown.
QString argentineIvaCondition(const QString& key) {
    static const QHash<QString, QString> iva = {
        {QStringLiteral("IVA_RESPONSABLE"), QStringLiteral("IVA responsable inscripto")},
        {QStringLiteral("IVA_RESPONSABLE_NO_INSCRIPT"), QStringLiteral("IVA responsable no inscripto")},
        {QStringLiteral("IVA_EXEMPT"), QStringLiteral("IVA sujeto exento")},
        {QStringLiteral("FINAL_CONSUMER"), QStringLiteral("Consumidor final")},
        {QStringLiteral("UNIQUE_TRIBUTE_RESPONSABLE"), QStringLiteral("Responsable monotributo")},
        {QStringLiteral("PROVIDER_FROM_EXTERIOR"), QStringLiteral("Proveedor del exterior")}};
    return iva.value(key, key);
}

void appendArgentineConditions(Blocks& out, const ReceiptContext& ctx, const QTimeZone& zone, Align align) {
    static const QHash<QString, QString> iibb = {
        {QStringLiteral("SIMPLIFIED_REGIME"), QStringLiteral("Régimen simplificado")},
        {QStringLiteral("EXCENT"), QStringLiteral("Exento")},
        {QStringLiteral("LOCAL"), QStringLiteral("Local (Provincial o CABA)")},
        {QStringLiteral("OTHER"), QStringLiteral("Otra")},
        {QStringLiteral("MULTILATERAL_AGREEMENT"), QStringLiteral("Convenio multilateral")}};
    // Each of the three rows appears just when the company has the value. A code missing from its
    // table is printed as stored, so a new condition is still visible on paper.
    const QString ivaKey = str(ctx.company, "ivaCondition");
    if (!ivaKey.isEmpty()) out.push_back(labelValue(tr("ivaCondition", "Condición de IVA"), argentineIvaCondition(ivaKey), align));
    const QString start = str(ctx.company, "activityStartDate");
    if (!start.isEmpty()) out.push_back(labelValue(tr("activityStartDate", "Inicio de actividades"), formatDayOn(start, zone, ctx).toUpper(), align));
    const QString iibbKey = str(ctx.company, "conditionIibb");
    if (!iibbKey.isEmpty()) out.push_back(labelValue(tr("iibbCondition", "Condición IIBB"), iibb.value(iibbKey, iibbKey), align));
}

void appendCompany(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    const Align align = alignOf(ctx.settings);
    if (ctx.settings.templateName == QLatin1String("modern") && !t.dominicanElectronicOrder) out.push_back(rule());
    const QString legal = str(ctx.company, "name");
    const json& ls = member(ctx.company, "localSettings");
    QString tradeName = str(doc.station, "tradeName");
    if (tradeName.isEmpty()) tradeName = str(ctx.currentStation, "tradeName");
    if (tradeName.isEmpty()) tradeName = is(ctx, "colombia") ? str(ctx.company, "tradeName") : str(ls, "tradeName");
    // In Spain the trade name is that of the document's station, else of the current station, else
    // of the company's local settings. It takes the heading and the legal name goes beneath;
    // without a trade name the legal name becomes the heading, so it is not printed twice.
    if (is(ctx, "spain")) {
        if (!tradeName.isEmpty()) {
            out.push_back(heading(tradeName, TextSize::SmallHeading, align));
            if (!legal.isEmpty()) out.push_back(text(legal, align));
        } else if (!legal.isEmpty()) {
            out.push_back(heading(legal, TextSize::SmallHeading, align));
        }
    } else if (is(ctx, "colombia") || is(ctx, "panama") || is(ctx, "mexico")) {
        // These countries start from the company's own trade name, and in Colombia the document's
        // station may replace it. All other countries skip trade names and print the legal name as
        // the heading.
        QString shown = str(ctx.company, "tradeName");
        if (is(ctx, "colombia") && !str(doc.station, "tradeName").isEmpty()) shown = str(doc.station, "tradeName");
        if (!shown.isEmpty()) {
            out.push_back(heading(shown, TextSize::SmallHeading, align));
            if (!legal.isEmpty()) out.push_back(text(legal, align));
        } else if (!legal.isEmpty()) {
            out.push_back(heading(legal, TextSize::SmallHeading, align));
        }
    } else if (!legal.isEmpty()) {
        out.push_back(heading(legal, TextSize::SmallHeading, align));
    }
    const QString identification = identificationText(ctx.company);
    if (!identification.isEmpty()) out.push_back(text(identification, align));
    if (is(ctx, "panama")) {
        const QString dv = str(member(ctx.company, "identificationObject"), "dv");
        if (!dv.isEmpty()) out.push_back(labelValue(tr("dv", "DV"), dv, align));
    }
    if (is(ctx, "costaRica") && !doc.economicActivity.isEmpty())
        out.push_back(labelValue(tr("economicActivity", "Actividad económica"), doc.economicActivity, align));
    QString address;
    if (is(ctx, "colombia") && doc.station.is_object()) {
        // A station address replaces the company's whole address, so that the company's city is
        // not printed beside another street. It must come before city and department, which would
        // otherwise be wiped out. With company "A, Bogotá", a station that has just address "B"
        // prints "B", and one that has just city "Cali" prints "A, Cali". The merge works on a
        // copy of the company's address.
        json merged = member(ctx.company, "address").is_object() ? member(ctx.company, "address") : json::object();
        if (!str(doc.station, "address").isEmpty()) merged = json::object({{"address", member(doc.station, "address")}});
        if (!str(doc.station, "city").isEmpty()) merged["city"] = member(doc.station, "city");
        if (!str(doc.station, "department").isEmpty()) merged["department"] = member(doc.station, "department");
        address = addressText(merged, ctx.country);
    } else {
        address = addressText(member(ctx.company, "address"), ctx.country);
    }
    if (!address.isEmpty()) out.push_back(text(address, align));
    // Phone and email come from the document's station first and from the company when the station
    // has none. The website is read from the company.
    QString phone = str(doc.station, "phone");
    if (phone.isEmpty()) phone = str(ctx.company, "phone");
    if (!phone.isEmpty()) out.push_back(labelValue(tr("phone", "Teléfono"), phone, align));
    QString email = str(doc.station, "email");
    if (email.isEmpty()) email = str(ctx.company, "email");
    if (!email.isEmpty()) out.push_back(text(email, align));
    const QString website = str(ctx.company, "website");
    if (!website.isEmpty()) out.push_back(labelValue(tr("website", "Sitio web"), website, align));
    if (is(ctx, "argentina")) appendArgentineConditions(out, ctx, t.zone, align);
    if (is(ctx, "mexico")) {
        static const QHash<QString, QString> regimes = {
            {QStringLiteral("NO_REGIME"), QStringLiteral("Sin régimen")},
            {QStringLiteral("BUSINESS_ACTIVITIES_REGIME"), QStringLiteral("Personas Físicas con Actividades Empresariales y Profesionales")},
            {QStringLiteral("FISCAL_INCORPORATION_REGIME"), QStringLiteral("Incorporación Fiscal")},
            {QStringLiteral("LEASEHOLD_REGIME"), QStringLiteral("Arrendamiento")},
            {QStringLiteral("REGIME_OF_THE_TECHNOLOGICAL_PLATFORMS_INCOME_ACTIVITIES"), QStringLiteral("Régimen de las Actividades Empresariales con ingresos a través de Plataformas Tecnológicas")},
            {QStringLiteral("SALARIED_REGIME"), QStringLiteral("Sueldos y Salarios e Ingresos Asimilados a Salarios")},
            {QStringLiteral("GENERAL_REGIME_OF_MORAL_PEOPLE_LAW"), QStringLiteral("General de Ley Personas Morales")},
            {QStringLiteral("REGIME_OF_MORAL_PEOPLE_NOT_PROFIT"), QStringLiteral("Personas Morales con Fines no Lucrativos")},
            {QStringLiteral("PRIMARY_SECTOR_REGIME"), QStringLiteral("Actividades Agrícolas, Ganaderas, Silvícolas y Pesqueras (AGAPES)")},
            {QStringLiteral("REGIME_OF_THE_COORDINATED"), QStringLiteral("Coordinados")},
            {QStringLiteral("REGIME_OF_COOPERATIVE_PRODUCTION_SOCIETIES"), QStringLiteral("Sociedades Cooperativas de Producción que optan por diferir sus ingresos")},
            {QStringLiteral("REGIME_OF_TRUST"), QStringLiteral("Regimen simplificado de confianza (RESICO)")},
            {QStringLiteral("SIMPLIFIED_REGIME"), QStringLiteral("Sin obligaciones fiscales")},
            {QStringLiteral("SOCIETIES_OPTIONAL_REGIME"), QStringLiteral("Opcional para Grupos de Sociedades")},
            {QStringLiteral("DIVIDEND_INCOME"), QStringLiteral("Ingresos por Dividendos (socios y accionistas)")},
            {QStringLiteral("INTEREST_INCOME_REGIME"), QStringLiteral("Ingresos por intereses")},
            {QStringLiteral("OTHER_INCOME_REGIME"), QStringLiteral("Demás ingresos")},
            {QStringLiteral("FOREIGNERS_WITHOUT_PERMANENT_ESTABLISHMENT_REGIME"), QStringLiteral("Régimen residentes en el Extranjero sin Establecimiento Permanente en México")}};
        // The regime chosen on the document wins, then the company's favourite among its regimes,
        // then its single `regime`. A key that is not in the table is printed as it is.
        QString key = doc.regime;
        if (key.isEmpty()) key = mexicanFavouriteRegime(member(ctx.company, "regimes"), member(ls, "favoriteRegime"));
        if (key.isEmpty()) key = str(ctx.company, "regime");
        if (!key.isEmpty()) out.push_back(labelValue(tr("regime", "Régimen"), regimes.value(key, key), align));
    } else if (!is(ctx, "argentina") && !is(ctx, "usa")) {
        const QString regime = str(ctx.company, "regime");
        if (!regime.isEmpty()) out.push_back(labelValue(tr("regime", "Régimen"), regime, align));
    }
}

namespace {

// Returns the text of the payment form and reports through `credit` whether it is a credit sale.
// The flag is cleared first, so it is valid on every return. An empty text means that the country
// has no such row; appendInfo later uses the flag for the payment methods and for Panama's due
// date.
QString paymentFormText(const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx, bool* credit) {
    const Decimal total = doc.total.value_or(t.totals.total);
    const QString cash = tr("paymentForm.Cash", "Contado");
    const QString creditText = tr("credit", "Crédito");
    *credit = false;
    if (is(ctx, "peru") && t.numbering.documentType == QLatin1String("invoice")) return cash;
    if (is(ctx, "colombia")) {
        Decimal paid;
        // The amount received is trusted when it covers the total; otherwise the payments are
        // added up. With total 100, 80 received and payments of 60 and 40, the sum of 100 makes it
        // a cash sale. Equal amounts count as paid, and an electronic P.O.S. document is cash
        // whatever was paid.
        if (doc.totalReceived && *doc.totalReceived >= total) paid = *doc.totalReceived;
        else
            for (const ReceiptPayment& p : doc.payments) paid += p.amount;
        if (total <= paid || t.electronicPOS) return cash;
        *credit = true;
        return creditText;
    }
    if (t.panamaNewLayout) {
        // Payments are not added up here: without a stored received amount, a document in Panama's
        // new layout counts as credit.
        if (doc.totalReceived && total <= *doc.totalReceived) return cash;
        *credit = true;
        return creditText;
    }
    return {};
}

}  // namespace

void appendInfo(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    const Align align = alignOf(ctx.settings);
    if (ctx.settings.templateName != QLatin1String("classic") || t.dominicanElectronicOrder) out.push_back(rule());
    // A pre-invoice has no fiscal value, so the section ends after saying so: number, date,
    // payment and due date must not appear on it.
    if (ctx.pendingInvoice) {
        out.push_back(text(upperFirstLowerRest(tr("preInvoice", "Pre-Factura")), align, true));
        out.push_back(text(upperFirstLowerRest(tr("noFiscalValue", "Sin valor fiscal")), align, true));
        return;
    }
    // Until the authority accepts it, an Argentine document is printed without its type title,
    // though the subtype letter still follows when there is one. Subtype X adds the notice that it
    // is not valid as an invoice.
    const bool argentinaNotAccepted = is(ctx, "argentina") && !t.accepted;
    if (argentinaNotAccepted && t.subtype == QLatin1String("X"))
        out.push_back(text(tr("documentNotValidAsInvoice", "Documento no válido como factura"), align, true));
    if (!t.panamaNewLayout && !argentinaNotAccepted) out.push_back(text(upperFirst(documentTypeText(doc, t, ctx)), align, true));
    if (is(ctx, "argentina") && !t.subtype.isEmpty())
        out.push_back(text(QStringLiteral(" [ ") + t.subtype + QStringLiteral(" ] "), Align::Center, true, TextSize::Big));
    out.push_back(text(documentNumberText(doc, t, ctx), align, true));
    if (t.panamaNewLayout) out.push_back(labelValue(tr("branch", "Sucursal"), t.numbering.branchOfficeCode, align));
    if (is(ctx, "republicaDominicana") && !t.numbering.endDate.isEmpty())
        out.push_back(labelValue(tr("validDateTo", "Valido hasta"), t.numbering.endDate, align));
    // The numbering prefix is shown here as a three-digit point, "1" as "001", since Panama's
    // document number is printed without it.
    if (is(ctx, "panama"))
        out.push_back(labelValue(tr("invoicePoint", "Punto de facturación"), padded(t.numbering.prefix, 3), align, false));
    const bool emission = is(ctx, "colombia") || is(ctx, "spain") || ((is(ctx, "panama") || is(ctx, "republicaDominicana")) && t.electronic);
    const QString dateTitle = emission ? tr("emissionDate", "Fecha de emisión") : tr("date", "Fecha");
    QString dateText;
    const QString dateTimeFormat = tr("dateTimeFormat", "DD/MM/YYYY h:mm a");
    // Peru's stamped documents print the date in ISO form and Colombia's use a fixed
    // day/month/year; other receipts follow the company's date format with a twelve-hour time. The
    // value was already brought to the receipt's zone when it was parsed.
    if (t.documentDate.isValid()) {
        if (is(ctx, "peru") && t.electronic) dateText = t.documentDate.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        else if (is(ctx, "colombia")) dateText = t.documentDate.toString(QStringLiteral("dd/MM/yyyy ")) + twelveHour(t.documentDate);
        else dateText = t.documentDate.date().toString(qtDateFormat(companyDateFormat(ctx))) + QLatin1Char(' ') + twelveHour(t.documentDate);
    } else if (is(ctx, "colombia")) {
        dateText = dateTimeFormat;
    }
    if (!dateText.isEmpty() || is(ctx, "colombia")) out.push_back(labelValue(dateTitle, dateText, align));
    if (is(ctx, "republicaDominicana")) {
        const Decimal total = doc.total.value_or(t.totals.total);
        // Free means that every line is discounted by 100 percent. The check for an empty list is
        // needed because all_of is true on an empty range, which would make a sale without lines
        // count as free.
        const bool free = !doc.lines.empty() && std::all_of(doc.lines.begin(), doc.lines.end(), [](const ReceiptLine& l) { return l.line.discount == Decimal(100); });
        // Cash when what was paid covers the total, in one method or several.
        std::vector<Decimal> amounts;
        for (const auto& payment : doc.payments) amounts.push_back(payment.amount);
        const QString type = dominicanPaymentTypeText(dominicanPaymentType(total, amounts, doc.totalReceived, free));
        out.push_back(labelValue(tr("paymentType", "Tipo de pago"), type, align));
    }
    bool credit = false;
    const QString form = paymentFormText(doc, t, ctx, &credit);
    if (!form.isEmpty()) out.push_back(labelValue(tr("paymentForm", "Forma de pago"), form, align));
    if (doc.saleConcept == QLatin1String("SERVICES")) out.push_back(labelValue(tr("saleConcept", "Concepto"), tr("services", "Servicios"), align));
    else if (doc.saleConcept == QLatin1String("PRODUCTS")) out.push_back(labelValue(tr("saleConcept", "Concepto"), tr("products", "Productos"), align));
    else if (doc.saleConcept == QLatin1String("PRODUCTS_SERVICES")) out.push_back(labelValue(tr("saleConcept", "Concepto"), tr("productsAndServices", "Productos y servicios"), align));
    QString condition;
    if (is(ctx, "argentina")) {
        if (doc.saleCondition == QLatin1String("CASH")) condition = tr("cash", "Efectivo");
        else if (doc.saleCondition == QLatin1String("DEBIT_CARD")) condition = tr("debitCard", "Tarjeta de débito");
        else if (doc.saleCondition == QLatin1String("CREDIT_CARD")) condition = tr("creditCard", "Tarjeta de crédito");
        else if (doc.saleCondition == QLatin1String("TRANSFER")) condition = tr("transfer", "Transferencia");
    } else if (is(ctx, "costaRica") || is(ctx, "colombia")) {
        if (doc.saleCondition == QLatin1String("01") || doc.saleCondition == QLatin1String("CASH")) condition = tr("paymentForm.Cash", "Contado");
        else if (doc.saleCondition == QLatin1String("02") || doc.saleCondition == QLatin1String("CREDIT")) condition = tr("credit", "Crédito");
    }
    if (!condition.isEmpty()) out.push_back(labelValue(tr("saleCondition", "Condición"), condition, align));
    // The row of payment methods is left out in Argentina and on documents whose stamp carries a
    // `uuid`. In Colombia and Panama a credit sale also goes without it, because `methods` then
    // stays empty.
    if (!is(ctx, "argentina") && str(doc.stamp, "uuid").isEmpty()) {
        QString methods;
        if (is(ctx, "colombia") && doc.paymentMethod == QLatin1String("INSTRUMENT_NOT_DEFINED")) {
            methods = tr("instrument-not-defined", "Instrumento no definido");
        } else if ((is(ctx, "colombia") || is(ctx, "panama")) && credit) {
        } else {
            // Each method is translated with its own code as fallback, so an unknown one prints
            // its code. When no payment names a method, the receipt says cash.
            QStringList names;
            for (const ReceiptPayment& p : doc.payments)
                if (!p.paymentMethod.isEmpty()) names << tx(p.paymentMethod, p.paymentMethod);
            methods = names.isEmpty() ? tr("cash", "Efectivo") : names.join(QStringLiteral(", "));
        }
        if (!methods.isEmpty()) out.push_back(labelValue(tr("paymentMethod", "Método de pago"), methods, align));
    }
    const QString branch = doc.numbering.branchOffice.isEmpty() ? t.numbering.branchOffice : doc.numbering.branchOffice;
    if (!branch.isEmpty()) out.push_back(labelValue(tr("branch", "Sucursal"), branch, align));
    if (!doc.sellerName.isEmpty()) out.push_back(labelValue(tr("seller", "Vendedor"), doc.sellerName, align));
    if (!doc.currencyCode.isEmpty()) out.push_back(labelValue(tr("currency", "Moneda"), doc.currencyCode, align));
    const QString due = doc.dueDate.isEmpty() ? QString() : formatDay(doc.dueDate, t, ctx).toUpper();
    // Outside Panama the row is printed even with an empty date. In Panama it appears just for
    // credit sales in the new layout, which is why paymentFormText has to run first.
    if (!is(ctx, "panama") || (t.panamaNewLayout && credit)) out.push_back(labelValue(tr("dueDate", "vencimiento"), due, align));
    if (is(ctx, "colombia")) {
        const QStringList shown = fiscalResponsibilityNames(ctx.company);
        if (!shown.isEmpty()) out.push_back(text(shown.join(QStringLiteral("-")), align));
    }
}

void appendClient(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    // A sale without a client prints nothing, not even the separating rule.
    if (doc.client.is_null()) return;
    const Align align = alignOf(ctx.settings);
    if (ctx.settings.templateName != QLatin1String("classic") || t.dominicanElectronicOrder) out.push_back(rule());
    const json& client = doc.client;
    const json& nameField = member(client, "name");
    QString name;
    // The name is either text or an object of parts; missing parts are skipped, so no double
    // spaces appear between those that remain.
    if (nameField.is_object()) {
        QStringList parts;
        for (const char* key : {"firstName", "secondName", "lastName"})
            if (!str(nameField, key).isEmpty()) parts << str(nameField, key);
        name = parts.join(QLatin1Char(' '));
    } else {
        name = str(nameField);
    }
    // Spain's walk-in client: its name alone, without the placeholder identification and address.
    const bool spainDefault = is(ctx, "spain") && store::isWalkInClient(ctx.country, client);
    if (spainDefault) {
        out.push_back(heading(name, TextSize::SmallHeading, align));
    } else {
        // In the classic template the name stands alone; the other templates put the word for
        // client before it.
        const bool labelled = ctx.settings.templateName != QLatin1String("classic");
        out.push_back(heading(labelled ? tr("client", "Cliente") + QStringLiteral(": ") + name : name, TextSize::Normal, align));
    }
    // Panama's walk-in client loses its address but, unlike Spain's, still goes through the
    // identification rows below.
    const bool panamaFinal = is(ctx, "panama") && store::isWalkInClient(ctx.country, client);
    if (!spainDefault && !panamaFinal) {
        const QString address = addressText(member(client, "address"), ctx.country);
        if (!address.isEmpty()) out.push_back(text(address, align));
    }
    const QString phone = str(client, "phonePrimary");
    if (!phone.isEmpty()) out.push_back(labelValue(tr("phone", "Teléfono"), phone, align));
    if (is(ctx, "colombia") && !str(client, "mobile").isEmpty())
        out.push_back(labelValue(tr("mobilePhone", "Celular"), str(client, "mobile"), align));
    const json& full = ctx.fullClient;
    const json& fullId = member(full, "identificationObject");
    // Peru and the Dominican Republic use the type from the full client record as the label of the
    // row. Both type and number must be there; if one is missing, the identification stored with
    // the document is printed under the general label.
    if ((is(ctx, "peru") || is(ctx, "republicaDominicana")) && !str(fullId, "type").isEmpty() && !str(fullId, "number").isEmpty()) {
        out.push_back(labelValue(str(fullId, "type"), str(fullId, "number"), align));
    } else if (!spainDefault && (!member(client, "identification").is_null() || !member(client, "identificationObject").is_null())) {
        QString id = identificationText(client);
        if (is(ctx, "panama") && !str(fullId, "kindOfPerson").isEmpty()) out.push_back(labelValue(QStringLiteral("RUC"), id, align));
        else if (!id.isEmpty()) out.push_back(labelValue(tr("identification", "Identificación"), id, align));
        if (is(ctx, "panama")) {
            // The digit comes from the full client record, else from the client stored with the
            // document. In Panama the row is printed even when neither has one.
            QString dv = str(fullId, "dv");
            if (dv.isEmpty()) dv = str(member(client, "identificationObject"), "dv");
            out.push_back(labelValue(tr("dv", "DV"), dv, align));
        }
    }
    if (is(ctx, "argentina")) {
        const QString key = str(client, "ivaCondition");
        if (!key.isEmpty()) out.push_back(labelValue(tr("ivaCondition", "Condición de IVA"), argentineIvaCondition(key), align));
    }
}

namespace {

bool exemptLine(const sale::TicketLine& line) {
    // A line without taxes is exempt, and so is one where at least one tax is zero, even beside
    // another tax that is not.
    if (line.taxes.empty()) return true;
    return std::any_of(line.taxes.begin(), line.taxes.end(), [](const sale::Tax& tax) { return tax.percentage.isZero(); });
}

bool hasItbis(const sale::TicketLine& line) {
    return std::any_of(line.taxes.begin(), line.taxes.end(), [](const sale::Tax& tax) { return tax.type == "ITBIS"; });
}

// Dominican ITBIS letters by percentage; E is left to exempt lines.
QHash<QString, QString> dominicanLetters(const ReceiptDocument& doc) {
    // Percentages are gathered over the whole document, repeats included, so that one letter
    // stands for the same rate on every line and not just within its own.
    std::vector<Decimal> percentages;
    for (const ReceiptLine& l : doc.lines)
        for (const sale::Tax& tax : l.line.taxes)
            if (tax.type == "ITBIS") percentages.push_back(tax.percentage);
    return dominicanItbisLetters(percentages);
}

QString dominicanLetter(const sale::TicketLine& line, const QHash<QString, QString>& letters) {
    // The first ITBIS tax decides the letter. The lookup uses the percentage as stripped text, so
    // the keys of the table must have that same form; a percentage without an entry gives an empty
    // text.
    for (const sale::Tax& tax : line.taxes)
        if (tax.type == "ITBIS") return letters.value(plainNumber(tax.percentage));
    return {};
}

// Taxes without a letter in the country are skipped. `none` is what the column shows when no
// letter is left: "N" in Colombia and in Argentina's newer documents, blank in Spain.
QString taxLetters(const sale::TicketLine& line, const ReceiptContext& ctx, const QString& none, const QString& separator) {
    QStringList letters;
    for (const sale::Tax& tax : line.taxes) {
        const QString letter = taxLetter(QString::fromStdString(tax.id), ctx.country);
        if (!letter.isEmpty()) letters << letter;
    }
    return letters.isEmpty() ? none : letters.join(separator);
}

// Whether line amounts include their taxes. The setting exists only in the Dominican Republic;
// elsewhere a line's total stands on the same footing as its unit price: with taxes in Colombia,
// Spain and Argentina's B documents, without them elsewhere (over the subtotal without taxes).
bool lineTotalsWithTaxes(const ReceiptTerms& t, const ReceiptContext& ctx) {
    if (is(ctx, "republicaDominicana")) return ctx.settings.taxesIncludedInTotal;
    if (is(ctx, "argentina")) return t.subtype == QLatin1String("B");
    return is(ctx, "colombia") || is(ctx, "spain");
}

}  // namespace

QString receiptLineUnit(const ReceiptLine& l, const ReceiptContext& ctx) {
    // The demo print shows the unit as given. Otherwise its name is looked up, and a unit that is
    // not in the table comes back empty, so most callers leave it out.
    if (ctx.printDemo) return l.unit;
    return ctx.units.value(l.unit);
}

QString receiptLineProductKey(const ReceiptLine& l, const ReceiptContext& ctx) {
    // A key stored on the sold line wins over the one known for the product's id.
    if (!l.productKey.isEmpty()) return l.productKey;
    return ctx.productKeys.value(QString::fromStdString(l.line.id));
}

Decimal unitPriceWithTax(const sale::LineValues& v, int decimals, bool minusDiscount) {
    // Tax and discount are amounts of the whole line and must be divided by the quantity; a
    // quantity of zero has no share, so the bare price is returned. Two decimals beyond the
    // company's are kept, leaving the rounding to the printing. Price 100, quantity 3 and tax 57
    // give 119; with a line discount of 30 taken off they give 109.
    if (v.quantity.isZero()) return v.price;
    Decimal price = v.price + v.taxValue.divide(v.quantity, decimals + 2);
    if (minusDiscount) price -= v.discountValue.divide(v.quantity, decimals + 2);
    return price;
}

void appendNoIvaDayRow(Blocks& out, const ReceiptLine& l, const ReceiptContext& ctx) {
    // Three things must hold: the company has the no-IVA day active, it wants it shown on items,
    // and the line itself is marked for it.
    if (truthy(member(ctx.company, "isActiveNoIvaDay")) && truthy(member(ctx.company, "showNoIvaDaysOnItems")) && l.applyNoIvaDays)
        out.push_back(text(QStringLiteral("- ") + tr("wellCovered", "Bien cubierto") + QStringLiteral(" -"), Align::Left, false, TextSize::Cell));
}

void appendLineDiscountRow(Blocks& out, const sale::LineValues& v, const MoneyFormat& fmt, const ReceiptContext& ctx) {
    if (v.discount.sign() <= 0) return;
    const bool unitPrice = ctx.settings.unitPrice;
    std::vector<Cell> row;
    if (is(ctx, "colombia")) row.push_back(Cell{1, {}});
    // The widths mirror those of the columns layout: 3, 2, 3 and 3 with a unit price, or 5, 2 and
    // 4 without, plus one leading cell in Colombia. If the item columns change, these must change
    // with them, or the discount no longer stands under the totals.
    row.push_back(Cell{unitPrice ? 3 : 5, upperFirst(tr("discount", "Descuento")) + QLatin1Char(' ') + plainNumber(v.discount) + QLatin1Char('%'), Align::Left, false, true});
    row.push_back(Cell{2, {}});
    if (unitPrice) row.push_back(Cell{3, {}});
    row.push_back(Cell{unitPrice ? 3 : 4, QStringLiteral("-") + money(v.discountValue, fmt), Align::Center});
    out.push_back(columns(std::move(row)));
}

void appendOneColumnItems(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx, bool spanishTaxLetters) {
    const PrintSettings& s = ctx.settings;
    const bool colombia = is(ctx, "colombia");
    const bool spain = is(ctx, "spain");
    const bool dominican = is(ctx, "republicaDominicana");
    const bool argentina = is(ctx, "argentina");
    const bool taxesIncluded = lineTotalsWithTaxes(t, ctx);
    const auto m = [&](const Decimal& v) { return money(v, t.itemMoney); };
    const bool numbered = colombia && !s.totalLines;
    // The header spans 8, 3 and 1. A numbered row splits the first part into 1 and 7, so each row
    // stays in line with the header.
    out.push_back(columns({Cell{8, QStringLiteral("Item"), Align::Left, true}, Cell{3, QStringLiteral("Total"), Align::Center, true}, Cell{1, {}}}));
    const auto letters = dominican ? dominicanLetters(doc) : QHash<QString, QString>{};
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const ReceiptLine& l = doc.lines[i];
        const sale::LineValues& v = t.lineValues[i];
        std::vector<Cell> cells;
        if (numbered) cells.push_back(Cell{1, QString::number(i + 1) + QLatin1Char('.'), Align::Left, true});
        QString name = QString::fromStdString(l.line.name);
        if (colombia) {
            const QString key = receiptLineProductKey(l, ctx);
            if (!key.isEmpty()) name += QStringLiteral(" (") + key + QLatin1Char(')');
        }
        QString detail = plainNumber(v.quantity);
        if (s.unitOfMeasure) {
            const QString unit = receiptLineUnit(l, ctx);
            if (!unit.isEmpty()) detail += QLatin1Char(' ') + unit;
        }
        if (s.unitPrice) {
            // The unit price carries its tax in the Dominican Republic when totals include taxes
            // and on Argentina's B documents; elsewhere this layout shows the price before tax.
            // The discount is not taken off here, as it follows in brackets.
            const bool withTax = (dominican && taxesIncluded) || (argentina && t.subtype == QLatin1String("B"));
            detail += QStringLiteral(" x ") + m(withTax ? unitPriceWithTax(v, t.decimals, false) : v.price);
        }
        if (v.discount.sign() > 0) detail += QStringLiteral(" (-") + plainNumber(v.discount) + QStringLiteral("%)");
        QString main = name + QLatin1Char('\n') + detail;
        if (dominican && !l.line.taxes.empty()) {
            // The first tax alone decides the third text line. An exempt tax prints its fixed text
            // and an ITBIS its percentage and letter, with brackets left off when the letter is E;
            // other kinds add no line.
            const sale::Tax& first = l.line.taxes.front();
            if (first.type == "EXENTO") main += QStringLiteral("\nEXENTO (E)");
            else if (first.type == "ITBIS") {
                const QString letter = dominicanLetter(l.line, letters);
                main += QStringLiteral("\nITBIS ") + plainNumber(first.percentage) + QStringLiteral("% ") +
                        (letter == QLatin1String("E") ? letter : QString(QStringLiteral("(") + letter + QStringLiteral(")")));
            }
        }
        cells.push_back(Cell{numbered ? 7 : 8, main});
        Decimal amount = v.discSubtotal;
        if ((dominican && taxesIncluded) || (argentina && t.subtype == QLatin1String("B"))) amount += v.taxValue;
        // The lines of this cell run beside those of the name cell: amount by the name, discount
        // by the quantity, tax by the ITBIS text. The second line is kept even when there is no
        // discount, or the tax would move up one line.
        QString totalCell = m(amount) + QLatin1Char('\n') + (v.discountValue.sign() > 0 ? QStringLiteral("-") + m(v.discountValue) : QString());
        if (dominican && hasItbis(l.line)) totalCell += QLatin1Char('\n') + m(v.taxValue);
        cells.push_back(Cell{3, totalCell, Align::Center});
        if ((colombia && t.taxesResponsible) || (spain && spanishTaxLetters))
            cells.push_back(Cell{1, taxLetters(l.line, ctx, colombia ? QStringLiteral("N") : QString(), QStringLiteral(" ")), Align::Center});
        out.push_back(columns(std::move(cells)));
        if (s.description && !l.line.description.empty()) out.push_back(text(QString::fromStdString(l.line.description), Align::Left, false, TextSize::Cell));
    }
}

// Chooses one of three layouts: the Dominican electronic one, the one-column list or the columns.
// The first goes by the numbering and not by the stamp, and it is tested before the full-line
// setting, which therefore has no effect on it.
void appendItems(Blocks& out, const ReceiptDocument& doc, const ReceiptTerms& t, const ReceiptContext& ctx) {
    if (doc.lines.empty()) return;
    const PrintSettings& s = ctx.settings;
    const bool colombia = is(ctx, "colombia");
    const bool spain = is(ctx, "spain");
    const bool dominican = is(ctx, "republicaDominicana");
    const bool argentina = is(ctx, "argentina");
    const bool foreignCo = colombia && t.foreignCurrency;
    const MoneyFormat& fmt = t.itemMoney;
    const auto m = [&](const Decimal& v) { return money(v, fmt); };
    const bool taxesIncluded = lineTotalsWithTaxes(t, ctx);

    if (dominican && t.numbering.isElectronic) {
        if (s.templateName != QLatin1String("simple")) out.push_back(dashedRule());
        const auto letters = dominicanLetters(doc);
        out.push_back(columns({Cell{4, tr("name", "Nombre") + QLatin1Char('\n') + tr("price", "Precio"), Align::Left, true},
                               Cell{5, tr("value", "Valor") + QStringLiteral("\nITBIS"), Align::Center, true},
                               Cell{3, tr("quantity", "Cantidad") + QStringLiteral("\nud. medida"), Align::Left, true}},
                              TextSize::Tiny));
        out.push_back(dashedRule());
        for (size_t i = 0; i < doc.lines.size(); ++i) {
            const ReceiptLine& l = doc.lines[i];
            const sale::LineValues& v = t.lineValues[i];
            // An exempt line prints "E" in place of its tax amount; the others print the amount
            // with the letter of their rate in brackets.
            const bool exempt = exemptLine(l.line);
            const Decimal unit = taxesIncluded ? unitPriceWithTax(v, t.decimals, false) : v.price;
            Decimal value = v.discSubtotal;
            if (taxesIncluded) value += v.taxValue;
            const QString taxText = exempt ? QStringLiteral("E") : m(v.taxValue) + QStringLiteral(" (") + dominicanLetter(l.line, letters) + QLatin1Char(')');
            out.push_back(columns({Cell{4, QString::fromStdString(l.line.name) + QLatin1Char('\n') + m(unit)},
                                   Cell{5, m(value) + QLatin1Char('\n') + taxText, Align::Center},
                                   Cell{3, plainNumber(v.quantity) + QLatin1Char('\n') + receiptLineUnit(l, ctx)}},
                                  TextSize::Tiny));
            if (v.discount.sign() > 0)
                out.push_back(columns({Cell{4, tr("discount", "Descuento").toLower() + QLatin1Char(' ') + plainNumber(v.discount) + QLatin1Char('%')},
                                       Cell{2, {}}, Cell{2, {}}, Cell{4, QStringLiteral("-") + m(v.discountValue), Align::Center}},
                                      TextSize::Tiny));
            if (s.description && !l.line.description.empty()) out.push_back(text(QString::fromStdString(l.line.description), Align::Left, false, TextSize::Tiny));
        }
        return;
    }

    if (s.templateName != QLatin1String("simple")) out.push_back(rule());

    if (s.printItemFullLine) {
        appendOneColumnItems(out, doc, t, ctx, true);
        return;
    }

    // Columns layout.
    const bool withUnitPrice = s.unitPrice && !foreignCo;
    const bool numbered = colombia && !t.foreignCurrency && s.totalLines;
    // Argentina's column of tax letters is bound to documents dated from 1 April 2025 on, by the
    // day in the receipt's zone. Without a valid date there is no column.
    const bool argentinaLetters = argentina && t.documentDate.isValid() && t.documentDate.date() >= QDate(2025, 4, 1);
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const ReceiptLine& l = doc.lines[i];
        const sale::LineValues& v = t.lineValues[i];
        std::vector<Cell> cells;
        if (numbered) cells.push_back(Cell{1, QString::number(i + 1)});
        QString name = QString::fromStdString(l.line.name);
        // Exemption is tested first, so a line with ITBIS at 0 percent shows "(E)" and not a rate
        // letter. This mark applies in every country, not just in the Dominican Republic.
        if (exemptLine(l.line)) name += QStringLiteral(" (E)");
        else if (dominican && hasItbis(l.line)) name += QStringLiteral(" (") + dominicanLetter(l.line, dominicanLetters(doc)) + QLatin1Char(')');
        // Colombia prints the unit on electronic numberings even when the setting is off; the
        // other countries follow the setting.
        if ((colombia && (s.unitOfMeasure || t.numbering.isElectronic)) || (!colombia && s.unitOfMeasure)) {
            const QString unit = receiptLineUnit(l, ctx);
            if (!unit.isEmpty()) name += QStringLiteral("\n(") + unit + QLatin1Char(')');
        }
        if (colombia && !t.foreignCurrency) {
            const QString key = receiptLineProductKey(l, ctx);
            if (!key.isEmpty()) name += QLatin1Char('\n') + key;
        }
        cells.push_back(Cell{withUnitPrice ? 3 : 5, name});
        cells.push_back(Cell{withUnitPrice ? 1 : 2, plainNumber(v.quantity), Align::Center});
        if (withUnitPrice) {
            // For price 100, quantity 2, a line discount of 20 and tax at 21 percent on the
            // remaining 180, which is 37.80, Spain shows 100 + 18.90 - 10 = 108.90. Colombia, at
            // 19 percent with tax 34.20, shows 117.10: its price is the one before the discount,
            // which has a row of its own.
            Decimal unit = v.price;
            if ((dominican && taxesIncluded) || (argentina && t.subtype == QLatin1String("B")) || colombia) unit = unitPriceWithTax(v, t.decimals, false);
            else if (spain) unit = unitPriceWithTax(v, t.decimals, true);
            cells.push_back(Cell{3, m(unit), Align::Center});
        }
        // With taxes or without them, this amount is already net of the line's discount; the
        // discount row below explains it and must not be subtracted again.
        const Decimal lineTotal = taxesIncluded ? v.total : v.discSubtotal;
        QString totalText = m(lineTotal) + QLatin1Char(' ') + doc.currencyCode;
        if (foreignCo && doc.exchangeRate) {
            // The same amount in the company currency: each amount converted before the arithmetic.
            sale::TicketLine converted = l.line;
            // The change is made on a copy, so the document keeps its own currency. The converted
            // price is held to four decimals and then the line is calculated anew; this
            // calculation keeps decimals whatever precision mode the receipt uses. The company
            // amount goes on the first line and the document's beneath it.
            converted.price = (l.line.price * *doc.exchangeRate).round(4);
            const sale::LineValues cv = sale::calculateSingleItemValuesWithDecimals(converted, t.decimals, true, ctx.country.toStdString());
            totalText = money(taxesIncluded ? cv.total : cv.discSubtotal, receiptMoney(ctx, t.companyCurrencySymbol)) + QLatin1Char(' ') +
                        t.companyCurrencyCode + QLatin1Char('\n') + totalText;
        }
        // Trimming removes the space left when the document has no currency code. Colombia's
        // normal layout gives this cell 3 instead of 4, which with number and tax letter makes 1 +
        // 3 + 1 + 3 + 3 + 1 = 12.
        cells.push_back(Cell{colombia && !t.foreignCurrency ? 3 : 4, totalText.trimmed(), Align::Center});
        if (colombia && t.taxesResponsible) cells.push_back(Cell{1, taxLetters(l.line, ctx, QStringLiteral("N"), QStringLiteral(" ")), Align::Center});
        else if (spain) cells.push_back(Cell{1, taxLetters(l.line, ctx, QString(), QStringLiteral(" ")), Align::Center});
        else if (argentinaLetters) cells.push_back(Cell{1, taxLetters(l.line, ctx, QStringLiteral("N"), QStringLiteral(" ")), Align::Center});
        out.push_back(columns(std::move(cells)));
        if (is(ctx, "panama") && t.electronic && withUnitPrice && v.taxValue.sign() > 0)
            out.push_back(columns({Cell{5, {}}, Cell{3, m(v.taxValue), Align::Center}, Cell{3, {}}}));
        if (s.description && !foreignCo && !l.line.description.empty())
            out.push_back(text(QString::fromStdString(l.line.description), Align::Left, false, TextSize::Cell));
        appendNoIvaDayRow(out, l, ctx);
        appendLineDiscountRow(out, v, fmt, ctx);
    }
}

// ---------- the whole receipt ----------

Blocks buildSaleReceipt(const ReceiptDocument& doc, const ReceiptContext& ctx) {
    Blocks out;
    // A rough estimate to avoid regrowth, about two blocks per item plus the fixed sections. It
    // sets no limit.
    out.reserve(doc.lines.size() * 2 + 40);
    const ReceiptTerms t = receiptTerms(doc, ctx);
    // The provisional form replaces the whole receipt when it reports that it was printed. If it
    // returns false, the usual receipt follows.
    if (ctx.provisional && appendProvisionalTicket(out, doc, t, ctx)) return out;

    const auto totals = [&] { appendSaleTotals(out, doc, t, ctx); };
    // The common ending of the three templates, kept in one place so that phrase, image, stamp and
    // last row stand in the same order in each. The Dominican electronic order does not use it.
    const auto closing = [&](bool complement) {
        if (complement) appendComplement(out, doc, t, ctx);
        appendCustomPhrase(out, doc, t, ctx);
        appendCustomImage(out, doc, t, ctx);
        if (is(ctx, "mexico")) appendMexicanStamp(out, doc, t, ctx);
        appendLastRow(out, doc, t, ctx);
    };

    // This order is tested before the template and overrides it. It goes without the exchange
    // rate, the complement and the custom image, and puts the company before the logo.
    if (t.dominicanElectronicOrder) {
        appendCompany(out, doc, t, ctx);
        appendLogo(out, ctx);
        appendInfo(out, doc, t, ctx);
        appendClient(out, doc, t, ctx);
        appendItems(out, doc, t, ctx);
        totals();
        appendSelfInvoice(out, doc, t, ctx);
        appendElectronicSection(out, doc, t, ctx);
        appendCustomPhrase(out, doc, t, ctx);
        appendLastRow(out, doc, t, ctx);
        return out;
    }
    const QString& tpl = ctx.settings.templateName;
    if (tpl == QLatin1String("simple")) {
        appendTitle(out, doc, t, ctx);
        // The logo goes above the company, except in Panama's new layout, where it goes below. The
        // two opposite tests make sure it is added once.
        if (!t.panamaNewLayout) appendLogo(out, ctx);
        // Colombia's electronic section comes after the totals in this template, while elsewhere
        // it stands near the top. The two tests on the country exclude each other, so changing one
        // means changing both.
        if (!is(ctx, "colombia")) appendElectronicSection(out, doc, t, ctx);
        appendCompany(out, doc, t, ctx);
        if (t.panamaNewLayout) appendLogo(out, ctx);
        appendClient(out, doc, t, ctx);
        appendInfo(out, doc, t, ctx);
        appendItems(out, doc, t, ctx);
        totals();
        appendExchangeRate(out, doc, t, ctx);
        if (is(ctx, "colombia")) appendElectronicSection(out, doc, t, ctx);
        appendSelfInvoice(out, doc, t, ctx);
        closing(true);
    } else if (tpl == QLatin1String("modern")) {
        // Like the simple template in placing the client before the document's data, but the
        // electronic section stands after the totals for every country.
        appendTitle(out, doc, t, ctx);
        if (!t.panamaNewLayout) appendLogo(out, ctx);
        appendCompany(out, doc, t, ctx);
        if (t.panamaNewLayout) appendLogo(out, ctx);
        appendClient(out, doc, t, ctx);
        appendInfo(out, doc, t, ctx);
        appendItems(out, doc, t, ctx);
        totals();
        appendExchangeRate(out, doc, t, ctx);
        appendSelfInvoice(out, doc, t, ctx);
        appendElectronicSection(out, doc, t, ctx);
        closing(true);
    } else {
        // Any other template name ends here, an empty or unknown one included. The document's data
        // comes before the client, and the logo follows the company in every country.
        appendTitle(out, doc, t, ctx);
        appendCompany(out, doc, t, ctx);
        appendLogo(out, ctx);
        appendInfo(out, doc, t, ctx);
        appendClient(out, doc, t, ctx);
        appendItems(out, doc, t, ctx);
        totals();
        appendExchangeRate(out, doc, t, ctx);
        appendSelfInvoice(out, doc, t, ctx);
        appendElectronicSection(out, doc, t, ctx);
        closing(true);
    }
    return out;
}

}  // namespace tendra::print

namespace tendra::print {

QString addressWithSegments(const QString& base, const QStringList& segments) {
    // Trailing slashes are cut so that the join adds exactly one. Each segment is encoded on its
    // own, which keeps a slash inside it from starting a new segment: base "x/" with "a b" and
    // "c/d" gives "x/a%20b/c%2Fd".
    QString out = base;
    while (out.endsWith(QLatin1Char('/'))) out.chop(1);
    for (const QString& s : segments) out += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(s));
    return out;
}

QString addressWithQuery(const QString& base, const QList<std::pair<QString, QString>>& query) {
    QString out = base;
    // A base that already has a question mark is continued with "&"; otherwise the first pair
    // opens the query with "?" and later ones use "&". Keys and values are encoded, so the pair n
    // and "A&B" becomes "n=A%26B" and cannot split in two. An empty list returns the base
    // unchanged.
    QChar joiner = out.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    for (const auto& [key, value] : query) {
        out += joiner + QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
        joiner = QLatin1Char('&');
    }
    return out;
}

}  // namespace tendra::print
