/*
 * Checks the sale receipt as text: a JSON sale and a context holding country, company, settings
 * and numberings are rendered, and the resulting lines are searched for what must or must not
 * appear. Tests start from the fixture's document and context, change the few fields their case is
 * about, then render. Position 0 or more from lineOf means a text was printed, a negative one that
 * it is absent, and growing positions prove order. Where a test renders twice, the context keeps
 * its earlier changes, so the order of the assignments matters. A few checks call the small
 * formatting helpers directly, without a receipt.
 */
#include "ReceiptFixture.h"

#include "print/SaleReceiptTotals.h"

#include <gtest/gtest.h>

namespace tendra::print {
namespace {

using namespace print::test;

// Position of the first line of `text` that contains `needle`; -1 when none.
int lineOf(const QString& text, const QString& needle) {
    // The search is a case-sensitive substring match within one line, so a needle cannot span a
    // line break, and a short one such as `Total` is met by the first line that holds it anywhere.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(needle)) return i;
    // The callers rely on this being below every real position: presence is tested with >= 0 and
    // absence with < 0, since position 0 is a valid hit on the first line.
    return -1;
}

TEST(SaleReceipt, SectionOrderFollowsTheTemplate) {
    // Company heading, info (document type), client heading, first item, total.
    const struct {
        const char* tpl;
        std::vector<const char*> order;
    } cases[] = {
        {"classic", {"# Tienda Legal", "Factura{bold}", "# Ana Ruiz", "Café", "Total"}},
        {"simple", {"# Tienda Legal", "# Cliente: Ana Ruiz", "Factura{bold}", "Café", "Total"}},
        {"modern", {"# Tienda Legal", "# Cliente: Ana Ruiz", "Factura{bold}", "Café", "Total"}},
    };
    for (const auto& c : cases) {
        ReceiptContext ctx = context("costaRica");
        ctx.settings.templateName = QString::fromLatin1(c.tpl);
        const QString text = receiptText(document(), ctx);
        int last = -1;
        for (const char* marker : c.order) {
            const int at = lineOf(text, QString::fromUtf8(marker));
            EXPECT_GT(at, last) << c.tpl << ": " << marker << "\n" << text.toStdString();
            last = at;
        }
    }
}

TEST(SaleReceipt, ClassicReceiptAsText) {
    ReceiptContext ctx = context("costaRica");
    const QString text = receiptText(document(), ctx);
    const QString expected = QStringLiteral(
        "# Tienda Legal S.A.S.\n"
        "900123456\n"
        "Teléfono: 6011234\n"
        "tienda@example.com\n"
        "Régimen: Responsable de IVA\n"
        "Factura{bold}\n"
        "N° FV55{bold}\n"
        "Fecha: 05/03/2024 2:30 pm\n"
        "Método de pago: Efectivo\n"
        "Vendedor: Luis\n"
        "Vencimiento: 05/03/2024\n"
        "# Ana Ruiz{normal}\n"
        "Identificación: 12345\n"
        "----\n"
        "[5]Café | [2]2{center} | [4]2,000.00{center}\n"
        "[5]Pan (E) | [2]1{center} | [4]500.00{center}\n");
    // The first 20 characters are `# Tienda Legal S.A.S`, which pins the company heading to the
    // very top of the receipt.
    EXPECT_TRUE(text.startsWith(expected.left(20))) << text.toStdString();
    // Each expected line is cut at its first brace before the lookup, so the Café line is searched
    // as `[5]Café | [2]2`. Lines are looked up one by one, each anywhere in the text, so this loop
    // does not depend on their order.
    for (const QString& line : expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_GE(lineOf(text, line.section(QLatin1Char('{'), 0, 0)), 0) << line.toStdString() << "\n" << text.toStdString();
}

TEST(SaleReceipt, PeruvianElectronicBoleta) {
    ReceiptContext ctx = context("peru", "es_PE");
    json doc = document();
    // The whole numbering is replaced, since the title and the number both derive from it:
    // `saleTicket` with isElectronic gives the electronic boleta title, and number 123 is padded
    // to eight digits after the prefix and a hyphen, B001-00000123.
    doc["numberTemplate"] = {{"id", "3"}, {"prefix", "B001"}, {"number", "123"}, {"isElectronic", true}, {"documentType", "saleTicket"}};
    const QString text = receiptText(doc, ctx);
    EXPECT_GE(lineOf(text, QStringLiteral("Boleta de venta electrónica{bold}")), 0) << text.toStdString();
    EXPECT_GE(lineOf(text, QStringLiteral("N° B001-00000123{bold}")), 0) << text.toStdString();
}

TEST(SaleReceipt, PanamaNewLayoutStartsOnItsDay) {
    // The two dates are neighbours on either side of the change: 25 April 2023 already has the new
    // layout, 24 April does not. The date that is varied is the stamp's, not the sale's own.
    for (const auto& [day, newLayout] : {std::pair{"2023-04-25T10:00:00", true}, std::pair{"2023-04-24T10:00:00", false}}) {
        ReceiptContext ctx = context("panama", "es_PA");
        json doc = document();
        doc["stamp"] = {{"date", day}, {"cufe", "FE01"}};
        doc["numberTemplate"]["branchOfficeCode"] = "0001";
        const QString text = receiptText(doc, ctx);
        // Comparing presence with newLayout checks both directions in one line: the DGI heading
        // and the branch must appear on the first day and be missing on the second. The two checks
        // after these hold for both days.
        EXPECT_EQ(lineOf(text, QStringLiteral("# DGI")) >= 0, newLayout) << day << "\n" << text.toStdString();
        EXPECT_EQ(lineOf(text, QStringLiteral("Sucursal: 0001")) >= 0, newLayout) << day;
        EXPECT_GE(lineOf(text, QStringLiteral("COMPROBANTE AUXILIAR DE FACTURA ELECTRÓNICA")), 0) << day;
        EXPECT_GE(lineOf(text, QStringLiteral("Punto de facturación 0FV")), 0) << day;
    }
}

TEST(SaleReceipt, DominicanElectronicKeepsItsOrderAndLayoutInAnyTemplate) {
    ReceiptContext ctx = context("republicaDominicana", "es_DO");
    // A template is chosen on purpose, to show that the electronic Dominican receipt brings its
    // own layout, with name and price sharing one column, whatever the setting says.
    ctx.settings.templateName = QStringLiteral("modern");
    json doc = document();
    doc["numberTemplate"] = {{"id", "9"}, {"prefix", "E32"}, {"number", "1"}, {"isElectronic", true}};
    // The fixture's items give way to a single one taxed with ITBIS at 18, so the `(A)` looked for
    // below can be tied to that tax.
    doc["items"] = json::array({line("1", "Café", 1000, 2, json::array({tax(1, "ITBIS", 18, "ITBIS")}))});
    const QString text = receiptText(doc, ctx);
    EXPECT_EQ(lineOf(text, QStringLiteral("# Tienda Legal")), 0) << text.toStdString();
    EXPECT_GE(lineOf(text, QStringLiteral("Factura de Consumo Electrónica")), 0);
    // An e-NCF has ten digits of sequence.
    EXPECT_GE(lineOf(text, QStringLiteral("e-NCF E320000000001")), 0) << text.toStdString();
    EXPECT_GE(lineOf(text, QStringLiteral("[4]Nombre / Precio")), 0) << text.toStdString();
    EXPECT_GE(lineOf(text, QStringLiteral("(A)")), 0) << text.toStdString();
}

TEST(SaleReceipt, ArgentineSubtypeBNotAccepted) {
    ReceiptContext ctx = context("argentina", "es_AR");
    // The numbering list is matched to the document by id, here 10, and its INVOICE_B subtype is
    // what puts the letter B on the receipt.
    ctx.numerations = {json{{"id", "10"}, {"subDocumentType", "INVOICE_B"}, {"documentType", "invoice"}}};
    json doc = document();
    // The stamp is still pending and has no cae. In that state the letter is printed, while the
    // plain document title and the payment method are left out.
    doc["stamp"] = {{"legalStatus", "PENDING"}, {"cae", nullptr}, {"date", "2024-03-05T10:00:00"}};
    const QString text = receiptText(doc, ctx);
    EXPECT_GE(lineOf(text, QStringLiteral(" [ B ] {center}{bold}")), 0) << text.toStdString();
    EXPECT_LT(lineOf(text, QStringLiteral("Factura{bold}")), 0) << text.toStdString();
    EXPECT_LT(lineOf(text, QStringLiteral("Método de pago")), 0);
}

TEST(SaleReceipt, ColombianTaxLettersAndLineNumbers) {
    json doc = document();
    for (bool totalLines : {true, false}) {
        ReceiptContext ctx = context("colombia", "es_CO");
        ctx.settings.totalLines = totalLines;
        const QString columns = receiptText(doc, ctx);
        // The line without tax: E after its name and N in its tax column.
        EXPECT_GE(lineOf(columns, QStringLiteral("Pan (E) | ")), 0) << columns.toStdString();
        EXPECT_GE(lineOf(columns, QStringLiteral("| [1]N{center}")), 0) << columns.toStdString();
        // With columns, totalLines adds a leading column holding the line number: `[1]1` stands
        // before `[5]Café` when it is on and is gone when it is off.
        EXPECT_EQ(lineOf(columns, QStringLiteral("[1]1 | [5]Café")) >= 0, totalLines) << columns.toStdString();
        ctx.settings.printItemFullLine = true;
        const QString oneColumn = receiptText(doc, ctx);
        // In the full-line layout the same setting works the other way round: the bold `1.` before
        // an item appears when totalLines is off. Changing how the setting is read in one layout
        // must not flip the other.
        EXPECT_EQ(lineOf(oneColumn, QStringLiteral("[1]1.{bold}")) >= 0, !totalLines) << oneColumn.toStdString();
    }
}

TEST(SaleReceipt, DueDateLabelOutsidePanamaEvenWithoutDate) {
    json doc = document();
    doc.erase("dueDate");
    EXPECT_GE(lineOf(receiptText(doc, context("mexico", "es_MX")), QStringLiteral("Vencimiento: ")), 0);
    // The needle drops the first letter so that it matches the label with either a capital or a
    // small v, and so proves that neither wording is printed for Panama.
    EXPECT_LT(lineOf(receiptText(doc, context("panama", "es_PA")), QStringLiteral("encimiento")), 0);
}

TEST(SaleReceipt, PreInvoiceMarksReplaceTheDocumentData) {
    ReceiptContext ctx = context("colombia", "es_CO");
    ctx.pendingInvoice = true;
    // The ticket carries items and nothing else: no number, client or date. The pre-invoice has to
    // render from that alone, with its title and the no-fiscal-value mark in place of a document
    // number.
    const QString text = toText(buildSaleReceipt(ticketView({{"items", document()["items"]}}), ctx));
    EXPECT_GE(lineOf(text, QStringLiteral("Pre-factura{bold}")), 0) << text.toStdString();
    EXPECT_GE(lineOf(text, QStringLiteral("Sin valor fiscal{bold}")), 0);
    EXPECT_LT(lineOf(text, QStringLiteral("N° ")), 0);
}

TEST(SaleReceipt, UnitPriceDescriptionAndUnitFollowTheSettings) {
    ReceiptContext ctx = context("costaRica");
    // The item stores only the unit's key; the printed word comes from this map, so `unit` becomes
    // `(Unidad)` under the name.
    ctx.units = {{QStringLiteral("unit"), QStringLiteral("Unidad")}};
    json doc = document();
    doc["items"][0]["unit"] = "unit";
    doc["items"][0]["description"] = "Tostado medio";
    ctx.settings.unitPrice = true;
    ctx.settings.description = true;
    ctx.settings.unitOfMeasure = true;
    const QString text = receiptText(doc, ctx);
    // Café is sold as 2 at 1,000, so 1,000.00 in the third cell is the unit price and not the line
    // total of 2,000.00. The extra column also narrows the others: the name takes 3 parts here
    // instead of the 5 of the receipt without unit prices.
    EXPECT_GE(lineOf(text, QStringLiteral("[3]Café / (Unidad) | [1]2{center} | [3]1,000.00{center}")), 0) << text.toStdString();
    EXPECT_GE(lineOf(text, QStringLiteral("Tostado medio")), 0);
}

TEST(SaleReceipt, ImagesAndPhraseComeFromTheSettings) {
    ReceiptContext ctx = context("costaRica");
    ctx.company["logo"] = "http://127.0.0.1:1/logo.png";
    ctx.settings.customPhrase = QStringLiteral("Gracias por su compra");
    // The setting is a string that itself contains JSON. Its `image` member is what gets printed,
    // and the check compares that address as text, not a decoded picture.
    ctx.settings.imageOrQr = QStringLiteral(R"({"image":"data:image/png;base64,AAAA","name":"a.png","type":"image/png"})");
    const QString text = receiptText(document(), ctx);
    EXPECT_GE(lineOf(text, QStringLiteral("<image http://127.0.0.1:1/logo.png>")), 0) << text.toStdString();
    EXPECT_GE(lineOf(text, QStringLiteral("Gracias por su compra")), 0);
    EXPECT_GE(lineOf(text, QStringLiteral("<image data:image/png;base64,AAAA>")), 0);
    // Switching the setting off must hide the logo even though the company record still holds its
    // address.
    ctx.settings.logo = false;
    EXPECT_LT(lineOf(receiptText(document(), ctx), QStringLiteral("logo.png")), 0);
}

// Mend: a numbering no longer in the list keeps the document's own values.
TEST(SaleReceipt, NumberingMissingFromTheListFallsBackToTheDocument) {
    ReceiptContext ctx = context("colombia", "es_CO");
    // Id 99 does not match the document's 10, so this entry's saleTicket type must not leak into
    // the title. Once the second list offers id 10, the same type does take effect and the title
    // changes to the P.O.S. one.
    ctx.numerations = {json{{"id", "99"}, {"documentType", "saleTicket"}}};
    const QString text = receiptText(document(), ctx);
    EXPECT_GE(lineOf(text, QStringLiteral("Factura de venta de papel")), 0) << text.toStdString();
    ctx.numerations = {json{{"id", "10"}, {"documentType", "saleTicket"}}};
    EXPECT_GE(lineOf(receiptText(document(), ctx), QStringLiteral("Sistema P.O.S.")), 0);
}

// Mend: the currency codes beside the amounts are the sale's and the company's.
TEST(SaleReceipt, ForeignCurrencyLinesUseBothCurrencyCodes) {
    ReceiptContext ctx = context("colombia", "es_CO");
    json doc = document();
    // The item costs 10 in the sale's currency, and the rate of 4000 turns it into 40,000 in the
    // company's. Both amounts print, the company's first, each with its own symbol and code.
    doc["currency"] = {{"code", "USD"}, {"symbol", "US$"}, {"exchangeRate", 4000}};
    doc["items"] = json::array({line("1", "Café", 10, 1)});
    const QString text = receiptText(doc, ctx);
    EXPECT_GE(lineOf(text, QStringLiteral("$40,000.00 COP / US$10.00 USD")), 0) << text.toStdString();
    // Only the company's currency changes here, so the converted figure stays at 40,000.00 and
    // just its symbol and code follow.
    ctx.company["currency"] = {{"code", "EUR"}, {"symbol", "€"}};
    EXPECT_GE(lineOf(receiptText(doc, ctx), QStringLiteral("€40,000.00 EUR")), 0);
}

// Mend: values inside addresses printed as QR codes are percent-encoded.
TEST(SaleReceipt, QrAddressesEncodeTheirValues) {
    // A slash inside a value must become %2F, otherwise `F/1 2` would split into two path
    // segments. In the query below, a raw & or # would likewise end the value early.
    EXPECT_EQ(addressWithSegments(QStringLiteral("https://portal.example/t/"), {QStringLiteral("12"), QStringLiteral("a+b@x.co"), QStringLiteral("F/1 2")}),
              QStringLiteral("https://portal.example/t/12/a%2Bb%40x.co/F%2F1%202"));
    EXPECT_EQ(addressWithQuery(QStringLiteral("https://dgi.example/consulta"), {{QStringLiteral("cufe"), QStringLiteral("a&b=c#d")}}),
              QStringLiteral("https://dgi.example/consulta?cufe=a%26b%3Dc%23d"));
}

TEST(SaleReceipt, HelpersOfIdentificationAndAddress) {
    // With the usual NIT weights, taken from the right, the digits of 900123456 add up to 586.
    // That leaves 3 when divided by 11, and 11 - 3 gives the check digit 8. Those weights cover
    // fifteen digits, so the sixteen below yield an empty result.
    EXPECT_EQ(nitCheckDigit(QStringLiteral("900123456")), QStringLiteral("8"));
    EXPECT_TRUE(nitCheckDigit(QString(16, QLatin1Char('1'))).isEmpty());
    EXPECT_EQ(identificationText({{"identificationObject", {{"type", "NIT"}, {"number", "900123456"}}}}), QStringLiteral("NIT 900123456-8"));
    EXPECT_EQ(identificationText({{"identificationObject", {{"type", "FOREIGN_NIT"}, {"number", "77"}}}}), QStringLiteral("NIT de otro país 77"));
    // A city holding the word `null` as text counts as missing and leaves no stray comma, and the
    // long name of the Argentine capital is shortened to CABA.
    EXPECT_EQ(addressText({{"address", "Calle 1"}, {"city", "null"}, {"province", "Ciudad Autónoma de Buenos Aires"}}, QStringLiteral("argentina")),
              QStringLiteral("Calle 1, CABA"));
    EXPECT_EQ(taxLetter(QStringLiteral("14"), QStringLiteral("colombia")), QStringLiteral("NI"));
    EXPECT_EQ(taxLetter(QStringLiteral("2"), QStringLiteral("spain")), QStringLiteral("B"));
}

// Mend: Spain's walk-in client, as the service keeps it, prints its name alone: neither its
// placeholder tax number nor its placeholder address.
TEST(SaleReceipt, SpanishWalkInPrintsItsNameAlone) {
    ReceiptContext ctx = context("spain", "es_ES");
    ctx.company = standInRecord("spain");
    json doc = document();
    doc["client"] = standInRecord("spain", "contacts", "1");
    ASSERT_EQ(doc["client"]["name"], "Público en general");
    for (const char* tpl : {"classic", "modern"}) {
        ctx.settings.templateName = QString::fromLatin1(tpl);
        const QString text = receiptText(doc, ctx);
        EXPECT_GE(lineOf(text, QStringLiteral("# Público en general")), 0) << tpl << "\n" << text.toStdString();
        EXPECT_LT(lineOf(text, QStringLiteral("X0101010Y")), 0) << tpl << "\n" << text.toStdString();
        EXPECT_LT(lineOf(text, QStringLiteral("Calle A 123")), 0) << tpl;
    }
    // A named client keeps its identification and address.
    doc["client"] = {{"id", "9"}, {"name", "Lucía Pérez"}, {"identification", "12345678Z"}, {"address", {{"address", "Gran Vía 1"}, {"city", "Madrid"}}}};
    // The context still has the `modern` template from the last turn of the loop. This render
    // guards against hiding the identification and address of every Spanish client instead of the
    // walk-in alone.
    const QString named = receiptText(doc, ctx);
    EXPECT_GE(lineOf(named, QStringLiteral("12345678Z")), 0) << named.toStdString();
    EXPECT_GE(lineOf(named, QStringLiteral("Gran Vía 1, Madrid")), 0);
}

// Mend: dates and times print on the company's clock. The service answers moments in UTC: a sale
// made in Lima at 15:05 prints 3:05 pm; a Mexican invoice prints Mexico City's time.
TEST(SaleReceipt, DatesPrintOnTheCompanysClock) {
    struct Case {
        const char* country;
        const char* dictionary;
        const char* documentType;
        const char* createdAt;
        const char* timezone;  // nullptr: the stand-in company's own
        const char* printed;
    };
    // The second case crosses midnight: 04:30 UTC on the 15th is 23:30 on the 14th in Lima, so the
    // date has to move along with the hour. The Mexican pair shares one moment and one company
    // zone: the invoice prints 2:05 pm, Mexico City being six hours behind UTC, while the ticket
    // follows Tijuana, seven behind on that date, and prints 1:05 pm.
    const Case cases[] = {
        {"peru", "es_PE", "saleTicket", "2026-03-14T20:05:09Z", nullptr, "Fecha: 14/03/2026 3:05 pm"},
        {"peru", "es_PE", "saleTicket", "2026-03-15T04:30:00+00:00", nullptr, "Fecha: 14/03/2026 11:30 pm"},
        {"peru", "es_PE", "saleTicket", "2026-03-14 15:05:09", nullptr, "Fecha: 14/03/2026 3:05 pm"},  // already local
        {"colombia", "es_CO", "saleTicket", "2026-03-14T20:05:09.000Z", nullptr, "Fecha de emisión: 14/03/2026 3:05 pm"},
        {"mexico", "es_MX", "invoice", "2026-03-14T20:05:09Z", "America/Tijuana", "Fecha: 14/03/2026 2:05 pm"},
        {"mexico", "es_MX", "saleTicket", "2026-03-14T20:05:09Z", "America/Tijuana", "Fecha: 14/03/2026 1:05 pm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.country) + " " + c.createdAt);
        ReceiptContext ctx = context(c.country, c.dictionary);
        ctx.company = standInRecord(c.country);
        if (c.timezone) ctx.company["timezone"] = c.timezone;
        ctx.numerations = {json{{"id", "10"}, {"documentType", c.documentType}}};
        json doc = document();
        // Without its own datetime the document is dated by createdAt, the field these cases vary.
        doc.erase("datetime");
        doc["createdAt"] = c.createdAt;
        const QString text = receiptText(doc, ctx);
        EXPECT_GE(lineOf(text, QString::fromUtf8(c.printed)), 0) << text.toStdString();
    }
}

// Mend: the Mexican regime comes from the company's regime entries, which carry it as `value`:
// the favourite (by value or id), else the first entry; a regime chosen on the ticket may be the
// entry itself.
TEST(SaleReceipt, MexicanRegimeOfAPreInvoice) {
    struct Case {
        const char* name;
        json favourite;
        json ticketRegime;
        const char* printed;
    };
    const json company = standInRecord("mexico");
    // The cases below read the entry at index 1 of a constant array, which must exist before it is
    // indexed, so the size is asserted first.
    ASSERT_EQ(company["regimes"].size(), 2u);
    const Case cases[] = {
        {"no favourite: the first entry", nullptr, nullptr, "Régimen: General de Ley Personas Morales"},
        {"favourite by id", "2", nullptr, "Régimen: Regimen simplificado de confianza (RESICO)"},
        {"favourite by value", "REGIME_OF_TRUST", nullptr, "Régimen: Regimen simplificado de confianza (RESICO)"},
        {"favourite entry", company["regimes"][1], nullptr, "Régimen: Regimen simplificado de confianza (RESICO)"},
        {"the ticket's entry", nullptr, company["regimes"][1], "Régimen: Regimen simplificado de confianza (RESICO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiptContext ctx = context("mexico", "es_MX");
        ctx.company = company;
        ctx.company["regime"] = "NO_REGIME";
        // A null in the table means the key is not set at all, so the first case exercises a
        // company without a favourite rather than one whose favourite is null.
        if (!c.favourite.is_null()) ctx.company["localSettings"]["favoriteRegime"] = c.favourite;
        ctx.pendingInvoice = true;
        json ticket = {{"items", document()["items"]}};
        if (!c.ticketRegime.is_null()) ticket["regime"] = c.ticketRegime;
        const QString text = toText(buildSaleReceipt(ticketView(ticket), ctx));
        EXPECT_GE(lineOf(text, QString::fromUtf8(c.printed)), 0) << text.toStdString();
    }
}

// Mend: line totals include their taxes as the Dominican setting says only in the Dominican
// Republic; elsewhere a line stands like its unit price (an Argentine A document's lines add up
// to its subtotal without taxes).
TEST(SaleReceipt, LineTotalsWithTaxesOnlyWhereTheyAreShownSo) {
    struct Case {
        const char* country;
        const char* subDocumentType;
        bool setting;
        const char* line;
    };
    // Café is 2 at 1,000, which makes 2,000 without tax and 2,380 with its 19 percent. The setting
    // is on for both Argentine documents, yet the A one stays at 2.000,00 and the B one shows
    // 2.380,00: the subtype decides there. Only the Dominican pair changes with the setting.
    const Case cases[] = {
        {"argentina", "INVOICE_A", true, "[5]Café | [2]2{center} | [4]2.000,00{center}"},
        {"argentina", "INVOICE_B", true, "[5]Café | [2]2{center} | [4]2.380,00{center}"},
        {"mexico", "", true, "[5]Café | [2]2{center} | [4]2,000.00{center}"},
        {"republicaDominicana", "", true, "[5]Café | [2]2{center} | [4]2,380.00{center}"},
        {"republicaDominicana", "", false, "[5]Café | [2]2{center} | [4]2,000.00{center}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.country) + " " + c.subDocumentType + (c.setting ? " with" : " without"));
        ReceiptContext ctx = context(c.country);
        if (std::string(c.country) == "argentina") ctx.company["decimalSeparator"] = ",";
        ctx.settings.taxesIncludedInTotal = c.setting;
        // The id must stay equal to the document's numbering id, or the subtype given here would
        // not reach the receipt and the A and B cases could not differ.
        ctx.numerations = {json{{"id", "10"}, {"documentType", "invoice"}, {"subDocumentType", c.subDocumentType}}};
        json doc = document();
        doc["numberTemplate"]["prefix"] = "B01";
        const QString text = receiptText(doc, ctx);
        EXPECT_GE(lineOf(text, QString::fromUtf8(c.line)), 0) << text.toStdString();
    }
}

}  // namespace
}  // namespace tendra::print
