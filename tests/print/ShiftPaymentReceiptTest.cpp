// The cash receipt of a cash movement, the report of a closed shift and the company section they
// share, read as text; both printed through the pipeline to PDF.

#include "ReceiptFixture.h"

#include "print/DocumentSections.h"
#include "print/PaymentReceipt.h"
#include "print/PrintPipeline.h"
#include "print/PrintSlice.h"
#include "print/ReceiptOperator.h"
#include "print/ShiftReport.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"

#include "support/TestSupport.h"

#include <QPrinter>
#include <QProcess>

#include <gtest/gtest.h>

namespace tendra::print {
namespace {

using namespace print::test;

// A cash movement as the service returns it.
json movement() {
    // The number is stored twice, as 15 at the top and as A15 in numberTemplate, so a test can
    // tell which one the receipt prints. Two categories share a single amount, which lets the
    // whole-receipt test show that only the first concept row carries it.
    return {{"id", "12"},
            {"idLocal", 12},
            {"idStation", "1"},
            {"idShift", 3},
            {"number", 15},
            {"prefix", ""},
            {"date", "2024-03-05"},
            {"amount", 150000.5},
            {"type", "in"},
            {"bankAccount", {{"id", "1"}, {"name", "Caja general"}, {"type", "cash"}, {"status", "active"}}},
            {"categories", json::array({json{{"id", "5065"}, {"name", "Ventas varias"}}, json{{"id", "5070"}, {"name", "Otros ingresos"}}})},
            {"client", {{"id", "7"}, {"name", "Ana Ruiz"}, {"identification", "12345"}}},
            {"costCenter", nullptr},
            {"numberTemplate", {{"id", "4"}, {"prefix", "A"}, {"number", "15"}, {"fullNumber", "A15"}}},
            {"paymentMethod", "cash"},
            {"observations", "Pago de abono"},
            {"status", "active"}};
}

// A closed shift as the service returns it (moments in UTC).
json closedShift() {
    // The amounts are chosen so that the sums can be checked by hand: 250000 + 40000 + 60000 +
    // 30000 + 20000 + 5000.5 gives 405000.5, the same total that the currencies field holds. That
    // field is JSON written inside a string, not a nested object.
    return {{"id", "3"},
            {"idLocal", 3},
            {"idStation", "1"},
            {"start", "2024-03-05T13:00:00.000Z"},
            {"end", "2024-03-05T23:30:00.000Z"},
            {"startingAmount", 100000},
            {"cash", 250000},
            {"debit", 40000},
            {"credit", 60000},
            {"transfer", 30000},
            {"customPaymentMethods", json::array({json{{"idLocal", 1}, {"name", "Nequi"}, {"totalSales", 20000}},
                                                  json{{"idLocal", 2}, {"name", "Daviplata"}, {"totalSales", 5000.5}}})},
            {"refunds", 15000},
            {"inPayment", 20000},
            {"outPayment", 30000},
            {"creditSales", 0},
            {"tipsTotalCash", 5000},
            {"tipsTotalDebit", 1000},
            {"tipsTotalCredit", 0},
            {"tipsTotalTransfer", 500},
            {"currencies", "{\"COP\":{\"total\":405000.5,\"symbol\":\"$\"}}"},
            {"observations", "Todo en orden"},
            {"status", "closed"}};
}

// Adds the time zone that turns stored UTC moments into local time. Bogotá is five hours behind
// UTC, so a shift opened at 13:00 UTC prints as 8:00 am.
ReceiptContext bogota(const char* country = "colombia") {
    ReceiptContext ctx = context(country);
    ctx.company["timezone"] = "America/Bogota";
    return ctx;
}

// Goes the same way as printing does, from receipt context to report context, and then overrides
// the paper width. The width has to be set before the build, because the rows are laid out
// differently on 57 mm and 80 mm paper.
QString shiftText(const json& shift, int paper = 80, const char* country = "colombia") {
    ShiftReportContext ctx = shiftReportContext(bogota(country));
    ctx.paperWidthMm = paper;
    return toText(buildShiftReport(shift, ctx));
}

// Lets a test match a whole line and not a piece of one, so a label with the wrong alignment or
// weight is not accepted. An empty text still gives one empty line, so taking the last line of the
// result is valid.
QStringList linesOf(const QString& text) { return text.split(QLatin1Char('\n')); }

// In this notation a leading # is a heading, braces hold the style and the number in brackets is
// the width of a column. The widths of a row add up to 12, as in 3 + 5 + 4 for a concept row.
TEST(CashReceipt, WholeReceiptAsText) {
    // The amount keeps its single decimal here, $150,000.5, while most amounts of the shift report
    // are padded to two. The number line joins RC, the mark for money coming in, with the
    // numbering's A15.
    const QString expected = QStringLiteral(
        "# Tienda Legal S.A.S.\n"
        "900123456\n"
        "Teléfono: 6011234\n"
        "tienda@example.com\n"
        "Régimen: Responsable de IVA\n"
        "----\n"
        "Recibo de caja{center}{bold}\n"
        "Nº RC A15{center}{bold}\n"
        "Fecha de creación: 05/03/2024{center}\n"
        "----\n"
        "Ana Ruiz{center}{bold}\n"
        "[3]Concepto:{bold} | [5]Ventas varias | [4]$150,000.5{right}\n"
        "[3]Concepto:{bold} | [5]Otros ingresos | [4]{right}\n"
        "----\n"
        "Subtotal: $150,000.5{right}\n"
        "Total: $150,000.5{right}\n"
        "Observaciones: Pago de abono\n"
        "Cuenta bancaria: Caja general\n"
        "Generado en Tendra POS - www.tendra.com{center}");
    // Both sides become std::string because the test framework prints that type as readable text
    // when they differ.
    EXPECT_EQ(toText(buildPaymentReceipt(cashMovementView(movement()), bogota())).toStdString(), expected.toStdString());
}

// The movement type decides both the title and the letters before the number: RC for money in, AF
// for money out. A null or empty numbering falls back to the movement's own number, 15.
TEST(CashReceipt, KindAndNumberByTypeAndNumbering) {
    // No numbering here has a fullNumber, so prefix and number are joined: "RC-" and 7 give RC-7,
    // printed after the RC of the kind as "RC RC-7". The number may be an integer or a string, as
    // 7 and "9" show.
    const struct {
        const char* type;
        json numbering;
        const char* title;
        const char* number;
    } cases[] = {
        {"in", nullptr, "Recibo de caja{center}{bold}", "Nº RC 15{center}{bold}"},
        {"in", json::object(), "Recibo de caja{center}{bold}", "Nº RC 15{center}{bold}"},
        {"in", {{"prefix", "RC-"}, {"number", 7}}, "Recibo de caja{center}{bold}", "Nº RC RC-7{center}{bold}"},
        {"out", nullptr, "Comprobante de egreso{center}{bold}", "Nº AF 15{center}{bold}"},
        {"out", {{"prefix", "E"}, {"number", "9"}}, "Comprobante de egreso{center}{bold}", "Nº AF E9{center}{bold}"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps the type and numbering of one case from reaching the
        // next.
        json m = movement();
        m["type"] = c.type;
        m["numberTemplate"] = c.numbering;
        const QStringList lines = linesOf(toText(buildPaymentReceipt(cashMovementView(m), bogota())));
        // Lists compare whole elements, so the style marks must match too. The expected strings
        // are read as UTF-8 because the º in them is not ASCII.
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.title))) << c.type << c.numbering.dump() << "\n" << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.number))) << c.type << c.numbering.dump() << "\n" << lines.join('\n').toStdString();
    }
}

// Client, remarks and bank account can be null in a stored movement. The receipt then drops the
// line with its label, and the totals are still printed.
TEST(CashReceipt, WithoutClientRemarksOrBankItPrintsTheRest) {
    json m = movement();
    m["client"] = nullptr;
    m["observations"] = nullptr;
    m["bankAccount"] = nullptr;
    // A whole amount shows the other side of the number format: 2000 prints as $2,000 with no
    // decimals, where 150000.5 kept one.
    m["amount"] = 2000;
    const QString text = toText(buildPaymentReceipt(cashMovementView(m), bogota()));
    // The absent parts are searched for in the whole text and not line by line, so a label left
    // behind without its value would also fail.
    EXPECT_FALSE(text.contains(QStringLiteral("Ana Ruiz")));
    EXPECT_FALSE(text.contains(QStringLiteral("Observaciones")));
    EXPECT_FALSE(text.contains(QStringLiteral("Cuenta bancaria")));
    EXPECT_TRUE(text.contains(QStringLiteral("Total: $2,000{right}"))) << text.toStdString();
}

// Which name heads the section depends on the country. Spain reads the trade name in localSettings
// and Colombia the one on the company itself, so both cases fill the other place with "Ignorado"
// to prove that it is not used.
TEST(DocumentCompany, CountryDifferences) {
    // A case gives only what differs from the fixture's company. Lines must match whole and in the
    // order given, with other lines allowed between them, while an absent text may not occur even
    // inside a longer line.
    const struct {
        const char* country;
        json company;  // merged into the fixture's company
        const char* tpl;
        std::vector<const char*> lines;  // whole lines, in order
        std::vector<const char*> absent;
    } cases[] = {
        {"spain", {{"localSettings", {{"tradeName", "Mi Tienda"}}}, {"tradeName", "Ignorado"}}, "classic",
         {"# Mi Tienda", "Tienda Legal S.A.S.", "Régimen: Responsable de IVA", "----"}, {"Ignorado"}},
        {"spain", json::object(), "classic", {"# Tienda Legal S.A.S."}, {}},
        // Colombia: the company's trade name, a foreign NIT as stored, no combined address, an
        // unset part dropped, each known responsibility on its own line.
        {"colombia",
         {{"tradeName", "Tienda Centro"},
          {"localSettings", {{"tradeName", "Ignorado"}}},
          {"identificationObject", {{"type", "FOREIGN_NIT"}, {"number", "X-1"}}},
          {"address", {{"address", "Calle 1"}, {"city", "null"}, {"department", "Bogotá"}, {"combinedAddress", "Calle 1 Bogotá"}}},
          {"fiscalResponsabilities", json::array({json{{"code", "5"}}, json{{"code", "99"}}, json{{"code", "114"}}})}},
         "classic",
         {"# Tienda Centro", "Tienda Legal S.A.S.", "FOREIGN_NIT X-1", "Calle 1, Bogotá", "Régimen: Responsable de IVA",
          "Gran contribuyente", "Régimen simple de tributación", "----"},
         {"Ignorado", "Calle 1 Bogotá", "null", "NIT de otro país"}},
        // Mexico prints the legal name and the plain regime.
        {"mexico", {{"tradeName", "Abarrotes"}, {"regime", "REGIME_OF_TRUST"}}, "classic",
         {"# Tienda Legal S.A.S.", "Régimen: REGIME_OF_TRUST"}, {"Abarrotes"}},
        {"panama", {{"identificationObject", {{"type", "RUC"}, {"number", "155-1"}, {"dv", "45"}}}}, "classic",
         {"RUC 155-1", "DV: 45"}, {}},
        {"argentina", {{"ivaCondition", "IVA_RESPONSABLE"}, {"conditionIibb", "LOCAL"}}, "classic",
         {"Condición de IVA: IVA responsable inscripto", "Condición IIBB: Local (Provincial o CABA)"}, {"Régimen"}},
        {"usa", json::object(), "classic", {"# Tienda Legal S.A.S."}, {"Régimen"}},
        // A rule above: the modern template, or a company with a logo.
        {"costaRica", json::object(), "modern", {"----", "# Tienda Legal S.A.S."}, {}},
        {"costaRica", {{"logo", "data:image/png;base64,AAAA"}}, "classic", {"<image data:image/png;base64,AAAA>", "----", "# Tienda Legal S.A.S."}, {}},
    };
    for (const auto& c : cases) {
        ReceiptContext ctx = context(c.country);
        // A merge patch goes into nested objects key by key, replaces arrays whole and removes a
        // key whose value is null. An empty object therefore leaves the fixture's company as it
        // is.
        ctx.company.merge_patch(c.company);
        ctx.settings.templateName = QString::fromLatin1(c.tpl);
        Blocks blocks;
        // The logo has to be appended first: blocks print in the order they are added, and the
        // logo case expects the image, then the rule, then the name.
        appendLogo(blocks, ctx);
        appendDocumentCompany(blocks, ctx);
        const QString text = toText(blocks);
        const QStringList lines = linesOf(text);
        qsizetype last = -1;
        for (const char* line : c.lines) {
            const qsizetype at = lines.indexOf(QString::fromUtf8(line), last + 1);
            // A line that is not found gives -1, which is never above last, so the check fails for
            // missing and misplaced lines alike. last then stays where it was, and the remaining
            // lines of the case are still searched from there.
            EXPECT_GT(at, last) << c.country << ": " << line << "\n" << text.toStdString();
            if (at >= 0) last = at;
        }
        for (const char* missing : c.absent) EXPECT_FALSE(text.contains(QString::fromUtf8(missing))) << c.country << ": " << missing << "\n" << text.toStdString();
        // Whatever the country prints, the section closes with a rule that separates it from what
        // follows.
        EXPECT_EQ(lines.last(), QStringLiteral("----")) << c.country;
    }
}

// The partner's line is used when the company's origin equals the partner's origin. The same
// context is printed before and after the origin is set, so nothing else can explain the
// difference.
TEST(DocumentCompany, CreditLineIsThePartnersForItsCompanies) {
    ReceiptOperator partner;
    partner.partnerOrigin = QStringLiteral("socio");
    partner.partnerCreditLine = QStringLiteral("hecho con Socio");
    // The operator is shared state outside the context: appendCreditLine receives only the blocks
    // and the context, yet its result changes. It must be set before the lines are built.
    setReceiptOperator(partner);
    ReceiptContext ctx = context("peru");
    Blocks own;
    appendCreditLine(own, ctx);
    ctx.company["origin"] = "socio";
    Blocks partners;
    appendCreditLine(partners, ctx);
    // The default operator is put back before the checks, so that tests running later in the same
    // process do not print the partner's line.
    setReceiptOperator(ReceiptOperator());
    EXPECT_EQ(toText(own).toStdString(), "Generado en Tendra POS - www.tendra.com{center}");
    // The configured text begins with a small letter and the printed line with a capital one:
    // "hecho con Socio" becomes "Hecho con Socio".
    EXPECT_EQ(toText(partners).toStdString(), "Hecho con Socio{center}");
}

// The transfers row already contains the custom methods: 30,000 + 20,000 + 5,000.50 = 55,000.50.
// The indented rows below break that sum down and must not be added to it again.
TEST(ShiftReport, WholeReportAsText) {
    // The movements total starts from the base: 100,000 + 405,000.50 - 15,000 + 20,000 + 5,000 +
    // 1,500 - 30,000 = 486,500.50. The cash at closing counts cash alone: 100,000 + 250,000 -
    // 15,000 + 20,000 + 5,000 - 30,000 = 330,000.
    const QString expected = QStringLiteral(
        "# Cierre No 3{center}\n"
        "[2]Fecha{bold} | [10]05/03/2024 8:00 am - 05/03/2024 6:30 pm{right}\n"
        "[8]Total de ventas{bold} | [4]$405,000.50{right}{bold}\n"
        "[8]Base inicial | [4]$100,000.00{right}\n"
        "----\n"
        "[8]Ventas en efectivo | [4]$250,000.00{right}\n"
        "----\n"
        "[8]Ventas por tarjeta de débito | [4]$40,000.00{right}\n"
        "----\n"
        "[8]Ventas por tarjeta de crédito | [4]$60,000.00{right}\n"
        "----\n"
        "[8]Ventas por transferencias | [4]$55,000.50{right}\n"
        "[1] | [7]Ventas por Nequi | [4]$20,000{right}\n"
        "[1] | [7]Ventas por Daviplata | [4]$5,000.5{right}\n"
        "[1] | [7]Otras transferencias | [4]$30,000.00{right}\n"
        "----\n"
        "[8]Devolución de dinero | [4](-$15,000.00){right}\n"
        "----\n"
        "[8]Ingresos en efectivo | [4]$20,000.00{right}\n"
        "----\n"
        "[8]Propinas en efectivo | [4]$5,000.00{right}\n"
        "----\n"
        "[8]Propinas en otros medios | [4]$1,500.00{right}\n"
        "----\n"
        "[8]Retiros de efectivo | [4](-$30,000.00){right}\n"
        "----\n"
        "[8]Total de movimientos{bold} | [4]$486,500.50{right}{bold}\n"
        "[8]Dinero en efectivo del cierre | [4]$330,000.00{right}\n"
        "Observaciones: Todo en orden");
    EXPECT_EQ(shiftText(closedShift()).toStdString(), expected.toStdString());
}

// Each case changes a few fields of the closed shift and checks the rows that depend on them. The
// earlier report still counts the custom methods in its 55,000.50 of transfers; it only leaves out
// the rows that name them.
TEST(ShiftReport, RowsThatDependOnTheShiftAndThePaper) {
    // With plain transfers at 0 the transfers row shows the custom methods alone, 20,000 +
    // 5,000.50 = 25,000.50. A credit card tip of 700 is enough to print both tip rows, the cash
    // one as $0.00.
    const struct {
        const char* name;
        json patch;
        int paper;
        std::vector<const char*> lines;  // whole lines, in order
        std::vector<const char*> absent;
    } cases[] = {
        {"57 mm stacks the labels; no remarks print a dash",
         {{"observations", ""}},
         57,
         {"Fecha{bold}", "05/03/2024 8:00 am - 05/03/2024 6:30 pm", "Dinero en efectivo del cierre", "$330,000.00",
          "Observaciones: -"},
         {}},
        {"nothing taken out prints no parentheses",
         {{"refunds", 0}, {"outPayment", 0}},
         80,
         {"[8]Devolución de dinero | [4]$0.00{right}", "[8]Retiros de efectivo | [4]$0.00{right}"},
         {"(-"}},
        {"no custom methods: no lines under transfers",
         {{"customPaymentMethods", json::array()}},
         80,
         {"[8]Ventas por transferencias | [4]$30,000.00{right}", "----", "[8]Devolución de dinero | [4](-$15,000.00){right}"},
         {"Otras transferencias", "Ventas por Nequi"}},
        {"custom methods without plain transfers: no other transfers",
         {{"transfer", 0}},
         80,
         {"[8]Ventas por transferencias | [4]$25,000.50{right}", "[1] | [7]Ventas por Nequi | [4]$20,000{right}"},
         {"Otras transferencias"}},
        {"no tips: no tip lines",
         {{"tipsTotalCash", 0}, {"tipsTotalDebit", 0}, {"tipsTotalTransfer", 0}},
         80,
         {"[8]Ingresos en efectivo | [4]$20,000.00{right}", "----", "[8]Retiros de efectivo | [4](-$30,000.00){right}"},
         {"Propinas"}},
        {"tips by other means only: both tip lines",
         {{"tipsTotalCash", 0}, {"tipsTotalDebit", 0}, {"tipsTotalTransfer", 0}, {"tipsTotalCredit", 700}},
         80,
         {"[8]Propinas en efectivo | [4]$0.00{right}", "----", "[8]Propinas en otros medios | [4]$700.00{right}"},
         {}},
        // Opened before the cut-over: start and end on rows of their own, no tips, no custom lines.
        {"earlier report",
         {{"start", "2023-05-01T13:00:00Z"}, {"end", "2023-05-01T23:00:00Z"}},
         80,
         {"[4]Fecha de inicio{bold} | [8]01/05/2023 8:00 am{right}", "[4]Fecha de cierre{bold} | [8]01/05/2023 6:00 pm{right}",
          "[8]Ventas por transferencias | [4]$55,000.50{right}", "----", "[8]Devolución de dinero | [4](-$15,000.00){right}"},
         {"Propinas", "Ventas por Nequi", "Otras transferencias", "Fecha{bold}"}},
    };
    for (const auto& c : cases) {
        json shift = closedShift();
        // The patch replaces the array of custom methods whole, so an empty array really removes
        // both of them. The fields a case leaves out keep the values of closedShift.
        shift.merge_patch(c.patch);
        const QString text = shiftText(shift, c.paper);
        const QStringList lines = linesOf(text);
        // The search moves forward as in the company test, so a "----" between two rows must lie
        // after the first of them.
        qsizetype last = -1;
        for (const char* line : c.lines) {
            const qsizetype at = lines.indexOf(QString::fromUtf8(line), last + 1);
            EXPECT_GT(at, last) << c.name << ": " << line << "\n" << text.toStdString();
            if (at >= 0) last = at;
        }
        for (const char* missing : c.absent) EXPECT_FALSE(text.contains(QString::fromUtf8(missing))) << c.name << ": " << missing << "\n" << text.toStdString();
    }
}

// The pipeline builds both documents from their slots, on the settings' paper, and prints them.
TEST(ShiftPaymentPipeline, SlotsPrintThroughThePipeline) {
    // The texts are loaded before anything is built, because the labels looked for below are the
    // Spanish ones.
    Texts::instance().init(QStringLiteral("es"));
    Store state;
    registerCompanySlices(state);
    state.registerSlice<PrintSlice>();
    json firm = company("colombia");
    firm["timezone"] = "America/Bogota";
    // The paper width comes from the company's settings here, unlike in shiftText, which sets it
    // directly.
    firm["localSettings"] = {{"printFormat", "57MM"}};
    const json user = {{"id", "1"}, {"company", firm}};
    state.update<AuthSlice>([&](AuthSlice& a) { a.user = user; });
    ImageCache images{nullptr, {}, {}};
    tendra::test::TempDir dir;
    // The confirm hook holds a reference to this path and reads it when it runs. The loop must
    // therefore assign the path before it makes each request.
    QString pdf;
    PrintHooks hooks;
    // Turns the printer into a PDF writer, so the test needs neither a dialog nor a real printer.
    // Returning true lets the printing go on.
    hooks.confirm = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    PrintPipeline pipeline(state, images, hooks, nullptr);

    // Empty slots print an empty page.
    auto emptyShift = pipeline.prepare(QStringLiteral("shift"));
    EXPECT_TRUE(tendra::test::finish(emptyShift).empty());
    auto emptyPayment = pipeline.prepare(QStringLiteral("payment"));
    EXPECT_TRUE(tendra::test::finish(emptyPayment).empty());

    // The slots take the records as the service returns them. The movement is stored without
    // cashMovementView, so shaping it is left to the pipeline.
    state.update<PrintSlice>([&](PrintSlice& s) {
        setPrint(s, "shift", closedShift());
        setPrint(s, "payment", movement());
    });
    const struct {
        const char* kind;
        std::vector<const char*> texts;
    } cases[] = {
        {"shift", {"Cierre No 3", "Dinero en efectivo del cierre", "$330,000.00", "Todo en orden"}},
        {"payment", {"Recibo de caja", "Nº RC A15", "Ventas varias", "$150,000.5", "Generado en Tendra POS"}},
    };
    for (const auto& c : cases) {
        const QString kind = QString::fromLatin1(c.kind);
        auto prepared = pipeline.prepare(kind);
        const QString text = toText(tendra::test::finish(prepared));
        if (kind == QLatin1String("shift")) {  // the settings' 57 mm paper stacks the labels
            EXPECT_TRUE(linesOf(text).contains(QStringLiteral("Dinero en efectivo del cierre"))) << text.toStdString();
        }

        // Each kind gets a file of its own, so the text read back cannot come from the document
        // printed before.
        pdf = dir.file(kind + QStringLiteral(".pdf"));
        auto request = pipeline.request(kind);
        EXPECT_TRUE(tendra::test::finish(request)) << c.kind;
        EXPECT_EQ(state.get<PrintSlice>().type, std::string(c.kind));
        // The external pdftotext program must be installed; the dash makes it write to standard
        // output. If it does not start, the output stays empty and the text checks below fail.
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        p.waitForFinished(20000);
        const QString printed = QString::fromUtf8(p.readAllStandardOutput());
        for (const char* expected : c.texts) EXPECT_TRUE(printed.contains(QString::fromUtf8(expected))) << c.kind << ": " << expected << "\n" << printed.toStdString();
    }
}

}  // namespace
}  // namespace tendra::print
