// The sale screen's catalogue lookups over 100,000 cached items, against baselines measured in
// the same run.
//
// - Text search: `Catalogue::searchLocal` (the in-memory index, then the shown rows read by id)
//   against the literal per-query algorithm: decode every stored item of the company, fold
//   "name reference", match every token as a substring, keep the active ones, favourites first,
//   each group by name, take the window. Per-query latencies (p50 / p99 / max) by kind of query.
// - Scan lookup: `LocalDatabase::itemsFindByBarcode` and `Catalogue::findBarcode` against a plain
//   primary-key read of an item (`itemsGet`).
// - The first search after one item changed (the search layout is brought up to date).
// - Index load: `Catalogue::loadIndex` against one literal search (one decode of every item), with
//   the process's resident memory before and after the first load and the index's own bytes.
// - Cold start: a fresh connection to the stored catalogue and a new catalogue object until the
//   first search answers, with the index read on a worker thread (the search answers from the
//   database meanwhile), against reading the index before the first search; and until the read
//   index is handed over.
// - Client search over 20,000 cached clients through `ClientCache::filter` (what the client
//   pickers call) against the literal algorithm (decode and fold every client per search).
// - The search as the sale screen shows it: `Catalogue::filter` with the catalogue list attached
//   (its tiles rebuilt for the window, 30 or 90 rows) against the same filter with no list.
#include "store/Catalogue.h"
#include "store/Clients.h"
#include "store/CatalogueSlices.h"
#include "store/LocalDatabase.h"

#include "core/AppConfig.h"
#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/Clock.h"
#include "core/CompanyLists.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "core/Store.h"
#include "core/TextFold.h"
#include "core/services/QueryCache.h"
#include "core/services/Requester.h"
#include "core/services/ServiceClients.h"
#include "sandbox/DemoData.h"
#include "sandbox/Storage.h"
#include "shell/ItemSearchView.h"
#include "ui/Toast.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace store = tendra::store;

constexpr int kItems = 100000;
constexpr int kFavorites = 50;
constexpr int kWindow = 30;
constexpr int kClients = 20000;
constexpr int kClientLimit = 35;  // the client pickers' window

// Resident memory of this process in bytes; freed heap is handed back first so that the setup's
// temporary data does not count.
double residentBytes() {
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Query {
    const char* kind;
    QString text;
    QStringList categories;
    int start = 0;  // the window [start, limit) of the ordered matches
    int limit = kWindow;
};

// Latency samples of one kind, in milliseconds.
struct Samples {
    std::vector<double> ms;
    double quantile(double q) const {
        if (ms.empty()) return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(at, sorted.size() - 1)];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void report(benchmark::State& state, const Samples& samples) {
    state.counters["p50_ms"] = samples.quantile(0.5);
    state.counters["p99_ms"] = samples.quantile(0.99);
    state.counters["max_ms"] = samples.max();
}

// The operation context with no hooks set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
store::Context contextOf(tendra::Store& state, tendra::SettingsStore& settings, tendra::Clock& clock,
                         tendra::services::ServiceClients& clients, tendra::services::QueryCache& queryCache, store::LocalDatabase& db) {
    return store::Context{state, settings, clock, clients, queryCache, db};
}
#pragma GCC diagnostic pop

// Everything the catalogue reaches, built once: a local database with the generated catalogue
// of one demo company, the state of a signed-in user whose catalogue is fully downloaded (so no
// remote fallback runs) on a machine marked offline.
struct World {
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
    store::ClientCache clientCache{ctx};

    QString company;
    std::vector<Query> queries;
    std::vector<std::string> barcodes;    // as stored, empty when the item has none
    std::vector<std::string> references;  // as stored
    std::vector<QString> ids;
    std::vector<QString> clientQueries;
    double rssBefore = 0;
    double rssAfter = 0;
    std::string error;

    World() {
        const auto& demo = tendra::sandbox::demoCompanies().front();
        company = QString::fromStdString(demo.id);
        if (!db.startDB(dir.filePath(QStringLiteral("posv2.sqlite")))) {
            error = "cannot open the database";
            return;
        }
        state.registerSlice<tendra::AppSlice>();
        tendra::registerCompanySlices(state);
        state.registerSlice<store::ItemsSlice>();
        state.registerSlice<store::ClientsSlice>();
        json companyRecord = json::object();
        companyRecord["id"] = demo.id;
        companyRecord["applicationVersion"] = demo.country;
        json user = json::object();
        user["id"] = demo.admin.id;
        user["idGlobal"] = demo.admin.idGlobal;
        user["company"] = companyRecord;
        state.update<tendra::AuthSlice>([&](tendra::AuthSlice& a) { a.user = user; });
        state.update<tendra::AppSlice>([](tendra::AppSlice& a) { a.networkStatus = "offline"; });
        state.update<store::ItemsSlice>([](store::ItemsSlice& s) { s.loadingPercent = 100; });
        fillDatabase(demo);
        if (!error.empty()) return;
        fillClients();
        state.update<store::ClientsSlice>([](store::ClientsSlice& s) { s.loadingPercent = 100; });

        rssBefore = residentBytes();
        catalogue.loadIndex();
        // The first search builds what searching reads; it belongs to the index's footprint.
        catalogue.searchLocal(store::Catalogue::Filter());
        rssAfter = residentBytes();
        if (catalogue.index().size() != static_cast<std::size_t>(kItems)) error = "the index does not hold every item";
    }

    // 20,000 clients: people and businesses with accented names, numeric and text ids, a few
    // inactive ones.
    void fillClients() {
        static const char* const first[] = {"María", "José", "Ana", "Luis", "Carmen", "Jorge", "Lucía", "Pedro", "Sofía", "Andrés"};
        static const char* const last[] = {"González", "Rodríguez", "Pérez", "Martínez", "Gómez", "López", "Díaz", "Hernández",
                                           "Ramírez", "Torres", "Vargas", "Castro"};
        static const char* const business[] = {"Ferretería", "Panadería", "Distribuidora", "Papelería", "Droguería"};
        std::vector<json> page;
        for (int i = 0; i < kClients; ++i) {
            json client = json::object();
            if (i % 2 == 0) {
                client["id"] = 500000 + i;
            } else {
                client["id"] = std::to_string(500000 + i);
            }
            if (i % 7 == 0) {
                client["name"] = std::string(business[i % 5]) + " " + last[(i / 5) % 12] + " S.A.S.";
            } else {
                client["name"] = std::string(first[i % 10]) + " " + last[(i / 10) % 12] + " " + last[(i / 120) % 12];
            }
            client["identification"] = std::to_string(10000000 + i * 37);
            client["status"] = i % 50 == 0 ? "inactive" : "active";
            client["email"] = "cliente" + std::to_string(i) + "@example.com";
            client["address"] = {{"address", "Calle " + std::to_string(i % 200)}, {"city", "Bogotá"}};
            client["type"] = {"client"};
            page.push_back(std::move(client));
            if (page.size() == 1000) {
                db.contactsBulkPut(company, std::move(page));
                page.clear();
            }
        }
        if (db.contactsTotal(company) != kClients) error = "the clients are incomplete";
        clientQueries = {"", "a", "maria", "GONZALEZ", "jose perez", "ferreteria", "10001", "zzzzq", "s.a.s"};
    }

    void fillDatabase(const tendra::sandbox::DemoCompany& demo) {
        tendra::sandbox::Storage generated;
        tendra::sandbox::seedCatalogue(generated, demo, kItems, 0);
        constexpr int kPage = 1000;
        for (int start = 0; start < kItems; start += kPage) {
            std::vector<json> page = generated.list("items", demo.id, start, kPage);
            for (const json& item : page) {
                ids.push_back(QString::fromStdString(item.at("id").get<std::string>()));
                // Services carry no barcode.
                std::string barcode;
                const json& fields = item.at("customFields");
                for (const json& field : fields) {
                    if (field.value("key", "") == "barcode") barcode = field.at("value").get<std::string>();
                }
                barcodes.push_back(barcode);
                const json& reference = item.at("reference");
                references.push_back(reference.is_object() ? reference.value("reference", "") : reference.get<std::string>());
            }
            if (!db.itemsBulkPut(company, std::move(page))) {
                error = "writing the catalogue failed";
                return;
            }
        }
        if (db.itemsTotal(company) != kItems) {
            error = "the catalogue is incomplete";
            return;
        }
        // Stars spread over the whole name range.
        QStringList favorites;
        for (int i = 0; i < kFavorites; ++i) favorites << ids[static_cast<std::size_t>(i) * (kItems / kFavorites) + 7];
        db.setFavorites(company, favorites);

        // Common letter (its first window is all favourites, the next one is not), rare word, two
        // words, accents, upper case, nothing, categories, a reference.
        const QStringList groceries{QStringLiteral("1")};
        const QStringList dairyAndMeat{QStringLiteral("3"), QStringLiteral("9")};
        queries = {
            {"empty", QString(), {}},
            {"letter", QStringLiteral("a"), {}},
            {"letter_more", QStringLiteral("a"), {}, kWindow, 2 * kWindow},
            {"rare", QStringLiteral("fotocopia"), {}},
            {"two_tokens", QStringLiteral("cafe leche"), {}},
            {"accented", QStringLiteral("jabón"), {}},
            {"upper", QStringLiteral("ARROZ INTEGRAL"), {}},
            {"no_match", QStringLiteral("zzzzqqq"), {}},
            {"category", QString(), groceries},
            {"category_text", QStringLiteral("natural"), dairyAndMeat},
            {"reference", QStringLiteral("ref-0999"), {}},
        };
    }
};

World* world = nullptr;

// ---- text search ---------------------------------------------------------------------------

// The literal algorithm: everything decoded and folded again for every query.
std::vector<json> literalSearch(const Query& query) {
    const std::string folded = tendra::foldText(query.text).toStdString();
    std::vector<std::string> tokens;
    if (!query.text.isEmpty()) {
        std::size_t from = 0;
        while (true) {
            const std::size_t space = folded.find(' ', from);
            tokens.push_back(folded.substr(from, space == std::string::npos ? std::string::npos : space - from));
            if (space == std::string::npos) break;
            from = space + 1;
        }
    }
    std::vector<json> favorites;
    std::vector<json> others;
    for (json& item : world->db.itemsGetAll(world->company)) {
        if (item.value("status", json()) != "active") continue;
        if (!query.categories.isEmpty()) {
            const json category = item.value("itemCategory", json());
            const QString id = category.is_object() ? tendra::textOf(category.value("id", json())) : QString();
            if (!query.categories.contains(id)) continue;
        }
        const json reference = item.value("reference", json());
        const json referenceText = reference.is_object() ? reference.value("reference", json()) : reference;
        const QString text = tendra::textOf(item.value("name", json())) + QLatin1Char(' ') + tendra::textOf(referenceText);
        const std::string haystack = tendra::foldText(text).toStdString();
        const bool matches = std::all_of(tokens.begin(), tokens.end(),
                                         [&](const std::string& t) { return haystack.find(t) != std::string::npos; });
        if (!matches) continue;
        const json favorite = item.value("isFavorite", json());
        (favorite.is_boolean() && favorite.get<bool>() ? favorites : others).push_back(std::move(item));
    }
    auto byName = [](const json& a, const json& b) {
        return tendra::textOf(a.value("name", json())) < tendra::textOf(b.value("name", json()));
    };
    std::stable_sort(favorites.begin(), favorites.end(), byName);
    std::stable_sort(others.begin(), others.end(), byName);
    std::vector<json> out;
    int position = 0;
    for (auto* group : {&favorites, &others}) {
        for (json& item : *group) {
            if (position >= query.limit) return out;
            if (position++ >= query.start) out.push_back(std::move(item));
        }
    }
    return out;
}

std::vector<json> indexedSearch(const Query& query) {
    store::Catalogue::Filter filter;
    filter.text = query.text;
    filter.categories = query.categories;
    filter.start = query.start;
    filter.limit = query.limit;
    return world->catalogue.searchLocal(filter);
}

// Names of the rows: items with equal names may come in another order, nothing else may differ.
std::vector<std::string> namesOf(const std::vector<json>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.value("name", std::string()));
    return names;
}

double literalMeanMs = 0;
std::map<std::string, std::vector<std::string>> literalNames;  // by kind of query
std::map<std::string, Samples> searchSamples;

void BM_SearchLiteral(benchmark::State& state) {
    Samples all;
    for (auto _ : state) {
        for (const Query& query : world->queries) {
            const auto start = Clock::now();
            auto rows = literalSearch(query);
            all.ms.push_back(msSince(start));
            literalNames[query.kind] = namesOf(rows);
        }
    }
    double sum = 0;
    for (double ms : all.ms) sum += ms;
    literalMeanMs = sum / static_cast<double>(all.ms.size());
    state.counters["mean_ms"] = literalMeanMs;
    state.counters["p50_ms"] = all.quantile(0.5);
    state.counters["max_ms"] = all.max();
}

void BM_Search(benchmark::State& state) {
    // Both algorithms must give the same rows before their times mean anything.
    for (const Query& query : world->queries) {
        const auto literal = literalNames.find(query.kind);
        if (literal != literalNames.end() && namesOf(indexedSearch(query)) != literal->second) {
            state.SkipWithError((std::string("the index disagrees with the literal search on ") + query.kind).c_str());
            return;
        }
    }
    searchSamples.clear();
    Samples all;
    for (auto _ : state) {
        for (const Query& query : world->queries) {
            const auto start = Clock::now();
            auto rows = indexedSearch(query);
            const double ms = msSince(start);
            benchmark::DoNotOptimize(rows);
            searchSamples[query.kind].ms.push_back(ms);
            all.ms.push_back(ms);
        }
    }
    double sum = 0;
    for (double ms : all.ms) sum += ms;
    const double mean = sum / static_cast<double>(all.ms.size());
    state.counters["mean_ms"] = mean;
    report(state, all);
    if (literalMeanMs > 0) state.counters["vs_literal"] = mean / literalMeanMs;
}

// The first search after one item of the catalogue changed (a change feed or a page of a download
// stored), with the item's name kept.
void BM_SearchAfterChange(benchmark::State& state) {
    const Query& query = *std::find_if(world->queries.begin(), world->queries.end(),
                                       [](const Query& q) { return std::string_view(q.kind) == "letter"; });
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto item = world->db.itemsGet(world->ids[static_cast<std::size_t>(n++ * 7919 % kItems)]);
        if (!item || !world->catalogue.put(*item)) {
            state.SkipWithError("an item could not be stored again");
            return;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        auto rows = indexedSearch(query);
        samples.ms.push_back(msSince(start));
        benchmark::DoNotOptimize(rows);
    }
    report(state, samples);
}

// ---- scan lookup ---------------------------------------------------------------------------

// As a scanner or a hurried cashier types them: lower case, spaces inside and around.
QString typed(const std::string& code) {
    QString out = QStringLiteral(" ");
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += QLatin1Char(' ');
        out += QChar::fromLatin1(static_cast<char>(std::tolower(static_cast<unsigned char>(code[i]))));
    }
    return out + QLatin1Char(' ');
}

// Reads the value of a task that has already ended (the lookup found the item locally).
QCoro::Task<void> take(QCoro::Task<std::optional<json>>& task, std::optional<json>& out) { out = co_await task; }

// Items spread over the catalogue, each with a barcode; each lookup is one sample.
constexpr int kLookups = 2000;
std::size_t lookupAt(int n) {
    auto at = (static_cast<std::size_t>(n) * 7919u) % static_cast<std::size_t>(kItems);
    while (world->barcodes[at].empty()) at = (at + 1) % static_cast<std::size_t>(kItems);
    return at;
}

void BM_ItemById(benchmark::State& state) {
    Samples samples;
    for (auto _ : state) {
        for (int n = 0; n < kLookups; ++n) {
            const QString id = world->ids[lookupAt(n)];
            const auto start = Clock::now();
            auto item = world->db.itemsGet(id);
            samples.ms.push_back(msSince(start));
            if (!item) state.SkipWithError("an item is missing");
            benchmark::DoNotOptimize(item);
        }
    }
    report(state, samples);
}

// `kind`: 0 the barcode through the database, 1 the barcode through the catalogue, 2 a reference
// (the lookup's second step) through the database.
void BM_Barcode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Samples samples;
    for (auto _ : state) {
        for (int n = 0; n < kLookups; ++n) {
            const std::size_t at = lookupAt(n);
            const QString scanned = typed(kind == 2 ? world->references[at] : world->barcodes[at]);
            std::optional<json> item;
            const auto start = Clock::now();
            if (kind == 1) {
                auto task = world->catalogue.findBarcode(scanned);
                if (!task.isReady()) {
                    state.SkipWithError("the lookup waited for something");
                    return;
                }
                take(task, item);
            } else {
                item = world->db.itemsFindByBarcode(world->company, scanned);
            }
            samples.ms.push_back(msSince(start));
            if (!item || item->value("id", std::string()) != world->ids[at].toStdString()) {
                state.SkipWithError("a scan found the wrong item");
                return;
            }
        }
    }
    report(state, samples);
}

// ---- index load and memory -----------------------------------------------------------------

void BM_LoadIndex(benchmark::State& state) {
    for (auto _ : state) world->catalogue.loadIndex();
    state.counters["rss_before_MB"] = world->rssBefore / 1e6;
    state.counters["rss_after_MB"] = world->rssAfter / 1e6;
    state.counters["rss_growth_MB"] = (world->rssAfter - world->rssBefore) / 1e6;
    state.counters["index_MB"] = static_cast<double>(world->catalogue.index().memoryBytes()) / 1e6;
}

// ---- cold start ---------------------------------------------------------------------------

// A fresh connection to the stored catalogue and a new catalogue object, as at start-up.
struct Fresh {
    store::LocalDatabase db{world->clock};
    store::Context ctx = contextOf(world->state, world->settings, world->clock, world->clients, world->queryCache, db);
    std::optional<store::Catalogue> catalogue;
    explicit Fresh(const QString& path) {
        db.startDB(path);
        catalogue.emplace(ctx);
    }
};

double coldBaselineMs = 0;

// Before: the index read before the first search.
void BM_ColdStartReadingFirst(benchmark::State& state) {
    const QString path = world->db.path();
    Samples samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        Fresh fresh(path);
        fresh.catalogue->loadIndex();
        auto rows = fresh.catalogue->searchLocal(store::Catalogue::Filter());
        samples.ms.push_back(msSince(start));
        if (rows.size() != static_cast<std::size_t>(kWindow)) state.SkipWithError("the first search found too little");
    }
    coldBaselineMs = samples.quantile(0.5);
    report(state, samples);
}

// Now: the index read apart; the first search answers from the database.
void BM_ColdStartReadingApart(benchmark::State& state) {
    const QString path = world->db.path();
    Samples first;
    Samples ready;
    double rssReady = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Fresh fresh(path);
        fresh.catalogue->loadIndexInBackground();
        auto rows = fresh.catalogue->searchLocal(store::Catalogue::Filter());
        first.ms.push_back(msSince(start));
        if (rows.size() != static_cast<std::size_t>(kWindow)) state.SkipWithError("the first search found too little");
        while (!fresh.catalogue->indexReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ready.ms.push_back(msSince(start));
        rssReady = residentBytes();
    }
    report(state, first);
    // A typed search while the index is still read answers from the database too.
    {
        Fresh fresh(path);
        fresh.catalogue->loadIndexInBackground();
        store::Catalogue::Filter typedText;
        typedText.text = QStringLiteral("cafe leche");
        const auto start = Clock::now();
        auto typed = fresh.catalogue->searchLocal(typedText);
        state.counters["typed_while_reading_ms"] = msSince(start);
        benchmark::DoNotOptimize(typed);
    }
    state.counters["index_ready_p50_ms"] = ready.quantile(0.5);
    state.counters["index_ready_max_ms"] = ready.max();
    state.counters["rss_ready_MB"] = rssReady / 1e6;
    if (coldBaselineMs > 0) state.counters["vs_reading_first"] = first.quantile(0.5) / coldBaselineMs;
}

// ---- client search -------------------------------------------------------------------------

// The literal algorithm: every client decoded and folded again for every search.
std::vector<json> literalClientSearch(const QString& text, int limit) {
    const QString folded = tendra::foldText(text);
    const QString trimmed = text.trimmed().toLower();
    std::vector<json> out;
    for (const auto& client : world->db.contactsGetAll(world->company)) {
        if (static_cast<int>(out.size()) >= limit) break;
        if (client.value("status", json()) != "active") continue;
        const bool byName = tendra::foldText(tendra::textOf(client.value("name", json())).trimmed()).contains(folded);
        const json identification = client.value("identification", json());
        const QString idText = (identification.is_object() ? tendra::textOf(identification.value("number", json()))
                                                           : tendra::textOf(identification))
                                   .trimmed()
                                   .toLower();
        if (byName || (!trimmed.isEmpty() && idText.contains(trimmed)) || text.isEmpty()) out.push_back(client);
    }
    return out;
}

std::vector<std::string> clientIds(const std::vector<json>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.value("id", json()).dump());
    return ids;
}

// Runs the client pickers' search; it ends at once (the clients are fully downloaded).
std::vector<json> pickerSearch(const QString& text) {
    auto task = world->clientCache.filter(text, kClientLimit);
    if (!task.isReady()) return {};
    return store::rowsOf(world->state.get<store::ClientsSlice>());
}

double clientLiteralP99 = 0;

void BM_ClientSearchLiteral(benchmark::State& state) {
    Samples samples;
    for (auto _ : state) {
        for (const QString& text : world->clientQueries) {
            const auto start = Clock::now();
            auto rows = literalClientSearch(text, kClientLimit);
            samples.ms.push_back(msSince(start));
            benchmark::DoNotOptimize(rows);
        }
    }
    clientLiteralP99 = samples.quantile(0.99);
    report(state, samples);
}

void BM_ClientSearch(benchmark::State& state) {
    for (const QString& text : world->clientQueries) {
        if (clientIds(pickerSearch(text)) != clientIds(literalClientSearch(text, kClientLimit))) {
            state.SkipWithError(("the client index disagrees with the literal search on " + text.toStdString()).c_str());
            return;
        }
    }
    Samples samples;
    for (auto _ : state) {
        for (const QString& text : world->clientQueries) {
            const auto start = Clock::now();
            auto rows = pickerSearch(text);
            samples.ms.push_back(msSince(start));
            benchmark::DoNotOptimize(rows);
        }
    }
    report(state, samples);
    if (clientLiteralP99 > 0) state.counters["p99_vs_literal"] = samples.quantile(0.99) / clientLiteralP99;
}

// The first search after a page of clients was stored (the index is read again).
void BM_ClientSearchAfterPage(benchmark::State& state) {
    Samples samples;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        json client = json::object();
        client["id"] = std::to_string(900000 + n++);
        client["name"] = "Cliente nuevo " + std::to_string(n);
        client["status"] = "active";
        world->db.contactsPut(world->company, client);
        state.ResumeTiming();
        const auto start = Clock::now();
        auto rows = pickerSearch(QStringLiteral("perez"));
        samples.ms.push_back(msSince(start));
        benchmark::DoNotOptimize(rows);
    }
    report(state, samples);
}

// ---- the list on screen ------------------------------------------------------------------------

// Every query as the search box runs it, with `rows` rows in the window; the catalogue list, when
// there is one, rebuilds its tiles as the `items` slice changes.
void runShown(int rows, Samples& samples) {
    for (const Query& query : world->queries) {
        store::Catalogue::Filter filter;
        filter.text = query.text;
        filter.categories = query.categories;
        filter.limit = rows;
        const auto start = Clock::now();
        auto run = world->catalogue.filter(filter);  // answered here: the catalogue is complete
        samples.ms.push_back(msSince(start));
        benchmark::DoNotOptimize(run);
    }
}

void BM_ShownRows(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    // A station, so the tiles read their warehouse's stock.
    world->state.update<tendra::AppSlice>([](tendra::AppSlice& a) { a.station = {{"id", 1}, {"idWarehouse", "1"}}; });
    QWidget window;
    window.resize(1100, 800);
    auto* toasts = new tendra::ToastOverlay(world->clock, &window);
    Samples bare;
    Samples shown;
    for (auto _ : state) {
        runShown(rows, bare);
        state.PauseTiming();
        auto* view = new tendra::ItemSearchView(world->state, world->catalogue, world->clock, *toasts, &window);
        view->resize(520, 760);
        state.ResumeTiming();
        runShown(rows, shown);
        state.PauseTiming();
        delete view;
        state.ResumeTiming();
    }
    report(state, shown);
    state.counters["bare_p50_ms"] = bare.quantile(0.5);
    if (bare.quantile(0.5) > 0) state.counters["p50_vs_bare"] = shown.quantile(0.5) / bare.quantile(0.5);
    if (bare.quantile(0.99) > 0) state.counters["p99_vs_bare"] = shown.quantile(0.99) / bare.quantile(0.99);
}

}  // namespace

BENCHMARK(BM_SearchLiteral)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_SearchAfterChange)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_ItemById)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Barcode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdStartReadingFirst)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ColdStartReadingApart)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClientSearchLiteral)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClientSearch)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ClientSearchAfterPage)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ShownRows)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    // The catalogue list is a widget: it is built off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    World built;
    if (!built.error.empty()) {
        std::fprintf(stderr, "setup failed: %s\n", built.error.c_str());
        return 1;
    }
    world = &built;
    // How many items each query matches in the whole catalogue (the window shows the first 30).
    for (const Query& query : built.queries) {
        store::ItemIndex::Query all;
        all.text = query.text;
        all.categories = query.categories;
        all.limit = kItems;
        std::printf("%-14s %6zu matching items\n", query.kind, built.catalogue.index().search(all).size());
    }

    class RatioReporter : public benchmark::ConsoleReporter {
    public:
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const auto& run : runs) {
                if (run.error_occurred) continue;
                const std::string name = run.benchmark_name();
                if (name.rfind("BM_Search/", 0) == 0) {
                    std::printf("%-14s %9s %9s %9s\n", "query", "p50 ms", "p99 ms", "max ms");
                    for (const auto& [kind, samples] : searchSamples) {
                        std::printf("%-14s %9.3f %9.3f %9.3f\n", kind.c_str(), samples.quantile(0.5), samples.quantile(0.99), samples.max());
                    }
                    if (const auto ratio = run.counters.find("vs_literal"); ratio != run.counters.end()) {
                        std::printf("search mean: %.4fx the literal algorithm's mean (%.0f times faster)\n", ratio->second.value,
                                    1.0 / ratio->second.value);
                    }
                } else if (name.rfind("BM_Barcode/", 0) == 0 || name.rfind("BM_ItemById/", 0) == 0) {
                    const double p50 = run.counters.at("p50_ms").value;
                    const double p99 = run.counters.at("p99_ms").value;
                    if (name.rfind("BM_ItemById/", 0) == 0) {
                        baselineP50 = p50;
                        baselineP99 = p99;
                    } else if (baselineP50 > 0) {
                        std::printf("%s: p50 %.2fx, p99 %.2fx the primary-key read\n", name.c_str(), p50 / baselineP50, p99 / baselineP99);
                    }
                } else if (name.rfind("BM_ShownRows/", 0) == 0) {
                    std::printf("%s: search with its tiles p50 %.2fx, p99 %.2fx the search alone (%.3f ms alone at p50)\n",
                                name.c_str(), run.counters.at("p50_vs_bare").value, run.counters.at("p99_vs_bare").value,
                                run.counters.at("bare_p50_ms").value);
                } else if (name.rfind("BM_LoadIndex/", 0) == 0 && literalMeanMs > 0) {
                    std::printf("%s: %.2fx one literal search\n", name.c_str(), run.GetAdjustedRealTime() / literalMeanMs);
                }
            }
            std::fflush(stdout);
        }
        double baselineP50 = 0;
        double baselineP99 = 0;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
