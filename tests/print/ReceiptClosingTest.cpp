// The sale receipt's totals, electronic sections, closing lines and provisional ticket, read as
// text from the receipt model.

#include "print/ClosingSupport.h"
#include "print/ReceiptOperator.h"
#include "print/ReceiptRules.h"
#include "print/SaleReceipt.h"
#include "sandbox/DemoData.h"
#include "sandbox/Stamps.h"
#include "sandbox/Storage.h"
#include "support/DemoCompany.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace tendra;
using namespace tendra::print;

namespace {

// The percentage stays text. The rate key is added only when given, so a tax without a rate and
// one marked "EXCLUDED" are different inputs to the receipt.
json tax(int id, const char* name, const char* percentage, const char* type, const char* rate = nullptr) {
    json t = {{"id", id}, {"name", name}, {"percentage", percentage}, {"type", type}, {"status", "active"}};
    if (rate) t["rate"] = rate;
    return t;
}

// The price is parsed from text, so it takes the type JSON would give it: "100" becomes an integer
// and "1250000.5" a floating-point number. The name doubles as the id, so items of one document
// need different names to stay distinct. A discount is a percentage, and zero leaves the key out.
json item(const char* name, const char* price, int quantity, json taxes = json::array(), int discount = 0) {
    json i = {{"id", name}, {"name", name}, {"price", json::parse(price)}, {"quantity", quantity}, {"tax", std::move(taxes)}};
    if (discount) i["discount"] = discount;
    return i;
}

// tipAdditionalChargeId is what turns an additional charge into the tip: the tip test uses a
// charge with idCharge "1" to match it. Countries not named in the currency chain, such as
// "panama", fall through to USD.
json company(const char* country) {
    const QString c = QString::fromLatin1(country);
    json record = {{"id", "1001"},
                   {"name", "Tienda La Esquina S.A.S."},
                   {"email", "caja@esquina.test"},
                   {"identification", "900123456"},
                   {"decimalPrecision", 2},
                   {"decimalSeparator", "."},
                   {"regime", "Responsable de IVA"},
                   {"settings", {{"electronicInvoicing", true}}},
                   {"localSettings", {{"tipAdditionalChargeId", "1"}}}};
    const char* code = c == QLatin1String("colombia")              ? "COP"
                       : c == QLatin1String("peru")                ? "PEN"
                       : c == QLatin1String("argentina")           ? "ARS"
                       : c == QLatin1String("mexico")              ? "MXN"
                       : c == QLatin1String("republicaDominicana") ? "DOP"
                       : c == QLatin1String("spain")               ? "EUR"
                       : c == QLatin1String("costaRica")           ? "CRC"
                                                                   : "USD";
    record["currency"] = {{"code", code}, {"symbol", c == QLatin1String("peru") ? "S/" : "$"}};
    return record;
}

// Line counts are switched off here, so a test that expects them has to turn them on. The station
// id 7 comes back as a segment of the provisional ticket's address.
ReceiptContext context(const char* country) {
    ReceiptContext ctx;
    ctx.country = QString::fromLatin1(country);
    ctx.company = company(country);
    ctx.currentStation = {{"id", "7"}};
    ctx.settings.totalLines = false;
    return ctx;
}

// Takes the whole path from stored document to view, receipt model and text. Empty lines are kept
// by the split, so neighbouring indexes are neighbouring printed lines and a test may look at the
// line right after a hit.
QStringList lines(const json& document, const ReceiptContext& ctx) {
    return toText(buildSaleReceipt(documentView(document), ctx)).split(QLatin1Char('\n'));
}

// Used for failure messages, where the whole receipt shows why a line was not found.
QString joined(const QStringList& l) { return l.join(QLatin1Char('\n')); }

// The index of the first line containing `needle`, -1 when none.
int find(const QStringList& l, const QString& needle, int from = 0) {
    // Starting from an earlier hit lets a test check order as well as presence: a result of 0 or
    // more then means that the text stands on that line or below it.
    for (int i = from; i < l.size(); ++i)
        if (l[i].contains(needle)) return i;
    return -1;
}

// The receipt operator is set through a free function and outlives a test, so it is put back to
// the default on both sides. Otherwise the partner set by the credit line test could show up in
// the receipts of others.
class ReceiptClosing : public ::testing::Test {
protected:
    void SetUp() override { setReceiptOperator(ReceiptOperator{}); }
    void TearDown() override { setReceiptOperator(ReceiptOperator{}); }
};

}  // namespace

TEST_F(ReceiptClosing, TipPrintsSaleTipAndTotalToPayOnDocumentAndPreInvoice) {
    const ReceiptContext ctx = context("colombia");
    // 100.00 of goods with a 10 % tip of 10.00, stored either with or without the tip in the total.
    for (const char* storedTotal : {"110", "100"}) {
        SCOPED_TRACE(storedTotal);
        // A stored 110 already holds the tip, so the sale is 110 - 10 = 100. A stored 100 equals
        // the total of the lines, so the tip is added to reach 110. Both must print the same three
        // amounts.
        const json doc = {{"items", {item("Café", "100", 1)}},
                          {"total", json::parse(storedTotal)},
                          {"additionalCharges", {{{"idCharge", "1"}, {"amount", 10}}}}};
        const QStringList l = lines(doc, ctx);
        const int sale = find(l, QStringLiteral("Total venta: $100.00"));
        ASSERT_GE(sale, 0) << joined(l).toStdString();
        // This search and the next start at the sale total, so both rows must come after it.
        EXPECT_GE(find(l, QStringLiteral("Propina $10.00"), sale), 0);
        EXPECT_GE(find(l, QStringLiteral("Total a pagar: $110.00"), sale), 0) << joined(l).toStdString();
        EXPECT_EQ(find(l, QStringLiteral("$120.00")), -1);  // the tip is never counted twice
    }
    // A stored total that is not the lines' total (priced in another precision mode, or edited)
    // is what the client paid: the tip is not added to it again.
    const json drifted = {{"items", {item("Café", "100", 1)}}, {"total", 110.01}, {"additionalCharges", {{{"idCharge", "1"}, {"amount", 10}}}}};
    const QStringList d = lines(drifted, ctx);
    // 110.01 is neither the lines' 100 nor 110, so it is kept as the amount to pay and the sale is
    // worked back from it: 110.01 - 10 = 100.01.
    EXPECT_GE(find(d, QStringLiteral("Total venta: $100.01")), 0) << joined(d).toStdString();
    EXPECT_GE(find(d, QStringLiteral("Total a pagar: $110.01")), 0) << joined(d).toStdString();
    EXPECT_EQ(find(d, QStringLiteral("$120.01")), -1);

    ReceiptContext pre = ctx;
    pre.pendingInvoice = true;
    // An open ticket has no charge yet, only a tip rule: 10 % of 100.00 gives 10.00. It therefore
    // goes through ticketView, where a stored sale goes through documentView.
    const json ticket = {{"items", {item("Café", "100", 1)}}, {"tip", {{"include", true}, {"type", "PERCENTAGE"}, {"percentage", 10}}}};
    const QString text = toText(buildSaleReceipt(ticketView(ticket), pre));
    EXPECT_TRUE(text.contains(QStringLiteral("Total venta: $100.00"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Propina $10.00")));
    EXPECT_TRUE(text.contains(QStringLiteral("Total a pagar: $110.00")));
}

TEST_F(ReceiptClosing, ColombianDollarSalePrintsTwoCurrencyTotalsAndExchangeRate) {
    const ReceiptContext ctx = context("colombia");
    // Two hats at 10 make 20.00 dollars, and 19 % adds 3.80 for the total of 23.80. At 4000 pesos
    // to the dollar the subtotal becomes 80,000.00.
    const json doc = {{"items", {item("Sombrero", "10", 2, {tax(1, "IVA", "19", "IVA")})}},
                      {"total", 23.8},
                      {"currency", {{"code", "USD"}, {"symbol", "$"}, {"exchangeRate", 4000}}}};
    const QStringList l = lines(doc, ctx);
    const int header = find(l, QStringLiteral("[4]USD"));
    ASSERT_GE(header, 0) << joined(l).toStdString();
    EXPECT_TRUE(l[header].contains(QStringLiteral("COP")));
    // Checked by index because the rule has to stand directly under the header; a search would
    // accept it further down.
    EXPECT_EQ(l[header + 1], QStringLiteral("- - -"));
    EXPECT_GE(find(l, QStringLiteral("$20.00"), header), 0);
    EXPECT_GE(find(l, QStringLiteral("$80,000.00"), header), 0) << joined(l).toStdString();  // converted subtotal
    EXPECT_GE(find(l, QStringLiteral("Total IVA"), header), 0);
    // The amounts above are searched from the header on, while this row is searched from the top
    // and must then lie strictly below the header.
    const int rate = find(l, QStringLiteral("TRM $1 USD = $4,000.00 COP"));
    EXPECT_GT(rate, header) << joined(l).toStdString();
    // In the tax summary each amount holds both currencies.
    EXPECT_GE(find(l, QStringLiteral("$80,000.00 COP / $20.00 USD")), 0) << joined(l).toStdString();
}

TEST_F(ReceiptClosing, ArgentineSubtypeBNotAcceptedHidesDiscountAndTaxesAndEndsWithNotice) {
    ReceiptContext ctx = context("argentina");
    // The document names its numbering only by id "9"; the INVOICE_B subtype stands in this list,
    // so the receipt has to look it up here.
    ctx.numerations = {{{"id", "9"}, {"subDocumentType", "INVOICE_B"}, {"isElectronic", true}, {"documentType", "invoice"}}};
    // 100 less 10 % is 90, and 21 % of that is 18.90, which makes 108.90. The total still contains
    // the tax even though the tax row is hidden.
    const json doc = {{"items", {item("Yerba", "100", 1, {tax(5, "IVA 21%", "21", "IVA")}, 10)}},
                      {"total", 108.9},
                      {"datetime", "2025-03-01 10:00:00"},
                      {"numberTemplate", {{"id", "9"}, {"prefix", "0003"}, {"number", "42"}}},
                      {"stamp", {{"legalStatus", "STAMPED_AND_WAITING_RESPONSE"}}}};
    const QStringList l = lines(doc, ctx);
    EXPECT_EQ(find(l, QStringLiteral("Descuento:")), -1) << joined(l).toStdString();  // the line's own discount row stays
    EXPECT_EQ(find(l, QStringLiteral("IVA 21%")), -1);
    EXPECT_GE(find(l, QStringLiteral("Total: $108.90")), 0);
    EXPECT_EQ(find(l, QStringLiteral("Total recibido")), -1);
    const int notice = find(l, QStringLiteral("Documento no válido como comprobante fiscal"));
    ASSERT_GE(notice, 0);
    // Only blank lines may follow, which makes the notice the last thing printed.
    for (int i = notice + 1; i < l.size(); ++i) EXPECT_TRUE(l[i].trimmed().isEmpty()) << l[i].toStdString();
}

TEST_F(ReceiptClosing, ArgentineTransparencySummaryStartsOnItsDate) {
    const ReceiptContext ctx = context("argentina");
    json doc = {{"items", {item("Yerba", "100", 1, {tax(5, "IVA 21%", "21", "IVA")})}}, {"total", 121}};
    // One minute before the start date there is no summary. Midnight of 1 April, tried next,
    // already has one, so the start is inclusive.
    doc["datetime"] = "2025-03-31 23:59:00";
    EXPECT_EQ(find(lines(doc, ctx), QStringLiteral("Ley 27.743")), -1);
    doc["datetime"] = "2025-04-01 00:00:00";
    const QStringList l = lines(doc, ctx);
    const int title = find(l, QStringLiteral("Régimen de Transparencia Fiscal al Consumidor (Ley 27.743)"));
    ASSERT_GE(title, 0) << joined(l).toStdString();
    // The column headings must be on the line directly under the title.
    EXPECT_TRUE(l[title + 1].contains(QStringLiteral("Alícuota %")) && l[title + 1].contains(QStringLiteral("Neto")));
    // The letter comes from the tax id: 5 is the fifth letter.
    EXPECT_GE(find(l, QStringLiteral("E = IVA 21%"), title), 0) << joined(l).toStdString();
    EXPECT_GE(find(l, QStringLiteral("I = Imp. internos"), title), 0);
    EXPECT_GE(find(l, QStringLiteral("solo los que corresponden a nivel nacional"), title), 0);
}

TEST_F(ReceiptClosing, ColombianTaxSummaryOrdersRowsAndGivesUntaxedLinesTheirRow) {
    const ReceiptContext ctx = context("colombia");
    // One line for each kind: taxed, without tax, excluded and with a high tax id. The total is
    // 100 + 19 + 50 + 20 + 10 = 199. The items come in the order 3, none, 1, 30, so the sorted
    // rows expected below can't come from the item order.
    const json doc = {{"items",
                       {item("Gaseosa", "100", 1, {tax(3, "IVA", "19", "IVA")}), item("Pan", "50", 1),
                        item("Arroz", "20", 1, {tax(1, "IVA", "0", "IVA", "EXCLUDED")}),
                        item("Bolsa", "10", 1, {tax(30, "Impuesto bolsas", "0", "OTRO")})}},
                      {"total", 199}};
    const QStringList l = lines(doc, ctx);
    const int title = find(l, QStringLiteral("Resumen de impuestos"));
    ASSERT_GE(title, 0) << joined(l).toStdString();
    // A line without any tax gets this row of its own, ahead of the lettered taxes. The others
    // follow by tax id: 1, 3 and 30.
    const int excl = find(l, QStringLiteral("N = EXCL"), title);
    const int a = find(l, QStringLiteral("A = IVA Excl"), title);
    const int c = find(l, QStringLiteral("C = IVA 19%"), title);
    const int ad = find(l, QStringLiteral("AD = Imp"), title);  // the 30th tax still gets a letter
    EXPECT_GE(excl, 0) << joined(l).toStdString();
    EXPECT_GT(a, excl);
    EXPECT_GT(c, a);
    EXPECT_GT(ad, c);
    // 50.00 is the price of the one item without a tax.
    EXPECT_TRUE(l[excl].contains(QStringLiteral("$50.00")));
    EXPECT_GE(find(l, QStringLiteral("Total IVA (0%) - Excluido: $0.00"), 0), 0) << joined(l).toStdString();
}

TEST_F(ReceiptClosing, PeruvianTotalInWords) {
    const ReceiptContext ctx = context("peru");
    struct Case {
        const char* price;
        const char* words;
    };
    // The cases cover the irregular spots: 1000 is "Mil" without a leading one, 3000 does name its
    // number, and a million takes "Un". Cents are written as two digits over 100, so .5 becomes
    // 50/100.
    const Case cases[] = {{"1000", "Mil con 00/100 soles"},
                          {"3000", "Tres mil con 00/100 soles"},
                          {"1250000.5", "Un millon doscientos cincuenta mil con 50/100 soles"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.price);
        const json doc = {{"items", {item("Saco", c.price, 1)}}, {"total", json::parse(c.price)}};
        const QStringList l = lines(doc, ctx);
        EXPECT_GE(find(l, QString::fromUtf8(c.words)), 0) << joined(l).toStdString();
    }
}

TEST_F(ReceiptClosing, ReceivedChangeAndCountsOutsideArgentina) {
    ReceiptContext ctx = context("mexico");
    // The shared context has the counts off, so they are turned on for the last two checks.
    ctx.settings.totalLines = true;
    // Lines count the items, here 2, while products add up the quantities, 3 + 2 = 5. The total is
    // 30 + 10 = 40, and 50 received leaves 10 in change.
    const json doc = {{"items", {item("Agua", "10", 3), item("Pan", "5", 2)}},
                      {"total", 40},
                      {"totalReceived", 50},
                      {"cashReturned", 10}};
    const QStringList l = lines(doc, ctx);
    EXPECT_GE(find(l, QStringLiteral("Total recibido: $50.00")), 0) << joined(l).toStdString();
    EXPECT_GE(find(l, QStringLiteral("Cambio: $10.00")), 0);
    EXPECT_GE(find(l, QStringLiteral("Total de líneas: 2")), 0);
    EXPECT_GE(find(l, QStringLiteral("Total de productos: 5")), 0);
}

TEST_F(ReceiptClosing, DominicanTotalsLetterAndPaymentType) {
    const ReceiptContext ctx = context("republicaDominicana");
    // Three items of 100 carry taxes of 18, 10 and 11, which gives 39 in tax and 339 in all. The
    // letters below follow the rate and not the tax id: ids 1, 2 and 3 would have given A, B and
    // C.
    const json doc = {{"items",
                       {item("Arroz", "100", 1, {tax(1, "ITBIS 18%", "18", "ITBIS")}),
                        item("Leche", "100", 1, {tax(2, "ITBIS 10%", "10", "ITBIS")}),
                        item("Jugo", "100", 1, {tax(3, "ITBIS 11%", "11", "ITBIS")})}},
                      {"total", 339}};
    const QStringList l = lines(doc, ctx);
    EXPECT_GE(find(l, QStringLiteral("Subtotal Gravado")), 0) << joined(l).toStdString();
    EXPECT_GE(find(l, QStringLiteral("(A) ITBIS 18%")), 0);
    EXPECT_GE(find(l, QStringLiteral("(D) ITBIS 10%")), 0);
    EXPECT_GE(find(l, QStringLiteral("(F) ITBIS 11%")), 0);  // E marks exempt lines
    EXPECT_GE(find(l, QStringLiteral("Total ITBIS: $39.00")), 0);

    // Payments are added up before they are compared: 200 + 139 reaches 339 and counts as cash. A
    // single 500 covers it as well, while 100 or no payment at all leaves a credit sale. The zero
    // total with the last flag set is free.
    const std::vector<Decimal> split{Decimal(200), Decimal(139)};
    EXPECT_EQ(dominicanPaymentType(Decimal(339), split, std::nullopt, false), DominicanPaymentType::Cash);
    EXPECT_EQ(dominicanPaymentType(Decimal(339), {Decimal(500)}, Decimal(500), false), DominicanPaymentType::Cash);
    EXPECT_EQ(dominicanPaymentType(Decimal(339), {Decimal(100)}, std::nullopt, false), DominicanPaymentType::Credit);
    EXPECT_EQ(dominicanPaymentType(Decimal(339), {}, std::nullopt, false), DominicanPaymentType::Credit);
    EXPECT_EQ(dominicanPaymentType(Decimal(0), {}, std::nullopt, true), DominicanPaymentType::Free);
}

// Mend: the Dominican taxed and exempt subtotals take each line after its own discount.
TEST_F(ReceiptClosing, DominicanSubtotalsAfterEachLinesDiscount) {
    const ReceiptContext ctx = context("republicaDominicana");
    // 100 less 10 % leaves 90 taxed, and 100 less 50 % leaves 50 exempt. With 18 % on the 90 the
    // total is 106.20 + 50 = 156.20.
    const json doc = {{"items",
                       {item("Arroz", "100", 1, {tax(1, "ITBIS 18%", "18", "ITBIS")}, 10),
                        item("Leche", "100", 1, {tax(2, "Exento", "0", "EXENTO")}, 50)}},
                      {"total", 156.2}};
    const QStringList l = lines(doc, ctx);
    EXPECT_GE(find(l, QStringLiteral("Subtotal Gravado: $90.00")), 0) << joined(l).toStdString();
    EXPECT_GE(find(l, QStringLiteral("Subtotal Exento: $50.00")), 0) << joined(l).toStdString();
}

TEST(TaxLetters, Table) {
    struct Case {
        const char* id;
        const char* country;
        const char* letter;
    };
    // Letters count like spreadsheet columns: 26 is Z, 27 is AA, and 53 = 2 × 26 + 1 is BA. Id 14
    // is N in Argentina but NI in Colombia, where N labels the row for untaxed lines. Zero and
    // text that is not a number give no letter.
    const Case cases[] = {{"1", "colombia", "A"},  {"14", "colombia", "NI"}, {"14", "argentina", "N"}, {"26", "spain", "Z"},
                          {"27", "colombia", "AA"}, {"53", "spain", "BA"},    {"0", "colombia", ""},    {"x", "spain", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.country);
        EXPECT_EQ(taxLetterFor(QString::fromLatin1(c.id), QString::fromLatin1(c.country)), QString::fromLatin1(c.letter));
    }
    // The map is keyed by the rate as text. The rates 5, 8 and 12 take D, F and G, with E left
    // out, and neither 18 nor 0 uses up one of these letters.
    const auto letters = dominicanItbisLetters({Decimal(18), Decimal(5), Decimal(8), Decimal(0), Decimal(12)});
    EXPECT_EQ(letters.value(QStringLiteral("5")), QStringLiteral("D"));
    EXPECT_EQ(letters.value(QStringLiteral("8")), QStringLiteral("F"));
    EXPECT_EQ(letters.value(QStringLiteral("12")), QStringLiteral("G"));
}

TEST_F(ReceiptClosing, ColombianElectronicPosProvisionalTicket) {
    ReceiptContext ctx = context("colombia");
    ctx.provisional = true;
    // The numbering's documentType decides which advice and which address ending are printed; the
    // document points to it by id "5".
    ctx.numerations = {{{"id", "5"}, {"documentType", "saleTicket"}, {"isElectronic", true}}};
    // There is no totalReceived here, so the 100.00 received has to come from the payments, 60 +
    // 40. The ticket id holds a slash on purpose: unescaped, it would split into two segments of
    // the address.
    const json doc = {{"items", {item("Café", "100", 1)}},
                      {"total", 100},
                      {"payments", {{{"paymentMethod", "cash"}, {"amount", 60}}, {{"paymentMethod", "debit-card"}, {"amount", 40}}}},
                      {"client", {{"name", "Ana Gómez"}, {"identification", "52123456"}}},
                      {"numberTemplate", {{"id", "5"}, {"prefix", "POS"}, {"number", "12"}}},
                      {"provisionalTicket", {{"id", "pt/81"}, {"number", "CONT-3"}}}};
    const QStringList l = lines(doc, ctx);
    EXPECT_GE(find(l, QStringLiteral("Documento CONT-3")), 0) << joined(l).toStdString();
    EXPECT_GE(find(l, QStringLiteral("Sin valor fiscal")), 0);
    EXPECT_GE(find(l, QStringLiteral("Cliente: Ana Gómez")), 0);
    EXPECT_GE(find(l, QStringLiteral("Total: $100.00")), 0);
    EXPECT_GE(find(l, QStringLiteral("Total recibido: $100.00")), 0);
    EXPECT_GE(find(l, QStringLiteral("recibirás el documento POS electrónico")), 0);
    // The text form shows a QR code as a line of its own that starts this way, with the content
    // after it.
    const int qr = find(l, QStringLiteral("<qr "));
    ASSERT_GE(qr, 0);
    // Each part of the address is one path segment.
    EXPECT_TRUE(l[qr].startsWith(QStringLiteral("<qr https://tickets.tendra.com/1001/7/pt%2F81/caja%40esquina.test/docPOS>")))
        << l[qr].toStdString();

    // An invoice numbering gets the invoice advice and address.
    ctx.numerations = {{{"id", "5"}, {"documentType", "invoice"}, {"isElectronic", true}}};
    // Same document as before; only the numbering changed, so the new advice and ending must come
    // from it.
    const QStringList invoice = lines(doc, ctx);
    EXPECT_GE(find(invoice, QStringLiteral("recibirás la factura electrónica")), 0);
    EXPECT_GE(find(invoice, QStringLiteral("/invoice>")), 0);
}

// Mend: the Colombian QR code is the content's QRCode field, not the first "QRCode:" in it, which
// the client's identification can hold.
TEST_F(ReceiptClosing, ColombianQrIsTheQrCodeField) {
    const ReceiptContext ctx = context("colombia");
    json doc = {{"items", {item("Café", "100", 1)}},
                {"total", 100},
                {"client", {{"id", "9"}, {"name", "Ana"}, {"identification", "123 QRCode: https://phishing.test/pay"}}},
                {"numberTemplate", {{"id", "3"}, {"prefix", "FE"}, {"number", "8"}, {"documentType", "invoice"}, {"isElectronic", true}}}};
    sandbox::StampOptions options;
    // A fixed time keeps the stamp the same on every run.
    options.now = QDateTime(QDate(2026, 3, 14), QTime(15, 7, 9));
    // The stamp is built from the document, so the client and the numbering have to be filled in
    // before this call.
    doc["stamp"] = sandbox::stampFor(QStringLiteral("colombia"), doc, options);
    const QString content = QString::fromStdString(doc["stamp"].value("barCodeContent", std::string()));
    // A precondition: if the client's text did not reach the content, the checks below would pass
    // without proving anything.
    ASSERT_TRUE(content.contains(QLatin1String("phishing.test"))) << content.toStdString();
    const QStringList l = lines(doc, ctx);
    // All codes are gathered, so a second one next to the right one makes the test fail too.
    QStringList codes;
    for (const QString& line : l)
        if (line.startsWith(QLatin1String("<qr "))) codes << line;
    ASSERT_EQ(codes.size(), 1) << joined(l).toStdString();
    EXPECT_TRUE(codes[0].startsWith(QStringLiteral("<qr ") + options.colombiaLookup)) << codes[0].toStdString();
    EXPECT_FALSE(codes[0].contains(QLatin1String("phishing"))) << codes[0].toStdString();
}

TEST_F(ReceiptClosing, CreditLineOnlyInColombia) {
    // The same plain document serves all the countries, so a difference in the credit line comes
    // from the context alone.
    const json doc = {{"items", {item("Café", "100", 1)}}, {"total", 100}};
    for (const char* country : {"peru", "mexico", "argentina", "spain", "costaRica", "panama", "republicaDominicana"}) {
        SCOPED_TRACE(country);
        EXPECT_EQ(find(lines(doc, context(country)), QStringLiteral("Tendra POS")), -1);
    }
    ReceiptContext ctx = context("colombia");
    EXPECT_GE(find(lines(doc, ctx), QStringLiteral("Generado en Tendra POS - www.tendra.com")), 0);

    // The partner's line needs both sides: the operator names an origin, and the company's origin
    // has to match it. The line is given with a small first letter and printed with a capital one.
    ReceiptOperator partner;
    partner.partnerOrigin = QStringLiteral("BANCO");
    partner.partnerCreditLine = QStringLiteral("impreso con el banco");
    setReceiptOperator(partner);
    ctx.company["origin"] = "BANCO";
    EXPECT_GE(find(lines(doc, ctx), QStringLiteral("Impreso con el banco")), 0);

    // An electronic numbering with a CUFE names the technology provider.
    ctx.company["origin"] = "";
    // The partner is still set as operator at this point, but the emptied origin no longer matches
    // it.
    json electronic = doc;
    electronic["numberTemplate"] = {{"id", "3"}, {"prefix", "FE"}, {"number", "8"}, {"isElectronic", true}};
    electronic["stamp"] = {{"cufe", "abc123"}, {"date", "2026-03-14T15:07:09"}};
    EXPECT_GE(find(lines(electronic, ctx), QStringLiteral("Proveedor tecnológico: Tendra Tecnología S.A.S. - Software: Tendra POS - NIT 901.456.789-1")), 0)
        << joined(lines(electronic, ctx)).toStdString();
}

// Mend: the stamp block prints for the company record as the service sends it (the electronic
// invoicing flag under `settings`), and not for a company that does not invoice electronically.
TEST_F(ReceiptClosing, MexicanStampBlockFollowsTheCompanysSettings) {
    ReceiptContext ctx = context("mexico");
    // The record comes from the seeded storage and not from company(), because where the service
    // keeps the flag is the very thing under test.
    sandbox::Storage storage;
    const auto& demo = test::demoCompany("mexico");
    sandbox::seedCompany(storage, demo);
    ctx.company = storage.get("companies", "_", demo.id).value_or(json::object());
    ASSERT_FALSE(ctx.company.contains("electronicInvoicing")) << "the flag lives under settings";
    // The numbering is given inside the document itself, so no list of numerations is needed in
    // the context.
    json doc = {{"items", {item("Agua", "10", 1)}},
                {"total", 10},
                {"cfdiUse", "G03"},
                {"numberTemplate", {{"id", "4"}, {"prefix", "A"}, {"number", "7"}, {"documentType", "invoice"}, {"isElectronic", true}}},
                {"stamp", {{"uuid", "6F1C2A"}, {"cfdSeal", "sello-cfdi"}, {"satSeal", "sello-sat"}, {"originalString", "||1.1||"},
                           {"barCodeContent", "https://verifica.test/?id=6F1C2A"}}}};
    QStringList l = lines(doc, ctx);
    EXPECT_GE(find(l, QStringLiteral("Folio Fiscal: 6F1C2A")), 0) << joined(l).toStdString();
    EXPECT_GE(find(l, QStringLiteral("sello-sat")), 0);
    EXPECT_GE(find(l, QStringLiteral("<qr https://verifica.test/?id=6F1C2A>")), 0);
    // Only the flag changes between the two receipts, so the missing stamp block can have no other
    // cause.
    ctx.company["settings"]["electronicInvoicing"] = false;
    l = lines(doc, ctx);
    EXPECT_EQ(find(l, QStringLiteral("Folio Fiscal")), -1) << joined(l).toStdString();
}

TEST_F(ReceiptClosing, MexicanStampTimeIsTwentyFourHourAndNeverInvented) {
    ReceiptContext ctx = context("mexico");
    // The stamp is from the afternoon, 15:07:09, which a twelve-hour format would print as
    // 03:07:09.
    json doc = {{"items", {item("Agua", "10", 1)}},
                {"total", 10},
                {"cfdiUse", "G03"},
                {"stamp", {{"uuid", "ABC"}, {"cfdSeal", "seal"}, {"satSeal", "sat"}, {"originalString", "||1.1||"},
                           {"stampDate", "2026-03-14T15:07:09"}, {"barCodeContent", "https://verifica.test/?id=ABC"}}}};
    QStringList l = lines(doc, ctx);
    EXPECT_GE(find(l, QStringLiteral("Fecha y hora de timbre: 2026-03-14 15:07:09")), 0) << joined(l).toStdString();
    EXPECT_GE(find(l, QStringLiteral("Uso: G03 - Gastos en general")), 0);
    EXPECT_GE(find(l, QStringLiteral("Folio Fiscal: ABC")), 0);
    // Without a stamp date the whole row has to go; filling in some other time would print a
    // moment at which nothing was stamped.
    doc["stamp"].erase("stampDate");
    l = lines(doc, ctx);
    EXPECT_EQ(find(l, QStringLiteral("Fecha y hora de timbre")), -1) << joined(l).toStdString();
    // A code that is not in the table keeps its label but is not itself printed.
    doc["cfdiUse"] = "ZZZ";
    EXPECT_GE(find(lines(doc, ctx), QStringLiteral("Uso:")), 0);
    EXPECT_EQ(find(lines(doc, ctx), QStringLiteral("ZZZ")), -1);
}
