// Printing, against baselines measured in the same run.
//
// - Receipt to PDF: the sale receipt of a 100-line sale (typed view, terms, blocks, layout) drawn
//   onto a PDF page of its own size. Baseline: one line of text drawn onto a PDF page.
// - Preview: the print template screen with one setting changed: the receipt built again and the
//   preview repainted. Baseline: the repaint of a plain widget of the same size.
#include "print/PrintSettingsScreen.h"
#include "print/PrintSlice.h"
#include "print/ReceiptRenderer.h"
#include "print/SaleReceipt.h"

#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"
#include "core/Texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace print = tendra::print;

// The steady clock does not jump when the system time is set, so a span cannot come out negative.
// The result keeps its fraction: 250 microseconds give 0.25.
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Keeps the time of each pass, which the median and the 99th percentile need; a mean alone would
// hide a slow pass.
struct Samples {
    std::vector<double> ms;
    // Nearest-rank quantile, with no interpolation. For 50 samples, q 0.5 gives 0.5 * 49 + 0.5 =
    // 25, so sorted[25]; q 0.99 gives 49.01, so sorted[49], the slowest. Without samples the
    // answer is 0, which the ratio checks below read as "no baseline".
    double quantile(double q) const {
        if (ms.empty()) return 0;
        // Sorts a copy, so the method stays const and the samples keep the order they were taken
        // in.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(at, sorted.size() - 1)];
    }
};

void report(benchmark::State& state, const Samples& samples) {
    state.counters["p50_ms"] = samples.quantile(0.5);
    state.counters["p99_ms"] = samples.quantile(0.99);
}

json company() {
    return {{"name", "Tienda de Prueba S.A.S."}, {"applicationVersion", "colombia"}, {"identification", "900123456"},
            {"regime", "Responsable de IVA"}, {"decimalPrecision", 2}, {"currency", {{"code", "COP"}, {"symbol", "$"}}}};
}

json saleOf(int lines) {
    json items = json::array();
    for (int i = 0; i < lines; ++i) {
        json tax = i % 3 == 0 ? json::array() : json::array({json{{"id", 1 + i % 2}, {"name", "IVA"}, {"percentage", i % 2 ? 19 : 5}, {"type", "IVA"}, {"status", "active"}}});
        items.push_back({{"id", std::to_string(i + 1)}, {"name", "Producto número " + std::to_string(i + 1)}, {"price", 1000 + i * 37},
                         {"quantity", 1 + i % 4}, {"discount", i % 7 == 0 ? 10 : 0}, {"tax", tax}, {"productKey", "5020" + std::to_string(i)}});
    }
    return {{"id", "bench"}, {"items", items}, {"client", {{"id", "1"}, {"name", "Cliente"}, {"identification", "123"}}},
            {"numberTemplate", {{"id", "1"}, {"prefix", "FV"}, {"number", "10"}, {"documentType", "invoice"}}},
            {"datetime", "2024-05-01 10:00:00"}, {"total", 1000}, {"totalReceived", 1000}, {"cashReturned", 0}};
}

// Medians handed from each baseline to the benchmark registered after it. They stay 0 when a
// filter leaves the baseline out, and then no ratio is reported.
double pdfBaselineP50 = 0;
double previewBaselineP50 = 0;

void BM_PdfBaseline(benchmark::State& state) {
    QTemporaryDir dir;
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        QPdfWriter writer(dir.filePath(QStringLiteral("base.pdf")));
        // Set before the painter opens the writer, so that it applies to the first page.
        writer.setPageSize(QPageSize(QSizeF(80, 100), QPageSize::Millimeter));
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Tienda de Prueba S.A.S."));
        // Ending the painter completes the PDF, so this has to come before the time is taken.
        painter.end();
        samples.ms.push_back(msSince(start));
    }
    report(state, samples);
    pdfBaselineP50 = samples.quantile(0.5);
}

void BM_ReceiptPdf(benchmark::State& state) {
    QTemporaryDir dir;
    // The sale's JSON is built once, outside the timing; the typed view, the blocks and the layout
    // are made again in every pass.
    const json document = saleOf(100);
    print::ReceiptContext ctx;
    ctx.company = company();
    ctx.country = QStringLiteral("colombia");
    ctx.settings.format = static_cast<int>(state.range(0));
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const print::ReceiptRenderer renderer(print::buildSaleReceipt(print::documentView(document), ctx),
                                              print::PaperLayout{ctx.settings.format, 2, 2});
        // A failed write marks the whole run as an error, so its figures cannot pass for a result.
        if (!renderer.writePdf(dir.filePath(QStringLiteral("r.pdf")))) state.SkipWithError("the PDF was not written");
        samples.ms.push_back(msSince(start));
    }
    report(state, samples);
    if (pdfBaselineP50 > 0) state.counters["x_baseline"] = samples.quantile(0.5) / pdfBaselineP50;
}

void BM_PreviewBaseline(benchmark::State& state) {
    QWidget plain;
    plain.resize(400, 900);
    // A hidden widget ignores repaint(), so it has to be shown first.
    plain.show();
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        // repaint() paints before it returns, while update() would only queue the work and leave
        // it out of the time.
        plain.repaint();
        samples.ms.push_back(msSince(start));
    }
    report(state, samples);
    previewBaselineP50 = samples.quantile(0.5);
}

void BM_PreviewChange(benchmark::State& state) {
    tendra::Store store;
    tendra::registerCompanySlices(store);
    // The slices are registered before the update and before the screen is built on the store.
    store.registerSlice<print::PrintSlice>();
    store.update<tendra::AuthSlice>([](tendra::AuthSlice& a) { a.user = {{"id", "1"}, {"company", company()}}; });
    print::PrintSettingsScreen screen(store, {});
    screen.resize(900, 900);
    screen.show();
    // Handles the events left over from showing the screen, so that the first sample does not pay
    // for them.
    QApplication::processEvents();
    Samples samples;
    bool on = false;
    for (auto _ : state) {
        print::PrintSettings values = screen.values();
        // Flips on every pass, starting with true, so that two passes in a row never set the same
        // value.
        values.unitPrice = (on = !on);
        const auto start = Clock::now();
        screen.setValues(values);
        // Forces the painting inside the timed span instead of leaving it to the event loop.
        screen.preview()->repaint();
        samples.ms.push_back(msSince(start));
    }
    report(state, samples);
    if (previewBaselineP50 > 0) state.counters["x_baseline"] = samples.quantile(0.5) / previewBaselineP50;
}

}  // namespace

// Benchmarks run in the order they are registered, so each baseline has to stay above the one that
// divides by it. The fixed iteration count also fixes the number of samples behind the
// percentiles.
BENCHMARK(BM_PdfBaseline)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ReceiptPdf)->Arg(80)->Arg(57)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_PreviewBaseline)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_PreviewChange)->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char** argv) {
    // Lets the benchmark run without a display, while a platform chosen from outside is kept. It
    // must come before QApplication, which picks its platform plugin when it is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tendra::Texts::instance().init(QStringLiteral("es_CO"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
