/*
 * Keeps JSON records in one SQLite table, each row holding the serialised record beside key
 * columns that searchKeysFor derives from it when put writes it. Reads filter on those columns and
 * parse only the rows they return, ordered by seq. Text searches rely on both sides being folded
 * alike: fold for stored names and references, likePattern for the needle. The clause builders and
 * their callers share one numbering of SQL parameters, so a clause and its binds have to change
 * together. Named counters live in a second table, independent of the records.
 */
#include "Storage.h"

#include "core/Json.h"
#include "core/TextFold.h"

#include <algorithm>
#include <cctype>

namespace tendra::sandbox {
namespace {

using nlohmann::json;

// Records are written by the stand-in itself from bounded input; one that does not read back is skipped.
void appendRecord(std::vector<json>& out, const std::string& text) {
    // An unreadable row shows up as a discarded value, so it does not end the whole listing. It
    // still counts towards LIMIT and OFFSET, so a page can hold fewer records than its limit.
    json record = parseJson(text);
    if (!record.is_discarded()) out.push_back(std::move(record));
}

std::string fold(const std::string& text) { return foldText(QString::fromStdString(text)).toStdString(); }

struct SearchKeys {
    std::string name, reference, barcode, type, status, warehouses;
};

// Items: name, reference (text or {reference}), barcode custom field. Contacts: name (text or
// {firstName, lastName}), identification (text or {number}).
SearchKeys searchKeysFor(std::string_view collection, const json& record) {
    // Collections other than items and contacts get only a status key, and a record that is not an
    // object gets no keys at all.
    SearchKeys keys;
    if (!record.is_object()) return keys;
    keys.status = textOf(record.value("status", json()));
    if (collection == "items") {
        keys.type = textOf(record.value("type", json()));
        // ",1,2," so that one warehouse matches with LIKE '%,id,%'.
        const json inventory = record.value("inventory", json());
        if (inventory.is_object() && inventory.contains("warehouses") && inventory["warehouses"].is_array() &&
            !inventory["warehouses"].empty()) {
            // The comma on both sides of an id keeps ids apart: a search for warehouse 1 looks for
            // ",1," and so does not match ",12,".
            keys.warehouses = ",";
            for (const auto& warehouse : inventory["warehouses"]) {
                if (warehouse.is_object()) keys.warehouses += textOf(warehouse.value("id", json())) + ",";
            }
        }
        keys.name = fold(textOf(record.value("name", json())));
        const json reference = record.value("reference", json());
        keys.reference = fold(reference.is_object() ? textOf(reference.value("reference", json())) : textOf(reference));
        if (auto fields = record.find("customFields"); fields != record.end() && fields->is_array()) {
            for (const auto& field : *fields) {
                if (field.is_object() && field.value("key", std::string()) == "barcode") {
                    // White space is dropped and ASCII letters are upper-cased, so "ab 12" is
                    // stored as "AB12". The cast to unsigned char is needed because isspace and
                    // toupper are undefined for negative values. If several fields have the key
                    // barcode, the last one is kept.
                    std::string code;
                    for (char c : textOf(field.value("value", json()))) {
                        if (!std::isspace(static_cast<unsigned char>(c))) code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
                    }
                    keys.barcode = code;
                }
            }
        }
    } else if (collection == "contacts") {
        const json name = record.value("name", json());
        if (name.is_object()) {
            keys.name = fold(textOf(name.value("firstName", json())) + " " + textOf(name.value("secondName", json())) + " " +
                             textOf(name.value("lastName", json())) + " " + textOf(name.value("secondLastName", json())));
        } else {
            keys.name = fold(textOf(name));
        }
        const json identification = record.value("identification", json());
        keys.reference = fold(identification.is_object() ? textOf(identification.value("number", json()))
                                                         : textOf(identification));
    }
    return keys;
}

// Folds the needle as the stored names are folded, then escapes it for LIKE; the conditions name
// the backslash as the escape character to match. An empty needle gives "%%", which matches any
// key, even an empty one.
std::string likePattern(const QString& needle) {
    return "%" + sql::escapeLike(foldText(needle).toStdString()) + "%";
}

// The pattern is tied to parameter ?4, so both callers have to bind it there. The result is one of
// four fixed texts: the caller's field name selects a condition but is not itself put into the
// SQL.
const char* searchCondition(std::string_view field) {
    if (field == "name") return "k_name LIKE ?4 ESCAPE '\\'";
    if (field == "reference") return "k_reference LIKE ?4 ESCAPE '\\'";
    if (field == "barcode") return "k_barcode LIKE ?4 ESCAPE '\\'";
    // The parentheses hold the OR group together when it is joined with AND to the collection and
    // company tests; without them rows of other companies would match.
    return "(k_name LIKE ?4 ESCAPE '\\' OR k_reference LIKE ?4 ESCAPE '\\' OR k_barcode LIKE ?4 ESCAPE '\\')";
}

}  // namespace

// Makes 7 and "7" the same text, so it does not matter which way an id was written in the JSON.
// Floating-point numbers, booleans, null, arrays and objects give an empty string.
std::string textOf(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    return {};
}

// Creates the tables only where they are absent, so opening an existing file keeps its records.
// The UNIQUE constraint is what the upsert in put conflicts on, and records_order fits the filter
// and the seq order that list uses.
Storage::Storage(const QString& path) {
    m_db.open(path);
    m_db.exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS records ("
        "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  collection TEXT NOT NULL, company TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL,"
        "  k_name TEXT NOT NULL DEFAULT '', k_reference TEXT NOT NULL DEFAULT '', k_barcode TEXT NOT NULL DEFAULT '',"
        "  k_type TEXT NOT NULL DEFAULT '', k_status TEXT NOT NULL DEFAULT '', k_warehouses TEXT NOT NULL DEFAULT '',"
        "  UNIQUE (collection, company, id));"
        "CREATE INDEX IF NOT EXISTS records_order ON records (collection, company, seq);"
        "CREATE TABLE IF NOT EXISTS sequences (name TEXT PRIMARY KEY, value INTEGER NOT NULL);");
}

// Counters start at 1 again after this because their rows are gone. The AUTOINCREMENT seq values
// go on rising, which does not matter since only their order is used.
void Storage::reset() { m_db.exec("DELETE FROM records; DELETE FROM sequences;"); }

// Writes the record and its search keys in one statement, so the two cannot drift apart. The
// statement is prepared at the first call and kept in m_put, which is declared after m_db and so
// is destroyed before the database it belongs to.
void Storage::put(std::string_view collection, std::string_view company, std::string_view id, const json& record) {
    const SearchKeys keys = searchKeysFor(collection, record);
    // Replacing keeps the record's place in the insertion order.
    if (!m_put) m_put = std::make_unique<sql::Statement>(m_db.prepare(
        "INSERT INTO records (collection, company, id, data, k_name, k_reference, k_barcode, k_type, k_status, "
        "k_warehouses) VALUES (?,?,?,?,?,?,?,?,?,?) "
        "ON CONFLICT (collection, company, id) DO UPDATE SET data = excluded.data, k_name = excluded.k_name, "
        "k_reference = excluded.k_reference, k_barcode = excluded.k_barcode, k_type = excluded.k_type, "
        "k_status = excluded.k_status, k_warehouses = excluded.k_warehouses"));
    sql::Statement& stmt = *m_put;
    stmt.bind(1, collection).bind(2, company).bind(3, id).bind(4, record.dump());
    stmt.bind(5, keys.name).bind(6, keys.reference).bind(7, keys.barcode);
    stmt.bind(8, keys.type).bind(9, keys.status).bind(10, keys.warehouses);
    stmt.run();
}

// A missing row and a row whose text does not parse both give nullopt, so the caller cannot tell
// them apart.
std::optional<json> Storage::get(std::string_view collection, std::string_view company, std::string_view id) const {
    auto stmt = m_db.prepare("SELECT data FROM records WHERE collection = ? AND company = ? AND id = ?");
    stmt.bind(1, collection).bind(2, company).bind(3, id);
    if (!stmt.step()) return std::nullopt;
    json record = parseJson(stmt.text(0));
    if (record.is_discarded()) return std::nullopt;
    return record;
}

bool Storage::remove(std::string_view collection, std::string_view company, std::string_view id) {
    m_db.prepare("DELETE FROM records WHERE collection = ? AND company = ? AND id = ?")
        .bind(1, collection)
        .bind(2, company)
        .bind(3, id)
        .run();
    // This has to follow the DELETE directly, since it asks about the latest change; it is true
    // only if the record existed.
    return m_db.changes() > 0;
}

std::vector<json> Storage::list(std::string_view collection, std::string_view company, int start, int limit) const {
    auto stmt = m_db.prepare(
        "SELECT data FROM records WHERE collection = ? AND company = ? ORDER BY seq LIMIT ? OFFSET ?");
    // SQLite reads LIMIT -1 as no limit, and a negative start is raised to 0.
    stmt.bind(1, collection).bind(2, company).bind(3, limit < 0 ? -1 : limit).bind(4, std::max(start, 0));
    std::vector<json> out;
    while (stmt.step()) appendRecord(out, stmt.text(0));
    return out;
}

int Storage::count(std::string_view collection, std::string_view company) const {
    auto stmt = m_db.prepare("SELECT COUNT(*) FROM records WHERE collection = ? AND company = ?");
    stmt.bind(1, collection).bind(2, company);
    stmt.step();
    return static_cast<int>(stmt.int64(0));
}

std::vector<json> Storage::search(std::string_view collection, std::string_view company, const QString& needle,
                                  std::string_view field, int start, int limit) const {
    const std::string sql = std::string("SELECT data FROM records WHERE collection = ?1 AND company = ?2 AND ") +
                            searchCondition(field) + " ORDER BY seq LIMIT ?5 OFFSET ?3";
    auto stmt = m_db.prepare(sql);
    // The numbers do not follow the order in the text: ?3 is the offset, ?4 the pattern that
    // searchCondition refers to and ?5 the limit.
    stmt.bind(1, collection).bind(2, company).bind(3, std::max(start, 0)).bind(4, likePattern(needle));
    stmt.bind(5, limit < 0 ? -1 : limit);
    std::vector<json> out;
    while (stmt.step()) appendRecord(out, stmt.text(0));
    return out;
}

int Storage::countSearch(std::string_view collection, std::string_view company, const QString& needle,
                         std::string_view field) const {
    // Null is bound to ?3, so its test is true and filters nothing. It only keeps ?3 in use, so
    // that the pattern stays at ?4 as in search.
    const std::string sql =
        std::string("SELECT COUNT(*) FROM records WHERE collection = ?1 AND company = ?2 AND ?3 IS NULL AND ") +
        searchCondition(field);
    auto stmt = m_db.prepare(sql);
    stmt.bind(1, collection).bind(2, company).bind(3, nullptr).bind(4, likePattern(needle));
    stmt.step();
    return static_cast<int>(stmt.int64(0));
}

namespace {

// WHERE clause and its parameters for an item query; parameters are bound in order after the
// company (?1).
std::string itemWhere(const Storage::ItemQuery& query, std::vector<std::string>& params) {
    std::string where = "collection = 'items' AND company = ?1";
    // The company holds ?1, so the number is taken after the push: with the first value size() is
    // 1 and the clause ends in ?2.
    auto add = [&](const std::string& condition, std::string value) {
        params.push_back(std::move(value));
        where += " AND " + condition + std::to_string(params.size() + 1);
    };
    if (!query.types.empty()) {
        where += " AND k_type IN (";
        // Two types as the first values give "k_type IN (?2,?3)".
        for (std::size_t i = 0; i < query.types.size(); ++i) {
            params.push_back(query.types[i]);
            where += (i ? ",?" : "?") + std::to_string(params.size() + 1);
        }
        where += ")";
    }
    if (!query.status.empty()) add("k_status = ?", query.status);
    if (!query.warehouse.empty()) {
        params.push_back("%," + sql::escapeLike(query.warehouse) + ",%");
        where += " AND (k_warehouses = '' OR k_warehouses LIKE ?" + std::to_string(params.size() + 1) + " ESCAPE '\\')";
    }
    if (!query.name.isEmpty()) {
        params.push_back(likePattern(query.name));
        where += " AND k_name LIKE ?" + std::to_string(params.size() + 1) + " ESCAPE '\\'";
    }
    if (!query.reference.isEmpty()) {
        params.push_back(likePattern(query.reference));
        where += " AND k_reference LIKE ?" + std::to_string(params.size() + 1) + " ESCAPE '\\'";
    }
    // Compared exactly and bound as given, while the stored key is upper-cased and has no white
    // space, so the caller has to pass that form.
    if (!query.barcode.empty()) add("k_barcode = ?", query.barcode);
    return where;
}

}  // namespace

std::vector<json> Storage::items(std::string_view company, const ItemQuery& query, int start, int limit) const {
    std::vector<std::string> params;
    const std::string where = itemWhere(query, params);
    // The first number after the filter values. With a status and a name, params has 2 entries at
    // ?2 and ?3, so base is 4: LIMIT ?4 OFFSET ?5.
    const int base = static_cast<int>(params.size()) + 2;
    auto stmt = m_db.prepare("SELECT data FROM records WHERE " + where + " ORDER BY seq LIMIT ?" +
                             std::to_string(base) + " OFFSET ?" + std::to_string(base + 1));
    stmt.bind(1, company);
    for (std::size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i) + 2, params[i]);
    stmt.bind(base, limit < 0 ? -1 : limit).bind(base + 1, std::max(start, 0));
    std::vector<json> out;
    while (stmt.step()) appendRecord(out, stmt.text(0));
    return out;
}

// Builds its clause with the same itemWhere as items, so the total and the pages are filtered
// alike.
int Storage::countItems(std::string_view company, const ItemQuery& query) const {
    std::vector<std::string> params;
    auto stmt = m_db.prepare("SELECT COUNT(*) FROM records WHERE " + itemWhere(query, params));
    stmt.bind(1, company);
    for (std::size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i) + 2, params[i]);
    stmt.step();
    return static_cast<int>(stmt.int64(0));
}

std::int64_t Storage::nextSequence(std::string_view name) {
    // Increment and read are one statement, so two callers cannot get the same value. The first
    // call for a name inserts 1 and returns it; the second finds the row and returns 2.
    auto stmt = m_db.prepare(
        "INSERT INTO sequences (name, value) VALUES (?, 1) ON CONFLICT (name) DO UPDATE SET value = value + 1 "
        "RETURNING value");
    stmt.bind(1, name);
    stmt.step();
    return stmt.int64(0);
}

}  // namespace tendra::sandbox
