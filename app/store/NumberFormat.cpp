/*
 * Turns a sale or refund record into the text that shows its number: a label, then the stored full
 * number or one assembled from prefix and padded number. The three entry points first pick the
 * number fields with shownOf, then a label by country, then decide whether the full number can be
 * used as it stands. Only when it cannot does getFormattedNumber pad the bare number. Document
 * type, electronic flag and stamp are read from `numberTemplate` even for a refund. Nothing is
 * written back to the record.
 */
#include "NumberFormat.h"

#include "core/Auth.h"
#include "core/Texts.h"

#include <QRegularExpression>

namespace tendra::store {
namespace {

using nlohmann::json;

// A missing key or a non-object parent yields a shared null, so lookups can be chained without
// checks. The result refers into `record`, so the record must outlive it.
const json& member(const json& record, const char* key) {
    static const json none;
    if (!record.is_object()) return none;
    auto it = record.find(key);
    return it == record.end() ? none : *it;
}

QString textValue(const json& value) {
    // Zero decimals and no exponent: a number stored as 1500000.0 reads "1500000".
    if (value.is_number_float()) return QString::number(value.get<double>(), 'f', 0);
    return textOf(value);
}

// False unless the member is a real boolean true; 1 or "true" does not count.
bool flag(const json& record, const char* key) {
    const json& value = member(record, key);
    return value.is_boolean() && value.get<bool>();
}

// The number, prefix and full number shown for a document.
struct Shown {
    // Kept as JSON because getFormattedNumber does the conversion to text.
    json number;
    QString prefix;
    QString fullNumber;
};

Shown shownOf(const json& invoice, bool refund) {
    const json& source = refund ? invoice : member(invoice, "numberTemplate");
    return {member(source, "number"), textValue(member(source, "prefix")), textValue(member(source, "fullNumber"))};
}

QString documentType(const json& invoice) { return textValue(member(member(invoice, "numberTemplate"), "documentType")); }

// Peru: "B" and at least three more characters is a receipt series, "F" likewise an invoice series.
QString peruLabel(const QString& prefix) {
    // Case matters and the series needs four characters: "B001" is a receipt, while "B01" falls
    // through to the sale label.
    static const QRegularExpression receipt(QStringLiteral("^B.{3,}"));
    static const QRegularExpression invoice(QStringLiteral("^F.{3,}"));
    if (receipt.match(prefix).hasMatch()) return tx(QStringLiteral("ticket"), QStringLiteral("Boleta"));
    if (invoice.match(prefix).hasMatch()) return tx(QStringLiteral("invoice"), QStringLiteral("Factura"));
    return tx(QStringLiteral("sale"), QStringLiteral("Venta"));
}

QString numberLabel() { return capitalize(tx(QStringLiteral("number"), QStringLiteral("Número"))); }

QString colombiaLabel(const json& invoice, bool simplified) {
    const json& numeration = member(invoice, "numberTemplate");
    const bool electronic = flag(numeration, "isElectronic");
    const bool saleTicket = documentType(invoice) == QLatin1String("saleTicket");
    if (simplified) {
        if (saleTicket) return electronic ? tx(QStringLiteral("electronicPOS"), QStringLiteral("POS electrónico")) : tx(QStringLiteral("pos"), QStringLiteral("POS"));
        return electronic ? tx(QStringLiteral("electronicInvoice"), QStringLiteral("factura electrónica"))
                          : tx(QStringLiteral("invoiceOfSale"), QStringLiteral("factura de venta"));
    }
    if (saleTicket) {
        return electronic ? tx(QStringLiteral("electronicPOSDocument"), QStringLiteral("Documento POS electrónico"))
                          : tx(QStringLiteral("posDocument"), QStringLiteral("Documento POS"));
    }
    return electronic ? tx(QStringLiteral("electronicSellInvoice"), QStringLiteral("Factura de venta electrónica"))
                      : tx(QStringLiteral("invoiceOfSale"), QStringLiteral("Factura de venta"));
}

// Without a prefix there is no hyphen either, so the number never starts with a stray "-".
QString withHyphen(const QString& prefix) { return prefix.isEmpty() ? QString() : prefix + QLatin1Char('-'); }

QString prefixedDetail(const json& invoice, const QString& country, bool refund, bool simplified) {
    const Shown shown = shownOf(invoice, refund);
    QString label;
    if (country == QLatin1String("peru")) {
        label = peruLabel(shown.prefix);
    } else if (country == QLatin1String("colombia")) {
        label = colombiaLabel(invoice, simplified);
    } else {
        label = numberLabel();
    }
    // Panama always gets the assembled form, even when a full number is stored. For Peru without
    // one, prefix "B001" and number 42 give the label followed by "B001-00000042".
    if (!shown.fullNumber.isEmpty() && country != QLatin1String("panama")) return label + QLatin1Char(' ') + shown.fullNumber;
    return label + QLatin1Char(' ') + withHyphen(shown.prefix) + getFormattedNumber(invoice, shown.number, country);
}

}  // namespace

int dominicanNumberDigits(bool isElectronic, const QString& prefix) {
    static const QRegularExpression electronicPrefix(QStringLiteral("^E[0-9]{2}$"));
    // Either sign is enough: prefix "E31" gives 10 even when the flag is unset, "B01" without the
    // flag gives 8.
    return isElectronic || electronicPrefix.match(prefix).hasMatch() ? 10 : 8;
}

QString getFormattedNumber(const json& invoice, const json& number, const QString& country) {
    // Zero means no padding, which is what countries without a rule below keep.
    int length = 0;
    if (country == QLatin1String("republicaDominicana")) {
        const json& numeration = member(invoice, "numberTemplate");
        length = dominicanNumberDigits(flag(numeration, "isElectronic"), textValue(member(numeration, "prefix")));
    } else if (country == QLatin1String("peru") || country == QLatin1String("argentina")) {
        length = 8;
    } else if (country == QLatin1String("costaRica")) {
        const json& stamp = member(member(invoice, "numberTemplate"), "stamp");
        // A missing stamp and a null one count the same; any other value, even an empty object,
        // turns padding on.
        if (!stamp.is_null()) length = 10;
    }
    const QString text = textValue(number);
    // An empty number stays empty instead of becoming a row of zeros.
    if (length == 0 || text.isEmpty()) return text;
    return text.rightJustified(length, QLatin1Char('0'));
}

QString getNumber(const json& invoice, const QString& country, bool refund, const QString& type) {
    const Shown shown = shownOf(invoice, refund);
    const bool spain = country == QLatin1String("spain");
    QString label;
    if (country == QLatin1String("peru")) {
        label = peruLabel(shown.prefix);
    } else if (country == QLatin1String("mexico")) {
        label = documentType(invoice) == QLatin1String("saleTicket") ? tx(QStringLiteral("invoiceTicket"), QStringLiteral("Ticket"))
                                                                      : tx(QStringLiteral("invoiceBill"), QStringLiteral("Factura de venta"));
    } else {
        label = numberLabel();
    }
    // Spain is left out as well as Panama, because its label depends on the kind of invoice and is
    // built further down.
    if (!shown.fullNumber.isEmpty() && country != QLatin1String("panama") && !spain) {
        return label + QLatin1Char(' ') + shown.fullNumber;
    }
    const QString number = getFormattedNumber(invoice, shown.number, country);
    if (country == QLatin1String("peru") || country == QLatin1String("argentina") || country == QLatin1String("panama")) {
        return label + QLatin1Char(' ') + withHyphen(shown.prefix) + number;
    }
    if (spain) {
        // A given `type` wins over the stored document type, which decides only when `type` is
        // empty.
        const bool ordinary = type.isEmpty() ? documentType(invoice) == QLatin1String("invoice") : type == QLatin1String("REST");
        const QString kind = ordinary ? tx(QStringLiteral("ordinaryInvoice"), QStringLiteral("Factura Ordinaria"))
                                      : tx(QStringLiteral("simplifiedInvoice"), QStringLiteral("Factura Simplificada"));
        // The space goes before the hyphen and none after it: prefix "A" and number 7 give "A -7".
        const QString prefix = shown.prefix.isEmpty() ? QString() : shown.prefix + QStringLiteral(" -");
        return kind + QLatin1Char(' ') + prefix + number;
    }
    // Remaining countries join prefix and number directly, so "FV" and 12 read "FV12";
    // prefixedDetail would put a hyphen between them.
    return label + QLatin1Char(' ') + shown.prefix + number;
}

QString getNumberAndPrefix(const json& invoice, const QString& country, bool refund) {
    return prefixedDetail(invoice, country, refund, false);
}

// Differs from getNumberAndPrefix for Colombia alone, since no other country's label looks at the
// simplified flag.
QString getNumberAndPrefixSimplified(const json& invoice, const QString& country, bool refund) {
    return prefixedDetail(invoice, country, refund, true);
}

}  // namespace tendra::store
