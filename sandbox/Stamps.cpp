/*
 * Builds the fiscal stamp of a sale document locally, as JSON, in the shape its country expects.
 * `stampFor` picks one builder by country name. The builder reads the document and the
 * `StampOptions`, derives its codes, seals and security values from hashes of the document, and
 * assembles the bar code or lookup address from them. `accepted` then adds the fields common to
 * every stamp. Nothing is stored between calls and no randomness or clock is read, so the same
 * document and options, including `now`, give the same stamp again.
 */
#include "sandbox/Stamps.h"

#include "core/Decimal.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QRegularExpression>
#include <QUrlQuery>

namespace tendra::sandbox {

using nlohmann::json;

namespace {

// Reads a field as text whether the client sent it as a string or a number: 42 and "42" both give
// "42". A non-integer number keeps its JSON spelling. A missing field, null, boolean, array or
// object gives an empty string, as does a `record` that is not an object, so callers can chain
// lookups without checking.
QString str(const json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    if (it->is_number()) return QString::fromStdString(it->dump());
    return {};
}

// Returns a reference, either into `record` or to one shared null, so nested lookups need no
// copies and a missing step simply yields null. The reference into `record` lives only as long as
// that record, so pass one that outlives the result, not a temporary.
const json& member(const json& record, const char* key) {
    static const json kNull;
    if (!record.is_object()) return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

// A record's identification number: `identificationObject.number`, else `identification` as text
// or as a record with `number`.
QString identificationNumber(const json& record) {
    // The object form wins only when its number is not empty; otherwise the older lookups below
    // still get their turn.
    const QString fromObject = str(member(record, "identificationObject"), "number");
    if (!fromObject.isEmpty()) return fromObject;
    const json& identification = member(record, "identification");
    if (identification.is_object()) return str(identification, "number");
    return str(record, "identification");
}

// Strips separators so that a number can go into a fixed-width field: "12.345-6" becomes "123456".
QString digitsOnly(const QString& text) {
    QString out;
    for (const QChar c : text)
        if (c.isDigit()) out += c;
    return out;
}

// Always yields exactly `width` characters, which the fixed-position keys below depend on. Short
// text gets zeros on the left, long text loses its leading characters: at width 5, "42" gives
// "00042" and "1234567" gives "34567".
QString padded(const QString& text, int width) {
    return text.size() >= width ? text.right(width) : QString(width - text.size(), QLatin1Char('0')) + text;
}

// Deterministic bytes for one document and purpose.
QByteArray digest(const json& document, const QString& country, const char* purpose,
                  QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha256) {
    // Only the id, `numberTemplate` and total of the document count, so a change to the client or
    // the date leaves the digest as it was. `purpose` keeps the values of one document apart: the
    // same document gives unrelated bytes for "cfd" and "sat". Changing the order or the spelling
    // of these inputs changes every code derived from them. A missing total is hashed as the text
    // "null".
    QCryptographicHash hash(algorithm);
    hash.addData(country.toUtf8());
    hash.addData(QByteArrayView(purpose));
    hash.addData(QByteArray::fromStdString(str(document, "id").toStdString()));
    hash.addData(QByteArray::fromStdString(member(document, "numberTemplate").dump()));
    hash.addData(QByteArray::fromStdString(member(document, "total").dump()));
    return hash.result();
}

// `count` decimal digits taken from the digest.
QString digitsFrom(const QByteArray& bytes, int count) {
    // Each byte gives one digit, its value modulo 10, so 255 gives 5. The index wraps round when
    // `count` exceeds the number of bytes, and `bytes` must not be empty because its size is the
    // divisor.
    QString out;
    for (int i = 0; out.size() < count; ++i) out += QChar(u'0' + static_cast<unsigned char>(bytes.at(i % bytes.size())) % 10);
    return out;
}

// When no decimal can be read from `total`, zero is printed, "0.00" at the default of two
// decimals, so the field is never left blank.
QString totalText(const json& document, int decimals = 2) {
    const auto total = Decimal::fromJson(member(document, "total"));
    return QString::fromStdString((total ? *total : Decimal()).toFixed(decimals));
}

// Writes the clock fields of `moment` as they are, with no zone or offset.
QString iso(const QDateTime& moment) { return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

// Without a `fullNumber`, prefix and number are joined with no separator: "FV" and "12" give
// "FV12".
QString fullNumber(const json& document) {
    const json& numbering = member(document, "numberTemplate");
    const QString full = str(numbering, "fullNumber");
    return full.isEmpty() ? str(numbering, "prefix") + str(numbering, "number") : full;
}

// Takes the country's fields by value and adds the common ones, replacing any `legalStatus`,
// `date` or `warnings` already there. `date` comes from the same `now` the builders use, so it
// agrees with the dates inside the codes.
json accepted(json stamp, const QDateTime& now) {
    stamp["legalStatus"] = "STAMPED_AND_ACCEPTED";
    stamp["date"] = iso(now).toStdString();
    stamp["warnings"] = json::array();
    return stamp;
}

json colombia(const json& document, const StampOptions& options) {
    // SHA-384 gives 48 bytes, hence 96 hexadecimal characters.
    const QString cufe = QString::fromLatin1(digest(document, QStringLiteral("colombia"), "cufe", QCryptographicHash::Sha384).toHex());
    // `%7` appears twice: the CUFE has its own line and also ends the lookup address. All values
    // go through one `arg` call, so a percent sign inside a value is not taken for another
    // placeholder.
    const QString content = QStringLiteral("NumFac: %1\nFecFac: %2\nHorFac: %3\nNitFac: %4\nDocAdq: %5\nValTolFac: %6\nCUFE: %7\nQRCode: %8%7")
                                .arg(fullNumber(document), options.now.toString(QStringLiteral("yyyy-MM-dd")),
                                     options.now.toString(QStringLiteral("HH:mm:ss")), identificationNumber(options.company),
                                     identificationNumber(member(document, "client")), totalText(document), cufe,
                                     options.colombiaLookup);
    return accepted({{"cufe", cufe.toStdString()}, {"barCodeContent", content.toStdString()}}, options.now);
}

json costaRica(const json& document, const StampOptions& options) {
    // The consecutive is 8 + 2 + 10 digits; number 42 gives 00100001040000000042.
    const json& numbering = member(document, "numberTemplate");
    // Key: country code, day, month, year, issuer id (12), consecutive (20: branch, terminal,
    // document type, number), situation and a security code.
    const QString consecutive = QStringLiteral("00100001") + QStringLiteral("04") + padded(str(numbering, "number"), 10);
    // The parts have fixed widths, 3 + 6 + 12 + 20 + 1 + 8, so the key is 50 characters long. The
    // issuer number is reduced to digits before padding, so that separators take up none of its 12
    // places.
    const QString key = QStringLiteral("506") + options.now.toString(QStringLiteral("ddMMyy")) +
                        padded(digitsOnly(identificationNumber(options.company)), 12) + consecutive + QStringLiteral("1") +
                        digitsFrom(digest(document, QStringLiteral("costaRica"), "security"), 8);
    // The bar code holds the lookup prefix followed directly by the key, so the option must
    // already end where the key should start.
    return accepted({{"uuid", key.toStdString()}, {"barCodeContent", (options.costaRicaLookup + key).toStdString()}},
                    options.now);
}

json peru(const json& document, const StampOptions& options) {
    // The prefix decides the document type: one starting with F is written as 01, any other,
    // including an empty one, as 03.
    const json& numbering = member(document, "numberTemplate");
    const QString prefix = str(numbering, "prefix");
    const bool invoice = prefix.startsWith(QLatin1Char('F'));
    const json& client = member(document, "client");
    const QString clientNumber = identificationNumber(client);
    // The client type is judged by length alone: 11 characters give 6, 8 give 1, anything else,
    // including no number, gives 0.
    const QString clientType = clientNumber.size() == 11 ? QStringLiteral("6") : clientNumber.size() == 8 ? QStringLiteral("1") : QStringLiteral("0");
    // The total includes the tax, so the tax is what remains after taking out the net amount:
    // 118.00 / 1.18 = 100.00, leaving 18.00. Subtracting the rounded net, instead of rounding the
    // tax separately, keeps net plus tax equal to the total.
    const auto total = Decimal::fromJson(member(document, "total")).value_or(Decimal());
    // The tax of a total at 18% IGV.
    const Decimal igv = total - total.divide(Decimal::fromText("1.18"), 2);
    // The 32 bytes make 44 Base64 characters, of which the first 28 are kept; the cut also drops
    // the padding at the end.
    const QString hash = QString::fromLatin1(digest(document, QStringLiteral("peru"), "hash").toBase64(QByteArray::Base64UrlEncoding).left(28));
    // The fields are told apart by position, so an absent client number is written as "-" rather
    // than left out. The empty last item makes the joined text end with a `|`.
    const QString content = QStringList{identificationNumber(options.company),
                                        invoice ? QStringLiteral("01") : QStringLiteral("03"),
                                        prefix,
                                        padded(str(numbering, "number"), 8),
                                        QString::fromStdString(igv.toFixed(2)),
                                        QString::fromStdString(total.toFixed(2)),
                                        options.now.toString(QStringLiteral("yyyy-MM-dd")),
                                        clientType,
                                        clientNumber.isEmpty() ? QStringLiteral("-") : clientNumber,
                                        hash,
                                        QString()}
                                .join(QLatin1Char('|'));
    return accepted({{"barCodeContent", (options.peruLookup + content).toStdString()}, {"hash", hash.toStdString()}}, options.now);
}

json panama(const json& document, const StampOptions& options) {
    // 4 + 62 characters, 66 in all. The digest has 32 bytes, so from the 33rd derived digit on the
    // sequence starts over.
    const QString cufe = QStringLiteral("FE01") + digitsFrom(digest(document, QStringLiteral("panama"), "cufe"), 62);
    const QString authorization = options.panamaAuthorizationPrefix + digitsFrom(digest(document, QStringLiteral("panama"), "protocol"), 16);
    QUrl url(options.panamaLookup);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("chFE"), cufe);
    query.addQueryItem(QStringLiteral("iAmb"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("digestValue"),
                       QString::fromLatin1(digest(document, QStringLiteral("panama"), "digest").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    // The values are added to the query unencoded; `FullyEncoded` below escapes them when the
    // address is written.
    url.setQuery(query);
    return accepted({{"cufe", cufe.toStdString()},
                     {"authorizationNumber", authorization.toStdString()},
                     {"authorizationDate", iso(options.now).toStdString()},
                     {"barCodeContent", url.toString(QUrl::FullyEncoded).toStdString()}},
                    options.now);
}

json argentina(const json& document, const StampOptions& options) {
    const json& numbering = member(document, "numberTemplate");
    // A subtype other than the three named here, or none, falls to type 081.
    const QString sub = str(numbering, "subDocumentType");
    const QString type = sub == QLatin1String("INVOICE_A") ? QStringLiteral("001")
                         : sub == QLatin1String("INVOICE_B") ? QStringLiteral("006")
                         : sub == QLatin1String("INVOICE_C") ? QStringLiteral("011")
                                                              : QStringLiteral("081");
    // `cuit`, `point` and `type` are kept as zero-padded text because the bar code needs their
    // full width; the QR data converts the same values to numbers, where "00003" becomes 3.
    const QString cuit = padded(digitsOnly(identificationNumber(options.company)), 11);
    const QString point = padded(digitsOnly(str(numbering, "prefix")), 5);
    const QString cae = QStringLiteral("7") + digitsFrom(digest(document, QStringLiteral("argentina"), "cae"), 13);
    // Calendar days, carried over month ends: a stamp of 25 January is due on 4 February.
    const QDate due = options.now.date().addDays(10);
    // Barcode: CUIT, type, point of sale, CAE, due date and a check digit (odd positions times 3).
    QString code = cuit + type + point + cae + due.toString(QStringLiteral("yyyyMMdd"));
    // Positions count from 1, so index 0 belongs to `odd`. The code has 11 + 3 + 5 + 14 + 8 = 41
    // digits here and 42 with the check digit. With odd = 5 and even = 12 the sum is 27 and the
    // check digit 3; the outer modulo turns a 10 into 0 when the sum already ends in 0. The
    // arithmetic needs digits only, which is why the company number and prefix were filtered.
    int odd = 0, even = 0;
    for (int i = 0; i < code.size(); ++i) (i % 2 == 0 ? odd : even) += code.at(i).unicode() - '0';
    code += QString::number((10 - (odd * 3 + even) % 10) % 10);
    // `toLongLong` gives 0 for text that is not a whole number, so a document number with letters
    // appears as 0 in `nroCmp`.
    const json qrData = {{"ver", 1},
                         {"fecha", options.now.toString(QStringLiteral("yyyy-MM-dd")).toStdString()},
                         {"cuit", cuit.toLongLong()},
                         {"ptoVta", point.toInt()},
                         {"tipoCmp", type.toInt()},
                         {"nroCmp", str(numbering, "number").toLongLong()},
                         {"importe", Decimal::fromJson(member(document, "total")).value_or(Decimal()).toJson()},
                         {"moneda", "PES"},
                         {"ctz", 1},
                         {"tipoCodAut", "E"},
                         {"codAut", cae.toLongLong()}};
    const QString qrUrl = options.argentinaLookup + QStringLiteral("?p=") +
                          QString::fromLatin1(QByteArray::fromStdString(qrData.dump()).toBase64());
    return accepted({{"mode", "CAE"},
                     {"cae", cae.toStdString()},
                     {"caeDueDate", due.toString(Qt::ISODate).toStdString()},
                     {"fiscalQrUrl", qrUrl.toStdString()},
                     {"barCodeContent", code.toStdString()}},
                    options.now);
}

json dominican(const json& document, const StampOptions& options) {
    const QString ncf = fullNumber(document);
    // Characters outside letters and digits are removed before the cut, so that the code still
    // gets its six characters.
    const QString security = QString::fromLatin1(digest(document, QStringLiteral("republicaDominicana"), "signature").toBase64())
                                 .remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")))
                                 .left(6);
    // Numbers starting with E32 use the consumer lookup, which takes a shorter query: no buyer, no
    // issue date and no signing date. The conditions below keep the remaining parameters in the
    // same order for both forms.
    const bool consumer = ncf.startsWith(QLatin1String("E32"));
    QUrl url(consumer ? options.dominicanConsumerLookup : options.dominicanLookup);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("RncEmisor"), digitsOnly(identificationNumber(options.company)));
    if (!consumer) {
        query.addQueryItem(QStringLiteral("RncComprador"), digitsOnly(identificationNumber(member(document, "client"))));
    }
    query.addQueryItem(QStringLiteral("ENCF"), ncf);
    if (!consumer) query.addQueryItem(QStringLiteral("FechaEmision"), options.now.toString(QStringLiteral("dd-MM-yyyy")));
    query.addQueryItem(QStringLiteral("MontoTotal"), totalText(document));
    if (!consumer) query.addQueryItem(QStringLiteral("FechaFirma"), options.now.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")));
    query.addQueryItem(QStringLiteral("CodigoSeguridad"), security);
    url.setQuery(query);
    return accepted({{"securityCode", security.toStdString()}, {"url", url.toString(QUrl::FullyEncoded).toStdString()}},
                    options.now);
}

json spain(const json& document, const StampOptions& options) {
    const json& numbering = member(document, "numberTemplate");
    const QString signature = QString::fromLatin1(digest(document, QStringLiteral("spain"), "signature").toBase64(QByteArray::Base64UrlEncoding)).left(13);
    // The identifier ends with a hyphen before its check code is added, and the code covers that
    // hyphen too.
    QString id = QStringLiteral("TBAI-") + identificationNumber(options.company) + QLatin1Char('-') +
                 options.now.toString(QStringLiteral("ddMMyy")) + QLatin1Char('-') + signature + QLatin1Char('-');
    // `tbaiCrc` sees the text as it stands before the append, so the check code does not cover
    // itself.
    id += tbaiCrc(id);
    QUrl url(options.spainLookup);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), id);
    query.addQueryItem(QStringLiteral("s"), str(numbering, "prefix"));
    query.addQueryItem(QStringLiteral("nf"), str(numbering, "number"));
    query.addQueryItem(QStringLiteral("i"), totalText(document));
    url.setQuery(query);
    // The second check code is computed over the address exactly as encoded, so encoding has to
    // come first and `cr` has to be the last parameter. Any later change to the address would make
    // the code disagree with it.
    QString address = url.toString(QUrl::FullyEncoded);
    address += QStringLiteral("&cr=") + tbaiCrc(address);
    return accepted({{"tbaiIdentifier", id.toStdString()}, {"url", address.toStdString()}}, options.now);
}

json mexico(const json& document, const StampOptions& options) {
    const QByteArray uuidBytes = digest(document, QStringLiteral("mexico"), "uuid");
    // The 64 hexadecimal digits are more than needed: the first 32 are cut into groups of 8, 4, 4,
    // 4 and 12.
    const QString hex = QString::fromLatin1(uuidBytes.toHex().toUpper());
    const QString uuid = hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
                         QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
    // Two SHA-512 digests with different purposes are joined into 128 bytes, which Base64 turns
    // into 172 characters. The SAT seal is built the same way from its own purposes, so the two
    // seals differ.
    const QString cfdSeal = QString::fromLatin1(
        (digest(document, QStringLiteral("mexico"), "cfd", QCryptographicHash::Sha512) +
         digest(document, QStringLiteral("mexico"), "cfd2", QCryptographicHash::Sha512))
            .toBase64());
    const QString satSeal = QString::fromLatin1(
        (digest(document, QStringLiteral("mexico"), "sat", QCryptographicHash::Sha512) +
         digest(document, QStringLiteral("mexico"), "sat2", QCryptographicHash::Sha512))
            .toBase64());
    // The 13 fixed digits and 7 derived ones make a 20-digit number, the same length as the SAT
    // certificate number.
    const QString certificate = QStringLiteral("3000100000050") + digitsFrom(digest(document, QStringLiteral("mexico"), "csd"), 7);
    const QString satCertificate = QStringLiteral("00001000000705250068");
    // One text serves the original string, `stampDate` and `datetime`, so the three cannot drift
    // apart.
    const QString stampDate = iso(options.now);
    const QString original = QStringLiteral("||1.1|%1|%2|SPR190613I52|%3|%4||").arg(uuid, stampDate, cfdSeal, satCertificate);
    const QString rfc = identificationNumber(options.company);
    QString clientRfc = identificationNumber(member(document, "client"));
    // A client without a number gets the generic RFC, so `rr` is never empty.
    if (clientRfc.isEmpty()) clientRfc = QStringLiteral("XAXX010101000");
    QUrl url(options.mexicoLookup);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), uuid);
    query.addQueryItem(QStringLiteral("re"), rfc);
    query.addQueryItem(QStringLiteral("rr"), clientRfc);
    // The total has six decimals here, unlike the other countries' two: 116 is written as
    // 116.000000.
    query.addQueryItem(QStringLiteral("tt"), totalText(document, 6));
    // `fe` carries the last eight characters of the seal, including its Base64 padding, so it must
    // come from the same `cfdSeal` that the stamp returns.
    query.addQueryItem(QStringLiteral("fe"), cfdSeal.right(8));
    url.setQuery(query);
    return accepted({{"uuid", uuid.toStdString()},
                     {"cfdSeal", cfdSeal.toStdString()},
                     {"satSeal", satSeal.toStdString()},
                     {"originalString", original.toStdString()},
                     {"certificateNumber", certificate.toStdString()},
                     {"satCertificateNumber", satCertificate.toStdString()},
                     {"stampDate", stampDate.toStdString()},
                     {"datetime", stampDate.toStdString()},
                     {"barCodeContent", url.toString(QUrl::FullyEncoded).toStdString()}},
                    options.now);
}

}  // namespace

// CRC-8 over the UTF-8 bytes, highest bit first, with polynomial 0x07 and a start value of 0. The
// result is written in decimal, padded to three digits: "A" gives 0xC0, so "192", and empty text
// gives "000".
QString tbaiCrc(const QString& text) {
    unsigned crc = 0;
    for (const char byte : text.toUtf8()) {
        crc ^= static_cast<unsigned char>(byte);
        // When the top bit is set, the shift pushes it out and the polynomial is mixed in; the
        // mask holds the register to eight bits.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
    }
    return QStringLiteral("%1").arg(crc, 3, 10, QLatin1Char('0'));
}

// Names are compared exactly, including case. A country with no builder gives a null JSON value
// instead of an error, so callers must expect null. Adding a country takes a builder that ends in
// `accepted` and a line here.
json stampFor(const QString& country, const json& createdDocument, const StampOptions& options) {
    if (country == QLatin1String("colombia")) return colombia(createdDocument, options);
    if (country == QLatin1String("costaRica")) return costaRica(createdDocument, options);
    if (country == QLatin1String("peru")) return peru(createdDocument, options);
    if (country == QLatin1String("panama")) return panama(createdDocument, options);
    if (country == QLatin1String("argentina")) return argentina(createdDocument, options);
    if (country == QLatin1String("republicaDominicana")) return dominican(createdDocument, options);
    if (country == QLatin1String("spain")) return spain(createdDocument, options);
    if (country == QLatin1String("mexico")) return mexico(createdDocument, options);
    return nullptr;
}

}  // namespace tendra::sandbox
