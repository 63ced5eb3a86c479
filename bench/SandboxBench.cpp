// Seeding the demo catalogue against a baseline measured in the same run: writing the same
// number of minimal records through the same storage. The ratio says what generating realistic
// items (names, barcodes, prices, stock, search keys) costs on top of the plain writes.
#include "sandbox/DemoData.h"
#include "sandbox/Storage.h"

#include <benchmark/benchmark.h>

namespace {

using tendra::sandbox::Storage;

const tendra::sandbox::DemoCompany& colombia() { return tendra::sandbox::demoCompanies().front(); }

void BM_BaselineMinimalRecords(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Storage storage;
        auto tx = storage.transaction();
        for (int i = 0; i < count; ++i) {
            storage.put("items", "1001", std::to_string(i), {{"id", std::to_string(i)}, {"name", "x"}});
        }
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_SeedDemoCatalogue(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Storage storage;
        tendra::sandbox::seedCatalogue(storage, colombia(), count, 0);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_BaselineMinimalRecords)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SeedDemoCatalogue)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Report the ratio of each run to the baseline of the same run.
    class RatioReporter : public benchmark::ConsoleReporter {
    public:
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const auto& run : runs) {
                if (run.benchmark_name().rfind("BM_BaselineMinimalRecords", 0) == 0) baseline = run.GetAdjustedRealTime();
                else if (baseline > 0)
                    std::printf("%s: %.2fx the baseline\n", run.benchmark_name().c_str(), run.GetAdjustedRealTime() / baseline);
            }
        }
        double baseline = 0;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
