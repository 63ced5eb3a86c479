#include "ReceiptFixture.h"

#include "print/PrintPipeline.h"
#include "print/PrintSlice.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"

#include "support/TestSupport.h"

#include <QCoro/QCoroTimer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace tendra::print {
namespace {

using namespace print::test;
using namespace std::chrono_literals;

struct Pipeline : ::testing::Test {
    void SetUp() override {
        Texts::instance().init(QStringLiteral("es_PE"));
        registerCompanySlices(state);
        state.registerSlice<PrintSlice>();
        json user = {{"id", "1"}, {"company", company("peru", "PEN")}};
        state.update<AuthSlice>([&](AuthSlice& a) { a.user = user; });
    }
    json saleDoc(const char* id, const char* clientId, const char* clientName) {
        json doc = document();
        doc["id"] = id;
        doc["originalInvoiceId"] = id;
        doc["client"] = {{"id", clientId}, {"name", clientName}};
        return doc;
    }
    Store state;
    ImageCache images{nullptr, {}, {}};
};

// Mend: the receipt waits for the full client, and each request prints the document it was made
// for, even when the slot changes while the first one still waits.
TEST_F(Pipeline, EachRequestPrintsItsOwnDocumentAfterItsLookups) {
    PrintHooks hooks;
    hooks.fullClient = [](QString id) -> QCoro::Task<json> {
        co_await QCoro::sleepFor(id == QLatin1String("c1") ? 80ms : 5ms);
        co_return json{{"id", id.toStdString()}, {"identificationObject", {{"type", "DNI"}, {"number", "DOC-" + id.toStdString()}}}};
    };
    tendra::test::TempDir dir;
    int n = 0;
    hooks.confirm = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.file(QStringLiteral("p%1.pdf").arg(++n)));
        return true;
    };
    PrintPipeline pipeline(state, images, hooks, nullptr);
    QStringList texts;
    QObject::connect(&pipeline, &PrintPipeline::receiptReady, [&](const QString&, const QString& text) { texts << text; });

    state.update<PrintSlice>([&](PrintSlice& s) { setPrint(s, "invoice", saleDoc("A", "c1", "Cliente Uno")); });
    auto first = pipeline.request(QStringLiteral("invoice"));
    state.update<PrintSlice>([&](PrintSlice& s) { setPrint(s, "invoice", saleDoc("B", "c2", "Cliente Dos")); });
    auto second = pipeline.request(QStringLiteral("invoice"));
    EXPECT_TRUE(tendra::test::finish(second));
    EXPECT_TRUE(tendra::test::finish(first));

    ASSERT_EQ(texts.size(), 2);
    // The second request finished first; each has its own client and the client's full record.
    EXPECT_TRUE(texts[0].contains(QStringLiteral("Cliente Dos")));
    EXPECT_TRUE(texts[0].contains(QStringLiteral("DNI: DOC-c2")));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("Cliente Uno")));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("DNI: DOC-c1")));
    EXPECT_FALSE(texts[1].contains(QStringLiteral("Cliente Dos")));
    EXPECT_EQ(state.get<PrintSlice>().type, "invoice");

    QProcess p;
    p.start(QStringLiteral("pdftotext"), {dir.file(QStringLiteral("p2.pdf")), QStringLiteral("-")});
    p.waitForFinished(20000);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("Cliente Uno")));
}

TEST_F(Pipeline, CancelledDialogPrintsNothingAndThePreInvoiceReadsTheOpenTicket) {
    PrintHooks hooks;
    hooks.openTicket = [] { return json{{"items", document()["items"]}, {"tip", {{"include", false}}}}; };
    hooks.confirm = [](QPrinter&) { return false; };
    PrintPipeline pipeline(state, images, hooks, nullptr);
    QString text;
    bool printed = true;
    QObject::connect(&pipeline, &PrintPipeline::receiptReady, [&](const QString&, const QString& t) { text = t; });
    QObject::connect(&pipeline, &PrintPipeline::finished, [&](const QString&, bool p) { printed = p; });
    auto task = pipeline.request(QStringLiteral("preInvoice"));
    EXPECT_FALSE(tendra::test::finish(task));
    EXPECT_FALSE(printed);
    EXPECT_TRUE(text.contains(QStringLiteral("Sin valor fiscal"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Café")));
    EXPECT_EQ(state.get<PrintSlice>().type, "preInvoice");
}

// Mend: the receipt decides the precision mode as the sale did, with the deployment's rounded
// precision rules: a company in the rounded list gets its lines rounded one by one.
TEST_F(Pipeline, ReceiptsDecideThePrecisionWithTheSaleRules) {
    json company = tendra::print::test::company("argentina", "ARS");
    company["id"] = "77";
    company["decimalPrecision"] = 0;
    state.update<AuthSlice>([&](AuthSlice& a) { a.user["company"] = company; });
    // Two lines of 3 × 0.5: 1.5 each, rounded to 2 line by line, 3 together.
    json doc = document();
    doc["items"] = json::array({line("1", "Clavo", 3, 1, json::array({tax(1, "IVA 0%", 0)})),
                                line("2", "Tuerca", 3, 1, json::array({tax(1, "IVA 0%", 0)}))});
    doc["items"][0]["quantity"] = 0.5;
    doc["items"][1]["quantity"] = 0.5;
    doc["total"] = 4;
    state.update<PrintSlice>([&](PrintSlice& s) { setPrint(s, "invoice", doc); });

    sale::PrecisionRules rules;
    rules.companyIds = {"77"};
    EXPECT_EQ(receiptContext(state).precision, sale::PrecisionMode::Full);
    EXPECT_EQ(receiptContext(state, rules).precision, sale::PrecisionMode::Rounded);

    PrintHooks hooks;
    hooks.confirm = [](QPrinter&) { return false; };
    PrintPipeline pipeline(state, images, hooks, nullptr);
    pipeline.setPrecisionRules(rules);
    QString text;
    QObject::connect(&pipeline, &PrintPipeline::receiptReady, [&](const QString&, const QString& t) { text = t; });
    auto task = pipeline.request(QStringLiteral("invoice"));
    tendra::test::finish(task);
    EXPECT_TRUE(text.contains(QStringLiteral("Subtotal: $4"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Total: $4"))) << text.toStdString();
}

// Mend: the provisional kind prints the document of the sale slot as a provisional ticket: no
// fiscal value, and the QR code of the portal where the client fetches the final document.
TEST_F(Pipeline, TheProvisionalKindPrintsAProvisionalTicket) {
    json doc = saleDoc("P1", "c1", "Cliente Uno");
    doc["provisionalTicket"] = {{"id", "pt-9"}, {"number", "CONT-4"}};
    state.update<PrintSlice>([&](PrintSlice& s) { setPrint(s, "invoice", doc); });
    PrintHooks hooks;
    hooks.confirm = [](QPrinter&) { return false; };
    PrintPipeline pipeline(state, images, hooks, nullptr);
    QString text;
    QObject::connect(&pipeline, &PrintPipeline::receiptReady, [&](const QString&, const QString& t) { text = t; });
    auto task = pipeline.request(QStringLiteral("provisionalInvoice"));
    tendra::test::finish(task);
    EXPECT_TRUE(text.contains(QStringLiteral("Documento CONT-4"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Sin valor fiscal"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("/pt-9/"))) << text.toStdString();
    EXPECT_EQ(state.get<PrintSlice>().type, "provisionalInvoice");
}

// Mend: the print dialog belongs to the window; when the window goes away while the dialog is
// open, the dialog goes with it once and the request ends without printing.
TEST_F(Pipeline, TheWindowClosingDuringTheDialogEndsTheRequest) {
    state.update<PrintSlice>([&](PrintSlice& s) { setPrint(s, "invoice", saleDoc("W1", "c1", "Cliente Uno")); });
    auto* window = new QWidget;
    PrintPipeline pipeline(state, images, PrintHooks{}, window);
    bool finished = false;
    bool printed = true;
    QObject::connect(&pipeline, &PrintPipeline::finished, [&](const QString&, bool p) {
        finished = true;
        printed = p;
    });
    // Once the dialog runs, its window is closed and deleted.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (window && window->findChild<QPrintDialog*>()) {
            delete window;
            window = nullptr;
        }
    });
    closer.start();
    auto task = pipeline.request(QStringLiteral("invoice"));
    EXPECT_FALSE(tendra::test::finish(task));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(printed);
    EXPECT_EQ(window, nullptr) << "the dialog was shown over the window";
    delete window;
}

}  // namespace
}  // namespace tendra::print
