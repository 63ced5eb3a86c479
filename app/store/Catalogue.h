#pragma once

#include "CatalogueSlices.h"
#include "Context.h"
#include "ItemIndex.h"

#include "core/services/Fetchers.h"
#include "core/services/Requester.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace tendra::store {

// The item side of the catalogue cache: downloads from the service into the local database, the
// favourites, the searches that fill the `items` slice, barcode lookups and single-item refreshes.
// The local database holds the items; this object holds only the search index of the signed-in
// company and the rows shown.
class Catalogue : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageRows = 30;       // visible rows per step
    static constexpr int kMaxFetchPerMin = 10;  // paced downloads

    struct Filter {
        QString text;
        QString type = QStringLiteral("text");  // "text" or "barcode": only reported
        QStringList categories;
        int limit = kPageRows;
        int start = 0;
    };

    explicit Catalogue(Context& ctx, QObject* parent = nullptr);
    ~Catalogue() override;

    // Reads the search index of the signed-in company from the local database, here and now.
    void loadIndex();
    // Reads it on a worker thread with a connection of its own (an in-memory database is read
    // here); searches answer from the database until the index is handed over. Changes made
    // meanwhile are replayed on the read index.
    void loadIndexInBackground();
    bool indexReady() const { return !m_load; }
    const ItemIndex& index() const { return m_index; }
    QString company() const;

    // Full catalogue load from the item cache service, page by page (paced), each page stored
    // and searchable at once. Starting one cancels the download still running: its later pages
    // are dropped.
    QCoro::Task<void> fetchItems(QString idWarehouse);
    // Manual resynchronization from the REST API: pages until the service's total equals the
    // local count (then nothing is removed); after a full pass the company's items that were not
    // received are deleted. Failures are only logged.
    QCoro::Task<void> syncItems(QString idWarehouse);
    // Runs fetchItems in the background (the station's warehouse when empty); a download of the
    // same warehouse still running goes on instead.
    void startDownload(QString idWarehouse = {});
    // The station moved to another warehouse: the running download is cancelled, the item cache
    // emptied, progress set back to 0, and the new warehouse's download started in the background.
    void changeWarehouse(QString idWarehouse);
    // Runs syncItems in the background unless a download or synchronization still runs; false
    // when none was started.
    bool startSync(QString idWarehouse = {});
    bool downloading() const { return m_running != 0; }
    QCoro::Task<void> fetchFavorites();
    // Flips the star of a cached item at once, then tells the service (a failure is ignored).
    QCoro::Task<void> toggleFavorite(QString id);

    // Runs a search and shows its result (the remote fallback while the catalogue is loading).
    QCoro::Task<void> filter(Filter filter);
    // Runs the current filters again after the cache changed.
    void refresh();
    // Widens the shown window by one step.
    QCoro::Task<void> searchMore();
    void resetFilters();
    // The local search alone: the ids' records, favourites first, by name.
    std::vector<nlohmann::json> searchLocal(const Filter& filter) const;

    // The cached item for a scanned code (then the service by the barcode custom field while the
    // catalogue is loading and the machine is online), or nothing.
    QCoro::Task<std::optional<nlohmann::json>> findBarcode(QString text);
    QCoro::Task<std::optional<nlohmann::json>> itemByCustomField(QString customFieldId, QString value, int start = 0);

    // Sets the station warehouse's stock of a cached item, and of the kits that hold it.
    void changeItemInventory(const QString& id, const nlohmann::json& availableQuantity);
    // Asks the item cache service for these items again and stores them.
    QCoro::Task<void> changeItemsByApi(QStringList ids);
    // Asks for one item again with a fresh picture; stores and returns it.
    QCoro::Task<std::optional<nlohmann::json>> updateItemImage(QString id, QString idWarehouse);
    std::vector<nlohmann::json> getKitProducts() const;
    // Stores an item (change feed, forms): members that are null are dropped first.
    bool put(nlohmann::json item);
    bool removeItem(const QString& id);

    // The station's warehouse id.
    QString stationWarehouse() const;

private:
    struct IndexLoad;
    bool storeRows(const std::vector<nlohmann::json>& rows);
    void ensureIndex();
    void adoptIndex(int token, std::shared_ptr<ItemIndex> index);
    void onItemsCleared();
    // Index changes; while the index is being read they are kept and replayed on it.
    void indexUpsert(const ItemSearchRow& row);
    void indexRemove(const std::string& id);
    void indexSetFavorite(const std::string& id, bool favorite);
    void indexSetFavorites(const std::vector<std::string>& ids);
    // The search answered from the database while the index is not ready.
    std::vector<std::string> searchStore(const ItemIndex::Query& query, bool ranked) const;
    bool isCurrent(int run) const { return run == m_generation; }
    void updateProgress(long long serviceTotal, bool frozen);
    QCoro::Task<std::vector<nlohmann::json>> remoteSearch(QString text, int start, QString idWarehouse);
    services::HeaderList cacheHeaders() const;
    services::PageFn cachePageFn(QString idWarehouse, int total, bool frozen, int run);
    services::PageFn syncPageFn(QString idWarehouse, std::shared_ptr<std::unordered_set<std::string>> received,
                                std::shared_ptr<long long> serviceTotal, std::shared_ptr<bool> equalCounts, int run);

    Context& m_ctx;
    ItemIndex m_index;
    QString m_indexCompany;
    int m_filterRun = 0;
    std::unique_ptr<IndexLoad> m_load;
    int m_loadToken = 0;
    std::vector<std::function<void(ItemIndex&)>> m_journal;
    // Downloads: the one allowed to write (each start moves it on) and the one running (0: none).
    int m_generation = 0;
    int m_running = 0;
    QString m_runningWarehouse;
};

}  // namespace tendra::store
