/*
 * Keeps a company's items in the local database, together with an in-memory search index, and
 * publishes the rows on show through ItemsSlice. Downloads and synchronizations fetch pages from
 * the services; each page goes through storeRows into the database and then the index, after which
 * the progress and the visible list are updated. Long runs take a number from m_generation and
 * test it again after each wait, so a replaced run stops writing. While a worker thread reads the
 * index, changes to it collect in m_journal and searches go straight to the database. Database
 * writes come before index changes, because the index is rebuilt from the database.
 */
#include "Catalogue.h"

#include "LocalDatabase.h"

#include "core/AppSlice.h"
#include "core/Auth.h"
#include "core/CompanyLists.h"
#include "core/Store.h"
#include "core/services/Fetchers.h"
#include "core/services/HandleError.h"
#include "core/services/ServiceClients.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_set>

namespace tendra::store {
namespace {
Q_LOGGING_CATEGORY(lcCatalogue, "tendra.catalogue")
Q_LOGGING_CATEGORY(lcAnalytics, "tendra.analytics")

using nlohmann::json;
using services::FetchParams;
using services::Page;
using services::PageFn;

// The count request, the page requests and the searches all send this same list. The progress
// compares the service's count with the rows stored, so the count and the pages must ask for the
// same types.
const QString kItemTypes = QStringLiteral("simple,kit,variant");

// This key is compared with ItemSearchRow::id when syncItems looks for vanished items, so both
// must spell an id the same way.
std::string idKey(const json& record) {
    const json id = record.is_object() ? record.value("id", json()) : json();
    return textOf(id).toStdString();
}

// Only top-level members are dropped: {"id":7,"price":null} becomes {"id":7}, while a null inside
// a nested object stays.
json withoutNulls(const json& item) {
    json out = json::object();
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (!it->is_null()) out[it.key()] = it.value();
    }
    return out;
}

}  // namespace

// Accepts both answer shapes, a bare array or an object holding the array under "data". Entries
// that are not objects are skipped, so {"data":[{"id":1},5]} gives one row, and any other shape
// gives no rows instead of an error.
std::vector<json> rowsOfAnswer(const json& data) {
    std::vector<json> rows;
    const json list = data.is_array() ? data : (data.is_object() ? data.value("data", json()) : json());
    if (list.is_array()) {
        for (const auto& row : list) {
            if (row.is_object()) rows.push_back(row);
        }
    }
    return rows;
}

// An absent total stays distinct from a total of zero: syncPageFn ignores a page without one,
// while fetchItems turns it into zero.
std::optional<int> totalOfAnswer(const json& data) {
    if (!data.is_object()) return std::nullopt;
    const json metadata = data.value("metadata", json());
    if (!metadata.is_object()) return std::nullopt;
    const auto total = numberOf(metadata.value("total", json()));
    if (!total) return std::nullopt;
    return static_cast<int>(*total);
}

namespace {

QString itemPath(const QString& id) { return services::pathOf({QStringLiteral("items"), id}); }

}  // namespace

// Rounds to the nearest whole percent by adding a half before the floor: 2 of 3 gives 66.67 + 0.5,
// so 67, and 1 of 3 gives 33. A service total of zero counts as complete, which also avoids the
// division by zero.
int progressPercent(long long localCount, long long serviceTotal) {
    if (serviceTotal <= 0) return 100;
    return static_cast<int>(std::floor(static_cast<double>(localCount) * 100.0 / static_cast<double>(serviceTotal) + 0.5));
}

// The worker that reads the index; stopping it waits for the thread.
struct Catalogue::IndexLoad {
    // Identifies this read. adoptIndex compares it with the token that arrives with a result, so
    // an answer queued by an earlier read is ignored.
    int token = 0;
    // Shared with the thread, which holds its own copy of the pointer; the flag is atomic because
    // one thread sets it while the other reads it.
    std::shared_ptr<std::atomic_bool> cancel = std::make_shared<std::atomic_bool>(false);
    std::thread thread;
    // The flag is set before the join, so the reader can give up at its next row instead of
    // finishing the whole table while the caller waits.
    ~IndexLoad() {
        *cancel = true;
        if (thread.joinable()) thread.join();
    }
};

// Following the database's own signal keeps the index in step with a clearing, whoever asked for
// it.
Catalogue::Catalogue(Context& ctx, QObject* parent) : QObject(parent), m_ctx(ctx) {
    connect(&m_ctx.db, &LocalDatabase::itemsCleared, this, &Catalogue::onItemsCleared);
}

// Defined here, where IndexLoad is a complete type, because destroying m_load runs its destructor,
// which cancels and joins the reader thread.
Catalogue::~Catalogue() = default;

QString Catalogue::company() const { return textOf(tendra::company(m_ctx.state.get<AuthSlice>()).value("id", json())); }

QString Catalogue::stationWarehouse() const {
    const json station = m_ctx.state.get<AppSlice>().station;
    return station.is_object() ? textOf(station.value("idWarehouse", json())) : QString();
}

// Reads the index in the calling thread, which blocks until the last row is in. Besides in-memory
// databases, it serves as the fallback when the worker could not read the file.
void Catalogue::loadIndex() {
    // Stops a background read first, so that it cannot replace the index built here. The journal
    // can be dropped too, since the rows read below already include the stored changes.
    m_load.reset();
    m_journal.clear();
    m_index.clear();
    // Recorded even when it is empty, so that ensureIndex sees no difference and does not start a
    // read on every search without a company.
    m_indexCompany = company();
    if (m_indexCompany.isEmpty()) return;
    QElapsedTimer timer;
    timer.start();
    m_ctx.db.itemsForEachSearchRow(m_indexCompany, [this](const ItemSearchRow& row) { m_index.upsert(row); });
    qCInfo(lcCatalogue) << "search index of" << m_index.size() << "items read in" << timer.elapsed() << "ms";
}

// Starts a thread that reads the rows over its own access to the database file and hands back a
// finished index. From here until adoptIndex, m_load is set, which makes the index methods write
// to the journal and searchLocal use the database.
void Catalogue::loadIndexInBackground() {
    const QString path = m_ctx.db.path();
    if (path.isEmpty() || path == QLatin1String(":memory:")) {
        loadIndex();  // another connection would not see an in-memory database
        return;
    }
    m_load.reset();
    m_journal.clear();
    m_index.clear();
    m_indexCompany = company();
    if (m_indexCompany.isEmpty()) return;
    auto load = std::make_unique<IndexLoad>();
    // The counter rises with each read, so a result still queued from read 3 no longer matches
    // once read 4 is held in m_load.
    load->token = ++m_loadToken;
    auto cancel = load->cancel;
    const int token = load->token;
    const QString companyId = m_indexCompany;
    // The object outlives the thread (its destructor joins it), so posting to it is safe; a
    // cancelled read posts nothing.
    Catalogue* target = this;
    // The thread gets copies of the path, company and token and builds an index of its own; it
    // touches no member of the catalogue, so no lock is needed.
    load->thread = std::thread([path, companyId, cancel, token, target] {
        QElapsedTimer timer;
        timer.start();
        auto index = std::make_shared<ItemIndex>();
        const bool read = LocalDatabase::readSearchRows(path, companyId, [&](const ItemSearchRow& row) {
            index->upsert(row);
            // Returning false ends the read, so a cancelled load stops after the current row.
            return !*cancel;
        });
        if (*cancel) return;
        // Called on the worker, before the index is handed over, so this work does not hold up the
        // thread that owns the catalogue.
        if (read) index->prepare();
        const qint64 elapsed = timer.elapsed();
        // The queued call makes adoptIndex run in the thread the catalogue belongs to, the one
        // that also uses m_index and m_journal.
        QMetaObject::invokeMethod(
            target,
            [target, token, index, read, elapsed] {
                if (read) qCInfo(lcCatalogue) << "search index of" << index->size() << "items read apart in" << elapsed << "ms";
                // A failed read is passed on as a null index, which tells adoptIndex to read the
                // rows itself.
                target->adoptIndex(token, read ? index : nullptr);
            },
            Qt::QueuedConnection);
    });
    m_load = std::move(load);
}

// Takes over the worker's result in the catalogue's own thread, then redraws the list from it.
void Catalogue::adoptIndex(int token, std::shared_ptr<ItemIndex> index) {
    if (!m_load || m_load->token != token) return;  // cancelled meanwhile
    // Must come before the refresh below: as long as m_load is set, searches bypass the index and
    // changes go to the journal. The join inside is short, because posting this result was the
    // thread's last step.
    m_load.reset();
    if (!index) {
        // The file could not be read apart: read it here.
        loadIndex();
    } else {
        m_index = std::move(*index);
        // The worker may have read a row before or after it changed, so the changes are replayed
        // in their original order and the latest one wins. An item stored and then removed during
        // the read ends up absent, whichever state the worker saw.
        for (const auto& change : m_journal) change(m_index);
        m_journal.clear();
    }
    refresh();
}

// The index belongs to one company. When another one is signed in, a new read starts and the
// caller carries on at once, with m_load set, unless the database is in memory or there is no
// company.
void Catalogue::ensureIndex() {
    if (m_indexCompany != company()) loadIndexInBackground();
}

void Catalogue::onItemsCleared() {
    // An empty store: nothing left to read, and nothing left to count.
    m_load.reset();
    m_journal.clear();
    m_index.clear();
    // With the current company recorded, ensureIndex takes the empty index as up to date; the
    // pages stored later fill it row by row.
    m_indexCompany = company();
    m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 0; });
}

// Changes to the index have to pass through this method and the three below. One made directly to
// m_index during a background read would be lost when adoptIndex replaces the whole index.
void Catalogue::indexUpsert(const ItemSearchRow& row) {
    if (m_load) {
        m_journal.emplace_back([row](ItemIndex& index) { index.upsert(row); });
        return;
    }
    m_index.upsert(row);
}

void Catalogue::indexRemove(const std::string& id) {
    if (m_load) {
        m_journal.emplace_back([id](ItemIndex& index) { index.remove(id); });
        return;
    }
    m_index.remove(id);
}

void Catalogue::indexSetFavorite(const std::string& id, bool favorite) {
    if (m_load) {
        m_journal.emplace_back([id, favorite](ItemIndex& index) { index.setFavorite(id, favorite); });
        return;
    }
    m_index.setFavorite(id, favorite);
}

// Hands over the complete list of favourites, not an addition to it; the journal keeps its own
// copy of the ids, since the caller's vector is gone by the time of the replay.
void Catalogue::indexSetFavorites(const std::vector<std::string>& ids) {
    if (m_load) {
        m_journal.emplace_back([ids](ItemIndex& index) { index.setFavorites(ids); });
        return;
    }
    m_index.setFavorites(ids);
}

// Answers a search from the database while the index is still being read, and must give the order
// the index would give, or the list would jump once the index is adopted. It returns ids only;
// searchLocal fetches the records.
std::vector<std::string> Catalogue::searchStore(const ItemIndex::Query& query, bool ranked) const {
    if (ranked) {
        // The ranked order needs every match; a passing index of the rows serves it.
        ItemIndex passing;
        m_ctx.db.itemsForEachSearchRow(m_indexCompany, [&passing](const ItemSearchRow& row) { passing.upsert(row); });
        return passing.searchRanked(query);
    }
    std::vector<std::string> out;
    const int start = std::max(0, query.start);
    // The limit is the position where the window ends, not a number of rows: start 50 and limit
    // 100 cover positions 50 to 99. A limit at or below the start is therefore an empty window.
    const int limit = std::max(0, query.limit);
    if (limit <= start) return out;
    const std::vector<std::string> tokens = ItemIndex::tokensOf(query.text);
    int position = 0;
    if (!tokens.empty()) {
        // A text search reads every item's search row once (one pass, no record decoded in C++)
        // and orders the matches as the index would: favourites first, by name, equal names in
        // the order read.
        struct Match {
            std::string id;
            std::string name;
        };
        std::vector<Match> favorites;
        std::vector<Match> others;
        m_ctx.db.itemsForEachSearchRow(m_indexCompany, [&](const ItemSearchRow& row) {
            if (!row.active) return;
            // An empty category list means no restriction, not that nothing matches.
            if (!query.categories.isEmpty() && !query.categories.contains(QString::fromStdString(row.categoryId))) return;
            if (!ItemIndex::matchesTokens(ItemIndex::searchTextOf(row), tokens)) return;
            (row.favorite ? favorites : others).push_back({row.id, row.name});
        });
        auto byName = [](const Match& a, const Match& b) { return utf16Less(a.name, b.name); };
        // A stable sort keeps equal names in the order they were read; an ordinary sort could swap
        // them between two pages, showing one item twice and another not at all.
        std::stable_sort(favorites.begin(), favorites.end(), byName);
        std::stable_sort(others.begin(), others.end(), byName);
        for (const auto* group : {&favorites, &others}) {
            for (const Match& match : *group) {
                // Positions run on across both groups. With start 2, limit 4 and matches A to E, A
                // and B are only counted, C and D are taken, and E ends the walk.
                if (position >= limit) return out;
                if (position++ >= start) out.push_back(match.id);
            }
        }
        return out;
    }
    m_ctx.db.itemsForEachListedRow(m_indexCompany, query.categories, [&](const ItemSearchRow& listed) {
        // Browsing: the rows come in order from the real columns; a record is read only for the
        // status of the rows that fill the window.
        const auto details = m_ctx.db.itemsActiveAndReference(listed.rowid);
        // A row whose record is missing or inactive is passed over without being counted, so the
        // window still fills with active items.
        if (!details || !details->first) return true;
        if (position >= start) out.push_back(listed.id);
        ++position;
        // Returning false stops the read as soon as the window is full, so the first page does not
        // cost a walk through the whole catalogue.
        return position < limit;
    });
    return out;
}

// Sent with the requests to the item cache; those to the main service and GraphQL go out without
// them. The values are read from the state at the time of the call.
services::HeaderList Catalogue::cacheHeaders() const {
    const AuthSlice& auth = m_ctx.state.get<AuthSlice>();
    return {{"idUser", textOf(auth.user.value("idGlobal", json())).toUtf8()}, {"idCompany", company().toUtf8()}};
}

// The common way in for items from downloads, synchronizations, searches and single reads. Returns
// false when the database refuses the rows, and the index then stays as it was; an empty list
// counts as stored.
bool Catalogue::storeRows(const std::vector<json>& rows) {
    if (rows.empty()) return true;
    const QString companyId = company();
    // Comes before the write, so that a change of company has already switched the index, and the
    // rows below land either in the right index or in the journal of its read.
    ensureIndex();
    const bool stored = m_ctx.db.itemsBulkPut(companyId, rows);
    if (!stored) {
        qCWarning(lcCatalogue) << "a page of" << rows.size() << "items could not be stored";
        return false;
    }
    // The database adds `isFavorite` from its favourites; the index follows the same list.
    const QStringList favorites = m_ctx.db.favorites();
    for (const auto& row : rows) {
        ItemSearchRow search = searchRowOf(row);
        search.favorite = favorites.contains(QString::fromStdString(search.id));
        indexUpsert(search);
    }
    return true;
}

// A frozen run leaves the percentage alone. Searches ask the service whenever it is below 100, so
// downloading a complete catalogue again must not lower it.
void Catalogue::updateProgress(long long serviceTotal, bool frozen) {
    if (frozen) return;
    const int percent = progressPercent(m_ctx.db.itemsTotal(company()), serviceTotal);
    m_ctx.state.update<ItemsSlice>([percent](ItemsSlice& s) { s.loadingPercent = percent; });
}

namespace {
// Builds the page function of a full download. It stores what arrives as a side effect, so the
// rows are in the database before the fetcher gets the page back.
PageFn cachePages(Context& ctx, QString idWarehouse, int total, long long serviceTotal, bool frozen,
                  services::HeaderList headers, std::function<bool(const std::vector<json>&)> store,
                  std::function<void(long long, bool)> progress, std::function<void()> refresh, std::function<bool()> current) {
    // The captures live in the function object, not in the coroutine's frame, so that object has
    // to outlive each page task it starts; ctx is held by reference and must live as long.
    return [&ctx, idWarehouse, total, serviceTotal, frozen, headers, store, progress, refresh, current](const FetchParams& params) -> QCoro::Task<Page> {
        Page stopped;
        stopped.stop = true;
        // A cancelled download asks nothing more, and a page that arrives after it was cancelled
        // is dropped: pages of two warehouses never mix.
        if (!current()) co_return stopped;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("type"), kItemTypes);
        query.addQueryItem(QStringLiteral("status"), QStringLiteral("active"));
        query.addQueryItem(QStringLiteral("idWarehouse"), idWarehouse);
        query.addQueryItem(QStringLiteral("total"), QString::number(total));
        query.addQueryItem(QStringLiteral("page"), QString::number(params.page));
        const auto response = co_await ctx.services.itemCache.get(QStringLiteral("/items"), query, headers);
        // Asked again because the warehouse may have changed during the wait; without this the
        // late page would be stored into the newly cleared database.
        if (!current()) co_return stopped;
        Page page;
        page.rows = rowsOfAnswer(response.data);
        // Storing comes first: the progress counts the rows in the database, and the refresh
        // searches them.
        store(page.rows);
        progress(serviceTotal, frozen);
        refresh();
        co_return page;
    };
}

// `onPage` returns false when nothing more is needed.
PageFn restPages(Context& ctx, QString idWarehouse, QString fields, std::function<bool(const std::vector<json>&, std::optional<int>)> onPage,
                 std::function<bool()> current) {
    // Pages here are addressed by start and limit, unlike the numbered pages of the item cache,
    // and each answer also carries the service's total.
    return [&ctx, idWarehouse, fields, onPage, current](const FetchParams& params) -> QCoro::Task<Page> {
        Page stopped;
        stopped.stop = true;
        if (!current()) co_return stopped;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
        query.addQueryItem(QStringLiteral("type"), kItemTypes);
        query.addQueryItem(QStringLiteral("status"), QStringLiteral("active"));
        query.addQueryItem(QStringLiteral("fields"), fields);
        query.addQueryItem(QStringLiteral("idWarehouse"), idWarehouse);
        query.addQueryItem(QStringLiteral("start"), QString::number(params.start));
        query.addQueryItem(QStringLiteral("limit"), QString::number(params.limit));
        const auto response = co_await ctx.services.main.get(QStringLiteral("/items"), query);
        if (!current()) co_return stopped;
        Page page;
        page.rows = rowsOfAnswer(response.data);
        page.total = totalOfAnswer(response.data);
        // The rows are emptied along with the stop, so a page that was judged unnecessary is not
        // handed on as data.
        if (!onPage(page.rows, page.total)) {
            page.rows.clear();
            page.stop = true;
        }
        co_return page;
    };
}

// The total comes back with each page and is passed on in Page, next to the rows. A service
// failure is not caught here; fetchFavorites handles it.
PageFn favoritePages(Context& ctx) {
    return [&ctx](const FetchParams& params) -> QCoro::Task<Page> {
        json variables = json::object();
        variables["batch"]["start"] = params.start;
        variables["batch"]["limit"] = params.limit;
        const json answer = co_await ctx.services.graphql.run(
            QStringLiteral("query($batch: BatchInput) { getFavoriteItems(batch: $batch, includeMetadata: true) { data { id isFavorite } metadata { total } } }"),
            variables);
        const json list = answer.value("getFavoriteItems", json());
        Page page;
        page.rows = rowsOfAnswer(list);
        page.total = totalOfAnswer(list);
        co_return page;
    };
}
}  // namespace

// The total serves twice: it is sent with each page request, and it is the figure the progress is
// measured against.
PageFn Catalogue::cachePageFn(QString idWarehouse, int total, bool frozen, int run) {
    return cachePages(m_ctx, idWarehouse, total, total, frozen, cacheHeaders(),
                      [this](const std::vector<json>& rows) { return storeRows(rows); },
                      [this](long long t, bool f) { updateProgress(t, f); }, [this] { refresh(); },
                      [this, run] { return isCurrent(run); });
}

// The three shared values carry results out of the page callbacks to syncItems, which reads them
// after the last page.
PageFn Catalogue::syncPageFn(QString idWarehouse, std::shared_ptr<std::unordered_set<std::string>> received,
                             std::shared_ptr<long long> serviceTotal, std::shared_ptr<bool> equalCounts, int run) {
    return restPages(
        m_ctx, idWarehouse, QStringLiteral("negativeSale,currentWarehouseOnly"),
        [this, received, serviceTotal, equalCounts](const std::vector<json>& rows, std::optional<int> total) {
            if (total) *serviceTotal = *total;
            // The service holds as many items as this store: the cache is taken as complete.
            if (total && *total == m_ctx.db.itemsTotal(company())) {
                *equalCounts = true;
                m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) { s.loadingPercent = 100; });
                return false;
            }
            // Collects the ids of all pages; whatever is stored locally but absent from this set
            // is removed at the end of syncItems.
            for (const auto& row : rows) received->insert(idKey(row));
            storeRows(rows);
            updateProgress(*serviceTotal, false);
            return true;
        },
        [this, run] { return isCurrent(run); });
}

// A second request for the warehouse already being downloaded is ignored; one for another
// warehouse starts a new run, which makes the old one stale. An empty id is resolved first,
// because the running mark holds the resolved id.
void Catalogue::startDownload(QString idWarehouse) {
    if (idWarehouse.isEmpty()) idWarehouse = stationWarehouse();
    if (m_running != 0 && m_runningWarehouse == idWarehouse) return;
    auto run = fetchItems(idWarehouse);  // runs on by itself
    Q_UNUSED(run);
}

// The order counts. The old run is made stale before the store is emptied, so none of its pages
// can land in it, and the running mark is cleared so that startDownload does not skip the same
// warehouse.
void Catalogue::changeWarehouse(QString idWarehouse) {
    ++m_generation;  // the running download writes nothing more
    m_running = 0;
    m_runningWarehouse.clear();
    m_ctx.db.itemsClear();  // the index and the progress follow (onItemsCleared)
    // The percentage has to be zero before the download starts, because fetchItems reads it to
    // decide whether the progress is frozen.
    m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) {
        s.loadingPercent = 0;
        s.loading = "idle";
    });
    refresh();
    startDownload(std::move(idWarehouse));
}

// Refuses whenever any run is active, whatever its warehouse, so a synchronization never replaces
// a download. Returns whether it was started.
bool Catalogue::startSync(QString idWarehouse) {
    if (m_running != 0) {
        qCInfo(lcCatalogue) << "an item download still runs; no second one is started";
        return false;
    }
    auto run = syncItems(std::move(idWarehouse));
    Q_UNUSED(run);
    return true;
}

namespace {
// Marks a download as running for as long as it lives.
struct RunningMark {
    int& running;
    QString& warehouse;
    int run;
    RunningMark(int& r, QString& w, int id, const QString& idWarehouse) : running(r), warehouse(w), run(id) {
        running = run;
        warehouse = idWarehouse;
    }
    // Clears the mark only if it still belongs to this run. When run 5 has replaced run 4, the end
    // of run 4 finds 5 here and leaves it. As a local of the coroutine, the mark is released on
    // normal ends, early returns and exceptions alike.
    ~RunningMark() {
        if (running == run) {
            running = 0;
            warehouse.clear();
        }
    }
};
}  // namespace

// Downloads the active items of a warehouse: first their count from the main service, then the
// pages from the item cache. An empty id stands for the station's warehouse.
QCoro::Task<void> Catalogue::fetchItems(QString idWarehouse) {
    if (idWarehouse.isEmpty()) idWarehouse = stationWarehouse();
    // Taking a new number makes an earlier run stale; this run passes its own to isCurrent after
    // each wait.
    const int run = ++m_generation;
    RunningMark mark(m_running, m_runningWarehouse, run, idWarehouse);
    QElapsedTimer timer;
    timer.start();
    m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) {
        s.loading = "pending";
        s.error = nullptr;
    });
    // Decided once, before the first page, since the percentage changes during the run. A
    // catalogue that was complete at the start stays marked complete while it is downloaded again.
    const bool frozen = m_ctx.state.get<ItemsSlice>().loadingPercent >= 100;
    try {
        QUrlQuery count;
        count.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
        // Only the total in the metadata is read from this answer, so no rows are requested.
        count.addQueryItem(QStringLiteral("limit"), QStringLiteral("0"));
        count.addQueryItem(QStringLiteral("type"), kItemTypes);
        count.addQueryItem(QStringLiteral("status"), QStringLiteral("active"));
        count.addQueryItem(QStringLiteral("idWarehouse"), idWarehouse);
        const auto counted = co_await m_ctx.services.main.get(QStringLiteral("/items"), count);
        if (!isCurrent(run)) co_return;
        const int total = totalOfAnswer(counted.data).value_or(0);
        updateProgress(total, frozen);

        services::FetchOptions options;
        options.maxFetchPerMin = kMaxFetchPerMin;
        options.country = country(m_ctx.state.get<AuthSlice>());
        co_await services::fetchWithCache(m_ctx.clock, total, cachePageFn(idWarehouse, total, frozen, run), options);
        // The fetcher also returns normally when a page asked to stop, so a cancelled run must be
        // told apart from a finished one before the state is set to idle.
        if (!isCurrent(run)) {
            qCInfo(lcCatalogue) << "the download of warehouse" << idWarehouse << "was cancelled";
            co_return;
        }
        updateProgress(total, frozen);
        m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) { s.loading = "idle"; });
        qCInfo(lcAnalytics).noquote() << "pos-items-loaded time=" << timer.elapsed() << "items=" << m_ctx.db.itemsTotal(company());
    } catch (const services::FetchGaveUp& failure) {
        // A stale run leaves the loading state and the error alone, because they now describe the
        // run that replaced it.
        if (!isCurrent(run)) co_return;
        const std::string message = failure.message.toStdString();
        m_ctx.state.update<ItemsSlice>([&message](ItemsSlice& s) {
            s.loading = "idle";
            s.error = message;
        });
    } catch (const services::ServiceFailure& failure) {
        if (!isCurrent(run)) co_return;
        services::HandleErrorOptions handle;
        handle.country = country(m_ctx.state.get<AuthSlice>());
        // A service failure is turned into a message for the signed-in country; the case above
        // already brings its own text.
        const std::string message = services::handleError(failure.error, handle).toStdString();
        m_ctx.state.update<ItemsSlice>([&message](ItemsSlice& s) {
            s.loading = "idle";
            s.error = message;
        });
    }
    // Also reached after a failure, so the pages stored before it still show.
    refresh();
}

// Brings the store in line with the service: the pages add and update items, and afterwards local
// items the service did not list are removed. The removal is allowed only after a complete pass.
QCoro::Task<void> Catalogue::syncItems(QString idWarehouse) {
    if (idWarehouse.isEmpty()) idWarehouse = stationWarehouse();
    const int run = ++m_generation;
    RunningMark mark(m_running, m_runningWarehouse, run, idWarehouse);
    auto received = std::make_shared<std::unordered_set<std::string>>();
    auto serviceTotal = std::make_shared<long long>(0);
    auto equalCounts = std::make_shared<bool>(false);
    try {
        services::FetchOptions options;
        options.maxFetchPerMin = kMaxFetchPerMin;
        co_await services::fetch(m_ctx.clock, syncPageFn(idWarehouse, received, serviceTotal, equalCounts, run), options);
    } catch (const services::ServiceFailure& failure) {
        qCWarning(lcCatalogue) << "the item synchronization stopped:" << failure.error.status;
        if (isCurrent(run)) refresh();
        // Leaves before the removal: after a failure the received ids are incomplete, and items
        // that still exist would be deleted.
        co_return;
    }
    if (!isCurrent(run)) co_return;  // cancelled: another warehouse took over
    if (*equalCounts) {
        // Equal counts: the pass stopped early and removes nothing.
        refresh();
        co_return;
    }
    // The ids are gathered first and deleted after the walk, so the table is not changed while it
    // is being read. With 1, 2 and 3 stored and 1 and 3 received, only 2 is removed.
    QStringList gone;
    m_ctx.db.itemsForEachSearchRow(company(), [&](const ItemSearchRow& row) {
        if (!received->contains(row.id)) gone << QString::fromStdString(row.id);
    });
    if (!gone.isEmpty()) {
        qCInfo(lcCatalogue) << gone.size() << "items the service no longer lists are removed";
        // The index follows only a deletion that succeeded; otherwise items still in the database
        // could no longer be found.
        if (m_ctx.db.itemsBulkDelete(gone)) {
            for (const QString& id : std::as_const(gone)) indexRemove(id.toStdString());
        }
    }
    updateProgress(*serviceTotal, false);
    refresh();
}

// Reads all pages before changing anything, so a failure on the way leaves the present favourites
// untouched.
QCoro::Task<void> Catalogue::fetchFavorites() {
    try {
        const std::vector<json> rows = co_await services::fetch(m_ctx.clock, favoritePages(m_ctx));
        QStringList ids;
        std::vector<std::string> keys;
        for (const auto& row : rows) {
            // A row without the flag counts as a favourite, since it comes from the list of
            // favourites; only an explicit false leaves it out.
            const json favorite = row.value("isFavorite", json(true));
            if (favorite.is_boolean() && !favorite.get<bool>()) continue;
            ids << QString::fromStdString(idKey(row));
            keys.push_back(idKey(row));
        }
        m_ctx.db.setFavorites(company(), ids);
        indexSetFavorites(keys);
        refresh();
    } catch (const services::ServiceFailure& failure) {
        qCWarning(lcCatalogue) << "the favourites could not be read:" << failure.error.status;
    }
}

// Switches the star here first and tells the service afterwards, so the list reacts at once. If
// the service fails, the local star is kept and the failure only logged.
QCoro::Task<void> Catalogue::toggleFavorite(QString id) {
    const auto item = m_ctx.db.itemsGet(id);
    if (!item) co_return;
    const json current = item->value("isFavorite", json(false));
    // A missing or non-boolean flag counts as not starred, so the first toggle turns it on.
    const bool favorite = !(current.is_boolean() && current.get<bool>());
    json changes = json::object();
    changes["isFavorite"] = favorite;
    if (!m_ctx.db.itemsUpdate(id, changes)) co_return;
    indexSetFavorite(id.toStdString(), favorite);
    refresh();
    qCInfo(lcAnalytics).noquote() << "pos-search-item-favorite favorite=" << favorite;
    json variables = json::object();
    variables["item"]["id"] = id.toStdString();
    variables["item"]["isFavorite"] = favorite;
    try {
        co_await m_ctx.services.graphql.run(
            QStringLiteral("mutation($item: FavoriteItemInput) { updateFavoriteItem(item: $item) { id isFavorite } }"), variables);
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcCatalogue) << "the service did not take the star; it stays here" << failure.error.status;
    }
}

// Finds the ids in the index, or in the database while the index is being read, and loads the full
// record of each. An id whose record is no longer there is left out.
std::vector<json> Catalogue::searchLocal(const Filter& filter) const {
    // A search may start a background read, hence the cast in a const method. It has to come
    // first, because both m_indexCompany and m_load, used below, can change here.
    const_cast<Catalogue*>(this)->ensureIndex();
    ItemIndex::Query query;
    query.text = filter.text;
    query.categories = filter.categories;
    query.start = filter.start;
    query.limit = filter.limit;
    std::vector<json> rows;
    // Ranking needs a text to rank by, so browsing keeps the usual order even for companies that
    // have ranked search.
    const bool ranked = !filter.text.trimmed().isEmpty() && m_ctx.rankedSearchCompanies.contains(m_indexCompany);
    const std::vector<std::string> ids =
        m_load ? searchStore(query, ranked) : (ranked ? m_index.searchRanked(query) : m_index.search(query));
    for (const auto& id : ids) {
        if (auto item = m_ctx.db.itemsGet(QString::fromStdString(id))) rows.push_back(std::move(*item));
    }
    return rows;
}

// Asks by name first and by reference only when no name matched, so the two results are never
// mixed. A failure gives an empty list, and the caller keeps its local rows.
QCoro::Task<std::vector<json>> Catalogue::remoteSearch(QString text, int start, QString idWarehouse) {
    std::vector<json> found;
    try {
        static const char* const kSearchBy[] = {"name", "reference"};
        for (const char* by : kSearchBy) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
            query.addQueryItem(QStringLiteral("type"), kItemTypes);
            query.addQueryItem(QStringLiteral("status"), QStringLiteral("active"));
            query.addQueryItem(QStringLiteral("fields"), QStringLiteral("negativeSale"));
            query.addQueryItem(QStringLiteral("idWarehouse"), idWarehouse);
            query.addQueryItem(QStringLiteral("start"), QString::number(start));
            query.addQueryItem(QString::fromLatin1(by), text);
            const auto response = co_await m_ctx.services.main.get(QStringLiteral("/items"), query);
            found = rowsOfAnswer(response.data);
            if (!found.empty()) break;
        }
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcCatalogue) << "the remote search failed; the local result stands" << failure.error.status;
        found.clear();
    }
    co_return found;
}

// Shows the local matches at once and then, while the catalogue is still incomplete, adds what the
// service finds. The searching flag stays set during that second part.
QCoro::Task<void> Catalogue::filter(Filter filter) {
    // Typing on starts a newer run, and an answer may arrive after it; only the run whose number
    // is still the latest may write rows to the state.
    const int run = ++m_filterRun;
    std::vector<json> rows = searchLocal(filter);
    json filters = json::object();
    filters["text"] = filter.text.toStdString();
    filters["categories"] = json::array();
    for (const QString& category : filter.categories) filters["categories"].push_back(category.toStdString());
    filters["limit"] = filter.limit;
    filters["start"] = filter.start;
    const bool remote = !filter.text.isEmpty() && m_ctx.state.get<ItemsSlice>().loadingPercent < 100;
    m_ctx.state.update<ItemsSlice>([&](ItemsSlice& s) {
        setRows(s, rows);
        s.filters = filters;
        s.searching = remote;
    });
    if (remote) {
        const std::vector<json> found = co_await remoteSearch(filter.text, filter.start, stationWarehouse());
        // Done even for an outdated search, since the items found are useful to later ones.
        const bool stored = storeRows(found);
        if (run == m_filterRun) {
            // The service's matches are stored now: the local search orders them with what was
            // already here (favourites first, then by name), whatever order the service used.
            // What it found that the local rules do not match follows, in the service's order.
            if (stored && !found.empty()) rows = searchLocal(filter);
            std::unordered_set<std::string> shown;
            for (const auto& row : rows) shown.insert(idKey(row));
            for (const auto& row : found) {
                // The insert reports whether the id was new, which removes duplicates both against
                // the local rows and within the answer: local A, B and found B, C give A, B, C.
                // The stored record is preferred over the raw row, because the database adds the
                // favourite flag.
                if (shown.insert(idKey(row)).second) rows.push_back(m_ctx.db.itemsGet(QString::fromStdString(idKey(row))).value_or(row));
            }
            m_ctx.state.update<ItemsSlice>([&](ItemsSlice& s) {
                setRows(s, rows);
                s.searching = false;
            });
        }
    }
    if (!filter.text.isEmpty()) {
        qCInfo(lcAnalytics).noquote() << "pos-search-completed method=" << filter.type << "results=" << rows.size();
    }
}

// Repeats the current filter against the store, after downloads, changes of favourites and index
// reads.
void Catalogue::refresh() {
    const ItemsSlice& items = m_ctx.state.get<ItemsSlice>();
    const json& filters = items.filters;
    Filter current;
    current.text = QString::fromStdString(filters.value("text", std::string()));
    if (const json categories = filters.value("categories", json()); categories.is_array()) {
        for (const auto& c : categories) current.categories << textOf(c);
    }
    // Starting at zero with the saved limit covers every page opened so far: after one searchMore
    // the limit is two pages, and both are read again, so the list does not shrink under the user.
    current.limit = filters.value("limit", kPageRows);
    current.start = 0;
    // A search result that holds remote rows is not replaced while the catalogue still loads.
    const bool searching = !current.text.isEmpty() || !current.categories.isEmpty();
    if (searching && items.loadingPercent < 100) return;
    const std::vector<json> rows = searchLocal(current);
    m_ctx.state.update<ItemsSlice>([&rows](ItemsSlice& s) { setRows(s, rows); });
}

// Appends the next page of the current filter to the rows on show, from the local store only.
QCoro::Task<void> Catalogue::searchMore() {
    const ItemsSlice& items = m_ctx.state.get<ItemsSlice>();
    if (items.isFetchingMore) co_return;
    const json filters = items.filters;
    Filter next;
    next.text = QString::fromStdString(filters.value("text", std::string()));
    if (const json categories = filters.value("categories", json()); categories.is_array()) {
        for (const auto& c : categories) next.categories << textOf(c);
    }
    // Both ends of the window move by one page, because the limit is an end position. From start 0
    // and limit P the next window is P to 2P; raising only the start would leave it empty.
    next.start = filters.value("start", 0) + kPageRows;
    next.limit = filters.value("limit", kPageRows) + kPageRows;
    m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) { s.isFetchingMore = true; });
    const std::vector<json> more = searchLocal(next);
    std::vector<json> rows = rowsOf(m_ctx.state.get<ItemsSlice>());
    rows.insert(rows.end(), more.begin(), more.end());
    m_ctx.state.update<ItemsSlice>([&](ItemsSlice& s) {
        setRows(s, rows);
        s.filters["start"] = next.start;
        s.filters["limit"] = next.limit;
        s.isFetchingMore = false;
        // A full page is taken as a sign of more. When the last page happens to be exactly full,
        // the next call finds nothing and clears the flag.
        s.hasMoreItems = static_cast<int>(more.size()) == kPageRows;
    });
}

// Returns to the first page but keeps the text and the categories; the rows on show are not read
// again here.
void Catalogue::resetFilters() {
    m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) {
        s.filters["start"] = 0;
        s.filters["limit"] = kPageRows;
        s.isFetchingMore = false;
        s.hasMoreItems = true;
    });
}

// Looks in the store first and asks the service only when the station is online and the catalogue
// is not marked complete, as a complete one is taken to hold every barcode.
QCoro::Task<std::optional<json>> Catalogue::findBarcode(QString text) {
    const QString code = LocalDatabase::normalizeBarcode(text);
    if (code.isEmpty()) co_return std::nullopt;
    if (auto item = m_ctx.db.itemsFindByBarcode(company(), code)) co_return item;
    const bool online = m_ctx.state.get<AppSlice>().networkStatus != "offline";
    if (!online || m_ctx.state.get<ItemsSlice>().loadingPercent == 100) co_return std::nullopt;
    QString fieldId;
    // The service finds barcodes through a custom field, so the id of the field with the key
    // "barcode" is needed; without one there is nothing to ask.
    for (const auto& field : m_ctx.state.get<CustomFieldsSlice>().data) {
        if (field.is_object() && field.value("key", json()) == "barcode") fieldId = textOf(field.value("id", json()));
    }
    if (fieldId.isEmpty()) co_return std::nullopt;
    m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) { s.searchBarcodeLoading = "pending"; });
    auto found = co_await itemByCustomField(fieldId, code);
    // Reached after a service failure too, because itemByCustomField catches it and returns
    // nothing; the pending state would otherwise remain.
    m_ctx.state.update<ItemsSlice>([](ItemsSlice& s) { s.searchBarcodeLoading = "idle"; });
    if (found) {
        storeRows(std::vector<json>(1, *found));
        found = m_ctx.db.itemsGet(QString::fromStdString(idKey(*found))).value_or(*found);
    }
    co_return found;
}

// Returns the first row of the answer, even if several items carry the value, and nothing when the
// service fails or finds none.
QCoro::Task<std::optional<json>> Catalogue::itemByCustomField(QString customFieldId, QString value, int start) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("metadata"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("type"), kItemTypes);
    query.addQueryItem(QStringLiteral("status"), QStringLiteral("active"));
    query.addQueryItem(QStringLiteral("fields"), QStringLiteral("negativeSale"));
    query.addQueryItem(QStringLiteral("idWarehouse"), stationWarehouse());
    query.addQueryItem(QStringLiteral("start"), QString::number(start));
    query.addQueryItem(QStringLiteral("customField_id"), customFieldId);
    query.addQueryItem(QStringLiteral("customField_value"), value);
    try {
        const auto response = co_await m_ctx.services.main.get(QStringLiteral("/items"), query);
        const auto rows = rowsOfAnswer(response.data);
        if (!rows.empty()) co_return json(rows.front());
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcCatalogue) << "the barcode search on the service failed" << failure.error.status;
    }
    co_return std::nullopt;
}

// Sets the available quantity for the station's warehouse only, then copies the new stock into
// each kit that contains the item, because kits carry their own copy of their components.
void Catalogue::changeItemInventory(const QString& id, const json& availableQuantity) {
    auto item = m_ctx.db.itemsGet(id);
    if (!item) return;
    const QString warehouse = stationWarehouse();
    // A reference into the loaded record, so the edits below change what is stored, and the kits
    // further down copy the updated stock. If the member is missing, the access adds a null to
    // this copy only, and the method returns without storing it.
    json& inventory = (*item)["inventory"];
    if (!inventory.is_object()) return;
    json& warehouses = inventory["warehouses"];
    if (!warehouses.is_array()) return;
    for (auto& entry : warehouses) {
        if (entry.is_object() && textOf(entry.value("id", json())) == warehouse) entry["availableQuantity"] = availableQuantity;
    }
    if (const auto error = m_ctx.db.itemsPut(company(), *item)) {
        qCWarning(lcCatalogue) << "the stock of item" << id << "could not be stored:" << *error;
    }
    for (json kit : m_ctx.db.itemsGetKitProducts(company())) {
        bool holds = false;
        if (json& subitems = kit["subitems"]; subitems.is_array()) {
            for (auto& component : subitems) {
                json& nested = component["item"];
                if (nested.is_object() && textOf(nested.value("id", json())) == id) {
                    nested["inventory"] = inventory;
                    holds = true;
                }
            }
        }
        // Kits without this component are not written back. One kit may hold it in several places,
        // so all components are visited before this test.
        if (!holds) continue;
        if (const auto error = m_ctx.db.itemsPut(company(), kit)) {
            qCWarning(lcCatalogue) << "a kit holding item" << id << "could not be stored:" << *error;
        }
    }
}

// Starts all requests before waiting for the first, so they run side by side, and then stores the
// answers together with a single refresh.
QCoro::Task<void> Catalogue::changeItemsByApi(QStringList ids) {
    std::vector<QCoro::Task<services::HttpResponse>> calls;
    for (const QString& id : ids) {
        calls.push_back(m_ctx.services.itemCache.get(itemPath(id), QUrlQuery(), cacheHeaders()));
    }
    std::vector<json> rows;
    for (auto& call : calls) {
        // Each wait has its own try, so one item that fails does not lose the others.
        try {
            const auto response = co_await call;
            if (response.data.is_object() && response.data.contains("id")) rows.push_back(response.data);
        } catch (const services::ServiceFailure& failure) {
            qCInfo(lcCatalogue) << "an item could not be read again" << failure.error.status;
        }
    }
    storeRows(rows);
    refresh();
}

// Has the cache service read the item anew through forceUpdate, and returns the record as stored,
// or the raw answer if it cannot be read back. Nothing is returned when the request fails or the
// answer has no id.
QCoro::Task<std::optional<json>> Catalogue::updateItemImage(QString id, QString idWarehouse) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("idWarehouse"), idWarehouse);
    query.addQueryItem(QStringLiteral("forceUpdate"), QStringLiteral("1"));
    try {
        const auto response = co_await m_ctx.services.itemCache.get(itemPath(id), query, cacheHeaders());
        if (!response.data.is_object() || !response.data.contains("id")) co_return std::nullopt;
        storeRows(std::vector<json>(1, response.data));
        co_return m_ctx.db.itemsGet(QString::fromStdString(idKey(response.data))).value_or(response.data);
    } catch (const services::ServiceFailure& failure) {
        qCInfo(lcCatalogue) << "the item's picture could not be refreshed" << failure.error.status;
    }
    co_return std::nullopt;
}

std::vector<json> Catalogue::getKitProducts() const { return m_ctx.db.itemsGetKitProducts(company()); }

// Null members are dropped before the item takes the same path as downloaded rows, so the index
// follows it as well. False means that it was not an object or could not be stored.
bool Catalogue::put(json item) {
    if (!item.is_object()) return false;
    return storeRows({withoutNulls(item)});
}

// The database goes first; if it refuses, the index keeps the item, so that both still agree.
bool Catalogue::removeItem(const QString& id) {
    if (!m_ctx.db.itemsRemove(id)) return false;
    indexRemove(id.toStdString());
    return true;
}

}  // namespace tendra::store
