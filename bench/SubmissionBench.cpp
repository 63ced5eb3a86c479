// The sale's last step and the queue, on a real sign-in to the in-process stand-in (Colombia).
//
// 1. Payment with 1,000 documents queued: from the hand-over to the outcome the sale screen
//    clears its ticket with, through the real country rules (the document prepared from an
//    eight-line ticket, its number predicted from the queue, validated) and the durable queue
//    write, the list and the offline mark. The worker is asked to run but never does during the
//    measure (the virtual clock stands still). Baseline: the bare queue write of the same
//    document, in the same run.
// 2. Draining: 100 and then 1,000 queued documents sent to the stand-in by the worker (each
//    accepted, the numerations read again, the queue renumbered, the document removed). The time
//    per document of the longer queue against the shorter one: a flat cost gives about 1.
//
// Exit 2 when payment p99 passes 20 ms; exit 3 when the measure did not reach what it names (a
// payment not queued, a document not sent).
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
#include "invoice/DocumentRules.h"
#include "sale/Ticket.h"
#include "sale/Totals.h"
#include "sandbox/DemoData.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "store/CatalogueSlices.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "store/Numerations.h"
#include "store/ProvisionalConsecutive.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
namespace submission = tendra::submission;
namespace store = tendra::store;
namespace sale = tendra::sale;

constexpr int kQueued = 1000;
constexpr int kPayments = 300;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Runs the event loop, moving the virtual clock on, until `done` (or a minute of wall time).
bool drive(tendra::VirtualClock& clock, const std::function<bool()>& done) {
    const auto start = Steady::now();
    while (!done()) {
        if (msSince(start) > 600'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.advance(250);
    }
    return true;
}

template <class T>
std::optional<T> finish(tendra::VirtualClock& clock, QCoro::Task<T>& task) {
    std::optional<T> value;
    auto body = [&]() -> QCoro::Task<> { value = co_await task; };
    auto runner = body();
    drive(clock, [&] { return value.has_value(); });
    return value;
}

void finish(tendra::VirtualClock& clock, QCoro::Task<void>& task) {
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        co_await task;
        done = true;
    };
    auto runner = body();
    drive(clock, [&] { return done; });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tendra::sandbox::Options options;
    options.items = 200;
    tendra::sandbox::Sandbox stand(options);
    if (!stand.start()) return 1;
    const tendra::sandbox::DemoCompany* demo = nullptr;
    for (const auto& c : tendra::sandbox::demoCompanies())
        if (c.country == "colombia") demo = &c;
    if (!demo) return 1;

    QTemporaryDir dir;
    tendra::VirtualClock clock;
    tendra::SettingsStore settings(dir.filePath(QStringLiteral("settings.sqlite")),
                                   std::make_unique<tendra::FileSecretStore>(dir.filePath(QStringLiteral("secrets.json"))));
    const auto& session = stand.createSession(demo->id, demo->admin.id);
    settings.setValue(tendra::SettingsStore::kToken, QString::fromStdString(session.token));
    settings.setValue(tendra::SettingsStore::kAuthToken, QString::fromStdString(session.authToken));
    QNetworkAccessManager network;
    tendra::services::Requester requester(network, clock, settings);
    tendra::services::ServiceClients clients(network, requester, settings, tendra::AppConfig(stand.clientSettings()));
    tendra::services::QueryCache cache(clock, nullptr);
    store::LocalDatabase db(clock);
    if (!db.startDB(dir.filePath(QStringLiteral("posv2.sqlite")))) return 1;
    tendra::Store state;
    state.registerSlice<tendra::AppSlice>();
    tendra::registerCompanySlices(state);
    state.registerSlice<store::ItemsSlice>();
    state.registerSlice<store::ClientsSlice>();
    state.registerSlice<store::NumerationsSlice>();
    state.registerSlice<store::ProvisionalConsecutiveSlice>();
    state.registerSlice<sale::ActiveInvoice>();
    state.registerSlice<submission::InvoicesSlice>();
    store::Context ctx{state, settings, clock, clients, cache, db, {}, {}, {}, {}, {}, {}};

    // Signed in as the program is: the user and company, the stations, every company list.
    {
        auto user = store::fetchUser(ctx);
        if (!finish(clock, user) || !tendra::hasUser(state.get<tendra::AuthSlice>())) return 1;
        auto stations = store::fetchStations(ctx);
        finish(clock, stations);
        auto values = store::getCompanyValues(ctx);
        finish(clock, values);
    }
    const auto station = stand.storage().get("stations", demo->id, "1");
    if (!station) return 1;
    state.update<tendra::AppSlice>([&station](tendra::AppSlice& a) { a.station = *station; });

    // An eight-line ticket of the stand-in's items, sold to one of its clients.
    std::vector<json> items = stand.storage().list("items", demo->id, 0, 40);
    const std::vector<json> contacts = stand.storage().list("contacts", demo->id, 0, 5);
    if (items.size() < 8 || contacts.empty()) return 1;
    state.update<sale::ActiveInvoice>([&](sale::ActiveInvoice& t) {
        const sale::TicketContext context = sale::ticketContext(state);
        for (int i = 0; i < 8; ++i) sale::addItem(t, context, sale::lineFromJson(items[static_cast<std::size_t>(i)]));
        t.client = contacts.front();
    });
    const sale::TicketContext context = sale::ticketContext(state);
    const auto totals = sale::ticketTotals(state.get<sale::ActiveInvoice>(), context,
                                           sale::precisionMode("colombia", tendra::company(state.get<tendra::AuthSlice>()), {}));
    sale::HandOver handOver;
    handOver.payments.cash = totals.total;

    submission::DocumentRules rules;
    rules.prepare = [](store::Context& c, const sale::HandOver& h, bool offline) { return tendra::invoice::prepareDocument(c, h, offline); };
    rules.validate = [](store::Context& c, const json& d) { return tendra::invoice::validateDocument(c, d); };
    rules.transform = [](store::Context& c, const json& d) { return tendra::invoice::transformDocument(c, d); };
    submission::Submission submitter(ctx, rules);

    auto pay = [&]() -> std::optional<sale::SubmitOutcome> {
        std::optional<sale::SubmitOutcome> outcome;
        auto run = [&]() -> QCoro::Task<> { outcome = co_await submitter.payInvoice(handOver, false); }();
        return outcome;  // a queued payment ends without waiting for anything
    };

    // The queue: 1,000 real documents of this ticket.
    json sample;
    for (int i = 0; i < kQueued; ++i) {
        const auto outcome = pay();
        if (!outcome || !outcome->ok || outcome->document.value("offline", false) != true) {
            std::fprintf(stderr, "not proven: a payment was not queued at once (%s)\n",
                         outcome ? outcome->message.toUtf8().constData() : "it waited");
            return 3;
        }
        if (i == 0) sample = outcome->document;
    }
    sample.erase("offline");

    // 1. Payment against the bare write.
    std::vector<double> baseline;
    std::vector<double> paying;
    for (int i = 0; i < kPayments; ++i) {
        json bare = sample;
        bare["id"] = "bare-" + std::to_string(i);
        auto start = Steady::now();
        db.invoicesPut(bare);
        baseline.push_back(msSince(start));
        db.invoicesRemove(QString::fromStdString("bare-" + std::to_string(i)));

        start = Steady::now();
        const auto outcome = pay();
        const double elapsed = msSince(start);
        if (!outcome || !outcome->ok) {
            std::fprintf(stderr, "not proven: payment %d did not return at once\n", i);
            return 3;
        }
        paying.push_back(elapsed);
        // Keep the queue at its size: the paid document leaves as if sent.
        db.invoicesRemove(QString::fromStdString(outcome->document.value("id", std::string())));
    }
    submission::updateOfflineInvoices(state, db);
    const long long predicted = tendra::store::prepareNumeration(db, tendra::store::ticketNumeration(state, nullptr))
                                    .value("number", 0LL);
    std::printf("payment through the country rules and numbering, %d documents queued, %d payments (next number %lld)\n", kQueued,
                kPayments, predicted);
    std::printf("  bare queue write     p50 %.2f ms  p99 %.2f ms\n", percentile(baseline, 0.5), percentile(baseline, 0.99));
    std::printf("  payment to clear     p50 %.2f ms  p99 %.2f ms  (limit 20 ms at p99)\n", percentile(paying, 0.5),
                percentile(paying, 0.99));
    std::printf("  ratio payment/bare   p50 %.1fx  p99 %.1fx\n", percentile(paying, 0.5) / percentile(baseline, 0.5),
                percentile(paying, 0.99) / percentile(baseline, 0.99));

    // 2. Draining: the time per document of a short and a long queue.
    auto drain = [&](int documents) -> double {
        const auto order = db.invoicesQueueOrder();
        for (std::size_t i = static_cast<std::size_t>(documents); i < order.size(); ++i) db.invoicesRemove(order[i].id);
        while (db.invoicesTotal() < documents) pay();
        const int before = stand.storage().count("invoices", demo->id);
        const auto start = Steady::now();
        auto run = submitter.syncOffline();
        finish(clock, run);
        const double elapsed = msSince(start);
        const int sent = stand.storage().count("invoices", demo->id) - before;
        if (sent != documents || db.invoicesTotal() != 0) {
            std::fprintf(stderr, "not proven: %d of %d documents sent, %d left\n", sent, documents, db.invoicesTotal());
            return -1;
        }
        return elapsed / documents;
    };
    const double shortQueue = drain(100);
    const double longQueue = drain(kQueued);
    if (shortQueue < 0 || longQueue < 0) return 3;
    std::printf("draining against the stand-in: %.2f ms per document for 100, %.2f ms for %d (ratio %.2fx)\n", shortQueue, longQueue,
                kQueued, longQueue / shortQueue);

    requester.close();
    tendra::services::closeNetwork(network);
    return percentile(paying, 0.99) <= 20.0 ? 0 : 2;
}
