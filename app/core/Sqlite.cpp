/*
 * A thin layer over the SQLite C API that ties handles to object lifetimes and turns error codes
 * into `Error` exceptions. `Database` owns the connection and hands out `Statement` objects, on
 * which callers bind parameters, step and read columns. `run` does the stepping for statements
 * whose rows are not needed and leaves them ready for new bindings. `Transaction` brackets several
 * calls and rolls back unless `commit` succeeded.
 */
#include "Sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace tendra::sql {
namespace {

// The message describes the connection's most recent call, so this must run before any other call
// on the same handle.
[[noreturn]] void fail(sqlite3* db, int code) {
    throw Error(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

Database::~Database() { close(); }

// Emptying the source leaves one owner, so the handle is closed once.
Database::Database(Database&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    // Without this check, self-assignment would close the connection and leave the object empty.
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

void Database::open(const QString& path) {
    // Any earlier connection is gone even if the new open fails; after a throw the object is
    // closed.
    close();
    const QByteArray file = path.toUtf8();
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
    // the same time.
    const int rc = sqlite3_open_v2(file.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even on failure. It holds the message, so the text is
        // copied before the handle is closed.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw Error(rc, message);
    }
    m_db = db;
    // A locked database is retried for up to 2000 ms before the call fails as busy.
    sqlite3_busy_timeout(m_db, 2000);
    // Codes in later errors carry detail above the low byte: a unique violation is 2067, not 19,
    // and 2067 & 0xFF gives 19.
    sqlite3_extended_result_codes(m_db, 1);
}

void Database::close() {
    if (m_db) {
        // The v2 form lets statements outlive this call; SQLite frees the connection once the last
        // of them is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Database::exec(std::string_view sql) {
    // `sqlite3_exec` needs a terminating NUL, which a string_view does not promise. If one
    // statement fails, the earlier ones stay in effect unless a transaction surrounds them.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string what = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(rc, what);
    }
}

Statement Database::prepare(std::string_view sql) { return Statement(m_db, sql); }

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

int Database::changes() const { return sqlite3_changes(m_db); }

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
    if (!db) throw Error(SQLITE_MISUSE, "database is not open");
    // The length is passed, so `sql` needs no terminator. Only the first statement in the text is
    // compiled. On error SQLite leaves `m_stmt` null, so the throw leaks nothing.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

Statement::Statement(Statement&& other) noexcept : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

Statement& Statement::bind(int index, std::nullptr_t) {
    if (const int rc = sqlite3_bind_null(m_stmt, index); rc != SQLITE_OK) fail(m_db, rc);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (const int rc = sqlite3_bind_int64(m_stmt, index, value); rc != SQLITE_OK) fail(m_db, rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (const int rc = sqlite3_bind_double(m_stmt, index, value); rc != SQLITE_OK) fail(m_db, rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The QString overload depends
    // on it, because its UTF-8 buffer dies on return.
    const int rc = sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(m_db, rc);
    return *this;
}

Statement& Statement::bind(int index, const QString& text) {
    // A null QString is bound as empty text, not as SQL NULL, so it satisfies a NOT NULL column.
    const QByteArray utf8 = text.toUtf8();
    return bind(index, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

Statement& Statement::bindBlob(int index, const void* data, int size) {
    if (const int rc = sqlite3_bind_blob(m_stmt, index, data, size, SQLITE_TRANSIENT); rc != SQLITE_OK) fail(m_db, rc);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(m_db, rc);
}

void Statement::run() {
    try {
        while (step()) {
        }
    } catch (...) {
        reset();  // a reused statement must be usable after a failure
        throw;
    }
    reset();
}

void Statement::reset() {
    // The return value only repeats the error of the last step, which `step` has already thrown.
    // After the next line all parameters are NULL, so every one must be bound again.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

std::string Statement::text(int column) const {
    // The text is fetched before its size because the fetch may convert the value and change its
    // length. NULL and empty text both give an empty string; `isNull` tells them apart.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

QString Statement::qtext(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column)) : QString();
}

std::string Statement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

Transaction::Transaction(Database& db, bool immediate) : m_db(db) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // halfway through the work. If BEGIN throws, no object exists and no rollback follows.
    m_db.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (!m_done) {
        try {
            m_db.exec("ROLLBACK");
        } catch (const Error&) {
            // Nothing more can be done while unwinding.
        }
    }
}

void Transaction::commit() {
    m_db.exec("COMMIT");
    // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}

std::string escapeLike(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // For example, 50%_a becomes 50\%\_a. Working byte by byte is fine for UTF-8, since these
        // ASCII values never occur inside a multi-byte character.
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace tendra::sql
