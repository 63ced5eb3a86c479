/*
 * Stamps the same small sale for different countries at a fixed moment and checks what a receipt
 * would read from the result. Helpers build the options and the document, which go through
 * stampFor; the stamp that comes back is matched against the fields and QR content of its country.
 * Stamping again must repeat the result, and a change of document id must alter it. Separate tests
 * take the Argentine codes apart and check the TicketBAI check digits against a known value.
 */
#include "sandbox/Stamps.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

using nlohmann::json;
using tendra::sandbox::StampOptions;
using tendra::sandbox::stampFor;

namespace {

StampOptions optionsFor(const char* identification) {
    StampOptions options;
    // Expected values below depend on this moment: 14 March 2026 appears as 140326 in the Costa
    // Rican and Spanish patterns, and the Argentine due date of 2026-03-24 is ten days later.
    options.now = QDateTime(QDate(2026, 3, 14), QTime(15, 7, 9));
    options.company = {{"name", "Tienda"}, {"identification", identification}};
    return options;
}

// The total is JSON text, so "120" becomes an integer and "1210.5" a decimal number; text that is
// not valid JSON throws.
json document(const char* prefix, int number, const char* total, json extra = json::object()) {
    json doc = {{"id", "501"},
                {"numberTemplate", {{"prefix", prefix}, {"number", std::to_string(number)}}},
                {"total", json::parse(total)},
                {"client", {{"identification", "20123456789"}}}};
    // Keys in extra replace those of the same name; it must be an object, and the empty default
    // changes nothing.
    doc["numberTemplate"].update(extra);
    return doc;
}

// A missing key reads as an empty string, so the emptiness check catches absent and blank fields
// alike. A null stamp or a value that is not a string throws.
QString field(const json& stamp, const char* key) { return QString::fromStdString(stamp.value(key, std::string())); }

}  // namespace

TEST(Stamps, EachCountryCarriesTheFieldsItsReceiptReads) {
    struct Case {
        const char* country;
        std::vector<const char*> fields;
        const char* contentPattern;  // what the QR content (barCodeContent, or url) looks like
        const char* qrField;
    };
    // The patterns pin each country's formatting: number 42 is 00000042 in Peru but 42 in Spain,
    // and a total of 120 is 120.00 there but 120.000000 in Mexico. Those without a closing $ leave
    // the rest of the content unchecked.
    const Case cases[] = {
        {"colombia", {"cufe", "date", "barCodeContent"}, R"(\nQRCode: https://catalogo-vpfe\.dian\.gov\.co/document/searchqr\?documentkey=[0-9a-f]{96}$)", "barCodeContent"},
        {"costaRica", {"uuid", "date", "barCodeContent"}, R"(^https://comprobantes\.hacienda\.go\.cr/consulta\?clave=506140326\d{41}$)", "barCodeContent"},
        {"peru", {"date", "barCodeContent"}, R"(^20123456789\|03\|B001\|00000042\|18\.31\|120\.00\|2026-03-14\|6\|20123456789\|[^|]+\|$)", "barCodeContent"},
        {"panama", {"cufe", "authorizationNumber", "authorizationDate", "date", "barCodeContent"}, R"(^https://dgi-fep\.mef\.gob\.pa/Consultas/FacturasPorQR\?chFE=FE01\d{62}&iAmb=1&)", "barCodeContent"},
        {"argentina", {"cae", "caeDueDate", "mode", "fiscalQrUrl", "barCodeContent", "legalStatus"}, R"(^https://www\.afip\.gob\.ar/fe/qr/\?p=)", "fiscalQrUrl"},
        {"republicaDominicana", {"securityCode", "date", "url"}, R"(^https://fc\.dgii\.gov\.do/ecf/ConsultaTimbreFC\?RncEmisor=20123456789&ENCF=E320000000042&MontoTotal=120\.00&CodigoSeguridad=[A-Za-z0-9]{6}$)", "url"},
        {"spain", {"tbaiIdentifier", "url", "date"}, R"(^https://batuz\.eus/QRTBAI/\?id=TBAI-20123456789-140326-.{13}-\d{3}&s=B001&nf=42&i=120\.00&cr=\d{3}$)", "url"},
        {"mexico", {"uuid", "cfdSeal", "satSeal", "originalString", "certificateNumber", "satCertificateNumber", "stampDate", "datetime", "barCodeContent"}, R"(^https://verificacfdi\.facturaelectronica\.sat\.gob\.mx/default\.aspx\?id=[0-9A-F-]{36}&re=20123456789&rr=20123456789&tt=120\.000000&fe=\S+$)", "barCodeContent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.country);
        const bool dominican = QString::fromLatin1(c.country) == QLatin1String("republicaDominicana");
        // The Dominican pattern expects the full number as ENCF: E32 followed by 42 padded to ten
        // digits.
        const json doc = dominican ? json{{"id", "501"}, {"numberTemplate", {{"prefix", "E32"}, {"number", "42"}, {"fullNumber", "E320000000042"}}}, {"total", 120}}
                                   : document("B001", 42, "120");
        const json stamp = stampFor(QString::fromLatin1(c.country), doc, optionsFor("20123456789"));
        for (const char* name : c.fields) EXPECT_FALSE(field(stamp, name).isEmpty()) << name;
        EXPECT_EQ(stamp.value("legalStatus", ""), "STAMPED_AND_ACCEPTED");
        EXPECT_EQ(field(stamp, "date"), QStringLiteral("2026-03-14T15:07:09"));
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.contentPattern)).match(field(stamp, c.qrField)).hasMatch())
            << field(stamp, c.qrField).toStdString();
        // The same document stamped again gets the same stamp; another document another one.
        EXPECT_EQ(stampFor(QString::fromLatin1(c.country), doc, optionsFor("20123456789")), stamp);
        // Number, total and client stay the same, so the difference has to come from the id alone.
        json other = doc;
        other["id"] = "502";
        EXPECT_NE(stampFor(QString::fromLatin1(c.country), other, optionsFor("20123456789")), stamp);
    }
    // A country without stamps yields null rather than an empty object.
    EXPECT_TRUE(stampFor(QStringLiteral("usa"), document("", 1, "5"), optionsFor("1")).is_null());
}

TEST(Stamps, ArgentinaQrAndBarcodeCarryTheAuthorization) {
    const json stamp = stampFor(QStringLiteral("argentina"), document("0003", 42, "1210.5", {{"subDocumentType", "INVOICE_B"}}),
                                optionsFor("30-71234567-1"));
    const QString cae = field(stamp, "cae");
    // The offsets below rely on this length: 11 + 3 + 5 + 14 = 33, where the due date starts.
    ASSERT_EQ(cae.size(), 14);
    EXPECT_EQ(field(stamp, "caeDueDate"), QStringLiteral("2026-03-24"));
    const QString code = field(stamp, "barCodeContent");
    // CUIT, invoice type B (006), point of sale, CAE, due date, check digit.
    EXPECT_EQ(code.left(33), QStringLiteral("30712345671") + QStringLiteral("006") + QStringLiteral("00003") + cae);
    EXPECT_EQ(code.mid(33, 8), QStringLiteral("20260324"));
    const QUrlQuery query(QUrl(field(stamp, "fiscalQrUrl")));
    const json data = json::parse(QByteArray::fromBase64(query.queryItemValue(QStringLiteral("p")).toLatin1()).toStdString());
    EXPECT_EQ(data.value("tipoCmp", 0), 6);
    EXPECT_EQ(data.value("nroCmp", 0), 42);
    // Fourteen digits overflow a 32-bit integer, hence the 0LL default; comparing as text also
    // fails if the code starts with a zero, which a number would lose.
    EXPECT_EQ(std::to_string(data.value("codAut", 0LL)), cae.toStdString());
    // Comparing the dumped text requires a JSON number, since a string would dump with its quotes.
    EXPECT_EQ(data["importe"].dump(), "1210.5");
}

// The input ends with the dash that precedes the check digits, so that dash is part of what is
// summed.
TEST(Stamps, TicketBaiCrcMatchesThePublishedExample) {
    EXPECT_EQ(tendra::sandbox::tbaiCrc(QStringLiteral("TBAI-00000006Y-251019-btFpwP8dcLGAF-")), QStringLiteral("237"));
}
