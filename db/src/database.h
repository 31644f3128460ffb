// Database access: a thin RAII layer over the SQLite C API (statements, connections, transactions) and a
// pool. Pool is thread-safe; a Connection and its Statements and Transactions belong to one thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velkyn::db {

// [SECTION] Errors
// [SECTION] Statement
// [SECTION] Connection
// [SECTION] Transaction
// [SECTION] Pool
// [SECTION] Queries

//-----------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------

// `code` is SQLite's primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...) or `program_error` when the
// failure was detected by our own code; `message` is SQLite's own text (sqlite3_errmsg) or ours.
struct DbError {
    int code;
    std::string message;
};

inline constexpr int program_error = -1;

template <class T> using DbResult = std::expected<T, DbError>;

//-----------------------------------------------------------------------------
// [SECTION] Statement
//-----------------------------------------------------------------------------

// A prepared statement. Must not outlive the Connection it was prepared on.
//
// Binding returns the statement so calls chain; a failed bind (index out of range, binding while the
// statement is mid-execution) is remembered and reported by the next step() or execute(), so errors stay
// values without a check after every bind. Text is copied when bound. Indexes are 1-based for bind and
// 0-based for the column readers, as in SQLite.
//
// To run one statement for many rows: bind, execute(), then reset() before binding the next row.
// A statement that has returned a row from step() holds a read lock until it is reset, runs to the end or
// is destroyed; do not keep half-read statements around.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, int value);
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, bool value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value); // nullptr binds NULL
    Statement& bind(int index, std::nullopt_t);

    // Binds text without copying it: the caller keeps `value` alive and unchanged until the statement is
    // stepped for the last time with it (for rows written in a loop from data that outlives the loop).
    Statement& bind_static(int index, std::string_view value);

    // Other integer types (unsigned, long long, ...) bind as 64-bit integers; an unsigned 64-bit value
    // would not fit, so it is refused at compile time.
    template <std::integral T>
    requires(!std::same_as<T, bool> &&
             (std::signed_integral<T> || sizeof(T) < sizeof(int64_t))) Statement& bind(int index, T value) {
        return bind(index, static_cast<int64_t>(value));
    }

    template <class T> Statement& bind(int index, const std::optional<T>& value) {
        if (value) {
            return bind(index, *value);
        }
        return bind(index, std::nullopt);
    }

    // true when a row is ready to be read, false when the statement has run to completion.
    DbResult<bool> step();

    // Steps to completion (rows are discarded) and returns the number of rows changed by this INSERT,
    // UPDATE or DELETE. Afterwards the statement is reset with its bindings kept, so it can run again.
    DbResult<int> execute();

    // Resets the statement and clears every binding (unbound parameters are NULL).
    void reset();

    int column_count() const;
    std::string column_name(int index) const;

    // Index of the result column with this name (compared case-insensitively, as SQL does), or -1.
    int column_index(std::string_view name) const;

    // Readers follow SQLite's conversions: NULL reads as 0, "" or false; text holding digits reads as a
    // number. The optional readers give std::nullopt for NULL.
    int column_int(int index) const;
    int64_t column_int64(int index) const;
    bool column_bool(int index) const;
    std::string column_text(int index) const;
    std::optional<std::string> column_optional_text(int index) const;
    std::optional<int> column_optional_int(int index) const;
    std::optional<bool> column_optional_bool(int index) const;
    bool column_is_null(int index) const;

    // The same readers by column name; a name the result does not have reads as NULL.
    int column_int(std::string_view name) const { return column_int(column_index(name)); }
    int64_t column_int64(std::string_view name) const { return column_int64(column_index(name)); }
    bool column_bool(std::string_view name) const { return column_bool(column_index(name)); }
    std::string column_text(std::string_view name) const { return column_text(column_index(name)); }
    std::optional<std::string> column_optional_text(std::string_view name) const {
        return column_optional_text(column_index(name));
    }
    std::optional<int> column_optional_int(std::string_view name) const {
        return column_optional_int(column_index(name));
    }
    std::optional<bool> column_optional_bool(std::string_view name) const {
        return column_optional_bool(column_index(name));
    }
    bool column_is_null(std::string_view name) const { return column_is_null(column_index(name)); }

    sqlite3_stmt* handle() const { return m_stmt; }

private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}

    Statement& check_bind(int rc);

    sqlite3_stmt* m_stmt = nullptr;
    std::optional<DbError> m_bind_error;
};

//-----------------------------------------------------------------------------
// [SECTION] Connection
//-----------------------------------------------------------------------------

class Connection {
public:
    // Opens an existing database file for reading and writing; a missing file is an error, never created.
    // Every connection enforces foreign keys, waits up to `busy_timeout` for locks held by others and,
    // where the file system allows it, writes through a write-ahead log.
    static DbResult<Connection> open(const std::filesystem::path& path);

    static constexpr std::chrono::milliseconds busy_timeout{5000};

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements separated by semicolons; for fixed SQL without parameters.
    DbResult<void> exec(std::string_view sql);

    // Prepares exactly one statement; trailing text after it is an error rather than silently ignored.
    DbResult<Statement> prepare(std::string_view sql);

    // Rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
    int64_t changes() const;
    int64_t last_insert_rowid() const;

    sqlite3* handle() const { return m_db; }

private:
    explicit Connection(sqlite3* db) : m_db(db) {}

    void use_write_ahead_log();

    sqlite3* m_db = nullptr;
};

//-----------------------------------------------------------------------------
// [SECTION] Transaction
//-----------------------------------------------------------------------------

// BEGIN IMMEDIATE takes the write lock up front: two writers then queue on the busy timeout instead of
// both reading first and one failing with SQLITE_BUSY when it tries to upgrade its lock.
// Rolls back in the destructor unless committed; the destructor never throws.
class Transaction {
public:
    static DbResult<Transaction> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // On failure the transaction stays open and is rolled back by the destructor.
    DbResult<void> commit();
    DbResult<void> rollback();

private:
    explicit Transaction(Connection& connection) : m_connection(&connection) {}

    Connection* m_connection = nullptr; // null once committed, rolled back or moved from
};

//-----------------------------------------------------------------------------
// [SECTION] Pool
//-----------------------------------------------------------------------------

class Pool;

// A connection borrowed from a Pool; goes back to the pool when destroyed. Keeps the pool alive.
class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() { return *m_connection; }
    Connection* operator->() { return &*m_connection; }
    Connection& get() { return *m_connection; }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, Connection connection)
        : m_pool(std::move(pool)), m_connection(std::move(connection)) {}

    void give_back();

    std::shared_ptr<Pool> m_pool;
    std::optional<Connection> m_connection;
};

// Up to `max_connections` connections to one database file, opened on demand. Every member is thread-safe.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens the first connection at once, so a file that cannot be opened fails here.
    static DbResult<std::shared_ptr<Pool>> open(const std::filesystem::path& path, int max_connections = 10);

    // How long acquire() waits for a free connection before giving up, so a task that forgot a connection
    // turns into an error instead of freezing every other task.
    static constexpr std::chrono::seconds default_acquire_timeout{30};

    // Waits while every connection is in use. The connection is checked before it is handed out and
    // replaced when it no longer answers.
    DbResult<PooledConnection> acquire() { return acquire(default_acquire_timeout); }
    DbResult<PooledConnection> acquire(std::chrono::milliseconds timeout);

    int max_connections() const { return m_max_connections; }
    int open_connections() const;
    int idle_connections() const;

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

private:
    friend class PooledConnection;
    Pool(std::filesystem::path path, int max_connections)
        : m_path(std::move(path)), m_max_connections(max_connections) {}

    void release(Connection connection);

    const std::filesystem::path m_path;
    const int m_max_connections;

    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<Connection> m_idle; // guarded by m_mutex
    int m_open = 0;                 // guarded by m_mutex; idle + borrowed + being opened
};

//-----------------------------------------------------------------------------
// [SECTION] Queries
//-----------------------------------------------------------------------------

// Values bound to consecutive parameters, one each (an IN list of any length).
template <class Range> struct Each { const Range& values; };
template <class Range> Each<Range> each(const Range& values) {
    return {values};
}

namespace detail {
template <class T> void bind_at(Statement& statement, int& index, const T& value) {
    statement.bind(++index, value);
}
template <class Range> void bind_at(Statement& statement, int& index, const Each<Range>& list) {
    for (const auto& value : list.values) {
        statement.bind(++index, value);
    }
}
} // namespace detail

// Binds `args` to the parameters 1, 2, ... in order (an each(...) takes one parameter per value); errors
// surface at the next step or execute.
template <class... Args> Statement& bind_all(Statement& statement, const Args&... args) {
    [[maybe_unused]] int index = 0; // unused when there is nothing to bind
    (detail::bind_at(statement, index, args), ...);
    return statement;
}

// Prepares `sql`, binds `args` and hands every result row to `on_row` (called with a const Statement&).
// An `on_row` that returns bool stops the loop at the first false.
template <class OnRow, class... Args>
DbResult<void> for_each_row(Connection& connection, std::string_view sql, OnRow&& on_row,
                            const Args&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    bind_all(*statement, args...);
    while (true) {
        auto has_row = statement->step();
        if (!has_row) {
            return std::unexpected(std::move(has_row.error()));
        }
        if (!*has_row) {
            return {};
        }
        if constexpr (std::same_as<std::invoke_result_t<OnRow&, const Statement&>, bool>) {
            if (!on_row(std::as_const(*statement))) {
                return {};
            }
        } else {
            on_row(std::as_const(*statement));
        }
    }
}

// Every result row as `read` turns it into a value, in the statement's order.
template <class Read, class... Args>
auto query_all(Connection& connection, std::string_view sql, Read&& read, const Args&... args)
    -> DbResult<std::vector<std::invoke_result_t<Read&, const Statement&>>> {
    std::vector<std::invoke_result_t<Read&, const Statement&>> rows;
    auto done = for_each_row(
        connection, sql, [&](const Statement& row) { rows.push_back(read(row)); }, args...);
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return rows;
}

// The first result row as `read` turns it into a value, or std::nullopt when there is none.
template <class Read, class... Args>
auto query_one(Connection& connection, std::string_view sql, Read&& read, const Args&... args)
    -> DbResult<std::optional<std::invoke_result_t<Read&, const Statement&>>> {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    bind_all(*statement, args...);
    auto has_row = statement->step();
    if (!has_row) {
        return std::unexpected(std::move(has_row.error()));
    }
    if (!*has_row) {
        return std::nullopt;
    }
    return read(std::as_const(*statement));
}

// The first column of the first result row (int, int64_t, bool or std::string; std::optional of one of
// them to tell NULL apart), or std::nullopt when there is no row.
template <class T, class... Args>
DbResult<std::optional<T>> query_value(Connection& connection, std::string_view sql, const Args&... args) {
    return query_one(
        connection, sql,
        [](const Statement& row) -> T {
            if constexpr (std::same_as<T, int>) {
                return row.column_int(0);
            } else if constexpr (std::same_as<T, int64_t>) {
                return row.column_int64(0);
            } else if constexpr (std::same_as<T, bool>) {
                return row.column_bool(0);
            } else if constexpr (std::same_as<T, std::string>) {
                return row.column_text(0);
            } else if constexpr (std::same_as<T, std::optional<std::string>>) {
                return row.column_optional_text(0);
            } else if constexpr (std::same_as<T, std::optional<int>>) {
                return row.column_optional_int(0);
            } else {
                static_assert(std::same_as<T, std::optional<bool>>, "no column reader for this type");
                return row.column_optional_bool(0);
            }
        },
        args...);
}

// Prepares `sql`, binds `args` and runs it; the number of rows it changed.
template <class... Args>
DbResult<int> execute(Connection& connection, std::string_view sql, const Args&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return bind_all(*statement, args...).execute();
}

// Prepares `sql` once and runs it for each of `rows`, `bind_row(statement, row)` binding every parameter
// anew each time: one statement serves thousands of rows inside a transaction.
template <class Rows, class BindRow>
DbResult<void> execute_each(Connection& connection, std::string_view sql, const Rows& rows,
                            BindRow&& bind_row) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    for (const auto& row : rows) {
        bind_row(*statement, row);
        if (auto done = statement->execute(); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return {};
}

// Inserts `rows` through `head` (up to VALUES), one "(?, ...)" group of `columns` parameters per row, and
// `tail` (a conflict clause), in as few statements as SQLite's limit on bound parameters allows.
// `bind_row(statement, first, row)` binds one row from parameter `first` on.
template <class Rows, class BindRow>
DbResult<void> insert_rows(Connection& connection, std::string_view head, std::string_view tail,
                           std::size_t columns, const Rows& rows, BindRow&& bind_row) {
    // SQLite takes at most 32766 parameters in one statement.
    constexpr std::size_t max_parameters = 32000;
    const std::size_t per_statement = max_parameters / columns;
    std::string group = "(";
    for (std::size_t i = 0; i < columns; ++i) {
        group += i == 0 ? "?" : ", ?";
    }
    group += ')';
    for (std::size_t begin = 0; begin < rows.size(); begin += per_statement) {
        const std::size_t end = std::min(rows.size(), begin + per_statement);
        std::string sql(head);
        for (std::size_t i = begin; i < end; ++i) {
            sql += i == begin ? " " : ", ";
            sql += group;
        }
        sql += tail;
        auto statement = connection.prepare(sql);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        int first = 1;
        for (std::size_t i = begin; i < end; ++i) {
            bind_row(*statement, first, rows[i]);
            first += static_cast<int>(columns);
        }
        if (auto done = statement->execute(); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return {};
}

} // namespace velkyn::db
