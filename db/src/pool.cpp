#include "db/src/database.h"

#include <sqlite3.h>
#include <utility>

namespace velkyn::db {

namespace {

// The check before a connection is handed out. Reading the foreign-key switch is as cheap as a ping and
// also repairs a connection a previous borrower left with enforcement off (a schema rebuild switches it
// off for a moment and may have failed before switching it back on).
bool make_ready(Connection& connection) {
    auto statement = connection.prepare("PRAGMA foreign_keys");
    if (!statement) {
        return false;
    }
    auto row = statement->step();
    if (!row || !*row) {
        return false;
    }
    if (statement->column_int(0) != 0) {
        return true;
    }
    statement->reset();
    return connection.exec("PRAGMA foreign_keys = ON").has_value();
}

} // namespace

//-----------------------------------------------------------------------------
// PooledConnection
//-----------------------------------------------------------------------------

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : m_pool(std::move(other.m_pool)), m_connection(std::move(other.m_connection)) {
    other.m_connection.reset();
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        m_pool = std::move(other.m_pool);
        m_connection = std::move(other.m_connection);
        other.m_connection.reset();
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    give_back();
}

void PooledConnection::give_back() {
    if (m_pool && m_connection) {
        m_pool->release(std::move(*m_connection));
    }
    m_connection.reset();
    m_pool.reset();
}

//-----------------------------------------------------------------------------
// Pool
//-----------------------------------------------------------------------------

DbResult<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& path, int max_connections) {
    if (max_connections < 1) {
        return std::unexpected(DbError{program_error, "a connection pool needs at least one connection"});
    }
    auto first = Connection::open(path);
    if (!first) {
        return std::unexpected(std::move(first.error()));
    }
    std::shared_ptr<Pool> pool(new Pool(path, max_connections));
    // Reserved up front so returning a connection never allocates: release() runs in destructors.
    pool->m_idle.reserve(static_cast<size_t>(max_connections));
    pool->m_idle.push_back(std::move(*first));
    pool->m_open = 1;
    return pool;
}

DbResult<PooledConnection> Pool::acquire(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    if (!m_available.wait_until(lock, deadline,
                                [this] { return !m_idle.empty() || m_open < m_max_connections; })) {
        return std::unexpected(DbError{program_error, "timed out waiting for a free database connection"});
    }

    if (!m_idle.empty()) {
        Connection connection = std::move(m_idle.back());
        m_idle.pop_back();
        lock.unlock();
        if (make_ready(connection)) {
            return PooledConnection(shared_from_this(), std::move(connection));
        }
        // Broken: close it and open a replacement in the same slot below.
    } else {
        // Claim the slot before unlocking so concurrent callers cannot overshoot the limit while the file
        // is being opened outside the lock.
        ++m_open;
        lock.unlock();
    }

    auto fresh = Connection::open(m_path);
    if (!fresh) {
        {
            std::lock_guard relock(m_mutex);
            --m_open;
        }
        m_available.notify_one();
        return std::unexpected(std::move(fresh.error()));
    }
    return PooledConnection(shared_from_this(), std::move(*fresh));
}

void Pool::release(Connection connection) {
    // A borrower that returns mid-transaction would otherwise keep the database's write lock for as long as
    // the connection sits idle, and hand the half-done transaction to the next borrower.
    bool usable = true;
    if (sqlite3_get_autocommit(connection.handle()) == 0) {
        usable = connection.exec("ROLLBACK").has_value();
    }
    {
        std::lock_guard lock(m_mutex);
        if (usable) {
            m_idle.push_back(std::move(connection));
        } else {
            --m_open;
        }
    }
    m_available.notify_one();
}

int Pool::open_connections() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

int Pool::idle_connections() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_idle.size());
}

} // namespace velkyn::db
