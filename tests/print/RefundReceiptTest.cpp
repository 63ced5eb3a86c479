// The refund receipt of Colombian credit and adjustment notes and Spanish rectificative invoices,
// read as text; printed through the pipeline to PDF, its QR codes (with the product's logo in the
// middle) read back with a barcode reader.

#include "ReceiptFixture.h"

#include "print/PrintPipeline.h"
#include "print/PrintSlice.h"
#include "print/ReceiptOperator.h"
#include "print/RefundReceipt.h"
#include "sandbox/Stamps.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"

#include "support/TestSupport.h"

#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace tendra::print {
namespace {

using namespace print::test;

// A refund record as the service returns it: the lines as sent with their taxes, the numbering
// record, the credited documents, the money paid back, the stamp once the authority accepted it.
json colombianRefund(bool stamped = true) {
    json refund = {
        {"id", "21"},
        {"idLocal", 21},
        {"idShift", 3},
        {"idStation", "1"},
        {"date", "2024-03-05"},
        {"dateTime", "2024-03-05T19:30:00.000Z"},
        {"client", {{"id", "7"}, {"name", "Ana Ruiz"}, {"identificationObject", {{"type", "CC"}, {"number", "12345"}}}}},
        {"items",
         json::array({json{{"id", "1"}, {"name", "Café"}, {"description", "Tostado"}, {"price", 1000}, {"quantity", 2}, {"discount", nullptr},
                           {"reference", nullptr}, {"tax", json::array({tax(1, "IVA", 19)})}},
                      json{{"id", "2"}, {"name", "Pan"}, {"description", ""}, {"price", 500}, {"quantity", 1}, {"discount", nullptr},
                           {"reference", nullptr}, {"tax", json::array()}}})},
        {"numberTemplate",
         {{"id", "6"}, {"number", "12"}, {"prefix", "NCE"}, {"fullNumber", "NCE12"}, {"documentType", "creditNote"}, {"isElectronic", true}}},
        {"invoices",
         json::array({json{{"id", "55"}, {"prefix", "FE"}, {"number", "101"}, {"date", "2024-03-01"}, {"dueDate", "2024-03-01"},
                           {"amount", 2880}, {"total", 2880}, {"balance", 0}}})},
        {"refunds", json::array()},
        {"additionalCharges", json::array()},
        {"subtotal", 2500},
        {"total", 2880},
        {"totalApplied", 2880},
        {"balance", 0},
        {"dueDate", nullptr},
        {"type", "PARTIALL_DEVOLUTION"},
        {"cause", "Producto defectuoso"},
        {"note", "Cambio de talla"},
        {"creditNoteOperationType", nullptr},
        {"barCodeContent", nullptr},
        {"stamp", nullptr},
        {"status", "open"}};
    if (stamped) {
        sandbox::StampOptions options;
        options.now = QDateTime(QDate(2024, 3, 5), QTime(14, 31, 5));
        options.company = company("colombia");
        refund["stamp"] = sandbox::stampFor(QStringLiteral("colombia"), refund, options);
        refund["barCodeContent"] = refund["stamp"]["barCodeContent"];
    }
    return refund;
}

// A Spanish rectificative invoice of an electronic simplified invoice, stamped (TicketBAI).
json spanishRefund(bool electronic = true) {
    json refund = colombianRefund(false);
    refund["numberTemplate"] = {{"id", "3"}, {"number", "7"}, {"prefix", "R"}, {"fullNumber", "R7"}, {"documentType", "creditNote"},
                                {"isElectronic", electronic}};
    refund["client"] = {{"id", "9"}, {"name", "Marta Gil"}, {"identification", "12345678Z"}};
    refund["invoices"] = json::array({json{{"id", "70"}, {"prefix", "T"}, {"number", "40"}, {"date", "2024-03-01"}}});
    refund["type"] = electronic ? json("DIFFERENCE") : json(nullptr);
    refund["creditNoteOperationType"] = electronic ? json("RECTIFICATIVE_IN_SIMPLIFIED_INVOICE") : json(nullptr);
    refund["note"] = "No se imprime";
    refund["dateTime"] = "2024-03-05T14:30:00+01:00";
    if (electronic) {
        sandbox::StampOptions options;
        options.now = QDateTime(QDate(2024, 3, 5), QTime(14, 31, 5));
        options.company = {{"identification", "B12345678"}};
        refund["stamp"] = sandbox::stampFor(QStringLiteral("spain"), refund, options);
    }
    return refund;
}

ReceiptContext colombia() {
    ReceiptContext ctx = context("colombia");
    ctx.company["timezone"] = "America/Bogota";
    return ctx;
}

ReceiptContext spain() {
    ReceiptContext ctx = context("spain", "es_ES");
    ctx.company = company("spain", "EUR");
    ctx.company["timezone"] = "Europe/Madrid";
    ctx.company["currency"]["symbol"] = "€";
    ctx.company["dateFormat"] = "dd-mm-yyyy";
    return ctx;
}

QString refundText(const json& refund, const ReceiptContext& ctx) { return toText(buildRefundReceipt(refundReceiptView(refund), ctx)); }

QStringList linesOf(const QString& text) { return text.split(QLatin1Char('\n')); }

// Each of `lines` is a whole line of `text`, in this order; none of `absent` is anywhere in it.
void expectLines(const QString& text, const std::vector<const char*>& lines, const std::vector<const char*>& absent, const char* name) {
    const QStringList all = linesOf(text);
    qsizetype last = -1;
    for (const char* line : lines) {
        const qsizetype at = all.indexOf(QString::fromUtf8(line), last + 1);
        EXPECT_GT(at, last) << name << ": " << line << "\n" << text.toStdString();
        if (at >= 0) last = at;
    }
    for (const char* missing : absent) EXPECT_FALSE(text.contains(QString::fromUtf8(missing))) << name << ": " << missing << "\n" << text.toStdString();
}

class RefundReceipt : public ::testing::Test {
protected:
    void SetUp() override { setReceiptOperator(ReceiptOperator{}); }
};

TEST_F(RefundReceipt, ColombianElectronicCreditNoteAsText) {
    const json refund = colombianRefund();
    const QString content = QString::fromStdString(refund["barCodeContent"].get<std::string>());
    const QString cude = QString::fromStdString(refund["stamp"]["cufe"].get<std::string>());
    ASSERT_FALSE(cude.isEmpty());
    const QString expected = QStringLiteral("<qr ") + content + QStringLiteral(">{logo}\n") + QStringLiteral(
        "# Tienda Legal S.A.S.\n"
        "900123456\n"
        "Teléfono: 6011234\n"
        "tienda@example.com\n"
        "Régimen: Responsable de IVA\n"
        "----\n"
        "# Ana Ruiz\n"
        "Identificación: CC 12345\n"
        "----\n"
        "Nota crédito electrónica: N° NCE12\n"
        "Fecha de generación: 05/03/2024 2:30 pm\n"
        "----\n"
        "[1]1 | [5]Café | [2]2{center} | [4]$2,380.00{right}\n"
        "[1]2 | [5]Pan | [2]1{center} | [4]$500.00{right}\n"
        "----\n"
        "Subtotal: $2,500.00{right}\n"
        "IVA (19%): $380.00{right}\n"
        "Total: $2,880.00{right}{bold}\n"
        "Total de líneas: 2\n"
        "Total de productos: 3\n"
        "----\n"
        "Notas: Cambio de talla\n"
        "----\n"
        "CUDE:{center}{bold}\n") + cude + QStringLiteral("{center}\n") + QStringLiteral(
        "Generado: 05/03/2024 2:30 pm{center}\n"
        "Validación DIAN: 05/03/2024 2:31 pm{center}\n"
        "Documento ref: N° FE101 01/03/2024\n"
        "Representación impresa de la nota crédito electrónica{center}\n"
        "Generado en Tendra POS - www.tendra.com{center}");
    EXPECT_EQ(refundText(refund, colombia()).toStdString(), expected.toStdString());
}

TEST_F(RefundReceipt, ColombianKindsCodesAndLegalTexts) {
    const json unstamped = colombianRefund(false);
    const struct {
        const char* name;
        json refund;
        json numbering;  // merged into the refund's
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        {"electronic credit note with its CUDE: the QR right after the logo",
         colombianRefund(),
         json::object(),
         {"<image data:image/png;base64,AAAA>", "Nota crédito electrónica: N° NCE12", "CUDE:{center}{bold}",
          "Validación DIAN: 05/03/2024 2:31 pm{center}", "Representación impresa de la nota crédito electrónica{center}"},
         {}},
        {"the same note not stamped yet: neither QR nor CUDE",
         unstamped,
         json::object(),
         {"Nota crédito electrónica: N° NCE12", "Fecha de generación: 05/03/2024 2:30 pm",
          "Representación impresa de la nota crédito electrónica{center}"},
         {"<qr", "CUDE", "Validación DIAN", "Generado:"}},
        {"paper credit note",
         unstamped,
         {{"fullNumber", "NC5"}, {"isElectronic", false}},
         {"Nota crédito: N° NC5"},
         {"electrónica", "Representación impresa"}},
        {"electronic income adjustment note",
         colombianRefund(),
         {{"fullNumber", "NAI3"}, {"documentType", "incomeAdjustmentNote"}},
         {"Nota de ajuste del documento equivalente electrónico: N° NAI3", "CUDE:{center}{bold}",
          "Representación impresa de la nota de ajuste del documento equivalente electrónico{center}"},
         {"nota crédito"}},
        {"adjustment note on paper: an unknown kind",
         unstamped,
         {{"fullNumber", "NA1"}, {"documentType", "incomeAdjustmentNote"}, {"isElectronic", false}},
         {"Tipo de devolución desconocido: N° NA1"},
         {"Representación impresa"}},
        {"numbering without a full number: prefix and number",
         unstamped,
         {{"fullNumber", nullptr}, {"prefix", "NC"}, {"number", "8"}, {"isElectronic", false}},
         {"Nota crédito: N° NC8"},
         {}},
    };
    for (const auto& c : cases) {
        json refund = c.refund;
        refund["numberTemplate"].merge_patch(c.numbering);
        ReceiptContext ctx = colombia();
        ctx.company["logo"] = "data:image/png;base64,AAAA";
        const QString text = refundText(refund, ctx);
        expectLines(text, c.lines, c.absent, c.name);
        if (c.refund["stamp"].is_object() && refund["numberTemplate"]["isElectronic"] == true) {
            // The code comes right after the logo, before the company.
            const QStringList all = linesOf(text);
            ASSERT_GE(all.size(), 2) << c.name;
            EXPECT_TRUE(all[1].startsWith(QStringLiteral("<qr NumFac: ")) && text.contains(QStringLiteral(">{logo}"))) << c.name << "\n" << text.toStdString();
        }
    }
}

TEST_F(RefundReceipt, TotalsTipDiscountAndDocuments) {
    const struct {
        const char* name;
        json patch;  // merged into the refund
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        {"a refunded tip of 5.00: total without it, the tip, total to refund with it",
         {{"additionalCharges", json::array({json{{"id", "3"}, {"amount", 5}}})}},
         {"IVA (19%): $380.00{right}", "Total: $2,880.00{right}", "Propina: $5.00{right}", "Total a devolver: $2,885.00{right}{bold}"},
         {"Total: $2,880.00{right}{bold}"}},
        {"the tip charge as the document names it (idCharge)",
         {{"additionalCharges", json::array({json{{"idCharge", "3"}, {"amount", "5.5"}}})}},
         {"Propina: $5.50{right}", "Total a devolver: $2,885.50{right}{bold}"},
         {}},
        {"a discount is printed once, in the totals column",
         {{"items", json::array({json{{"id", "1"}, {"name", "Café"}, {"price", 1000}, {"quantity", 2}, {"discount", "10"},
                                      {"tax", json::array({tax(1, "IVA", 19)})}}})}},
         {"Subtotal: $2,000.00{right}", "Descuento: $200.00{right}", "Subtotal: $1,800.00{right}", "IVA (19%): $342.00{right}",
          "Total: $2,142.00{right}{bold}"},
         {"-$200.00{right}", "Propina"}},
        {"a credited document without prefix: its number alone",
         {{"invoices", json::array({json{{"id", "56"}, {"prefix", nullptr}, {"number", "102"}, {"date", "2024-02-28"}},
                                    json{{"id", "57"}, {"prefix", ""}, {"number", "103"}, {"date", "2024-02-29T10:00:00-05:00"}}})}},
         {"Documento ref: N° 102 28/02/2024", "Documento ref: N° 103 29/02/2024"},
         {"FE101"}},
        {"no note, a due date",
         {{"note", ""}, {"dueDate", "2024-04-04"}},
         {"Vencimiento: 2024-04-04"},
         {"Notas"}},
    };
    for (const auto& c : cases) {
        json refund = colombianRefund();
        refund.merge_patch(c.patch);
        expectLines(refundText(refund, colombia()), c.lines, c.absent, c.name);
    }
}

TEST_F(RefundReceipt, LinesBySettings) {
    json refund = colombianRefund(false);
    refund["items"] = json::array(
        {json{{"id", "1"}, {"name", "Café"}, {"description", "Tostado"}, {"price", 1000}, {"quantity", 2}, {"unit", "unit"},
              {"productKey", "50201706"}, {"discount", "{\"discount\": 10}"},
              // The service may send a tax by its id alone; an inactive tax is not counted.
              {"tax", json::array({json{{"id", 1}}, json{{"id", 2}, {"name", "INC"}, {"percentage", 8}, {"status", "inactive"}}})}},
         json{{"id", "2"}, {"name", "Pan"}, {"price", 500}, {"quantity", 1}, {"applyNoIvaDays", "yes"}, {"tax", json::array()}}});
    const json companyTaxes = json::array({tax(1, "IVA", 19), tax(2, "INC", 8)});
    const struct {
        const char* name;
        const char* country;
        PrintSettings settings;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        {"Colombia: numbers, unit, product key, unit price with tax, line total with tax",
         "colombia",
         [] {
             PrintSettings s;
             s.unitPrice = true;
             s.unitOfMeasure = true;
             s.description = true;
             return s;
         }(),
         {"[1]1 | [3]Café / (Unidad) / 50201706 | [1]2{center} | [3]$1,171.00{right} | [4]$2,142.00{right}", "Tostado",
          "[1] | [3]Descuento 10% | [2] | [3] | [3]-$200.00{center}", "[1]2 | [3]Pan | [1]1{center} | [3]$500.00{right} | [4]$500.00{right}",
          "- Bien cubierto -", "IVA (19%): $342.00{right}", "Total: $2,642.00{right}{bold}"},
         {"INC"}},
        {"Colombia without line counts or unit price; totals without taxes",
         "colombia",
         [] {
             PrintSettings s;
             s.totalLines = false;
             s.taxesIncludedInTotal = false;
             return s;
         }(),
         {"[5]Café / 50201706 | [2]2{center} | [4]$1,800.00{right}", "[1] | [5]Descuento 10% | [2] | [4]-$200.00{center}"},
         {"Total de líneas", "Tostado", "(Unidad)"}},
        {"Spain: no numbers or product key, plain unit price, 3/12 totals",
         "spain",
         [] {
             PrintSettings s;
             s.unitPrice = true;
             return s;
         }(),
         {"[3]Café | [1]2{center} | [3]€1,000.00{right} | [3]€2,142.00{right}", "[3]Descuento 10% | [2] | [3] | [3]-€200.00{center}"},
         {"50201706"}},
        {"one column, without Spain's tax letters",
         "spain",
         [] {
             PrintSettings s;
             s.printItemFullLine = true;
             return s;
         }(),
         {"[8]Item{bold} | [3]Total{center}{bold} | [1]", "[8]Café / 2 (-10%) | [3]€1,800.00 / -€200.00{center}"},
         {"[1]A"}},
    };
    for (const auto& c : cases) {
        ReceiptContext ctx = std::string(c.country) == "spain" ? spain() : colombia();
        ctx.company["isActiveNoIvaDay"] = true;
        ctx.company["showNoIvaDaysOnItems"] = true;
        ctx.settings = c.settings;
        ctx.units.insert(QStringLiteral("unit"), QStringLiteral("Unidad"));
        expectLines(toText(buildRefundReceipt(refundReceiptView(refund, companyTaxes), ctx)), c.lines, c.absent, c.name);
    }
}

TEST_F(RefundReceipt, SpanishRectificativeInvoice) {
    const json electronic = spanishRefund();
    const QString url = QString::fromStdString(electronic["stamp"]["url"].get<std::string>());
    const QString identifier = QString::fromStdString(electronic["stamp"]["tbaiIdentifier"].get<std::string>());
    ASSERT_FALSE(url.isEmpty());
    const std::string second = (QStringLiteral("<qr ") + url + QStringLiteral(">{logo}")).toStdString();
    const std::string tbai = (identifier + QStringLiteral("{center}")).toStdString();
    json ordinary = spanishRefund();
    ordinary["creditNoteOperationType"] = "ERROR_OR_MODIFICATION_OF_TAXABLE_AMOUNT";
    ordinary["numberTemplate"]["documentType"] = "incomeAdjustmentNote";
    ordinary["items"][0]["discount"] = 10;
    const struct {
        const char* name;
        json refund;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        {"electronic: emission date, operation, type, reason, taxable income labels, the TicketBAI code last",
         electronic,
         {"# Tienda Legal S.A.S.", "# Marta Gil", "NIF/CIF: 12345678Z", "Factura rectificativa: N° R7", "Fecha de emisión: 05-03-2024 2:31 pm",
          "Tipo de operación: Factura rectificativa en factura simplificada", "Tipo de factura rectificativa: Diferencias",
          "Motivo: Producto defectuoso", "Base imponible: €2,500.00{right}", "Total: €2,880.00{right}{bold}", second.c_str(), tbai.c_str(),
          "Generado en Tendra POS - www.tendra.com{center}"},
         {"Fecha de generación", "Notas", "Documento ref", "Representación", "CUDE", "Vencimiento"}},
        {"an ordinary invoice's operation; a refund that is not a credit note",
         ordinary,
         {"Tipo de devolución desconocido: N° R7", "Tipo de operación: Error o modificación de base imponible",
          "Tipo de nota de crédito: Diferencias", "Base imponible: €2,500.00{right}", "Descuento: €200.00{right}",
          "Base con descuento: €2,300.00{right}"},
         {}},
        {"not electronic: the generation date, no type and no code",
         spanishRefund(false),
         {"Factura rectificativa: N° R7", "Fecha de generación: 05/03/2024 2:30 pm", "Motivo: Producto defectuoso"},
         {"<qr", "Tipo de operación", "Tipo de factura rectificativa", "Fecha de emisión"}},
    };
    for (const auto& c : cases) {
        const QString text = refundText(c.refund, spain());
        expectLines(text, c.lines, c.absent, c.name);
        EXPECT_EQ(linesOf(text).last(), QStringLiteral("Generado en Tendra POS - www.tendra.com{center}")) << c.name;
    }

    // A stamp that also carries a code content prints the first block too, its identifier under it.
    json both = spanishRefund();
    both["barCodeContent"] = "TBAI-CONTENT";
    const QStringList lines = linesOf(refundText(both, spain()));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("<qr TBAI-CONTENT>{logo}"));
    EXPECT_EQ(lines[1].toStdString(), tbai);
}

TEST_F(RefundReceipt, ClientSection) {
    const struct {
        const char* name;
        json client;
        const char* tpl;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    } cases[] = {
        {"the walk-in client: the name alone", standInRecord("colombia", "contacts", "1"), "classic", {"# Consumidor final"}, {"Identificación"}},
        {"simple template: labelled name, NIT with its check digit",
         {{"id", "8"}, {"name", "Comercial Andina"}, {"identificationObject", {{"type", "NIT"}, {"number", "900123456"}}}},
         "simple",
         {"# Cliente: Comercial Andina", "Identificación: NIT 900123456-8"},
         {}},
        {"no client: no section", nullptr, "classic", {"Régimen: Responsable de IVA", "----", "Nota crédito electrónica: N° NCE12"}, {"Identificación"}},
    };
    for (const auto& c : cases) {
        json refund = colombianRefund();
        refund["client"] = c.client;
        ReceiptContext ctx = colombia();
        ctx.settings.templateName = QString::fromLatin1(c.tpl);
        expectLines(refundText(refund, ctx), c.lines, c.absent, c.name);
    }
}

TEST_F(RefundReceipt, OtherCountriesHaveNoReceipt) {
    EXPECT_TRUE(buildRefundReceipt(refundReceiptView(colombianRefund()), context("peru")).empty());
    EXPECT_TRUE(buildRefundReceipt(refundReceiptView(colombianRefund()), context("mexico")).empty());
}

// The codes zbarimg finds on the page of `pdf`, as one text.
QString decodedCodes(const QString& pdf, const QString& dir) {
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
                                              dir + QStringLiteral("/page")});
    if (!raster.waitForFinished(60000) || raster.exitCode() != 0) return QStringLiteral("pdftoppm failed");
    QProcess reader;
    reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), dir + QStringLiteral("/page.png")});
    if (!reader.waitForFinished(60000)) return QStringLiteral("zbarimg failed");
    return QString::fromUtf8(reader.readAllStandardOutput());
}

QString pdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The refund in the print slot goes through the real pipeline to a PDF, whose QR codes read back
// with the logo in their middle.
TEST_F(RefundReceipt, SlotPrintsThroughThePipeline) {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        FAIL() << "zbarimg and pdftoppm are needed (scripts/install-deps installs them)";
    const json colombian = colombianRefund();
    const json spanish = spanishRefund();
    const struct {
        const char* name;
        json company;
        const char* dictionary;
        json refund;
        std::vector<std::string> texts;  // in the PDF's text
        std::vector<std::string> codes;  // in what the codes decode to
    } cases[] = {
        {"colombia",
         company("colombia"),
         "es",
         colombian,
         {"Nota crédito electrónica", "NCE12", "Total", "$2,880.00", "Documento ref", "Generado en Tendra POS"},
         {"CUFE: " + colombian["stamp"]["cufe"].get<std::string>(), "NumFac: NCE12"}},
        {"spain", company("spain", "EUR"), "es_ES", spanish, {"N° R7", "Diferencias", "Motivo: Producto defectuoso"}, {spanish["stamp"]["url"].get<std::string>()}},
    };
    tendra::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texts::instance().init(QString::fromLatin1(c.dictionary));
        Store state;
        registerCompanySlices(state);
        state.registerSlice<PrintSlice>();
        json firm = c.company;
        firm["timezone"] = "America/Bogota";
        const json user = {{"id", "1"}, {"company", firm}};
        state.update<AuthSlice>([&](AuthSlice& a) { a.user = user; });
        ImageCache images{nullptr, {}, {}};
        QString pdf;
        PrintHooks hooks;
        hooks.confirm = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        };
        PrintPipeline pipeline(state, images, hooks, nullptr);

        auto empty = pipeline.prepare(QStringLiteral("refund"));
        EXPECT_TRUE(tendra::test::finish(empty).empty()) << "an empty slot prints an empty page";

        state.update<PrintSlice>([&](PrintSlice& s) { setPrint(s, "refund", c.refund); });
        pdf = dir.file(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        auto request = pipeline.request(QStringLiteral("refund"));
        EXPECT_TRUE(tendra::test::finish(request));
        EXPECT_EQ(state.get<PrintSlice>().type, std::string("refund"));
        const QString printed = pdfText(pdf);
        for (const std::string& expected : c.texts)
            EXPECT_TRUE(printed.contains(QString::fromStdString(expected))) << expected << "\n" << printed.toStdString();
        const QString codes = decodedCodes(pdf, dir.path());
        for (const std::string& expected : c.codes)
            EXPECT_TRUE(codes.contains(QString::fromStdString(expected))) << expected << "\nfound: " << codes.toStdString();
    }

    // A refund of a company of another country prints nothing.
    Texts::instance().init(QStringLiteral("es"));
    Store state;
    registerCompanySlices(state);
    state.registerSlice<PrintSlice>();
    const json user = {{"id", "1"}, {"company", company("peru", "PEN")}};
    state.update<AuthSlice>([&](AuthSlice& a) { a.user = user; });
    state.update<PrintSlice>([&](PrintSlice& s) { setPrint(s, "refund", colombian); });
    ImageCache images{nullptr, {}, {}};
    PrintPipeline pipeline(state, images, PrintHooks{}, nullptr);
    auto other = pipeline.prepare(QStringLiteral("refund"));
    EXPECT_TRUE(tendra::test::finish(other).empty());
}

}  // namespace
}  // namespace tendra::print
