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

    // Reads the search index of the signed-in company from the local database.
    void loadIndex();
    const ItemIndex& index() const { return m_index; }
    QString company() const;

    // Full catalogue load from the item cache service, page by page (paced), each page stored
    // and searchable at once.
    QCoro::Task<void> fetchItems(QString idWarehouse);
    // Manual resynchronization from the REST API: every page, then the company's items that were
    // not received are deleted.
    QCoro::Task<void> syncItems(QString idWarehouse);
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
    bool storeRows(const std::vector<nlohmann::json>& rows);
    void updateProgress(long long serviceTotal, bool frozen);
    QCoro::Task<std::vector<nlohmann::json>> remoteSearch(QString text, int start, QString idWarehouse);
    services::HeaderList cacheHeaders() const;
    services::PageFn cachePageFn(QString idWarehouse, int total, bool frozen);
    services::PageFn syncPageFn(QString idWarehouse, std::shared_ptr<std::unordered_set<std::string>> received,
                                std::shared_ptr<long long> serviceTotal);

    Context& m_ctx;
    ItemIndex m_index;
    QString m_indexCompany;
    int m_filterRun = 0;
};

}  // namespace tendra::store
