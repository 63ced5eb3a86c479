// Writing catalogue pages into the local database against a baseline measured in the same run:
// raw SQLite inserts of the same stored JSON text into a plain two-column table, one prepared
// statement, one transaction per page, the same journal and sync settings. The ratio says what
// the store adds on top of the bare writes (the added fields, the index columns, the lookups for
// the change notification). Rates are items per second of CPU time, so the disk syncs of each
// commit do not hide the work done here.
#include "store/LocalDatabase.h"

#include "core/Clock.h"
#include "core/Sqlite.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using tendra::store::LocalDatabase;

const QString kCompany = QStringLiteral("10452");

// Names, barcodes and references of a real catalogue do not follow the ids: each page lands all
// over those indexes. A fixed hash spreads them the same way in every run.
std::uint64_t spread(std::uint64_t n) {
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdULL;
    n ^= n >> 33;
    n *= 0xc4ceb9fe1a85ec53ULL;
    return n ^ (n >> 33);
}

// An item as the item cache service returns it, with the fields the sale screen reads.
json realisticItem(int n) {
    static const char* const kWords[] = {"Arroz", "Aceite", "Café", "Leche", "Jabón", "Galletas", "Atún", "Harina", "Azúcar", "Pasta",
                                         "Frijol", "Chocolate", "Detergente", "Papel", "Sal", "Avena"};
    const std::string id = std::to_string(n);
    const std::uint64_t h = spread(static_cast<std::uint64_t>(n));
    const std::string name = std::string(kWords[h % 16]) + " " + kWords[(h >> 4) % 16] + " " + std::to_string(h % 997) + " g";
    const std::string code = std::to_string(7700000000000ULL + h % 100000000000ULL);
    return {
        {"id", id},
        {"name", name},
        {"description", "Presentación de 500 g, caja por 12 unidades"},
        {"reference", {{"reference", "R-" + std::to_string(h % 10000000)}}},
        {"status", "active"},
        {"type", "simple"},
        {"price",
         json::array({{{"idPriceList", 1}, {"name", "General"}, {"price", 12500.5}},
                      {{"idPriceList", 2}, {"name", "Mayorista"}, {"price", 11000}}})},
        {"tax", json::array({{{"id", 3}, {"name", "IVA"}, {"percentage", "19.00"}, {"type", "IVA"}, {"status", "active"}}})},
        {"inventory",
         {{"unit", "unit"},
          {"availableQuantity", 48},
          {"unitCost", 8000},
          {"initialQuantity", 60},
          {"negativeSale", false},
          {"warehouses",
           json::array({{{"id", 1}, {"name", "Principal"}, {"availableQuantity", 40}, {"minQuantity", 5}, {"maxQuantity", 100},
                         {"negativeSale", false}, {"initialQuantity", 50}, {"isDefault", true}, {"status", "active"}},
                        {{"id", 2}, {"name", "Bodega"}, {"availableQuantity", 8}, {"minQuantity", nullptr}, {"maxQuantity", nullptr},
                         {"negativeSale", false}, {"initialQuantity", 10}, {"isDefault", false}, {"status", "active"}}})}}},
        {"itemCategory", {{"id", 7 + h % 12}, {"name", "Abarrotes"}, {"image", nullptr}}},
        {"customFields",
         json::array({{{"id", 11}, {"name", "Código de barras"}, {"key", "barcode"}, {"value", code}, {"type", "text"},
                       {"status", "active"}, {"settings", {{"isRequired", false}}}}})},
        {"images", json::array({{{"id", 5}, {"name", "foto.jpg"}, {"url", "https://img.example.invalid/" + id + ".jpg"}}})},
        {"productKey", nullptr},
        {"hasNoIvaDays", false},
    };
}

constexpr int kTemplates = 4096;

std::vector<json> templates() {
    std::vector<json> out;
    for (int i = 0; i < kTemplates; ++i) out.push_back(realisticItem(i));
    return out;
}

void BM_RawInsert(benchmark::State& state) {
    const int pageSize = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    tendra::sql::Database db;
    db.open(dir.filePath(QStringLiteral("raw.sqlite")));
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("CREATE TABLE plain (id TEXT PRIMARY KEY NOT NULL, data TEXT NOT NULL)");
    // The text the store writes: the item with its three added fields.
    std::vector<std::string> texts;
    for (json item : templates()) {
        item["company"] = kCompany.toStdString();
        item["isFavorite"] = false;
        item["barcode"] = item["customFields"][0]["value"];
        texts.push_back(item.dump());
    }
    auto insert = db.prepare("INSERT INTO plain (id, data) VALUES (?, ?)");
    int next = 0;
    for (auto _ : state) {
        tendra::sql::Transaction tx(db);
        for (int i = 0; i < pageSize; ++i, ++next) {
            insert.bind(1, std::to_string(next)).bind(2, texts[static_cast<std::size_t>(next % kTemplates)]).run();
        }
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations() * pageSize);
}

void BM_ItemsBulkPut(benchmark::State& state) {
    const int pageSize = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    tendra::VirtualClock clock;
    LocalDatabase db(clock);
    if (!db.startDB(dir.filePath(QStringLiteral("posv2.sqlite")))) {
        state.SkipWithError("cannot open the database");
        return;
    }
    int next = 0;
    for (auto _ : state) {
        // Building the page stands for parsing the service's answer: not part of the write.
        state.PauseTiming();
        std::vector<json> page;
        page.reserve(static_cast<std::size_t>(pageSize));
        for (int i = 0; i < pageSize; ++i, ++next) {
            page.push_back(realisticItem(next));
        }
        state.ResumeTiming();
        if (!db.itemsBulkPut(kCompany, std::move(page))) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * pageSize);
}

}  // namespace

// 400 pages per run (10,000 or 12,000 items into a fresh file), three runs each; the medians are compared.
BENCHMARK(BM_RawInsert)->Arg(25)->Arg(30)->Iterations(400)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ItemsBulkPut)->Arg(25)->Arg(30)->Iterations(400)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Prints each page write's rate and its CPU cost per item relative to the raw insert of the
    // same page size measured in this run.
    class RatioReporter : public benchmark::ConsoleReporter {
    public:
        RatioReporter() : ConsoleReporter(OO_Tabular) {}
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const auto& run : runs) {
                const bool single = run.run_type == Run::RT_Iteration;
                if (run.error_occurred || !(single || run.aggregate_name == "median")) continue;
                const auto counter = run.counters.find("items_per_second");
                if (counter == run.counters.end()) continue;
                std::string name = run.benchmark_name();
                name = name.substr(0, name.find("/iterations"));  // "BM_ItemsBulkPut/25"
                const std::string pageSize = name.substr(name.find('/') + 1);
                const double rate = counter->second.value;
                if (name.rfind("BM_RawInsert", 0) == 0) {
                    baseline[pageSize] = rate;
                    std::printf("%s: %.0f items/s CPU (baseline)\n", name.c_str(), rate);
                } else if (auto it = baseline.find(pageSize); it != baseline.end() && rate > 0) {
                    std::printf("%s: %.0f items/s CPU, %.2fx the raw insert\n", name.c_str(), rate, it->second / rate);
                } else {
                    std::printf("%s: %.0f items/s CPU\n", name.c_str(), rate);
                }
            }
            std::fflush(stdout);
        }
        std::map<std::string, double> baseline;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
