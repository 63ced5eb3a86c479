/*
 * Keeps JSON records in SQLite tables. Each table is described by a TableLayout, which generates
 * its SQL and names the index columns extracted from a record; the full record stays in `data`.
 * startDB must succeed before other calls: it opens the file, brings the schema up to date and
 * opens a second key-value file for the query cache. Public methods go through shared building
 * blocks that bind values, run cached statements and turn exceptions into a log line plus a
 * failure value. Item writes also feed a throttled change counter, and sale documents are written
 * under a stricter sync mode.
 */
#include "LocalDatabase.h"
#include "core/Json.h"

#include "ItemIndex.h"
#include "Numerations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <variant>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tendra::store {

using json = nlohmann::json;

namespace {

Q_LOGGING_CATEGORY(lcDb, "tendra.store.db")

// A value as bound to SQLite: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// A record whose key cannot be stored (missing, null, an object...).
class InvalidKey : public std::runtime_error {
public:
    // Has its own type so that contactsBulkPut can catch it for one record and carry on, while any
    // other exception still undoes the whole page.
    InvalidKey() : std::runtime_error("record without a usable id") {}
};

// Integral doubles are the same key as the integer (one number type in the records' origin).
bool integralDouble(double d, std::int64_t& out) {
    // The bound 9.2e18 lies just under the largest 64-bit integer (about 9.223e18), so the cast
    // below cannot overflow. 42.0 passes and gives 42; 42.5, infinity and NaN are refused and
    // `out` stays untouched.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

// The value as it is: numbers stay numbers, text stays text; booleans become 0/1.
SqlValue exactValue(const json& v) {
    // Null, objects and arrays end in the default branch and become SQL NULL, which
    // TableLayout::key then rejects as a key. A column filled through this function keeps the JSON
    // type, so 42 and "42" remain different values.
    switch (v.type()) {
        case json::value_t::string:
            return v.get_ref<const std::string&>();
        case json::value_t::number_integer:
            return v.get<std::int64_t>();
        case json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            // SQLite integers are signed 64-bit. An unsigned value above that range is stored as a
            // double, which may round its last digits.
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
            return static_cast<double>(u);
        }
        case json::value_t::number_float: {
            const double d = v.get<double>();
            std::int64_t i = 0;
            if (integralDouble(d, i)) return i;
            if (std::isfinite(d)) return d;
            return {};
        }
        case json::value_t::boolean:
            return std::int64_t(v.get<bool>() ? 1 : 0);
        default:
            return {};
    }
}

// Text form of a scalar id; nothing for other values.
std::optional<std::string> textForm(const json& v) {
    // Numbers that mean the same id give the same text: 42, 42.0 and "42" all become "42", while
    // 1.5 becomes "1.5". Booleans, null, objects and arrays have no text form. An empty string
    // does have one, so callers that need a non-empty id must check for that themselves.
    switch (v.type()) {
        case json::value_t::string:
            return v.get_ref<const std::string&>();
        case json::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case json::value_t::number_float: {
            const double d = v.get<double>();
            std::int64_t i = 0;
            if (integralDouble(d, i)) return std::to_string(i);
            if (std::isfinite(d)) return json(d).dump();
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Missing fields and values without a text form are bound as NULL, so an equality test on the
// column does not match them.
SqlValue textValue(const json* v) {
    if (!v) return {};
    if (auto text = textForm(*v)) return std::move(*text);
    return {};
}

// The numeric twin of a text id ("42" -> 42), when the text is a decimal integer.
std::optional<std::int64_t> integerTwin(const std::string& text) {
    // Nineteen characters is the length of the largest 64-bit integer. Nineteen digits can still
    // overflow, as 9999999999999999999 does; stoll then throws and the id simply has no twin.
    // Leading zeros are dropped, so "007" gives 7.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty text is not a number here. itemsFindByBarcode uses this to pick, among items sharing a
// barcode, one whose id is purely numeric.
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The returned pointer refers into the record, so it must not be used after that field is erased
// or the record is destroyed. A record that is not an object gives null, which lets nested() walk
// through unexpected shapes without throwing.
const json* member(const json& record, const char* name) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
}

const json* nested(const json& record, const char* outer, const char* inner) {
    const json* first = member(record, outer);
    return first ? member(*first, inner) : nullptr;
}

SqlValue given(const json* v) { return v ? exactValue(*v) : SqlValue{}; }

// Only a real JSON boolean counts. A 1 or "true" in the record is stored as NULL and is therefore
// not found by conditions such as `favorite = 1` or `offline = 1`.
SqlValue flag(const json* v) {
    if (!v || !v->is_boolean()) return {};
    return std::int64_t(v->get<bool>() ? 1 : 0);
}

// Upper case without white space; plain ASCII (nearly every code) skips the Unicode conversion.
std::string normalizeCode(std::string_view text) {
    // The result must agree with normalizeBarcode, because stored codes come through here and a
    // scanned code goes through that one. " ab 12" becomes "AB12" either way. The first non-ASCII
    // byte discards what was built so far and converts the whole text with Qt instead.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return LocalDatabase::normalizeBarcode(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
        if (byte == ' ' || (byte >= '\t' && byte <= '\r')) continue;
        out.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : c);
    }
    return out;
}

std::string normalizedCode(const json& value) {
    // Numeric codes are accepted through their text form, so 7501 and "7501" give the same code. A
    // value without a text form yields an empty string, which callers treat as no code.
    const auto text = textForm(value);
    if (!text) return {};
    return normalizeCode(*text);
}

// The item's barcode: its custom field with key "barcode", normalised; null when none or empty.
json barcodeOf(const json& item) {
    // The first field whose key is "barcode" decides. If it has no value, or only white space, the
    // result is null even when a later field with the same key holds a code.
    const json* fields = member(item, "customFields");
    if (!fields || !fields->is_array()) return nullptr;
    for (const json& field : *fields) {
        const json* key = member(field, "key");
        if (!key || !key->is_string() || key->get_ref<const std::string&>() != "barcode") continue;
        const json* value = member(field, "value");
        if (!value) return nullptr;
        std::string code = normalizedCode(*value);
        if (code.empty()) return nullptr;
        return code;
    }
    return nullptr;
}

// The reference text compared by the barcode lookup: nested `reference.reference`, else `reference`.
SqlValue referenceKey(const json& item) {
    // Normalised like a barcode because itemsFindByBarcode compares it with the scanned code. An
    // empty result becomes NULL, so items without a reference never match through `ref_key`.
    const json* reference = member(item, "reference");
    if (!reference) return {};
    if (reference->is_object()) reference = member(*reference, "reference");
    if (!reference) return {};
    std::string code = normalizedCode(*reference);
    if (code.empty()) return {};
    return code;
}

// A client's name for ordering: the text, or the parts of a name record joined by blanks.
SqlValue contactName(const json& contact) {
    // Parts that are missing, empty or not text are left out without a double blank: firstName
    // "X", an empty secondName and lastName "Y" give "X Y". A record with no usable part gives
    // NULL. contactsFindByNameAndIdentification compares against this joined form, so changing the
    // order or separator also changes what it finds.
    const json* name = member(contact, "name");
    if (!name) return {};
    if (name->is_string()) return name->get<std::string>();
    if (!name->is_object()) return textValue(name);
    std::string joined;
    for (const char* part : {"firstName", "secondName", "lastName", "secondLastName"}) {
        const json* value = member(*name, part);
        if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += value->get_ref<const std::string&>();
    }
    if (joined.empty()) return {};
    return joined;
}

SqlValue contactIdentification(const json& contact) {
    // Accepts both shapes, a plain value or an object holding `number`, and stores either as text.
    // A numeric 123 and a text "123" are thus found by the same lookup.
    const json* identification = member(contact, "identification");
    if (identification && identification->is_object()) identification = member(*identification, "number");
    return textValue(identification);
}

std::string idText(const json& record) {
    const json* id = member(record, "id");
    return id ? textForm(*id).value_or(std::string()) : std::string();
}

// Key order for rows fetched through an index that does not give it (the planner is kept on the
// selective index by leaving ORDER BY out of those queries).
void sortById(std::vector<json>& rows) {
    // Ids are compared as text, byte by byte, so "10" comes before "9". That is how SQLite orders
    // the same text keys by default. Records without a usable id count as empty text and come
    // first, in their original order.
    std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return idText(a) < idText(b); });
}

// Statements from prepared() are shared and reused, so each must be reset on the way out, also
// when an exception passes through. A SELECT left half read would keep its read transaction open
// and start its next use from the wrong state.
class StatementReset {
public:
    explicit StatementReset(sql::Statement& statement) : m_statement(statement) {}
    ~StatementReset() { m_statement.reset(); }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    sql::Statement& m_statement;
};

void bindValue(sql::Statement& statement, int index, const SqlValue& value) {
    // Picks the bind overload from the type held in the variant, so a key bound as an integer is
    // stored as an integer and one bound as text stays text. The columns have no declared type, so
    // SQLite does not convert them afterwards.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                statement.bind(index, nullptr);
            } else {
                statement.bind(index, v);
            }
        },
        value);
}

void bindParams(sql::Statement& statement, const std::vector<json>& params) {
    // SQLite parameters count from 1. The list order has to match the parameter numbers in the
    // SQL, including in queries that write ?1 or ?2 and use one of them twice. A JSON null is
    // bound as NULL, which the optional filters rely on.
    int index = 1;
    for (const json& param : params) bindValue(statement, index++, exactValue(param));
}

std::optional<json> parseRecord(const std::string& text) {
    // A text that does not parse is logged and reported as no record instead of throwing, so one
    // damaged row does not stop a whole list from being read.
    JsonRefusal refusal = JsonRefusal::None;
    json record = parseJson(text, {}, &refusal);
    if (record.is_discarded()) {
        qCWarning(lcDb) << "skipping a stored record:" << jsonRefusalText(refusal);
        return std::nullopt;
    }
    return record;
}

// Compact output. Invalid UTF-8 inside a string is replaced by the substitution character, where
// the default error handler would throw and prevent the record from being stored.
std::string dumpRecord(const json& record) { return record.dump(-1, ' ', false, json::error_handler_t::replace); }

void createPrivateFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
#ifdef Q_OS_UNIX
    // Created with user-only permissions from the start, so there is no moment where others can read it.
    const QByteArray native = QFile::encodeName(path);
    // There is no O_TRUNC, so an existing database keeps its content. The 0600 mode applies only
    // when the file is created, which is why startDB and openKeyValue also call restrictToUser
    // after opening.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
#endif
}

// SQLite gives its side files the main file's mode; older files are tightened here too.
void restrictToUser(const QString& path) {
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        if (QFile::exists(file)) QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

}  // namespace

namespace {
// The predicted number a queued document carries, as a whole number (text and "41.0" included).
SqlValue queuedNumber(const json& record) {
    // A number that numerationNumber does not accept is stored as NULL. Such a document still
    // counts in invoicesCountForNumeration, but max(number) ignores it.
    const json* number = nested(record, "numberTemplate", "number");
    if (!number) return {};
    const auto whole = numerationNumber(*number);
    return whole ? SqlValue(static_cast<std::int64_t>(*whole)) : SqlValue{};
}
}  // namespace

// ---- table layouts ---------------------------------------------------------------------------

enum class KeyForm {
    Exact,  // the key as given: 42 and "42" are different keys
    Text,   // the key's text form
};

// Ties a table's key form, index columns and indexes to the SQL generated from them. To index
// another field, add a Column and an Index: writeRecord and ensureSchema loop over these lists,
// and databases that already exist receive the column at the next start. Names are pasted into the
// SQL as they are, so they must be plain constant identifiers.
struct TableLayout {
    struct Column {
        const char* name;
        SqlValue (*extract)(const json& record);
    };
    struct Index {
        const char* name;
        const char* columns;
        const char* where = nullptr;  // partial index condition
    };

    TableLayout(const char* tableName, KeyForm form, std::vector<Column> cols, std::vector<Index> idx)
        : name(tableName), keyForm(form), columns(std::move(cols)), indexes(std::move(idx)) {
        // The placeholder order built here is a contract with writeRecord and ensureSchema: insert
        // takes id, columns, data; update takes columns, data, id; backfill takes columns, rowid.
        // For paymentMethods this gives "INSERT INTO paymentMethods (id, name, status, data)
        // VALUES (?, ?, ?, ?) ON CONFLICT(id) DO NOTHING". The id has no declared type either, so
        // it is not an alias of rowid, and rowid goes on recording the order in which rows were
        // first inserted.
        const std::string table(name);
        std::string columnList = "id";
        std::string placeholders = "?";
        std::string assignments;
        createSql = "CREATE TABLE IF NOT EXISTS " + table + " (id PRIMARY KEY NOT NULL";
        for (const Column& column : columns) {
            // No declared type: values keep the type they were bound with.
            createSql += std::string(", ") + column.name;
            columnList += std::string(", ") + column.name;
            placeholders += ", ?";
            assignments += std::string(column.name) + " = ?, ";
        }
        // The record last, so that reading the index columns never walks its overflow pages.
        createSql += ", data TEXT NOT NULL)";
        insertSql = "INSERT INTO " + table + " (" + columnList + ", data) VALUES (" + placeholders + ", ?) ON CONFLICT(id) DO NOTHING";
        updateSql = "UPDATE " + table + " SET " + assignments + "data = ? WHERE id = ?";
        selectSql = "SELECT data FROM " + table + " WHERE id = ?";
        existsSql = "SELECT 1 FROM " + table + " WHERE id = ?";
        deleteSql = "DELETE FROM " + table + " WHERE id = ?";
        clearSql = "DELETE FROM " + table;
        // Each assignment ends in a comma and a blank, and the last pair is cut off here: "name =
        // ?, status = ?, " loses two characters. Without columns there is nothing to cut and
        // nothing to backfill, so the statement stays empty.
        if (!columns.empty()) backfillSql = "UPDATE " + table + " SET " + assignments.substr(0, assignments.size() - 2) + " WHERE rowid = ?";
    }

    // The stored key for a record's id; throws InvalidKey when it has none.
    SqlValue key(const json& id) const {
        // Booleans need their own test because exactValue would turn true into the key 1. An empty
        // text passes as a key here; prepareItem refuses it for items before it gets this far.
        SqlValue value = keyForm == KeyForm::Text ? textValue(&id) : exactValue(id);
        if (std::holds_alternative<std::monostate>(value) || id.is_boolean()) throw InvalidKey();
        return value;
    }

    const char* name;
    KeyForm keyForm;
    std::vector<Column> columns;
    std::vector<Index> indexes;
    std::string createSql, insertSql, updateSql, selectSql, existsSql, deleteSql, clearSql, backfillSql;
};

namespace {

// The extractors run on each write, so the columns are always derived from the record being
// stored. Code that changes `data` directly in SQL has to update the matching column too, as
// invoicesSetNumbers does.
struct Layouts {
    // SQLite uses a partial index only when the query's own condition implies the index's. The kit
    // and favourite queries therefore spell out `type = 'kit'` and `favorite = 1` literally;
    // passing these values as parameters could lose the index.
    TableLayout items{"items",
                      KeyForm::Text,
                      {
                          {"name", [](const json& r) { return textValue(member(r, "name")); }},
                          {"category_id", [](const json& r) { return textValue(nested(r, "itemCategory", "id")); }},
                          {"barcode", [](const json& r) { return textValue(member(r, "barcode")); }},
                          {"company", [](const json& r) { return textValue(member(r, "company")); }},
                          // Helpers for the hot lookups: kits, the reference fallback of a scan, favourites.
                          {"type", [](const json& r) { return textValue(member(r, "type")); }},
                          {"ref_key", referenceKey},
                          {"favorite", [](const json& r) { return flag(member(r, "isFavorite")); }},
                      },
                      {
                          // Every item query filters on the company, so it is part of each index. `name`
                          // has its column but no index: no lookup goes by item name, and an index on a
                          // key that lands all over the tree costs every catalogue page one more page
                          // write per row.
                          {"items_category", "company, category_id"},
                          {"items_barcode", "barcode, company"},
                          {"items_company", "company, id"},
                          {"items_reference", "ref_key, company"},
                          // Small partial indexes: kits and favourites are few.
                          {"items_kits", "company", "type = 'kit'"},
                          {"items_favorites", "company", "favorite = 1"},
                      }};
    // Ids of clients and numerations are kept as text, so lookups first convert their argument
    // with textForm, and 5 and "5" find the same documents. `timestamp` keeps its JSON type;
    // SQLite sorts NULL first, then numbers, then text.
    TableLayout invoices{"invoices",
                         KeyForm::Text,
                         {
                             {"timestamp", [](const json& r) { return given(member(r, "timestamp")); }},
                             {"client_id", [](const json& r) { return textValue(nested(r, "client", "id")); }},
                             {"company", [](const json& r) { return textValue(member(r, "company")); }},
                             // What numbering reads of every queued document, so that predicting a
                             // number or renumbering never decodes the documents.
                             {"numeration_id", [](const json& r) { return textValue(nested(r, "numberTemplate", "id")); }},
                             {"number", queuedNumber},
                         },
                         {
                             {"invoices_timestamp", "timestamp"},
                             {"invoices_client", "client_id"},
                             {"invoices_company", "company"},
                             {"invoices_numeration", "numeration_id, number"},
                         }};
    // Keys are exact here, so a client stored under 42 and one stored under "42" are two rows.
    // getClientById makes up for this by trying both forms. The `name` column holds the joined
    // name from contactName, not the name record itself.
    TableLayout contacts{"contacts",
                         KeyForm::Exact,
                         {
                             {"name", contactName},
                             {"identification", contactIdentification},
                             {"offline", [](const json& r) { return flag(member(r, "offline")); }},
                             {"company", [](const json& r) { return textValue(member(r, "company")); }},
                             {"offline_id", [](const json& r) { return textValue(member(r, "offlineId")); }},
                         },
                         {
                             {"contacts_name", "name"},
                             {"contacts_identification", "identification"},
                             {"contacts_offline", "offline"},
                             {"contacts_name_identification", "name, identification"},
                             {"contacts_company", "company, name"},
                             {"contacts_offline_id", "offline_id"},
                         }};
    TableLayout pendingInvoices{"pendingInvoices",
                                KeyForm::Exact,
                                {{"name", [](const json& r) { return given(member(r, "name")); }}},
                                {{"pendingInvoices_name", "name"}}};
    TableLayout invoicesFe{"invoicesFe",
                           KeyForm::Text,
                           {{"timestamp", [](const json& r) { return given(member(r, "timestamp")); }}},
                           {{"invoicesFe_timestamp", "timestamp"}}};
    TableLayout paymentMethods{"paymentMethods",
                               KeyForm::Exact,
                               {
                                   {"name", [](const json& r) { return given(member(r, "name")); }},
                                   {"status", [](const json& r) { return given(member(r, "status")); }},
                               },
                               {
                                   {"paymentMethods_name", "name"},
                                   {"paymentMethods_status", "status"},
                               }};
    // No field of this table is looked up, so it has no extra columns and no indexes, and
    // ensureSchema has nothing to add or backfill for it.
    TableLayout totalToCollect{"totalToCollect", KeyForm::Text, {}, {}};
    // The station, company and device ids are stored as text so that provisionalConsecutiveSearch
    // matches a numeric and a textual id alike. `current` is only a copy for the index;
    // queueWithProvisionalTicket takes the counter from the record.
    TableLayout provisionalConsecutive{"provisionalConsecutive",
                                       KeyForm::Text,
                                       {
                                           {"prefix", [](const json& r) { return given(member(r, "prefix")); }},
                                           {"current", [](const json& r) { return given(member(r, "current")); }},
                                           {"id_company", [](const json& r) { return textValue(member(r, "idCompany")); }},
                                           {"id_station", [](const json& r) { return textValue(member(r, "idStation")); }},
                                           {"id_device", [](const json& r) { return textValue(member(r, "idDevice")); }},
                                       },
                                       {
                                           {"provisionalConsecutive_prefix", "prefix"},
                                           {"provisionalConsecutive_current", "current"},
                                           {"provisionalConsecutive_company", "id_company"},
                                           {"provisionalConsecutive_station", "id_station"},
                                           {"provisionalConsecutive_device", "id_device"},
                                       }};

    std::vector<const TableLayout*> all() const {
        // ensureSchema creates the tables found in this list. A layout declared above but left out
        // here would have no table, and its first statement would fail.
        return {&items, &invoices, &contacts, &pendingInvoices, &invoicesFe, &paymentMethods, &totalToCollect, &provisionalConsecutive};
    }
};

const Layouts& layouts() {
    // Built once, at first use, and never changed afterwards, so references and pointers to the
    // layouts stay valid for the rest of the program.
    static const Layouts instance;
    return instance;
}

// After a shallow merge into an item: a new custom field list brings a new barcode.
void adjustMergedItem(json& merged, const json& changes) {
    // A barcode given explicitly in the changes wins. Otherwise it is derived again from the
    // merged list, and becomes null when the new list has no barcode field, so the old code stops
    // matching scans.
    if (changes.contains("customFields") && !changes.contains("barcode")) merged["barcode"] = barcodeOf(merged);
}

}  // namespace

// ---- basics ----------------------------------------------------------------------------------

LocalDatabase::LocalDatabase(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

LocalDatabase::~LocalDatabase() {
    // The scheduled callback captures `this`, so it has to be cancelled before the object goes
    // away. The cached statements are then dropped while their connection still exists.
    if (m_changeWindow) m_clock.cancel(*m_changeWindow);
    m_statements.clear();
}

QString LocalDatabase::keyText(const json& id) {
    // Gives a null QString for a value that has no text form, which can be told apart from the
    // empty text of an empty id by isNull().
    const auto text = textForm(id);
    return text ? QString::fromStdString(*text) : QString();
}

QString LocalDatabase::normalizeBarcode(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Removes white space anywhere in the text, not just at the ends, and counts Unicode spaces as
    // well. normalizeCode repeats these rules for plain ASCII, so a change here must be made there
    // too, or stored codes stop matching scans.
    for (const QChar c : text) {
        if (!c.isSpace()) out.append(c);
    }
    return out.toUpper();
}

// The complete SQL text is the cache key, so a query built in variants gets one statement per
// variant. Statements are held by pointer, and a returned reference stays valid when the cache
// grows. As both callers would share one cursor, code that is still stepping a statement must not
// run the same SQL again before it has finished.
sql::Statement& LocalDatabase::prepared(std::string_view sqlText) const {
    auto it = m_statements.find(sqlText);
    if (it == m_statements.end()) {
        it = m_statements.emplace(std::string(sqlText), std::make_unique<sql::Statement>(m_db.prepare(sqlText))).first;
    }
    return *it->second;
}

// ---- lifecycle -------------------------------------------------------------------------------

namespace {

// Item names compared as UTF-16 code units, the order of the search index; the texts stay in
// UTF-8 (no conversion per comparison).
int compareUtf16(void*, int lengthA, const void* a, int lengthB, const void* b) {
    // SQLite passes lengths in bytes and the texts need not end in a zero, hence the views. The
    // order differs from a plain byte comparison for characters beyond U+FFFF: in UTF-16 they
    // start with a surrogate (D800 to DBFF) and sort before U+FF5E, while their UTF-8 bytes sort
    // after it.
    const std::string_view ta(static_cast<const char*>(a), static_cast<std::size_t>(lengthA));
    const std::string_view tb(static_cast<const char*>(b), static_cast<std::size_t>(lengthB));
    if (utf16Less(ta, tb)) return -1;
    if (utf16Less(tb, ta)) return 1;
    return 0;
}

}  // namespace

bool LocalDatabase::startDB(const QString& path, const QString& keyValuePath) {
    if (m_db.isOpen()) return true;
    m_path = path;
    const bool memory = path == QLatin1String(":memory:");
    try {
        if (!memory) createPrivateFile(path);
        m_db.open(path);
        if (!memory) restrictToUser(path);
        {
            auto mode = m_db.prepare("PRAGMA journal_mode=WAL");
            if (mode.step() && mode.text(0) != "wal" && !memory) {
                qCWarning(lcDb) << "the local database runs without write-ahead log, journal mode" << mode.qtext(0);
            }
        }
        // Catalogue pages and caches can be fetched again: their commits need not wait for the
        // disk. Writes of sale documents switch to FULL (DurableScope), so a queued sale is on disk
        // when the write returns.
        m_db.exec("PRAGMA synchronous=NORMAL");
        // The catalogue's indexes stay in memory while pages are written and searched (8 MB), and
        // the log is copied back less often, so index pages rewritten by consecutive pages are
        // copied once (up to 16 MB of log).
        m_db.exec("PRAGMA cache_size=-8192");
        // Counted in pages: 4000 pages of SQLite's default 4096 bytes are about 16 MB. The
        // negative cache size above is in KiB instead, so -8192 means 8 MB.
        m_db.exec("PRAGMA wal_autocheckpoint=4000");
        // Collations belong to the connection and are not saved in the file, so this has to be
        // registered on each open. itemsForEachListedRow could not be prepared without it.
        sqlite3_create_collation_v2(m_db.handle(), "tendra_utf16", SQLITE_UTF8, nullptr, compareUtf16, nullptr);
        ensureSchema();
    } catch (const std::exception& e) {
        qCCritical(lcDb) << "the local database" << path << "cannot be opened:" << e.what();
        m_statements.clear();
        m_db.close();
        return false;
    }
    // Without an explicit path the key-value file is placed next to the main one as keyval.sqlite,
    // or in memory when the main database is. If opening it fails, startDB still returns true;
    // just the query cache is unavailable.
    QString kvPath = keyValuePath;
    if (kvPath.isEmpty()) {
        kvPath = memory ? QStringLiteral(":memory:") : QFileInfo(path).absoluteDir().filePath(QStringLiteral("keyval.sqlite"));
    }
    openKeyValue(kvPath);
    return true;
}

// Everything happens in one transaction, so an interrupted upgrade leaves the file as it was,
// version number included. Within a table the order is fixed: create it, add missing columns, fill
// them, then create the indexes, which can name a column only once it exists.
void LocalDatabase::ensureSchema() {
    int stored = 0;
    {
        auto version = m_db.prepare("PRAGMA user_version");
        if (version.step()) stored = static_cast<int>(version.int64(0));
    }
    // A file from a newer schema is still used. Its version number is not lowered, because the
    // number is written below only when the stored one is smaller.
    if (stored > kSchemaVersion) {
        qCWarning(lcDb) << "the local database was written by a newer build, schema version" << stored;
    }
    sql::Transaction tx(m_db);
    for (const TableLayout* table : layouts().all()) {
        m_db.exec(table->createSql);
        // An older file may lack index columns: add them and fill them from the stored records.
        std::unordered_set<std::string> present;
        {
            auto info = m_db.prepare("SELECT name FROM pragma_table_info(?)");
            info.bind(1, table->name);
            while (info.step()) present.insert(info.text(0));
        }
        bool added = false;
        for (const auto& column : table->columns) {
            if (present.contains(column.name)) continue;
            // SQLite appends the new column after the existing ones, so in an upgraded file it
            // follows `data`. This does no harm to the layout's statements because they name their
            // columns and never depend on the position.
            m_db.exec("ALTER TABLE " + std::string(table->name) + " ADD COLUMN " + column.name);
            added = true;
        }
        if (added) {
            // The rows are read completely before the first update, so no SELECT is running on the
            // table while its rows change. This holds all records of the table in memory for a
            // moment.
            std::vector<std::pair<std::int64_t, std::string>> rows;
            {
                auto select = m_db.prepare("SELECT rowid, data FROM " + std::string(table->name));
                while (select.step()) rows.emplace_back(select.int64(0), select.text(1));
            }
            auto update = m_db.prepare(table->backfillSql);
            for (const auto& [rowid, data] : rows) {
                const auto record = parseRecord(data);
                // A record that cannot be parsed is left alone: its row stays, with NULL in the
                // added columns. For the others all columns are extracted again, not just the new
                // ones, because the backfill statement sets the full list.
                if (!record) continue;
                int index = 1;
                for (const auto& column : table->columns) bindValue(update, index++, column.extract(*record));
                update.bind(index, rowid);
                update.run();
            }
            qCInfo(lcDb) << "upgraded the columns of" << table->name << "for" << rows.size() << "records";
        }
        for (const auto& index : table->indexes) {
            std::string create = "CREATE INDEX IF NOT EXISTS " + std::string(index.name) + " ON " + table->name + " (" + index.columns + ")";
            // Since an index is created only when its name is unknown, changing the columns or
            // condition of an existing name has no effect on files that already have it. A changed
            // index needs a new name.
            if (index.where) create += std::string(" WHERE ") + index.where;
            m_db.exec(create);
        }
    }
    // The version is part of the database header and takes part in the transaction, so it is
    // raised only together with the changes it stands for.
    if (stored < kSchemaVersion) m_db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    tx.commit();
}

void LocalDatabase::openKeyValue(const QString& path) {
    // The path is kept for keyValueExists, which looks for the file itself. On failure the
    // connection is closed, and the query cache methods test isOpen() and act as if the cache were
    // empty.
    m_kvPath = path;
    const bool memory = path == QLatin1String(":memory:");
    try {
        if (!memory) createPrivateFile(path);
        m_kv.open(path);
        if (!memory) restrictToUser(path);
        m_kv.exec("PRAGMA journal_mode=WAL");
        m_kv.exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "the key-value database" << path << "cannot be opened:" << e.what();
        m_kv.close();
    }
}

bool LocalDatabase::cleanDB() {
    // Items and clients are deliberately absent from the list below and survive the call. The
    // listed tables are emptied in one transaction, so either all of them are cleared or none is.
    const Layouts& l = layouts();
    try {
        sql::Transaction tx(m_db);
        for (const TableLayout* table :
             {&l.invoices, &l.pendingInvoices, &l.invoicesFe, &l.paymentMethods, &l.totalToCollect, &l.provisionalConsecutive}) {
            m_db.exec(table->clearSql);
        }
        tx.commit();
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "emptying the local stores failed:" << e.what();
        return false;
    }
    // A separate file: removed after the stores, so a failure above leaves both as they were.
    removeQueryCache();
    // Reading the cache back is the check that it has gone. A key-value database that is not open
    // also reads as empty and so counts as success.
    return !readQueryCache().has_value();
}

// ---- building blocks -------------------------------------------------------------------------

std::vector<json> LocalDatabase::queryData(std::string_view sqlText, const std::vector<json>& params) const {
    // Throws on a database error, so that code inside a transaction, such as setFavorites, is
    // rolled back; readAll is the variant that catches. The SQL must select `data` as its first
    // column. Unreadable records are left out, so the list can be shorter than the number
    // countRows gives.
    auto& statement = prepared(sqlText);
    StatementReset reset(statement);
    bindParams(statement, params);
    std::vector<json> out;
    while (statement.step()) {
        if (auto record = parseRecord(statement.text(0))) out.push_back(std::move(*record));
    }
    return out;
}

// Returns true when an existing record was replaced and false when a new one was inserted. It
// tries the insert first and updates only if the key was taken. An existing row is changed in
// place and keeps its rowid, which matters for the invoice queue: a document saved again keeps its
// position. The row goes under `key`, whatever the record's own id says, so callers must keep the
// two equal.
bool LocalDatabase::writeRecord(const TableLayout& table, const json& key, const json& record) {
    const SqlValue storedKey = table.key(key);
    const std::string text = dumpRecord(record);
    std::vector<SqlValue> values;
    values.reserve(table.columns.size());
    // Extracted once and used by whichever statement applies, so the insert and the update cannot
    // store different column values.
    for (const auto& column : table.columns) values.push_back(column.extract(record));
    {
        auto& insert = prepared(table.insertSql);
        StatementReset reset(insert);
        int index = 1;
        bindValue(insert, index++, storedKey);
        for (const SqlValue& value : values) bindValue(insert, index++, value);
        insert.bind(index, text);
        insert.run();
        // ON CONFLICT DO NOTHING changes no row when the key exists, so a count of zero here means
        // the record has to be updated. Nothing else may run on this connection between the insert
        // and this test.
        if (m_db.changes() > 0) return false;
    }
    auto& update = prepared(table.updateSql);
    StatementReset reset(update);
    int index = 1;
    for (const SqlValue& value : values) bindValue(update, index++, value);
    update.bind(index++, text);
    bindValue(update, index, storedKey);
    update.run();
    return true;
}

bool LocalDatabase::keyExists(const TableLayout& table, const json& key) const {
    const SqlValue storedKey = table.key(key);
    auto& statement = prepared(table.existsSql);
    StatementReset reset(statement);
    bindValue(statement, 1, storedKey);
    return statement.step();
}

std::optional<json> LocalDatabase::readRecord(const TableLayout& table, const json& key) const {
    // An invalid key throws InvalidKey before any SQL runs. An empty result means either that
    // there is no such row or that its text could not be parsed, so updates treat an unreadable
    // record as missing.
    const SqlValue storedKey = table.key(key);
    auto& statement = prepared(table.selectSql);
    StatementReset reset(statement);
    bindValue(statement, 1, storedKey);
    if (!statement.step()) return std::nullopt;
    return parseRecord(statement.text(0));
}

bool LocalDatabase::deleteKey(const TableLayout& table, const json& key) {
    const SqlValue storedKey = table.key(key);
    auto& statement = prepared(table.deleteSql);
    StatementReset reset(statement);
    bindValue(statement, 1, storedKey);
    statement.run();
    // The number of changed rows tells whether the key existed. invoicesRemove turns false into an
    // error, while removeOne and removeMany ignore it.
    return m_db.changes() > 0;
}

// Reads, changes and writes back, so it has to run inside the caller's transaction to count as one
// step. The merge is shallow: with {"client":{"id":1,"name":"x"}} stored, the change
// {"client":{"id":2}} leaves a client without a name. A null in the changes is stored as null and
// does not remove the field.
std::optional<json> LocalDatabase::mergeRecord(const TableLayout& table, const json& key, const json& changes,
                                               void (*adjust)(json& merged, const json& changes)) {
    auto stored = readRecord(table, key);
    if (!stored) return std::nullopt;
    json merged = *stored;
    if (!merged.is_object()) merged = json::object();
    if (changes.is_object()) {
        for (auto it = changes.begin(); it != changes.end(); ++it) merged[it.key()] = it.value();
    }
    // The key is not changed by an update.
    if (stored->is_object() && stored->contains("id")) merged["id"] = (*stored)["id"];
    else merged["id"] = key;
    // Runs after the merge and before the write, so the columns extracted by writeRecord already
    // reflect what it changed.
    if (adjust) adjust(merged, changes);
    writeRecord(table, key, merged);
    return merged;
}

std::vector<json> LocalDatabase::readAll(const char* what, std::string_view sqlText, const std::vector<json>& params) const {
    // A failed read gives an empty list, the same as no rows; only the log tells them apart.
    // `what` is used for that log line alone.
    try {
        return queryData(sqlText, params);
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading" << what << "failed:" << e.what();
        return {};
    }
}

int LocalDatabase::countRows(const char* what, std::string_view sqlText, const std::vector<json>& params) const {
    try {
        auto& statement = prepared(sqlText);
        StatementReset reset(statement);
        bindParams(statement, params);
        // The first column of the first row is taken as the count. An error gives 0, so callers
        // cannot tell a failure from an empty table.
        return statement.step() ? static_cast<int>(statement.int64(0)) : 0;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "counting" << what << "failed:" << e.what();
        return 0;
    }
}

std::optional<json> LocalDatabase::getOne(const char* what, const TableLayout& table, const json& key) const {
    try {
        return readRecord(table, key);
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading" << what << "failed:" << e.what();
        return std::nullopt;
    }
}

bool LocalDatabase::putOne(const char* what, const TableLayout& table, const json& key, const json& record) {
    try {
        writeRecord(table, key, record);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "writing" << what << "failed:" << e.what();
        return false;
    }
}

// All records are written or none. With replaceAll the old rows are deleted inside the same
// transaction, so a failure brings them back, and an empty list empties the table. A record
// without a usable id makes writeRecord throw and undoes the whole batch. If an id occurs twice,
// the later record stays.
bool LocalDatabase::putMany(const char* what, const TableLayout& table, const std::vector<json>& records, bool replaceAll) {
    try {
        sql::Transaction tx(m_db);
        if (replaceAll) m_db.exec(table.clearSql);
        for (const json& record : records) writeRecord(table, record.is_object() ? record.value("id", json()) : json(), record);
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "writing" << records.size() << what << "failed, nothing written:" << e.what();
        return false;
    }
}

bool LocalDatabase::updateOne(const char* what, const TableLayout& table, const json& key, const json& changes) {
    try {
        sql::Transaction tx(m_db);
        // False covers both a missing record and a failed write. The read and the write share the
        // transaction, so the merge cannot lose a change made in between.
        const bool found = mergeRecord(table, key, changes).has_value();
        tx.commit();
        return found;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "updating" << what << "failed:" << e.what();
        return false;
    }
}

bool LocalDatabase::removeOne(const char* what, const TableLayout& table, const json& key) {
    try {
        // Whether the row existed does not matter: removing an absent key returns true. False
        // means a database error or a key without a usable form.
        deleteKey(table, key);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "removing" << what << "failed:" << e.what();
        return false;
    }
}

bool LocalDatabase::removeMany(const char* what, const TableLayout& table, const std::vector<json>& keys) {
    try {
        // Absent keys are passed over, but a single invalid key throws and none of the rows is
        // removed.
        sql::Transaction tx(m_db);
        for (const json& key : keys) deleteKey(table, key);
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "removing" << keys.size() << what << "failed:" << e.what();
        return false;
    }
}

bool LocalDatabase::clearTable(const char* what, const TableLayout& table) {
    try {
        m_db.exec(table.clearSql);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "emptying" << what << "failed:" << e.what();
        return false;
    }
}

// ---- items -----------------------------------------------------------------------------------

bool LocalDatabase::prepareItem(const std::string& company, json& item) const {
    // Brings an item into its stored form: text id, company, star and barcode, replacing what it
    // brought along. The star comes from m_favorites, so catalogue data cannot clear or set one.
    // Returns false, with the item unchanged, when there is no id or an empty one. The favourite
    // lookup has to come before the id is moved into the item.
    if (!item.is_object()) return false;
    const auto found = item.find("id");
    if (found == item.end()) return false;
    auto id = textForm(*found);
    if (!id || id->empty()) return false;
    const bool favorite = m_favorites.contains(*id);
    json barcode = barcodeOf(item);
    item["id"] = std::move(*id);
    item["company"] = company;
    item["isFavorite"] = favorite;
    item["barcode"] = std::move(barcode);
    return true;
}

// An item without an id is skipped and the rest of the page goes on, but a database error undoes
// the whole page. Listeners are told only after the commit, and only if an existing item was
// replaced; a page of purely new items triggers no change notice.
bool LocalDatabase::itemsBulkPut(const QString& company, std::vector<json> items) {
    const TableLayout& table = layouts().items;
    const std::string companyId = company.toStdString();
    bool replaced = false;
    try {
        sql::Transaction tx(m_db);
        for (json& item : items) {
            if (!prepareItem(companyId, item)) {
                qCWarning(lcDb) << "skipping a catalogue item without id";
                continue;
            }
            if (writeRecord(table, item["id"], item)) replaced = true;
        }
        tx.commit();
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "writing a page of" << items.size() << "items failed:" << e.what();
        return false;
    }
    if (replaced) noteItemsChanged();
    return true;
}

// Returns nothing on success and the error text on failure. Top-level nulls are removed before
// prepareItem runs, so they are stored as absent fields, though prepareItem can then add a null
// barcode of its own.
std::optional<QString> LocalDatabase::itemsPut(const QString& company, json item) {
    if (item.is_object()) {
        for (auto it = item.begin(); it != item.end();) {
            // Erasing invalidates the current iterator, so the loop continues with the one that
            // erase returns.
            if (it.value().is_null()) it = item.erase(it);
            else ++it;
        }
    }
    if (!prepareItem(company.toStdString(), item)) {
        qCWarning(lcDb) << "refusing to store an item without id";
        return QStringLiteral("item without id");
    }
    bool replaced = false;
    try {
        replaced = writeRecord(layouts().items, item["id"], item);
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "writing item" << keyText(item["id"]) << "failed:" << e.what();
        return QString::fromUtf8(e.what());
    }
    if (replaced) noteItemsChanged();
    return std::nullopt;
}

int LocalDatabase::itemsTotal(const QString& company) const {
    return countRows("items", "SELECT count(*) FROM items WHERE company = ?", {company.toStdString()});
}

std::vector<json> LocalDatabase::itemsGetAll(const QString& company) const {
    // The ids are text, so the order is that of text: "10" comes before "9".
    return readAll("items", "SELECT data FROM items WHERE company = ? ORDER BY id", {company.toStdString()});
}

namespace {

// What the search index reads of each item, without decoding the records in C++.
constexpr std::string_view kSearchRowColumns =
    "SELECT id, coalesce(json_extract(data, '$.name'), ''), "
    "coalesce(CASE json_type(data, '$.reference') WHEN 'object' THEN json_extract(data, '$.reference.reference') "
    "ELSE json_extract(data, '$.reference') END, ''), coalesce(category_id, ''), "
    "coalesce(json_extract(data, '$.status'), '') = 'active', coalesce(favorite, 0) FROM items ";

// Steps a statement of kSearchRowColumns, handing each row to fn until it returns false.
void stepSearchRows(sql::Statement& statement, const std::function<bool(const ItemSearchRow&)>& fn) {
    // The column numbers follow the order in kSearchRowColumns and must change together with it.
    // One row object is refilled for each step, so a callback that wants to keep a row has to copy
    // it.
    ItemSearchRow row;
    while (statement.step()) {
        row.id = statement.text(0);
        row.name = statement.text(1);
        row.reference = statement.text(2);
        row.categoryId = statement.text(3);
        row.active = statement.int64(4) != 0;
        row.favorite = statement.int64(5) != 0;
        if (!fn(row)) break;
    }
}

}  // namespace

// The callback runs while the cached statement is still open, so it must not call this method
// again. On a database error the walk ends early with just a log line, and the rows handed over
// until then are not taken back.
void LocalDatabase::itemsForEachSearchRow(const QString& company, const std::function<void(const ItemSearchRow&)>& fn) const {
    try {
        auto& statement = prepared(std::string(kSearchRowColumns) + "WHERE company = ?");
        StatementReset reset(statement);
        statement.bind(1, company.toStdString());
        stepSearchRows(statement, [&fn](const ItemSearchRow& row) {
            fn(row);
            return true;
        });
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading the items' search rows failed:" << e.what();
    }
}

// Uses none of the object's members: it opens its own connection to the file and prepares its own
// statement. Returning false from the callback ends the walk, and the result is still true. The
// path has to be a file, since opening ":memory:" would give a new, empty database.
bool LocalDatabase::readSearchRows(const QString& path, const QString& company, const std::function<bool(const ItemSearchRow&)>& fn) {
    try {
        sql::Database db;
        db.open(path);
        auto statement = db.prepare(std::string(kSearchRowColumns) + "WHERE company = ?");
        statement.bind(1, company.toStdString());
        stepSearchRows(statement, fn);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading the items' search rows apart failed:" << e.what();
        return false;
    }
}

// Hands out rows with favourites first, then by name, until the callback returns false. An empty
// category list means no category filter, unlike in itemsByCategory, where it gives no items. To
// avoid decoding records, `reference` is left empty and `active` false; itemsActiveAndReference
// supplies both from the row's rowid.
void LocalDatabase::itemsForEachListedRow(const QString& company, const QStringList& categories,
                                          const std::function<bool(const ItemSearchRow&)>& fn) const {
    try {
        // Only real columns: no record is decoded to order the rows.
        std::string sqlText = "SELECT id, coalesce(name, ''), coalesce(category_id, ''), coalesce(favorite, 0), rowid FROM items "
                              "WHERE company = ?";
        // The categories travel as one JSON array in one parameter, so the SQL text does not
        // depend on how many there are, and two cached statements cover all calls.
        if (!categories.isEmpty()) sqlText += " AND category_id IN (SELECT value FROM json_each(?))";
        // Read in growing slices: a window near the top (the usual case) only needs SQLite's top-N
        // sort instead of ordering the whole catalogue.
        sqlText += " ORDER BY coalesce(favorite, 0) DESC, coalesce(name, '') COLLATE tendra_utf16, rowid LIMIT ? OFFSET ?";
        auto& statement = prepared(sqlText);
        json list = json::array();
        for (const QString& category : categories) list.push_back(category.toStdString());
        // Parameter 2 is the category list when there is one. Limit and offset are then 3 and 4,
        // otherwise 2 and 3.
        const int limitAt = categories.isEmpty() ? 2 : 3;
        ItemSearchRow row;
        std::int64_t seen = 0;
        // Slices grow fourfold: 128 rows from offset 0, 512 from offset 128, 2048 from offset 640.
        // With 200 items the second slice returns 72 rows, fewer than asked, and the loop ends.
        // With exactly 128 a second, empty slice is needed to notice the end. The rowid at the end
        // of the sort order settles equal names, so consecutive slices neither repeat nor skip a
        // row while the table stays unchanged.
        for (std::int64_t slice = 128;; slice *= 4) {
            StatementReset reset(statement);
            statement.bind(1, company.toStdString());
            if (!categories.isEmpty()) statement.bind(2, list.dump());
            statement.bind(limitAt, slice);
            statement.bind(limitAt + 1, seen);
            std::int64_t read = 0;
            while (statement.step()) {
                ++read;
                ++seen;
                row.id = statement.text(0);
                row.name = statement.text(1);
                row.categoryId = statement.text(2);
                row.favorite = statement.int64(3) != 0;
                row.rowid = statement.int64(4);
                row.reference.clear();
                row.active = false;
                if (!fn(row)) return;
            }
            if (read < slice) return;
        }
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "listing the items from the store failed:" << e.what();
    }
}

std::optional<std::pair<bool, std::string>> LocalDatabase::itemsActiveAndReference(std::int64_t rowid) const {
    try {
        // Reads the two values that itemsForEachListedRow leaves out, using the same expressions
        // as kSearchRowColumns, so both ways of listing agree. The reference is returned as
        // stored, not normalised. No result means that the row no longer exists or that reading
        // failed.
        auto& statement = prepared(
            "SELECT coalesce(json_extract(data, '$.status'), '') = 'active', "
            "coalesce(CASE json_type(data, '$.reference') WHEN 'object' THEN json_extract(data, '$.reference.reference') "
            "ELSE json_extract(data, '$.reference') END, '') FROM items WHERE rowid = ?");
        StatementReset reset(statement);
        statement.bind(1, rowid);
        if (!statement.step()) return std::nullopt;
        return std::make_pair(statement.int64(0) != 0, statement.text(1));
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading an item's status failed:" << e.what();
        return std::nullopt;
    }
}

std::optional<json> LocalDatabase::itemsGet(const QString& id) const {
    return getOne("an item", layouts().items, id.toStdString());
}

// A scan is matched first against barcodes, then against references, always within the company.
// Among barcode matches the first in text order of ids whose id is all digits wins; items with
// other ids are passed over at this stage. If none qualifies, the first reference match is
// returned, whatever its id looks like. A scan consisting of white space finds nothing.
std::optional<json> LocalDatabase::itemsFindByBarcode(const QString& company, const QString& scanned) const {
    const std::string code = normalizeBarcode(scanned).toStdString();
    if (code.empty()) return std::nullopt;
    const std::string companyId = company.toStdString();
    std::vector<json> withCode =
        readAll("items by barcode", "SELECT data FROM items WHERE barcode = ? AND company = ?", {code, companyId});
    // The query has no ORDER BY, so sorting here is what makes the answer repeatable when several
    // items share a code: of ids "9" and "10", "10" is chosen.
    sortById(withCode);
    for (json& item : withCode) {
        const json* id = member(item, "id");
        if (id && id->is_string() && allDigits(id->get_ref<const std::string&>())) return std::move(item);
    }
    std::vector<json> byReference =
        readAll("items by reference", "SELECT data FROM items WHERE ref_key = ? AND company = ?", {code, companyId});
    if (byReference.empty()) return std::nullopt;
    sortById(byReference);
    return std::move(byReference.front());
}

std::vector<json> LocalDatabase::itemsByCategory(const QString& company, const QStringList& categoryIds) const {
    // No categories means no items. The ids are compared as text with `category_id`, and the rows
    // come back in no guaranteed order.
    if (categoryIds.isEmpty()) return {};
    json ids = json::array();
    for (const QString& id : categoryIds) ids.push_back(id.toStdString());
    return readAll("items by category",
                   "SELECT data FROM items WHERE company = ? AND category_id IN (SELECT value FROM json_each(?))",
                   {company.toStdString(), ids.dump()});
}

std::vector<json> LocalDatabase::itemsGetKitProducts(const QString& company) const {
    std::vector<json> kits = readAll("kits", "SELECT data FROM items WHERE company = ? AND type = 'kit'", {company.toStdString()});
    sortById(kits);
    return kits;
}

// Merges the changes into one item and returns false if it does not exist or the write fails. The
// steps after the commit depend on its success: the favourite set and the listeners are touched
// only once the new record is stored.
bool LocalDatabase::itemsUpdate(const QString& id, const json& changes) {
    std::optional<json> merged;
    try {
        sql::Transaction tx(m_db);
        merged = mergeRecord(layouts().items, id.toStdString(), changes, adjustMergedItem);
        tx.commit();
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "updating item" << id << "failed:" << e.what();
        return false;
    }
    if (!merged) return false;
    // A star toggled on a tile must survive the next write of the same item.
    if (const json* favorite = member(changes, "isFavorite"); favorite && favorite->is_boolean()) {
        if (favorite->get<bool>()) m_favorites.insert(id.toStdString());
        else m_favorites.erase(id.toStdString());
    }
    noteItemsChanged();
    return true;
}

// The id stays in m_favorites, so an item that is removed and later stored again gets its star
// back from prepareItem.
bool LocalDatabase::itemsRemove(const QString& id) { return removeOne("an item", layouts().items, id.toStdString()); }

bool LocalDatabase::itemsBulkDelete(const QStringList& ids) {
    std::vector<json> keys;
    keys.reserve(static_cast<std::size_t>(ids.size()));
    for (const QString& id : ids) keys.emplace_back(id.toStdString());
    return removeMany("items", layouts().items, keys);
}

bool LocalDatabase::itemsClear() {
    const bool cleared = clearTable("items", layouts().items);
    // The signal is sent whether or not the table could be emptied; the return value is what tells
    // the two cases apart.
    Q_EMIT itemsCleared();
    return cleared;
}

// Moves items stored under a numeric key to the text key that the items layout uses, for itemsGet
// looks up by text and does not find key 42 with "42". The work is one transaction. A second run
// finds no numeric keys left, apart from unreadable records, and changes nothing.
bool LocalDatabase::updateIdsFormat() {
    const TableLayout& table = layouts().items;
    int moved = 0;
    try {
        sql::Transaction tx(m_db);
        struct Legacy {
            std::int64_t rowid;
            std::string id;
            std::string data;
        };
        // Collected in full first, because the loop below inserts into and deletes from the table
        // being read.
        std::vector<Legacy> legacy;
        {
            auto& select = prepared("SELECT rowid, id, data FROM items WHERE typeof(id) IN ('integer', 'real')");
            StatementReset reset(select);
            while (select.step()) legacy.push_back({select.int64(0), select.text(1), select.text(2)});
        }
        for (const Legacy& row : legacy) {
            // The text of a REAL key as SQLite gives it may carry ".0"; the record's own id decides.
            const auto record = parseRecord(row.data);
            if (!record) {
                qCWarning(lcDb) << "leaving an unreadable item under its numeric key";
                continue;
            }
            // For a key stored as 42.0, the record's id 42 gives "42", while SQLite's text of the
            // key would be "42.0". That text is used only when the record has no usable id.
            auto id = textForm(record->value("id", json()));
            if (!id) id = row.id;
            // If a record already exists under the text key, it is kept and the numeric one is
            // simply deleted below. In both cases the old row is addressed by rowid, since its key
            // could not be expressed through the layout's text form.
            if (!keyExists(table, *id)) {
                json copy = *record;
                copy["id"] = *id;
                writeRecord(table, *id, copy);
            }
            auto& remove = prepared("DELETE FROM items WHERE rowid = ?");
            StatementReset reset(remove);
            remove.bind(1, row.rowid);
            remove.run();
            ++moved;
        }
        tx.commit();
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "moving numeric item keys to text failed:" << e.what();
        return false;
    }
    if (moved > 0) qCInfo(lcDb) << "moved" << moved << "items from numeric to text keys";
    return true;
}

// Replaces the favourite set and then rewrites just the items whose star differs. With 1 and 2
// starred and the new list 2 and 3, item 1 loses its star, 3 gains one and 2 is not written. Ids
// not in the catalogue yet stay in the set, and prepareItem stars them when they arrive. The set
// is already replaced if the database work fails.
void LocalDatabase::setFavorites(const QString& company, const QStringList& ids) {
    m_favorites.clear();
    for (const QString& id : ids) m_favorites.insert(id.toStdString());
    const TableLayout& table = layouts().items;
    const std::string companyId = company.toStdString();
    int changed = 0;
    try {
        sql::Transaction tx(m_db);
        std::vector<json> updates;
        for (json& item : queryData("SELECT data FROM items WHERE company = ? AND favorite = 1", {companyId})) {
            const auto id = textForm(item.value("id", json()));
            if (id && m_favorites.contains(*id)) continue;
            item["isFavorite"] = false;
            updates.push_back(std::move(item));
        }
        for (const std::string& id : m_favorites) {
            // IS NOT also matches NULL, which a plain `<> 1` would miss, so items that never had a
            // star recorded are included.
            for (json& item : queryData("SELECT data FROM items WHERE id = ? AND company = ? AND favorite IS NOT 1", {id, companyId})) {
                item["isFavorite"] = true;
                updates.push_back(std::move(item));
            }
        }
        for (const json& item : updates) writeRecord(table, item["id"], item);
        tx.commit();
        // Counted after the commit, so listeners hear of a change only when it has been stored,
        // and once for the whole list.
        changed = static_cast<int>(updates.size());
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "marking favourite items failed:" << e.what();
        return;
    }
    if (changed > 0) noteItemsChanged();
}

QStringList LocalDatabase::favorites() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(m_favorites.size()));
    for (const std::string& id : m_favorites) out.append(QString::fromStdString(id));
    // Sorted so that the result does not depend on the order in which the set happens to hold the
    // ids.
    out.sort();
    return out;
}

// itemsChanged is emitted on each call, while the counter is throttled. Three changes, the last
// two inside the window opened by the first, give three signals but two counter steps: one at once
// and one when the window ends.
void LocalDatabase::noteItemsChanged() {
    if (m_changeWindow) {
        m_changePending = true;
    } else {
        bumpChangeCounter();
    }
    Q_EMIT itemsChanged();
}

// The counter moves at once, then at most once per window: changes inside a window move it once
// when the window ends, which opens the next window.
void LocalDatabase::bumpChangeCounter() {
    ++m_changeCounter;
    // The handle is stored before the signal below goes out, so a slot that changes items again
    // finds the window open and only marks a pending change. In the callback the handle is cleared
    // first, because a pending change opens the next window and stores a new one. With nothing
    // pending, no further timer is started.
    m_changeWindow = m_clock.schedule(kChangeCounterWindowMs, [this] {
        m_changeWindow.reset();
        if (m_changePending) {
            m_changePending = false;
            bumpChangeCounter();
        }
    });
    Q_EMIT itemsChangeCounterChanged(m_changeCounter);
}

// ---- contacts --------------------------------------------------------------------------------

bool LocalDatabase::contactsBulkPut(const QString& company, std::vector<json> contacts) {
    // Like the other client writes, this moves the version before touching the database and
    // whatever the outcome. A reader comparing versions may therefore refresh needlessly, but does
    // not miss a change.
    ++m_contactsVersion;
    const TableLayout& table = layouts().contacts;
    const std::string companyId = company.toStdString();
    try {
        sql::Transaction tx(m_db);
        for (json& record : contacts) {
            if (!record.is_object() || !record.contains("id")) {
                qCWarning(lcDb) << "skipping a client without id";
                continue;
            }
            record["company"] = companyId;
            try {
                writeRecord(table, record["id"], record);
            } catch (const InvalidKey&) {
                qCWarning(lcDb) << "skipping a client without a usable id";
            }
        }
        tx.commit();
    } catch (const std::exception& e) {
        // The page is lost but loading goes on: the caller still refreshes the list and progress.
        qCWarning(lcDb) << "writing a page of" << contacts.size() << "clients failed:" << e.what();
    }
    return true;
}

bool LocalDatabase::contactsPut(const QString& company, const json& contact) {
    ++m_contactsVersion;
    if (!contact.is_object()) return false;
    // Works on a copy so that the company given by the caller replaces any company in the record.
    // A missing id becomes null, which the key check refuses, and the result is false.
    json record = contact;
    record["company"] = company.toStdString();
    return putOne("a client", layouts().contacts, record.value("id", json()), record);
}

int LocalDatabase::contactsTotal(const QString& company) const {
    return countRows("clients", "SELECT count(*) FROM contacts WHERE company = ?", {company.toStdString()});
}

int LocalDatabase::contactsTotalOffline() const {
    // Counts offline clients of all companies, as contactsGetAllOffline lists them. Only clients
    // whose `offline` is the JSON value true are included.
    return countRows("offline clients", "SELECT count(*) FROM contacts WHERE offline = 1");
}

std::vector<json> LocalDatabase::contactsGetAll(const QString& company) const {
    return readAll("clients", "SELECT data FROM contacts WHERE company = ? ORDER BY name, id", {company.toStdString()});
}

std::vector<json> LocalDatabase::contactsGetAllOffline() const {
    return readAll("offline clients", "SELECT data FROM contacts WHERE offline = 1 ORDER BY name, id");
}

json LocalDatabase::contactsGetByOfflineId(const QString& offlineId) const {
    auto found = readAll("a client by offline id", "SELECT data FROM contacts WHERE offline_id = ? ORDER BY id LIMIT 1",
                         {offlineId.toStdString()});
    // When nothing is found the answer is an empty object, not null, so callers should test for
    // emptiness. getClientById follows the same convention.
    return found.empty() ? json::object() : std::move(found.front());
}

// Client keys are exact, so the id is tried as given and then in its other form: "42" is followed
// by 42, and 42 by "42". If both rows exist, the form that was passed wins. Without a company the
// second parameter is NULL, which switches the company filter off.
json LocalDatabase::getClientById(const json& id, const std::optional<QString>& company) const {
    std::vector<json> candidates{id};
    if (id.is_string()) {
        if (auto twin = integerTwin(id.get_ref<const std::string&>())) candidates.emplace_back(*twin);
    } else if (auto text = textForm(id)) {
        candidates.emplace_back(*text);
    }
    const json companyParam = company ? json(company->toStdString()) : json();
    for (const json& candidate : candidates) {
        // A candidate that would be bound as NULL cannot equal any key, so the query is not run
        // for it.
        if (std::holds_alternative<std::monostate>(exactValue(candidate))) continue;
        auto found = readAll("a client", "SELECT data FROM contacts WHERE id = ?1 AND (?2 IS NULL OR company = ?2) LIMIT 1",
                             {candidate, companyParam});
        if (!found.empty()) return std::move(found.front());
    }
    return json::object();
}

std::optional<json> LocalDatabase::contactsFindByNameAndIdentification(const QString& company, const QString& name,
                                                                       const std::optional<QString>& identification) const {
    // The name must equal the joined form built by contactName, including upper and lower case.
    // Without an identification the third parameter is NULL and any identification is accepted;
    // the lowest key then decides between clients of the same name.
    auto found = readAll("the default client",
                         "SELECT data FROM contacts WHERE company = ?1 AND name = ?2 AND (?3 IS NULL OR identification = ?3) "
                         "ORDER BY id LIMIT 1",
                         {company.toStdString(), name.toStdString(), identification ? json(identification->toStdString()) : json()});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

bool LocalDatabase::contactsUpdate(const json& id, const json& changes) {
    ++m_contactsVersion;
    return updateOne("a client", layouts().contacts, id, changes);
}

bool LocalDatabase::contactsRemove(const json& id) {
    ++m_contactsVersion;
    return removeOne("a client", layouts().contacts, id);
}

bool LocalDatabase::contactsBulkDelete(const std::vector<json>& ids) {
    ++m_contactsVersion;
    return removeMany("clients", layouts().contacts, ids);
}

bool LocalDatabase::contactsClear() {
    ++m_contactsVersion;
    return clearTable("clients", layouts().contacts);
}

namespace {
// A column of a narrow read as the JSON value the record holds there (objects arrive as JSON text).
json columnValue(const sql::Statement& statement, int column, const std::string& type) {
    // The type name comes from json_type, because json_extract alone is ambiguous: true arrives as
    // 1, and an object arrives as text just like a string. A missing field is passed in with an
    // empty type and gives null, as does nested JSON that cannot be parsed.
    if (type == "integer") return statement.int64(column);
    if (type == "real") return statement.real(column);
    if (type == "true") return true;
    if (type == "false") return false;
    if (type == "text") return statement.text(column);
    if (type == "object" || type == "array") {
        json value = parseJson(statement.text(column));
        return value.is_discarded() ? json() : value;
    }
    return json();
}
}  // namespace

void LocalDatabase::contactsForEachSearchRow(const QString& company, const std::function<void(const ContactSearchRow&)>& fn) const {
    try {
        auto& statement = prepared(
            "SELECT id, typeof(id), json_extract(data, '$.name'), json_type(data, '$.name'), "
            "json_extract(data, '$.identification'), json_type(data, '$.identification'), "
            "json_extract(data, '$.status'), json_type(data, '$.status') FROM contacts WHERE company = ? ORDER BY name, id");
        StatementReset reset(statement);
        statement.bind(1, company.toStdString());
        ContactSearchRow row;
        while (statement.step()) {
            // The key's storage class is read along with it, so an id of 42 and one of "42" reach
            // the callback as different JSON values and can be passed back to the exact-key
            // methods. As in stepSearchRows, the row object is reused.
            const std::string keyType = statement.text(1);
            row.id = keyType == "integer" ? json(statement.int64(0)) : keyType == "real" ? json(statement.real(0)) : json(statement.text(0));
            row.name = columnValue(statement, 2, statement.isNull(3) ? std::string() : statement.text(3));
            row.identification = columnValue(statement, 4, statement.isNull(5) ? std::string() : statement.text(5));
            row.status = columnValue(statement, 6, statement.isNull(7) ? std::string() : statement.text(7));
            fn(row);
        }
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading the clients' search rows failed:" << e.what();
    }
}

// ---- invoices --------------------------------------------------------------------------------

namespace {
// Makes the writes inside the scope durable against power loss (synchronous FULL), then goes back
// to the cheaper mode of the catalogue.
class DurableScope {
public:
    // Must be declared before the sql::Transaction it covers. SQLite refuses to change
    // `synchronous` inside a transaction, and with this order the transaction is already finished
    // when the destructor switches back to NORMAL.
    explicit DurableScope(sql::Database& db) : m_db(db) { set("PRAGMA synchronous=FULL"); }
    ~DurableScope() { set("PRAGMA synchronous=NORMAL"); }
    DurableScope(const DurableScope&) = delete;
    DurableScope& operator=(const DurableScope&) = delete;

private:
    void set(const char* pragma) {
        try {
            if (m_db.isOpen()) m_db.exec(pragma);
        } catch (const std::exception&) {
            // The write itself reports any failure.
        }
    }
    sql::Database& m_db;
};
}  // namespace

// Stores a document in the queue as in process. An offlineStatus it already has is kept, and a
// missing or null one becomes "pending". Saving a document under an id that is already queued
// replaces its content but not its place in the queue.
bool LocalDatabase::invoicesPut(const json& invoice) {
    DurableScope durable(m_db);
    if (!invoice.is_object()) return false;
    json record = invoice;
    record["statusInProcess"] = 1;
    if (!record.contains("offlineStatus") || record["offlineStatus"].is_null()) record["offlineStatus"] = "pending";
    return putOne("a queued document", layouts().invoices, record.value("id", json()), record);
}

std::vector<json> LocalDatabase::invoicesGetAll() const {
    // rowid gives the order in which the documents were first queued, since updates keep it. The
    // ids are text and would not sort that way.
    return readAll("the queue", "SELECT data FROM invoices ORDER BY rowid");
}

std::vector<json> LocalDatabase::invoicesGet(int start, int limit) const {
    // The parameters are numbered because the list holds start before limit while SQL wants LIMIT
    // first. A negative start counts as 0, and a negative limit becomes -1, which in SQLite means
    // no limit.
    return readAll("a page of the queue", "SELECT data FROM invoices ORDER BY rowid LIMIT ?2 OFFSET ?1",
                   {std::max(start, 0), limit < 0 ? -1 : limit});
}

std::vector<LocalDatabase::QueuedNumber> LocalDatabase::invoicesQueueOrder() const {
    std::vector<QueuedNumber> out;
    try {
        // Reads the extracted columns alone, in queue order, without decoding any document. A
        // document without a numeration or a whole number is still listed, with that member left
        // unset.
        auto& statement = prepared("SELECT id, numeration_id, number FROM invoices ORDER BY rowid");
        StatementReset reset(statement);
        while (statement.step()) {
            QueuedNumber row;
            row.id = statement.qtext(0);
            if (!statement.isNull(1)) row.numerationId = statement.qtext(1);
            if (!statement.isNull(2)) row.number = statement.int64(2);
            out.push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading the queue's order failed:" << e.what();
        // Part of a queue could be mistaken for the whole one when numbers are assigned from it,
        // so what was read before the error is thrown away.
        out.clear();
    }
    return out;
}

// Gives the number of queued documents of a numeration and their highest number. The count
// includes documents without a number, so `highest` can be unset although the count is above zero.
// The id may be a number or text. An id without a text form, or a failed read, gives the empty
// result.
LocalDatabase::QueuedCount LocalDatabase::invoicesCountForNumeration(const json& numerationId) const {
    QueuedCount result;
    const auto text = textForm(numerationId);
    if (!text) return result;
    try {
        auto& statement = prepared("SELECT count(*), max(number) FROM invoices WHERE numeration_id = ?");
        StatementReset reset(statement);
        statement.bind(1, *text);
        if (statement.step()) {
            result.count = static_cast<int>(statement.int64(0));
            if (!statement.isNull(1)) result.highest = statement.int64(1);
        }
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "counting the queue of a numeration failed:" << e.what();
        return QueuedCount{};
    }
    return result;
}

// Takes the value from the document that has been queued longest for this numeration and returns
// it with its own JSON type, so "41" stays text and 41 stays a number. Null stands for no such
// document, no such field or a failed read.
json LocalDatabase::invoicesOldestNextNumber(const json& numerationId) const {
    const auto text = textForm(numerationId);
    if (!text) return nullptr;
    try {
        auto& statement = prepared(
            "SELECT json_extract(data, '$.numberTemplate.nextInvoiceNumber'), "
            "json_type(data, '$.numberTemplate.nextInvoiceNumber') FROM invoices WHERE numeration_id = ? ORDER BY rowid LIMIT 1");
        StatementReset reset(statement);
        statement.bind(1, *text);
        if (!statement.step() || statement.isNull(0)) return nullptr;
        const std::string type = statement.text(1);
        if (type == "integer") return statement.int64(0);
        if (type == "text") return statement.text(0);
        if (type == "real") return statement.real(0);
        return nullptr;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading a queued numeration failed:" << e.what();
        return nullptr;
    }
}

// Assigns numbers to several queued documents, all or none. Column and record are changed by one
// statement, so the number read by the numbering queries always matches the one in `data`. An
// unknown id, or a document without a numberTemplate object, is passed over without an error. As
// elsewhere in this group, no value means success.
std::optional<QString> LocalDatabase::invoicesSetNumbers(const std::vector<std::pair<QString, long long>>& numbers) {
    if (numbers.empty()) return std::nullopt;
    DurableScope durable(m_db);
    try {
        sql::Transaction tx(m_db);
        auto& update = prepared(
            "UPDATE invoices SET number = ?1, data = json_set(data, '$.numberTemplate.number', ?1) "
            "WHERE id = ?2 AND json_type(data, '$.numberTemplate') = 'object'");
        for (const auto& [id, number] : numbers) {
            // Reset at the end of each round, because the same statement is bound and run again
            // for the next document.
            StatementReset reset(update);
            update.bind(1, static_cast<std::int64_t>(number));
            update.bind(2, id.toStdString());
            update.run();
        }
        tx.commit();
        return std::nullopt;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "renumbering the queue failed:" << e.what();
        return QString::fromUtf8(e.what());
    }
}

int LocalDatabase::invoicesTotal() const { return countRows("the queue", "SELECT count(*) FROM invoices"); }

std::optional<json> LocalDatabase::invoicesGetById(const QString& id) const {
    return getOne("a queued document", layouts().invoices, id.toStdString());
}

std::optional<QString> LocalDatabase::invoicesUpdate(const QString& id, const json& changes) {
    return invoicesUpdateMany({{id, changes}});
}

// Applies the changes in the given order, so two entries for one id build on each other. An id
// that is missing or whose record cannot be read ends the call with an error, and the changes
// already made to other documents are undone.
std::optional<QString> LocalDatabase::invoicesUpdateMany(const std::vector<std::pair<QString, json>>& changes) {
    DurableScope durable(m_db);
    try {
        sql::Transaction tx(m_db);
        for (const auto& [id, change] : changes) {
            if (!mergeRecord(layouts().invoices, id.toStdString(), change)) {
                const QString error = QStringLiteral("no queued document with id %1").arg(id);
                qCWarning(lcDb).noquote() << "updating the queue failed:" << error;
                return error;  // rolled back: none of the changes is kept
            }
        }
        tx.commit();
        return std::nullopt;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "updating the queue failed:" << e.what();
        return QString::fromUtf8(e.what());
    }
}

std::optional<QString> LocalDatabase::invoicesRemove(const QString& id) {
    DurableScope durable(m_db);
    try {
        // A document that is not in the queue is reported as an error here, whereas
        // removeInvoiceFe accepts an absent id.
        if (deleteKey(layouts().invoices, id.toStdString())) return std::nullopt;
        const QString error = QStringLiteral("no queued document with id %1").arg(id);
        qCWarning(lcDb).noquote() << "removing from the queue failed:" << error;
        return error;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "removing queued document" << id << "failed:" << e.what();
        return QString::fromUtf8(e.what());
    }
}

std::vector<json> LocalDatabase::invoicesGetByClient(const json& clientId) const {
    const auto text = textForm(clientId);
    if (!text) return {};
    // Documents with the same timestamp keep their queue order through rowid. Both the column and
    // the parameter are in text form, so a client id of 7 also finds documents that carry "7".
    return readAll("the queue by client", "SELECT data FROM invoices WHERE client_id = ? ORDER BY timestamp, rowid", {*text});
}

// ---- invoicesFe ------------------------------------------------------------------------------

bool LocalDatabase::putInvoiceFe(const json& record) {
    DurableScope durable(m_db);
    if (!record.is_object()) return false;
    return putOne("a retry copy", layouts().invoicesFe, record.value("id", json()), record);
}

std::optional<json> LocalDatabase::getByIdInvoiceFe(const QString& id) const {
    return getOne("a retry copy", layouts().invoicesFe, id.toStdString());
}

std::vector<json> LocalDatabase::getAllInvoicesFe() const {
    return readAll("retry copies", "SELECT data FROM invoicesFe ORDER BY timestamp, rowid");
}

std::optional<QString> LocalDatabase::removeInvoiceFe(const QString& id) {
    DurableScope durable(m_db);
    try {
        // The result of the deletion is ignored: a retry copy that is already gone counts as
        // removed, and only a database error is returned.
        deleteKey(layouts().invoicesFe, id.toStdString());
        return std::nullopt;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "removing retry copy" << id << "failed:" << e.what();
        return QString::fromUtf8(e.what());
    }
}

std::optional<QString> LocalDatabase::removeAllInvoicesFe() {
    DurableScope durable(m_db);
    try {
        m_db.exec(layouts().invoicesFe.clearSql);
        return std::nullopt;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "removing the retry copies failed:" << e.what();
        return QString::fromUtf8(e.what());
    }
}

// ---- pendingInvoices -------------------------------------------------------------------------

bool LocalDatabase::pendingInvoicesPut(const json& entry) {
    if (!entry.is_object()) return false;
    return putOne("a parked ticket", layouts().pendingInvoices, entry.value("id", json()), entry);
}

std::optional<json> LocalDatabase::pendingInvoicesGet(const json& id) const {
    return getOne("a parked ticket", layouts().pendingInvoices, id);
}

bool LocalDatabase::pendingInvoicesUpdate(const json& id, const json& changes) {
    return updateOne("a parked ticket", layouts().pendingInvoices, id, changes);
}

bool LocalDatabase::pendingInvoicesRemove(const json& id) { return removeOne("a parked ticket", layouts().pendingInvoices, id); }

int LocalDatabase::pendingInvoicesTotal() const { return countRows("parked tickets", "SELECT count(*) FROM pendingInvoices"); }

bool LocalDatabase::pendingInvoicesClear() { return clearTable("parked tickets", layouts().pendingInvoices); }

bool LocalDatabase::pendingInvoicesBulkPut(const std::vector<json>& entries) {
    // The last argument makes this a replacement of the whole table, not an addition: parked
    // tickets missing from the list are deleted, and an empty list leaves none. If any entry lacks
    // a usable id, the previous content remains.
    return putMany("parked tickets", layouts().pendingInvoices, entries, true);
}

std::vector<json> LocalDatabase::pendingInvoicesGetAll() const {
    std::vector<json> rows = readAll("parked tickets", "SELECT data FROM pendingInvoices ORDER BY id");
    // The entry with the lowest id stays in front and the rest follow from the highest id down:
    // ids 1, 2, 3, 4 are returned as 1, 4, 3, 2. With two rows or fewer there is nothing to turn
    // round.
    if (rows.size() > 2) std::reverse(rows.begin() + 1, rows.end());
    return rows;
}

// ---- paymentMethods --------------------------------------------------------------------------

bool LocalDatabase::paymentMethodsBulkPut(const std::vector<json>& methods) {
    // Unlike the parked tickets, existing rows stay: methods in the list are added or replaced,
    // and those not in it remain until paymentMethodsBulkDelete removes them.
    return putMany("payment methods", layouts().paymentMethods, methods, false);
}

bool LocalDatabase::paymentMethodsPut(const json& method) {
    if (!method.is_object()) return false;
    return putOne("a payment method", layouts().paymentMethods, method.value("id", json()), method);
}

std::optional<json> LocalDatabase::getPaymentMethod(const json& id) const {
    return getOne("a payment method", layouts().paymentMethods, id);
}

std::vector<json> LocalDatabase::paymentMethodsGetAll() const {
    return readAll("payment methods", "SELECT data FROM paymentMethods ORDER BY id");
}

bool LocalDatabase::paymentMethodsBulkDelete(const std::vector<json>& ids) {
    return removeMany("payment methods", layouts().paymentMethods, ids);
}

// ---- totalToCollect --------------------------------------------------------------------------

bool LocalDatabase::totalToCollectPut(const json& record) {
    if (!record.is_object()) return false;
    const auto id = textForm(record.value("id", json()));
    if (!id) {
        qCWarning(lcDb) << "refusing a client balance without client id";
        return false;
    }
    json stored = record;
    stored["id"] = *id;
    if (!stored.contains("totalToCollect")) stored["totalToCollect"] = nullptr;
    return putOne("a client balance", layouts().totalToCollect, *id, stored);
}

std::vector<json> LocalDatabase::totalToCollectGetAll() const {
    return readAll("client balances", "SELECT data FROM totalToCollect ORDER BY id");
}

// ---- provisionalConsecutive ------------------------------------------------------------------

bool LocalDatabase::provisionalConsecutivePut(const json& record) {
    if (!record.is_object()) return false;
    return putOne("a provisional counter", layouts().provisionalConsecutive, record.value("id", json()), record);
}

bool LocalDatabase::provisionalConsecutiveUpdate(const QString& id, const json& changes) {
    return updateOne("a provisional counter", layouts().provisionalConsecutive, id.toStdString(), changes);
}

// Takes the next provisional number, has makeTicket build the ticket, queues the document with it
// and advances the counter in one transaction, so a number is not used up without its document
// being stored, nor the reverse. An unknown counter, an exception from makeTicket or a document
// without a usable id leaves both tables as they were. The returned ticket is the one stored in
// the document.
std::optional<json> LocalDatabase::queueWithProvisionalTicket(const json& invoice, const QString& counterId,
                                                             const std::function<json(const json&, long long)>& makeTicket) {
    if (!invoice.is_object()) return std::nullopt;
    DurableScope durable(m_db);
    try {
        sql::Transaction tx(m_db);
        const auto counter = readRecord(layouts().provisionalConsecutive, counterId.toStdString());
        if (!counter || !counter->is_object()) {
            qCWarning(lcDb).noquote() << "no provisional counter" << counterId;
            return std::nullopt;
        }
        // The service may write the counter as 41, 41.0 or "41.0": all are 41.
        const long long number = numerationNumber(counter->value("current", json())).value_or(0) + 1;
        json ticket = makeTicket(*counter, number);
        json record = invoice;
        record["provisionalTicket"] = ticket;
        record["statusInProcess"] = 1;
        if (!record.contains("offlineStatus") || record["offlineStatus"].is_null()) record["offlineStatus"] = "pending";
        writeRecord(layouts().invoices, record.value("id", json()), record);
        // Only `current` is merged, so the prefix and the other fields of the counter are kept. It
        // is written as a plain integer from then on, whatever form it had before.
        json changes = json::object();
        changes["current"] = number;
        mergeRecord(layouts().provisionalConsecutive, counterId.toStdString(), changes);
        tx.commit();
        return ticket;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "queueing a document under a provisional number failed, nothing kept:" << e.what();
        return std::nullopt;
    }
}

std::vector<json> LocalDatabase::provisionalConsecutiveGetAll() const {
    return readAll("provisional counters", "SELECT data FROM provisionalConsecutive ORDER BY id");
}

std::vector<json> LocalDatabase::provisionalConsecutiveSearch(const json& idStation) const {
    // An id without a text form matches no station, so the query is not run. The stored column is
    // text as well, and 3 and "3" find the same counters.
    const auto text = textForm(idStation);
    if (!text) return {};
    return readAll("provisional counters", "SELECT data FROM provisionalConsecutive WHERE id_station = ? ORDER BY id", {*text});
}

// ---- persisted query cache -------------------------------------------------------------------

std::optional<std::string> LocalDatabase::readQueryCache() const {
    if (!m_kv.isOpen()) return std::nullopt;
    try {
        // Prepared directly on m_kv and not through prepared(), whose cache belongs to the main
        // database connection. No value is returned when the cache is missing, the database is
        // closed or the read fails.
        auto statement = m_kv.prepare("SELECT value FROM kv WHERE key = ?");
        statement.bind(1, kQueryCacheKey);
        if (statement.step()) return statement.text(0);
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "reading the query cache failed:" << e.what();
    }
    return std::nullopt;
}

bool LocalDatabase::writeQueryCache(const std::string& value) {
    if (!m_kv.isOpen()) return false;
    try {
        // The cache occupies a single row under one fixed key, which is inserted the first time
        // and overwritten afterwards.
        m_kv.prepare("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bind(1, kQueryCacheKey)
            .bind(2, value)
            .run();
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "writing the query cache failed:" << e.what();
        return false;
    }
}

void LocalDatabase::removeQueryCache() {
    if (!m_kv.isOpen()) return;
    try {
        // Deleting a key that does not exist is not an error. The method reports nothing to its
        // caller, which is why cleanDB reads the cache again afterwards.
        m_kv.prepare("DELETE FROM kv WHERE key = ?").bind(1, kQueryCacheKey).run();
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "removing the query cache failed:" << e.what();
    }
}

bool LocalDatabase::keyValueExists() const {
    if (!m_kv.isOpen()) return false;
    // The file is checked separately because, on Unix systems, an open connection goes on working
    // after its file has been deleted. A database in memory has no file, so for it only the table
    // is checked.
    if (m_kvPath != QLatin1String(":memory:") && !QFile::exists(m_kvPath)) return false;
    try {
        auto statement = m_kv.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'kv'");
        return statement.step();
    } catch (const std::exception& e) {
        qCWarning(lcDb) << "checking the key-value database failed:" << e.what();
        return false;
    }
}

}  // namespace tendra::store
