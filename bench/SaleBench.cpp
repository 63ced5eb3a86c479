// The sale screen's arithmetic and its scan path, against baselines measured in the same run.
//
// - Totals: `calculateItemsValues` over a 500-line ticket with mixed taxes (IVA 19 and 5, INC,
//   IEPS with IVA, exempt and excluded lines, discounts, decimal quantities), in both precision
//   modes, against the bare sum of price × quantity of the same lines in `Decimal`.
// - Scan: a code typed by the scanner added to a 100-line ticket with 100,000 cached items: the
//   barcode lookup, the line made from the record, the add (stock check, join, no-IVA split) as one
//   state update, and the totals the screen shares, recomputed once. Baseline: a primary-key read
//   of one item.
#include "sale/Sale.h"
#include "sale/Ticket.h"
#include "sale/Totals.h"

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sandbox/DemoData.h"
#include "sandbox/Storage.h"
#include "store/Catalogue.h"
#include "store/CatalogueSlices.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using tendra::Decimal;
namespace sale = tendra::sale;
namespace store = tendra::store;

// The catalogue size is also the modulus of the index walks below. Their steps, 97 and 7919, share
// no factor with 100,000, so they reach different items until the whole catalogue has been
// covered; a new size has to keep that.
constexpr int kItems = 100000;
constexpr int kTotalsLines = 500;
constexpr int kTicketLines = 100;
constexpr int kScans = 500;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Samples {
    std::vector<double> ms;
    // Rounds to the nearest rank and returns a time that was really measured. With 500 samples, q
    // 0.5 gives index 250 and q 0.99 gives 494.51, cut to 494, so five slower samples lie above
    // it. No samples give 0.
    double quantile(double q) const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(at, sorted.size() - 1)];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Adds the three figures as counters. They cover only the spans the benchmark timed itself, while
// the library's own time columns take in the whole loop body.
void report(benchmark::State& state, const Samples& samples) {
    state.counters["p50_ms"] = samples.quantile(0.5);
    state.counters["p99_ms"] = samples.quantile(0.99);
    state.counters["max_ms"] = samples.max();
}

// ---- totals --------------------------------------------------------------------------------

json taxRecord(int id, const char* name, const char* percentage, const char* type) {
    return {{"id", id}, {"name", name}, {"percentage", percentage}, {"type", type}, {"status", "active"}};
}

std::vector<sale::TicketLine> mixedLines() {
    // Line i takes set i % 7. The empty array is the line without any tax record, which is not the
    // same input as the exempt record at 0.00.
    const json taxSets[] = {
        json::array({taxRecord(1, "IVA", "19.00", "IVA")}),
        json::array({taxRecord(2, "IVA", "5.00", "IVA")}),
        json::array({taxRecord(3, "INC", "8.00", "INC")}),
        json::array({taxRecord(4, "IEPS", "8.00", "IEPS"), taxRecord(5, "IVA", "16.00", "IVA")}),
        json::array({taxRecord(6, "Exento", "0.00", "EXENTO")}),
        json::array(),
        json::array({taxRecord(1, "IVA", "19.00", "IVA"), taxRecord(3, "INC", "8.00", "INC")}),
    };
    std::vector<sale::TicketLine> lines;
    for (int i = 0; i < kTotalsLines; ++i) {
        json record = {{"id", std::to_string(i + 1)},
                       {"name", "Item " + std::to_string(i)},
                       {"price", std::to_string(1000 + i * 37) + "." + std::to_string(i % 100)},
                       {"quantity", i % 5 == 0 ? json("1.25") : json(1 + i % 4)},
                       {"discount", i % 3 == 0 ? json("7.5") : json(0)},
                       {"tax", taxSets[i % std::size(taxSets)]}};
        lines.push_back(sale::lineFromJson(record));
    }
    return lines;
}

// Written by the baseline and read by BM_Totals; 0 means that the baseline has not run, and the
// ratio is then left out.
double totalsBaselineP50 = 0;

void BM_TotalsBaseline(benchmark::State& state) {
    const auto lines = mixedLines();
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        Decimal sum;
        for (const auto& line : lines) sum += line.price * line.quantity;
        samples.ms.push_back(msSince(start));
        // Makes the compiler treat the sum as used, or it could drop the loop being measured. It
        // stands after the sample is taken, so it adds nothing to it.
        benchmark::DoNotOptimize(sum);
    }
    report(state, samples);
    totalsBaselineP50 = samples.quantile(0.5);
}

// `mode`: 0 full precision (Colombia), 1 rounded (Costa Rica), 2 full precision in Mexico.
void BM_Totals(benchmark::State& state) {
    const auto lines = mixedLines();
    sale::TotalsOptions options;
    options.decimal = 2;
    options.country = state.range(0) == 1 ? "costaRica" : state.range(0) == 2 ? "mexico" : "colombia";
    // The precision mode is worked out from the country, so the country has to be set first. The
    // empty object means no further settings take part in the choice.
    options.mode = sale::precisionMode(options.country, json::object());
    options.tip.include = true;
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto totals = sale::calculateItemsValues(lines, options);
        samples.ms.push_back(msSince(start));
        benchmark::DoNotOptimize(totals);
    }
    report(state, samples);
    if (totalsBaselineP50 > 0) state.counters["x_baseline"] = samples.quantile(0.5) / totalsBaselineP50;
}

// ---- scan ----------------------------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
store::Context contextOf(tendra::Store& state, tendra::SettingsStore& settings, tendra::Clock& clock,
                         tendra::services::ServiceClients& clients, tendra::services::QueryCache& queryCache,
                         store::LocalDatabase& db) {
    // Names the first six members and leaves the others at their defaults, which is what the
    // silenced warning would report.
    return store::Context{state, settings, clock, clients, queryCache, db};
}
#pragma GCC diagnostic pop

// A signed-in Colombian company with its whole catalogue stored (no remote fallback runs), a
// station on warehouse 1, and an open ticket of 100 lines.
struct World {
    // Members are built from top to bottom, and many initializers use those above them: settings
    // needs dir, requester needs network, clock and settings, ctx needs six of them, and catalogue
    // needs ctx. Keep this order. Being first, the directory is also removed last, after the
    // database and the settings that keep their files in it are gone.
    QTemporaryDir dir;
    tendra::VirtualClock clock;
    store::LocalDatabase db{clock};
    tendra::Store state;
    tendra::SettingsStore settings{dir.filePath(QStringLiteral("settings.sqlite")),
                                   std::make_unique<tendra::FileSecretStore>(dir.filePath(QStringLiteral("secrets.json")))};
    QNetworkAccessManager network;
    tendra::services::Requester requester{network, clock, settings};
    tendra::AppConfig config;
    tendra::services::ServiceClients clients{network, requester, settings, config};
    tendra::services::QueryCache queryCache{clock, nullptr};
    store::Context ctx = contextOf(state, settings, clock, clients, queryCache, db);
    store::Catalogue catalogue{ctx};
    // Pointers, because both are made only after the constructor has registered the slices and
    // stored the catalogue.
    std::unique_ptr<sale::Sale> sale;
    std::unique_ptr<sale::TicketModel> model;

    QString company;
    // Runs parallel to barcodes: the same index means the same item in both.
    std::vector<QString> ids;
    std::vector<std::string> barcodes;
    // The filled ticket as setup left it; BM_ScanAdd puts it back after every scan so that each
    // one starts from 100 lines.
    sale::ActiveInvoice openTicket;
    // Empty when setup succeeded. The constructor stops at the first failure and leaves its reason
    // here, and main checks it before any benchmark runs.
    std::string error;

    World() {
        const tendra::sandbox::DemoCompany* demo = nullptr;
        for (const auto& c : tendra::sandbox::demoCompanies())
            if (c.country == "colombia") demo = &c;
        if (!demo) {
            error = "no Colombian demo company";
            return;
        }
        company = QString::fromStdString(demo->id);
        if (!db.startDB(dir.filePath(QStringLiteral("posv2.sqlite")))) {
            error = "cannot open the database";
            return;
        }
        // Every slice is registered before the first update or read of it further down.
        state.registerSlice<tendra::AppSlice>();
        tendra::registerCompanySlices(state);
        state.registerSlice<store::ItemsSlice>();
        state.registerSlice<store::ClientsSlice>();
        state.registerSlice<store::NumerationsSlice>();
        state.registerSlice<sale::ActiveInvoice>();
        json companyRecord = {{"id", demo->id}, {"applicationVersion", "colombia"}, {"decimalPrecision", 2},
                              {"currency", {{"symbol", "$"}}}};
        json user = {{"id", demo->admin.id}, {"idGlobal", demo->admin.idGlobal}, {"company", companyRecord}};
        state.update<tendra::AuthSlice>([&](tendra::AuthSlice& a) { a.user = user; });
        state.update<tendra::AppSlice>([](tendra::AppSlice& a) {
            a.networkStatus = "offline";
            a.station = {{"id", 1}, {"idWarehouse", 1}, {"idPriceList", 1}};
        });
        state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; });

        // Only a source to copy from: the generated items are read out of it page by page into the
        // local database, and it is gone when the constructor ends.
        tendra::sandbox::Storage generated;
        tendra::sandbox::seedCatalogue(generated, *demo, kItems, 0);
        for (int start = 0; start < kItems; start += 1000) {
            std::vector<json> page = generated.list("items", demo->id, start, 1000);
            for (const json& item : page) {
                // The id and the barcode are taken out here because the page is moved into the
                // database right after this loop.
                ids.push_back(QString::fromStdString(item.at("id").get<std::string>()));
                std::string barcode;
                for (const json& field : item.at("customFields"))
                    if (field.value("key", "") == "barcode") barcode = field.at("value").get<std::string>();
                // Pushed even when the item has no barcode, since skipping it would shift every
                // later barcode away from its id. lookupAt steps over the empty ones.
                barcodes.push_back(barcode);
            }
            if (!db.itemsBulkPut(company, std::move(page))) {
                error = "writing the catalogue failed";
                return;
            }
        }
        // Comes after the last page is written, so that the whole catalogue is there when the
        // index is loaded.
        catalogue.loadIndex();
        sale = std::make_unique<sale::Sale>(state, &db);
        model = std::make_unique<sale::TicketModel>(state);
        // 100 distinct lines; kits and stock-limited items are added like any other.
        for (int i = 0; static_cast<int>(state.get<sale::ActiveInvoice>().items.size()) < kTicketLines && i < kItems; ++i) {
            // Steps through the catalogue by 97, wrapping at the end: 0, 97, 194, and 1031 * 97 =
            // 100,007 lands on 7. The loop counts the lines on the ticket, not the adds, because
            // an add may be refused or may join an existing line.
            if (auto item = db.itemsGet(ids[static_cast<std::size_t>(i) * 97 % kItems])) sale->addItemRecord(*item);
        }
        openTicket = state.get<sale::ActiveInvoice>();
        // The count has to match exactly: running out of items below 100 lines, or an add that
        // goes past them, both end the setup with an error.
        if (openTicket.items.size() != static_cast<std::size_t>(kTicketLines)) error = "the ticket was not filled";
    }

    // Spreads the scans over the catalogue in the same way on every run: n = 0 starts at 13, n = 1
    // at 7932, n = 13 at 102,960 - 100,000 = 2960. From there it walks on, around the end if need
    // be, to the next item with a barcode; at least one must exist or the walk would not end. Both
    // scan benchmarks use it, so they work on the same items.
    std::size_t lookupAt(int n) const {
        auto at = (static_cast<std::size_t>(n) * 7919u + 13u) % static_cast<std::size_t>(kItems);
        while (barcodes[at].empty()) at = (at + 1) % static_cast<std::size_t>(kItems);
        return at;
    }
};

// Not owned: it points at the World in main, which sets it before the benchmarks run and keeps it
// alive until they are over.
World* world = nullptr;
double scanBaselineP50 = 0;

// Gets the value out of a task from code that is not a coroutine. With a task that is already
// finished, co_await goes straight on, so out is filled when this returns; with a pending one it
// would still be empty. That is why the caller checks isReady() first.
QCoro::Task<void> take(QCoro::Task<std::optional<json>>& task, std::optional<json>& out) { out = co_await task; }

void BM_ScanBaseline(benchmark::State& state) {
    Samples samples;
    for (auto _ : state) {
        for (int n = 0; n < kScans; ++n) {
            // Finding the id is left out of the time; only the read by primary key is measured.
            const QString id = world->ids[world->lookupAt(n)];
            const auto start = Clock::now();
            auto item = world->db.itemsGet(id);
            samples.ms.push_back(msSince(start));
            benchmark::DoNotOptimize(item);
        }
    }
    report(state, samples);
    scanBaselineP50 = samples.quantile(0.5);
}

void BM_ScanAdd(benchmark::State& state) {
    Samples samples;
    int added = 0;
    for (auto _ : state) {
        for (int n = 0; n < kScans; ++n) {
            const QString code = QString::fromStdString(world->barcodes[world->lookupAt(n)]).toLower();
            // The model's counter before the scan, compared below to see how often this one scan
            // made it compute the totals.
            const int before = world->model->recomputations();
            const auto start = Clock::now();
            auto task = world->catalogue.findBarcode(code);
            // The lookup must finish without the event loop, which nothing runs here. A task still
            // waiting would mean that the scan needed more than the local data, so the run is
            // ended as an error.
            if (!task.isReady()) {
                state.SkipWithError("the lookup waited for something");
                return;
            }
            std::optional<json> item;
            take(task, item);
            if (item && world->sale->addItemRecord(*item).applied) ++added;
            // Asking for the totals is part of the timed span, so a recomputation made on demand
            // is counted in the scan.
            const auto& totals = world->model->totals();
            samples.ms.push_back(msSince(start));
            benchmark::DoNotOptimize(totals);
            // None or one recomputation is accepted: from 40, a count of 41 passes and 42 fails
            // the run.
            if (world->model->recomputations() > before + 1) {
                state.SkipWithError("the totals were computed more than once for one scan");
                return;
            }
            // Back to the 100-line ticket, outside the measurement.
            world->state.set(world->openTicket);
        }
    }
    // How many of the scans changed the ticket. A refused add is still timed and does not fail the
    // run, so a count below 500 shows how many samples lack a full add.
    state.counters["added"] = added;
    report(state, samples);
    if (scanBaselineP50 > 0) state.counters["x_baseline"] = samples.quantile(0.5) / scanBaselineP50;
}

}  // namespace

BENCHMARK(BM_TotalsBaseline)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(BM_Totals)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(500);
// One iteration is enough, because the benchmark itself loops over 500 scans and takes a sample of
// each. Every further iteration would add another 500.
BENCHMARK(BM_ScanBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanAdd)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    // Has to exist before the World, whose network manager needs an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The catalogue is generated and stored here, before any benchmark starts and outside all
    // timings, even when a filter selects only the totals.
    World built;
    if (!built.error.empty()) {
        std::fprintf(stderr, "setup failed: %s\n", built.error.c_str());
        return 1;
    }
    world = &built;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
