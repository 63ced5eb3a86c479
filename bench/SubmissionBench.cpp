// Paying a non-electronic sale with 1,000 documents already queued: from the submission to the
// outcome the sale screen clears its ticket with (the durable queue write, the list, the offline
// mark, the worker asked to run later). Nothing waits for the network: the service address points
// nowhere and the worker never runs during the measure. Baseline: the bare queue write of the same
// document (`invoicesPut`) in the same run.
#include "submission/InvoicesSlice.h"
#include "submission/Submission.h"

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
#include "store/CatalogueSlices.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
namespace submission = tendra::submission;

constexpr int kQueued = 1000;
constexpr int kPayments = 300;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

// A sale of eight lines to a client with an address, about the size a real document has.
json document(const std::string& id, int n) {
    json doc = {{"id", id},
                {"status", "open"},
                {"timestamp", "2026-01-01 10:" + std::to_string(10 + n % 50) + ":00"},
                {"date", "2026-01-01"},
                {"total", 119000},
                {"subtotal", 100000},
                {"client", {{"id", "1"}, {"name", "Consumidor final"}, {"identification", "222222222222"},
                            {"address", {{"address", "Calle 1 # 2-3"}, {"city", "Bogotá"}, {"department", "Bogotá D.C."}}}}},
                {"numberTemplate", {{"id", "1"}, {"prefix", "POS"}, {"number", 100 + n}, {"isElectronic", false}}},
                {"stamp", {{"generateStamp", false}}},
                {"payments", json::array({{{"paymentMethod", "cash"}, {"amount", 119000}, {"account", nullptr}, {"date", "2026-01-01"}}})}};
    json items = json::array();
    for (int i = 0; i < 8; ++i) {
        items.push_back({{"id", std::to_string(100 + i)}, {"name", "Producto de prueba " + std::to_string(i)}, {"price", 12500},
                         {"quantity", "1.0000"}, {"discount", 0}, {"reference", "REF-" + std::to_string(i)},
                         {"tax", json::array({{{"id", "1"}, {"name", "IVA"}, {"percentage", 19}}})}});
    }
    doc["items"] = items;
    return doc;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    tendra::VirtualClock clock;
    tendra::SettingsStore settings(dir.filePath(QStringLiteral("settings.sqlite")),
                                   std::make_unique<tendra::FileSecretStore>(dir.filePath(QStringLiteral("secrets.json"))));
    QNetworkAccessManager network;
    tendra::services::Requester requester(network, clock, settings);
    tendra::services::ServiceClients clients(network, requester, settings, tendra::AppConfig());
    tendra::services::QueryCache cache(clock, nullptr);
    tendra::store::LocalDatabase db(clock);
    if (!db.startDB(dir.filePath(QStringLiteral("posv2.sqlite")))) return 1;
    tendra::Store state;
    state.registerSlice<tendra::AppSlice>();
    tendra::registerCompanySlices(state);
    state.registerSlice<tendra::store::ClientsSlice>();
    state.registerSlice<submission::InvoicesSlice>();
    tendra::store::Context ctx{state, settings, clock, clients, cache, db, {}, {}, {}, {}, {}, {}};

    for (int i = 0; i < kQueued; ++i) db.invoicesPut(document("queued-" + std::to_string(i), i));
    submission::updateOfflineInvoices(state, db);

    json next;
    submission::DocumentRules rules;
    rules.prepare = [&next](tendra::store::Context&, const tendra::sale::HandOver&, bool) -> std::variant<json, QString> { return next; };
    rules.validate = [](tendra::store::Context&, const json&) -> std::optional<QString> { return std::nullopt; };
    rules.transform = [](tendra::store::Context&, const json& doc) { return doc; };
    submission::Submission submitter(ctx, rules);
    int printed = 0;
    submitter.print = [&printed](const json&, const QString&) { ++printed; };

    std::vector<double> baseline;
    std::vector<double> paying;
    for (int i = 0; i < kPayments; ++i) {
        // Baseline: the bare write.
        const json bare = document("bare-" + std::to_string(i), i);
        auto start = Steady::now();
        db.invoicesPut(bare);
        baseline.push_back(msSince(start));
        db.invoicesRemove(QString::fromStdString("bare-" + std::to_string(i)));

        next = document("paid-" + std::to_string(i), i);
        bool cleared = false;
        start = Steady::now();
        auto run = [&]() -> QCoro::Task<> {
            tendra::sale::HandOver handOver;
            const auto outcome = co_await submitter.payInvoice(std::move(handOver), false);
            cleared = outcome.ok;
        }();
        const double elapsed = msSince(start);
        if (!cleared) {
            std::fprintf(stderr, "payment %d did not return at once\n", i);
            return 1;
        }
        paying.push_back(elapsed);
        // Keep the queue at its size: the paid document leaves as if sent.
        db.invoicesRemove(QString::fromStdString("paid-" + std::to_string(i)));
        submission::updateOfflineInvoices(state, db);
    }
    std::printf("queued documents before each payment: %d, payments: %d\n", kQueued, kPayments);
    std::printf("bare queue write     p50 %.2f ms  p99 %.2f ms\n", percentile(baseline, 0.5), percentile(baseline, 0.99));
    std::printf("payment to clear     p50 %.2f ms  p99 %.2f ms  (limit 20 ms at p99)\n", percentile(paying, 0.5),
                percentile(paying, 0.99));
    std::printf("ratio payment/bare   p50 %.1fx  p99 %.1fx\n", percentile(paying, 0.5) / percentile(baseline, 0.5),
                percentile(paying, 0.99) / percentile(baseline, 0.99));
    requester.close();
    tendra::services::closeNetwork(network);
    return percentile(paying, 0.99) <= 20.0 ? 0 : 2;
}
