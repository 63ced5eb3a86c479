#include "ReceiptFixture.h"

#include "print/PrintPipeline.h"
#include "print/PrintSlice.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"

#include "support/TestSupport.h"

#include <QCoro/QCoroTimer>
#include <QPrinter>
#include <QProcess>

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

}  // namespace
}  // namespace tendra::print
