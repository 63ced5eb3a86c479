#pragma once

#include "core/Clock.h"
#include "core/Sqlite.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tendra::store {

struct ItemSearchRow;

// What the client search reads of one stored client: the key as stored and three members as the
// record holds them.
struct ContactSearchRow {
    nlohmann::json id;
    nlohmann::json name;
    nlohmann::json identification;
    nlohmann::json status;
};

struct TableLayout;  // one store's table, columns and indexes (LocalDatabase.cpp)

// The local database `posv2`: eight stores that keep everything a sale needs on this machine
// (catalogue items, clients, the offline queue of sale documents, parked tickets, retry copies of
// electronic documents, payment methods, client balances, provisional ticket counters), plus the
// persisted query cache in a separate small key-value file.
//
// Every store is one SQLite table: the record as JSON text plus real columns for the key and each
// index. All calls are synchronous and belong to the UI thread. Reads never throw: a failure is
// logged and an empty result comes back. Writes that go in batches are one transaction each.
class LocalDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 6;
    // The items change counter moves at most once per window.
    static constexpr std::int64_t kChangeCounterWindowMs = 2000;
    static constexpr std::string_view kQueryCacheKey = "tendra-query-cache";

    explicit LocalDatabase(Clock& clock, QObject* parent = nullptr);
    ~LocalDatabase() override;
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    // Text form of a key or id: text as is, an integral number without fraction ("42"), another
    // number in its shortest form; empty for anything else.
    static QString keyText(const nlohmann::json& id);
    // A scanned or stored barcode as compared: upper case, every white space removed.
    static QString normalizeBarcode(const QString& text);

    // ---- lifecycle ----------------------------------------------------------------------------
    // Opens `path` unless the database is already open (":memory:" for tests), creating it
    // readable by the user only; creates or upgrades the schema in place (never deletes data).
    // `keyValuePath` is the query cache file; by default "keyval.sqlite" next to `path`
    // (":memory:" when `path` is).
    bool startDB(const QString& path, const QString& keyValuePath = {});
    bool isOpen() const { return m_db.isOpen(); }
    // The file opened by startDB (":memory:" for an in-memory database).
    QString path() const { return m_path; }
    // Empties the offline queue, parked tickets, retry copies, payment methods, client balances,
    // provisional counters (one transaction) and the persisted query cache. Items and contacts stay.
    bool cleanDB();

    // ---- items (keys are text; every query filters on the company) ------------------------------
    // Writes a page in one transaction, adding `company`, `isFavorite` and `barcode`. A row without
    // a usable id is skipped (logged). False when the transaction failed.
    bool itemsBulkPut(const QString& company, std::vector<nlohmann::json> items);
    // Drops null members, adds the three fields and writes one item; the error when it failed.
    std::optional<QString> itemsPut(const QString& company, nlohmann::json item);
    int itemsTotal(const QString& company) const;
    std::vector<nlohmann::json> itemsGetAll(const QString& company) const;
    std::optional<nlohmann::json> itemsGet(const QString& id) const;
    // Barcode lookup: among items with this barcode the first whose id is numeric; else the first
    // whose reference text (nested `reference.reference` or `reference`), normalised the same
    // way, equals the normalised scan.
    // What the search index needs of each item of a company, without decoding the records in C++.
    void itemsForEachSearchRow(const QString& company, const std::function<void(const ItemSearchRow&)>& fn) const;
    // The same rows read through a connection of its own to the database file at `path`, for a
    // worker thread; `fn` returns false to stop. False when the file could not be read.
    static bool readSearchRows(const QString& path, const QString& company, const std::function<bool(const ItemSearchRow&)>& fn);
    // The company's items (of these categories, when given) in search order: favourites first,
    // each group by name in UTF-16 code-unit order, equal names in the order they were stored;
    // read from the real columns only, so `reference` and `active` are not filled (`rowid` is).
    // `fn` returns false to stop.
    void itemsForEachListedRow(const QString& company, const QStringList& categories,
                               const std::function<bool(const ItemSearchRow&)>& fn) const;
    // Whether the item stored in this row is active, and its reference text.
    std::optional<std::pair<bool, std::string>> itemsActiveAndReference(std::int64_t rowid) const;
    std::optional<nlohmann::json> itemsFindByBarcode(const QString& company, const QString& scanned) const;
    std::vector<nlohmann::json> itemsByCategory(const QString& company, const QStringList& categoryIds) const;
    std::vector<nlohmann::json> itemsGetKitProducts(const QString& company) const;
    // Shallow merge of `changes` into the stored item; false when missing or failed. A change of
    // `isFavorite` also updates the favourites list; a change of `customFields` recomputes `barcode`.
    bool itemsUpdate(const QString& id, const nlohmann::json& changes);
    bool itemsRemove(const QString& id);
    bool itemsBulkDelete(const QStringList& ids);
    bool itemsClear();
    // Moves every item stored under a numeric key to its text key (kept when a text twin exists
    // already), in one transaction.
    bool updateIdsFormat();
    // Replaces the favourites list and marks the company's cached items accordingly (both ways).
    void setFavorites(const QString& company, const QStringList& ids);
    QStringList favorites() const;
    int itemsChangeCounter() const { return m_changeCounter; }

    // ---- contacts (keys as the service gives them: 42 and "42" are different keys) -----------
    // Adds `company` to every row; rows without a usable id are skipped (logged). A failed batch is
    // logged and still returns true: the caller's refresh and progress go on.
    bool contactsBulkPut(const QString& company, std::vector<nlohmann::json> contacts);
    bool contactsPut(const QString& company, const nlohmann::json& contact);
    int contactsTotal(const QString& company) const;
    int contactsTotalOffline() const;
    // In `name` order.
    std::vector<nlohmann::json> contactsGetAll(const QString& company) const;
    std::vector<nlohmann::json> contactsGetAllOffline() const;
    // The client whose `offlineId` equals the given temporary id; an empty object when none.
    nlohmann::json contactsGetByOfflineId(const QString& offlineId) const;
    // The client stored under `id` as given, else under its numeric or text twin; restricted to
    // `company` when given. An empty object when none.
    nlohmann::json getClientById(const nlohmann::json& id, const std::optional<QString>& company = std::nullopt) const;
    // Exact match for the walk-in client; without an identification the name alone decides.
    std::optional<nlohmann::json> contactsFindByNameAndIdentification(const QString& company, const QString& name,
                                                                      const std::optional<QString>& identification) const;
    bool contactsUpdate(const nlohmann::json& id, const nlohmann::json& changes);
    bool contactsRemove(const nlohmann::json& id);
    bool contactsBulkDelete(const std::vector<nlohmann::json>& ids);
    bool contactsClear();
    // The company's clients in `name` order, narrowly read (no record is decoded whole).
    void contactsForEachSearchRow(const QString& company, const std::function<void(const ContactSearchRow&)>& fn) const;
    // Moves on every write to the contacts store (what a client index compares).
    std::uint64_t contactsVersion() const { return m_contactsVersion; }

    // ---- invoices: the offline queue (keys are text) -----------------------------------------
    // Writes with `statusInProcess` 1 and `offlineStatus` "pending" unless one is set.
    bool invoicesPut(const nlohmann::json& invoice);
    // Queue order is arrival order: a document queued later is sent later and numbered after the
    // others, whatever the clock said when it was made (a clock moved back, daylight saving).
    std::vector<nlohmann::json> invoicesGetAll() const;
    std::vector<nlohmann::json> invoicesGet(int start, int limit) const;
    // What numbering and the sender need of every queued document, in queue order, read from real
    // columns (no document decoded): its id, its numeration's id and its predicted number.
    struct QueuedNumber {
        QString id;
        QString numerationId;
        std::optional<long long> number;
    };
    std::vector<QueuedNumber> invoicesQueueOrder() const;
    // How many documents of a numeration are queued and the highest number among them.
    struct QueuedCount {
        int count = 0;
        std::optional<long long> highest;
    };
    QueuedCount invoicesCountForNumeration(const nlohmann::json& numerationId) const;
    // `numberTemplate.nextInvoiceNumber` as stored with the oldest queued document of a numeration
    // (null when none).
    nlohmann::json invoicesOldestNextNumber(const nlohmann::json& numerationId) const;
    // Sets `numberTemplate.number` of the given documents, in one durable transaction.
    std::optional<QString> invoicesSetNumbers(const std::vector<std::pair<QString, long long>>& numbers);
    int invoicesTotal() const;
    std::optional<nlohmann::json> invoicesGetById(const QString& id) const;
    // These report failure (a missing id included) so that the queue logic can respond.
    std::optional<QString> invoicesUpdate(const QString& id, const nlohmann::json& changes);
    // Several shallow merges in one transaction: all applied or none.
    std::optional<QString> invoicesUpdateMany(const std::vector<std::pair<QString, nlohmann::json>>& changes);
    std::optional<QString> invoicesRemove(const QString& id);
    // Documents whose `client.id` equals the id in numeric or text form.
    std::vector<nlohmann::json> invoicesGetByClient(const nlohmann::json& clientId) const;

    // ---- invoicesFe: retry copies of electronic documents (keys are text) ----------------------
    bool putInvoiceFe(const nlohmann::json& record);
    std::optional<nlohmann::json> getByIdInvoiceFe(const QString& id) const;
    std::vector<nlohmann::json> getAllInvoicesFe() const;
    // Removing a copy that is not there is not a failure.
    std::optional<QString> removeInvoiceFe(const QString& id);
    std::optional<QString> removeAllInvoicesFe();

    // ---- pendingInvoices: parked tickets -----------------------------------------------------
    bool pendingInvoicesPut(const nlohmann::json& entry);
    std::optional<nlohmann::json> pendingInvoicesGet(const nlohmann::json& id) const;
    bool pendingInvoicesUpdate(const nlohmann::json& id, const nlohmann::json& changes);
    bool pendingInvoicesRemove(const nlohmann::json& id);
    int pendingInvoicesTotal() const;
    bool pendingInvoicesClear();
    // Replaces the whole store in one transaction; on any failure the old content stays.
    bool pendingInvoicesBulkPut(const std::vector<nlohmann::json>& entries);
    // The entry with the lowest id (the main sale) followed by the others by descending id, so the
    // newest parked ticket comes second.
    std::vector<nlohmann::json> pendingInvoicesGetAll() const;

    // ---- paymentMethods -----------------------------------------------------------------------
    bool paymentMethodsBulkPut(const std::vector<nlohmann::json>& methods);
    bool paymentMethodsPut(const nlohmann::json& method);
    std::optional<nlohmann::json> getPaymentMethod(const nlohmann::json& id) const;
    std::vector<nlohmann::json> paymentMethodsGetAll() const;
    bool paymentMethodsBulkDelete(const std::vector<nlohmann::json>& ids);

    // ---- totalToCollect: client balances ------------------------------------------------------
    // `record` is {id, totalToCollect}; the client id is stored in its text form so that 42 and
    // "42" share one balance. The amount is kept as given.
    bool totalToCollectPut(const nlohmann::json& record);
    std::vector<nlohmann::json> totalToCollectGetAll() const;

    // ---- provisionalConsecutive (keys are ULID text) ------------------------------------------
    bool provisionalConsecutivePut(const nlohmann::json& record);
    bool provisionalConsecutiveUpdate(const QString& id, const nlohmann::json& changes);
    std::vector<nlohmann::json> provisionalConsecutiveGetAll() const;
    std::vector<nlohmann::json> provisionalConsecutiveSearch(const nlohmann::json& idStation) const;
    // Takes the next provisional number of counter `counterId` and queues `invoice` under it, as
    // one durable transaction: `makeTicket` (the counter as stored, the number taken) builds the
    // provisional ticket, the document is written to the queue with it (`put`'s queue fields), and
    // the counter's `current` becomes the number taken. All or nothing: the ticket, or nothing
    // (logged) when the counter is missing or a write failed.
    std::optional<nlohmann::json> queueWithProvisionalTicket(
        const nlohmann::json& invoice, const QString& counterId,
        const std::function<nlohmann::json(const nlohmann::json& counter, long long number)>& makeTicket);

    // ---- persisted query cache (separate key-value file, one fixed key) -----------------------
    std::optional<std::string> readQueryCache() const;
    bool writeQueryCache(const std::string& value);
    void removeQueryCache();
    // Whether the key-value database is there (it is only created by a fresh start).
    bool keyValueExists() const;

Q_SIGNALS:
    // An existing item was modified (put, update or a batch write over an existing key).
    void itemsChanged();
    // The items store was emptied.
    void itemsCleared();
    void itemsChangeCounterChanged(int counter);

private:
    sql::Statement& prepared(std::string_view sqlText) const;
    void ensureSchema();
    void openKeyValue(const QString& path);

    // Building blocks; they throw on failure and never open a transaction themselves.
    std::vector<nlohmann::json> queryData(std::string_view sqlText, const std::vector<nlohmann::json>& params) const;
    // Inserts or replaces; true when a record with this key existed.
    bool writeRecord(const TableLayout& table, const nlohmann::json& key, const nlohmann::json& record);
    bool keyExists(const TableLayout& table, const nlohmann::json& key) const;
    std::optional<nlohmann::json> readRecord(const TableLayout& table, const nlohmann::json& key) const;
    bool deleteKey(const TableLayout& table, const nlohmann::json& key);
    // Merges `changes` into the stored record; the merged record, or nothing when the key is missing.
    std::optional<nlohmann::json> mergeRecord(const TableLayout& table, const nlohmann::json& key, const nlohmann::json& changes,
                                              void (*adjust)(nlohmann::json& merged, const nlohmann::json& changes) = nullptr);

    // Catching wrappers used by the public operations.
    std::vector<nlohmann::json> readAll(const char* what, std::string_view sqlText,
                                        const std::vector<nlohmann::json>& params = {}) const;
    int countRows(const char* what, std::string_view sqlText, const std::vector<nlohmann::json>& params = {}) const;
    std::optional<nlohmann::json> getOne(const char* what, const TableLayout& table, const nlohmann::json& key) const;
    bool putOne(const char* what, const TableLayout& table, const nlohmann::json& key, const nlohmann::json& record);
    bool putMany(const char* what, const TableLayout& table, const std::vector<nlohmann::json>& records, bool replaceAll);
    bool updateOne(const char* what, const TableLayout& table, const nlohmann::json& key, const nlohmann::json& changes);
    bool removeOne(const char* what, const TableLayout& table, const nlohmann::json& key);
    bool removeMany(const char* what, const TableLayout& table, const std::vector<nlohmann::json>& keys);
    bool clearTable(const char* what, const TableLayout& table);

    // Adds `company`, `isFavorite` and `barcode` and makes the id text; false without a usable id.
    bool prepareItem(const std::string& company, nlohmann::json& item) const;
    void noteItemsChanged();
    void bumpChangeCounter();

    Clock& m_clock;
    QString m_path;
    std::uint64_t m_contactsVersion = 0;
    mutable sql::Database m_db;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    mutable std::unordered_map<std::string, std::unique_ptr<sql::Statement>, TextHash, std::equal_to<>> m_statements;
    mutable sql::Database m_kv;
    QString m_kvPath;
    std::unordered_set<std::string> m_favorites;
    int m_changeCounter = 0;
    bool m_changePending = false;
    std::optional<Clock::TimerId> m_changeWindow;
};

}  // namespace tendra::store
