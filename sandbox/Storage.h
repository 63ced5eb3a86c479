#pragma once

#include "core/Sqlite.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tendra::sandbox {

// An id or text member as text: a string as it is, an integer written out, anything else empty.
std::string textOf(const nlohmann::json& value);

// The stand-in service's records: JSON documents by collection ("items", "contacts", "stations",
// ...), company id and record id, in one SQLite database. Items and contacts also get folded
// search keys (name, reference or identification, barcode) as indexed columns, so that searches
// over 100,000 rows do not decode every record.
class Storage {
public:
    // ":memory:" (the default) or a file path.
    explicit Storage(const QString& path = QStringLiteral(":memory:"));

    // Removes every record and counter.
    void reset();

    // Inserts or replaces one record. `id` is the record's key as text.
    void put(std::string_view collection, std::string_view company, std::string_view id, const nlohmann::json& record);
    std::optional<nlohmann::json> get(std::string_view collection, std::string_view company, std::string_view id) const;
    bool remove(std::string_view collection, std::string_view company, std::string_view id);

    // Records of a company in insertion order; `limit` < 0 means all.
    std::vector<nlohmann::json> list(std::string_view collection, std::string_view company, int start = 0,
                                     int limit = -1) const;
    int count(std::string_view collection, std::string_view company) const;

    // Records whose folded name, reference/identification or barcode contains `needle` (folded
    // here), in insertion order. `field` limits the match to "name", "reference" or "barcode";
    // empty matches any of them.
    std::vector<nlohmann::json> search(std::string_view collection, std::string_view company, const QString& needle,
                                       std::string_view field = {}, int start = 0, int limit = -1) const;
    int countSearch(std::string_view collection, std::string_view company, const QString& needle,
                    std::string_view field = {}) const;

    // Item list query over indexed columns: `types` (empty: any), `status` (empty: any), a
    // warehouse id (empty: any; items without warehouses always match), and optional folded
    // substrings of name / reference and an exact barcode.
    struct ItemQuery {
        std::vector<std::string> types;
        std::string status;
        std::string warehouse;
        QString name;
        QString reference;
        std::string barcode;
    };
    std::vector<nlohmann::json> items(std::string_view company, const ItemQuery& query, int start, int limit) const;
    int countItems(std::string_view company, const ItemQuery& query) const;

    // Next value of a named counter (1, 2, 3, ...), e.g. record ids per company.
    std::int64_t nextSequence(std::string_view name);

    // Groups many writes into one transaction (seeding 100,000 items).
    sql::Transaction transaction() { return sql::Transaction(m_db); }
    sql::Database& database() { return m_db; }

private:
    mutable sql::Database m_db;
    std::unique_ptr<sql::Statement> m_put;  // reused: seeding writes 100,000 records
};

}  // namespace tendra::sandbox
