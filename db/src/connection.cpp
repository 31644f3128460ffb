#include "db/src/database.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <utility>

namespace velkyn::db {

namespace {

DbError error_of(sqlite3* db, int rc) {
    const char* text = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return DbError{rc & 0xff, text != nullptr ? text : sqlite3_errstr(rc)};
}

// Every statement is logged at debug level once it finishes, with its time, for diagnosing a slow or
// failing query from a debug log. The level check comes first: the normal info-level log pays nothing else.
// The default logger is null once logging has shut down, and statements may still run after that.
int log_statement(unsigned int, void*, void* statement, void* elapsed_ns) {
    spdlog::logger* logger = spdlog::default_logger_raw();
    if (logger != nullptr && logger->should_log(spdlog::level::debug)) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(elapsed_ns)) / 1e6;
        logger->debug("{}; elapsed: {:.3f} ms", sql != nullptr ? sql : "", ms);
    }
    return 0;
}

bool only_blank_or_semicolons(std::string_view text) {
    return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

} // namespace

//-----------------------------------------------------------------------------
// Connection
//-----------------------------------------------------------------------------

DbResult<Connection> Connection::open(const std::filesystem::path& path) {
    // SQLite's allocation statistics take a global lock around every allocation, which every writer on
    // every thread then contends for; nothing here reads them. Only possible before SQLite initialises,
    // so the first open decides it (a refusal because something initialised it earlier changes nothing).
    static const bool configured = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
    const std::u8string utf8 = path.u8string();
    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: the file is created deliberately elsewhere, so a wrong path fails loudly here
    // instead of leaving a stray empty database behind. NOMUTEX because a connection is only ever used by
    // one thread at a time (the pool hands it out exclusively).
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(utf8.c_str()), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(db); // closes the handle on every path below, including a failed open
    if (rc != SQLITE_OK) {
        return std::unexpected(error_of(db, rc));
    }
    sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &log_statement, nullptr);
    if (auto result = connection.exec("PRAGMA foreign_keys = ON"); !result) {
        return std::unexpected(std::move(result.error()));
    }
    connection.use_write_ahead_log();
    return connection;
}

// Write-ahead logging makes a commit one append instead of a journal file written, synced and deleted:
// installs commit a few times each and a batch of updates otherwise spends most of its time in fsync.
// Readers also stop blocking the writer, so the window's queries never wait for a running install.
// The mode is stored in the file, so after the first connection this is a no-op. It is an optimisation
// only: when the switch is refused (another process holds the file, a file system without shared memory)
// the connection keeps the default journal, and with it the full sync.
void Connection::use_write_ahead_log() {
    auto statement = prepare("PRAGMA journal_mode = WAL");
    if (!statement) {
        return;
    }
    auto row = statement->step();
    if (!row || !*row || statement->column_text(0) != "wal") {
        return;
    }
    statement->reset();
    // In this mode a commit is durable once the log is synced at a checkpoint; a power cut can lose the
    // last commits but never corrupts the file.
    (void)exec("PRAGMA synchronous = NORMAL");
}

Connection::Connection(Connection&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

// close_v2 rather than close: a statement that outlives its connection by mistake keeps the handle
// alive until it is finalized instead of making the close fail and leak.
Connection::~Connection() {
    sqlite3_close_v2(m_db);
}

DbResult<void> Connection::exec(std::string_view sql) {
    const std::string text(sql); // sqlite3_exec needs a terminated string
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        DbError error{rc & 0xff, message != nullptr ? message : sqlite3_errstr(rc)};
        sqlite3_free(message);
        return std::unexpected(std::move(error));
    }
    return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    Statement statement(stmt);
    if (rc != SQLITE_OK) {
        return std::unexpected(error_of(m_db, rc));
    }
    if (stmt == nullptr) {
        return std::unexpected(DbError{program_error, "no SQL statement to prepare"});
    }
    const auto used = static_cast<size_t>(tail - sql.data());
    if (!only_blank_or_semicolons(sql.substr(used))) {
        return std::unexpected(
            DbError{program_error, "more than one SQL statement given to prepare: " + std::string(sql)});
    }
    return statement;
}

int64_t Connection::changes() const {
    return static_cast<int64_t>(sqlite3_changes64(m_db));
}

int64_t Connection::last_insert_rowid() const {
    return static_cast<int64_t>(sqlite3_last_insert_rowid(m_db));
}

//-----------------------------------------------------------------------------
// Transaction
//-----------------------------------------------------------------------------

DbResult<Transaction> Transaction::begin(Connection& connection) {
    if (auto result = connection.exec("BEGIN IMMEDIATE"); !result) {
        return std::unexpected(std::move(result.error()));
    }
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)) {}

Transaction::~Transaction() {
    // SQLite rolls some failures back on its own (a full disk, an interrupt); then there is nothing left
    // to undo and ROLLBACK would only report an error nobody can act on.
    if (m_connection != nullptr && sqlite3_get_autocommit(m_connection->handle()) == 0) {
        (void)m_connection->exec("ROLLBACK");
    }
}

DbResult<void> Transaction::commit() {
    if (m_connection == nullptr) {
        return std::unexpected(DbError{program_error, "transaction is no longer active"});
    }
    if (auto result = m_connection->exec("COMMIT"); !result) {
        return result;
    }
    m_connection = nullptr;
    return {};
}

DbResult<void> Transaction::rollback() {
    if (m_connection == nullptr) {
        return std::unexpected(DbError{program_error, "transaction is no longer active"});
    }
    Connection* connection = std::exchange(m_connection, nullptr);
    if (sqlite3_get_autocommit(connection->handle()) != 0) {
        return {};
    }
    return connection->exec("ROLLBACK");
}

} // namespace velkyn::db
