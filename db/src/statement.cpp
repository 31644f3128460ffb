/*
 * Wraps one prepared SQLite statement: values are bound, rows stepped through and columns read
 * back as C++ types. Bind calls chain and do not report failure on the spot; the error waits in
 * m_bind_error, and step() and execute() return it without running anything. reset() clears it
 * together with the bindings, so the statement can be filled again. Bind indexes start at 1,
 * column indexes at 0, and a column index out of range yields a neutral value, not an error.
 */
#include "db/src/database.h"

#include <sqlite3.h>
#include <utility>

namespace velkyn::db {

namespace {

// SQLite keeps only the connection's latest error message, so call this before anything else uses
// that connection. Without a statement, the generic text for rc serves.
DbError error_of(sqlite3_stmt* stmt, int rc) {
    sqlite3* db = stmt != nullptr ? sqlite3_db_handle(stmt) : nullptr;
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The mask reduces an extended code to its primary one: SQLITE_CONSTRAINT_UNIQUE, 2067,
    // becomes 19, SQLITE_CONSTRAINT.
    return DbError{rc & 0xff, text != nullptr ? text : sqlite3_errstr(rc)};
}

bool in_range(sqlite3_stmt* stmt, int index) {
    return stmt != nullptr && index >= 0 && index < sqlite3_column_count(stmt);
}

} // namespace

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_bind_error(std::move(other.m_bind_error)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The old handle must be finalized before it is overwritten, or it leaks; for a null
        // handle this does nothing.
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_bind_error = std::move(other.m_bind_error);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

Statement& Statement::check_bind(int rc) {
    // Only the first failure is kept: later ones are usually consequences of it.
    if (rc != SQLITE_OK && !m_bind_error) {
        m_bind_error = error_of(m_stmt, rc);
    }
    return *this;
}

Statement& Statement::bind(int index, int value) {
    return check_bind(sqlite3_bind_int(m_stmt, index, value));
}

Statement& Statement::bind(int index, int64_t value) {
    return check_bind(sqlite3_bind_int64(m_stmt, index, static_cast<sqlite3_int64>(value)));
}

Statement& Statement::bind(int index, bool value) {
    return check_bind(sqlite3_bind_int(m_stmt, index, value ? 1 : 0));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away after the call.
Statement& Statement::bind(int index, std::string_view value) {
    // A 64-bit length lets SQLite refuse oversize text itself (SQLITE_TOOBIG) instead of us truncating.
    return check_bind(
        sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// Nothing is copied here: the bytes must stay alive and unchanged until the parameter is bound
// again or cleared, or the statement is finalized.
Statement& Statement::bind_static(int index, std::string_view value) {
    return check_bind(
        sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// built-in conversion and string_view is not.
Statement& Statement::bind(int index, const char* value) {
    if (value == nullptr) {
        return bind(index, std::nullopt);
    }
    return bind(index, std::string_view(value));
}

Statement& Statement::bind(int index, std::nullopt_t) {
    return check_bind(sqlite3_bind_null(m_stmt, index));
}

// True means a row is ready for the column readers, false that there are no more.
DbResult<bool> Statement::step() {
    if (m_bind_error) {
        return std::unexpected(*m_bind_error);
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    return std::unexpected(error_of(m_stmt, rc));
}

DbResult<int> Statement::execute() {
    if (m_bind_error) {
        return std::unexpected(*m_bind_error);
    }
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        rc = sqlite3_step(m_stmt);
    }
    if (rc != SQLITE_DONE) {
        // The message is taken before the reset, which is itself a call on the connection and may
        // change it.
        DbError error = error_of(m_stmt, rc);
        sqlite3_reset(m_stmt);
        return std::unexpected(std::move(error));
    }
    // The count is that of the connection's latest INSERT, UPDATE or DELETE, so it means nothing
    // after other kinds of statement.
    const int changed = sqlite3_changes(sqlite3_db_handle(m_stmt));
    sqlite3_reset(m_stmt);
    return changed;
}

void Statement::reset() {
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps bound values; after this call each parameter is NULL until bound again.
    sqlite3_clear_bindings(m_stmt);
    m_bind_error.reset();
}

int Statement::column_count() const {
    return sqlite3_column_count(m_stmt);
}

std::string Statement::column_name(int index) const {
    const char* name = in_range(m_stmt, index) ? sqlite3_column_name(m_stmt, index) : nullptr;
    return name != nullptr ? std::string(name) : std::string();
}

int Statement::column_index(std::string_view name) const {
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(m_stmt, i);
        // Lengths are compared first because sqlite3_strnicmp looks only at the given number of
        // bytes: "id" would otherwise match "id_old". Case is ignored for ASCII letters only, and
        // the first match wins.
        if (column != nullptr && name.size() == std::char_traits<char>::length(column) &&
            sqlite3_strnicmp(column, name.data(), static_cast<int>(name.size())) == 0) {
            return i;
        }
    }
    return -1;
}

int Statement::column_int(int index) const {
    return in_range(m_stmt, index) ? sqlite3_column_int(m_stmt, index) : 0;
}

int64_t Statement::column_int64(int index) const {
    return in_range(m_stmt, index) ? static_cast<int64_t>(sqlite3_column_int64(m_stmt, index)) : 0;
}

bool Statement::column_bool(int index) const {
    // Read as 64 bits, since 4294967296 cut to an int would be 0 and so false.
    return column_int64(index) != 0;
}

std::string Statement::column_text(int index) const {
    if (!in_range(m_stmt, index)) {
        return {};
    }
    // Text first, then its length: asking for the length first could leave a stale pointer after a
    // conversion.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    if (text == nullptr) {
        return {};
    }
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, index)));
}

std::optional<std::string> Statement::column_optional_text(int index) const {
    if (column_is_null(index)) {
        return std::nullopt;
    }
    return column_text(index);
}

std::optional<int> Statement::column_optional_int(int index) const {
    if (column_is_null(index)) {
        return std::nullopt;
    }
    return column_int(index);
}

std::optional<bool> Statement::column_optional_bool(int index) const {
    if (column_is_null(index)) {
        return std::nullopt;
    }
    return column_bool(index);
}

// The optional readers ask this before they read the value, because SQLite leaves the column type
// undefined after a conversion.
bool Statement::column_is_null(int index) const {
    return !in_range(m_stmt, index) || sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

} // namespace velkyn::db
