// Closing a shift of 5,000 sale documents against the in-process stand-in (Colombia), on a real
// sign-in over loopback.
//
// 1. The close: `closeShift` as the close dialog runs it (the running totals read again: three
//    paged reads, 500 documents a page, summed; the counted cash checked; `closeShift` sent; the
//    status read again). Three shifts, each with its 5,000 documents.
// 2. The running totals alone (`getShiftPayments`), five times on an open shift of 5,000 documents.
// 3. The summing alone: the documents' pages as the stand-in answers them, summed by the client's
//    rule, against the baseline, a bare loop adding the same rows' cash amounts (Decimal) in the
//    same run.
//
// Ratios are against the bare loop. Exit 3 when a measure did not reach what it names (a close
// whose figures are not the 5,000 documents', fewer pages than 5,000 documents take).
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
#include "sandbox/Faults.h"
#include "sandbox/Invoices.h"
#include "sandbox/Sandbox.h"
#include "sandbox/Storage.h"
#include "shifts/ShiftFigures.h"
#include "shifts/Shifts.h"
#include "store/CompanyData.h"
#include "store/Context.h"
#include "store/LocalDatabase.h"
#include "support/SaleRequest.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
namespace shifts = tendra::shifts;
namespace store = tendra::store;
using tendra::Decimal;

constexpr int kDocuments = 5000;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool drive(const std::function<bool()>& done) {
    const auto start = Steady::now();
    while (!done()) {
        if (msSince(start) > 600'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

template <class T>
std::optional<T> finish(QCoro::Task<T>& task) {
    std::optional<T> value;
    auto body = [&]() -> QCoro::Task<> { value = co_await task; };
    auto runner = body();
    drive([&] { return value.has_value(); });
    return value;
}

void finish(QCoro::Task<void>& task) {
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        co_await task;
        done = true;
    };
    auto runner = body();
    drive([&] { return done; });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tendra::sandbox::Options options;
    options.items = 20;
    tendra::sandbox::Sandbox stand(options);
    if (!stand.start()) return 1;
    const tendra::sandbox::DemoCompany* demo = nullptr;
    for (const auto& c : tendra::sandbox::demoCompanies())
        if (c.country == "colombia") demo = &c;
    if (!demo) return 1;

    QTemporaryDir dir;
    tendra::SystemClock clock;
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
    state.registerSlice<shifts::ShiftsSlice>();
    store::Context ctx{state, settings, clock, clients, cache, db, {}, {}, {}, {}, {}, {}};
    {
        auto user = store::fetchUser(ctx);
        if (!finish(user)) return 1;
    }
    const auto station = stand.storage().get("stations", demo->id, "1");
    if (!station) return 1;
    state.update<tendra::AppSlice>([&station](tendra::AppSlice& a) { a.station = *station; });
    const std::string client = tendra::sandbox::textOf(stand.storage().list("contacts", demo->id, 0, 1).front().value("id", json()));

    int sold = 0;
    // Opens a shift and records 5,000 cash sales of station 1 in it, as the client sends them.
    const auto openWithDocuments = [&]() -> bool {
        auto opened = shifts::openShift(ctx, json("1"), QStringLiteral("100"), json("1"));
        if (!finish(opened)) return false;
        auto status = shifts::getShiftStatus(ctx);
        finish(status);
        auto batch = stand.storage().transaction();
        for (int i = 0; i < kDocuments; ++i) {
            json input = tendra::test::saleBody("bench-" + std::to_string(++sold), "1", 12.5,
                                                json::array({tendra::test::payment("cash", 12.5, nullptr)}));
            input["client"] = client;
            stand.invoices().create(demo->id, input);
        }
        batch.commit();
        return shifts::isOpen(state.get<shifts::ShiftsSlice>()) == true;
    };
    const Decimal expectedCash = Decimal(100) + Decimal(kDocuments) * *Decimal::parse("12.5");

    // 1. The close, three shifts.
    std::vector<double> closes;
    for (int round = 0; round < 3; ++round) {
        if (!openWithDocuments()) return 1;
        stand.faults().clearCalls();
        shifts::CloseRequest request;
        request.counted = expectedCash;
        const auto start = Steady::now();
        auto close = shifts::closeShift(ctx, request);
        const auto outcome = finish(close);
        closes.push_back(msSince(start));
        if (!outcome || !outcome->ok) {
            std::fprintf(stderr, "not proven: the close failed: %s\n", outcome ? qPrintable(outcome->error) : "no outcome");
            return 3;
        }
        if (stand.faults().count(QStringLiteral("getShiftPayments")) < kDocuments / 500 + 2) {
            std::fprintf(stderr, "not proven: fewer pages read than %d documents take\n", kDocuments);
            return 3;
        }
    }

    // 2. The running totals alone.
    if (!openWithDocuments()) return 1;
    std::vector<double> reads;
    for (int i = 0; i < 5; ++i) {
        const auto start = Steady::now();
        auto read = shifts::getShiftPayments(ctx);
        const auto ok = finish(read);
        reads.push_back(msSince(start));
        if (!ok || !*ok || shifts::figuresOfOpenShift(state.get<shifts::ShiftsSlice>()).expectedCash() != expectedCash) {
            std::fprintf(stderr, "not proven: the running totals are not the 5,000 documents'\n");
            return 3;
        }
    }

    // 3. The summing alone against a bare loop over the same rows.
    // The open shift's own documents.
    const json shiftNumber = state.get<shifts::ShiftsSlice>().currentShiftStatus.value("idLocal", json());
    std::vector<json> rows;
    for (json& row : stand.storage().list("invoices", demo->id))
        if (tendra::sandbox::textOf(row.value("idShift", json())) == tendra::sandbox::textOf(shiftNumber)) rows.push_back(std::move(row));
    if (rows.size() != static_cast<std::size_t>(kDocuments)) {
        std::fprintf(stderr, "not proven: the open shift holds %zu documents\n", rows.size());
        return 3;
    }
    std::vector<double> sums, bare;
    for (int i = 0; i < 20; ++i) {
        auto start = Steady::now();
        shifts::ShiftFigures figures;
        for (std::size_t from = 0; from < rows.size(); from += 500) {
            Decimal cash;
            for (std::size_t r = from; r < std::min(rows.size(), from + 500); ++r)
                for (const json& p : rows[r]["payments"])
                    if (p.value("paymentMethod", std::string()) == "cash") cash += Decimal::fromJson(p["amount"], Decimal());
            json page = json::object();
            page["cash"] = cash.toJson();
            shifts::ShiftFigures pageFigures;
            shifts::readTotals(pageFigures, page);
            figures.cash += pageFigures.cash;
        }
        sums.push_back(msSince(start));
        start = Steady::now();
        Decimal total;
        for (const json& row : rows)
            for (const json& p : row["payments"]) total += Decimal::fromJson(p["amount"], Decimal());
        bare.push_back(msSince(start));
        if (figures.cash != total) return 3;
    }

    const double base = median(bare);
    std::printf("documents per shift: %d\n", kDocuments);
    std::printf("bare loop over the rows: %.2f ms (baseline)\n", base);
    std::printf("summing by pages: %.2f ms, x%.2f\n", median(sums), median(sums) / base);
    std::printf("running totals read (getShiftPayments): %.1f ms, x%.1f\n", median(reads), median(reads) / base);
    std::printf("close (totals read again, closeShift, status): %.1f ms, x%.1f\n", median(closes), median(closes) / base);
    return 0;
}
