// Database results as service results. A database failure becomes the service error of a read, a write,
// a delete or a bare one, always through the conversions of ServiceError, so every query reports the
// same way.
#pragma once

#include "core/src/service/error.h"
#include "db/src/database.h"

#include <type_traits>
#include <utility>

namespace velkyn::core {

// Which service error a database failure becomes: &ServiceError::db_get, db_put, db_delete or bare.
using DbErrorKind = ServiceError (*)(const db::DbError&);

template <class T> ServiceResult<T> converted(db::DbResult<T>&& result, DbErrorKind kind) {
    if (!result) {
        return std::unexpected(kind(result.error()));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

template <class T> ServiceResult<T> as_get(db::DbResult<T>&& result) {
    return converted(std::move(result), &ServiceError::db_get);
}
template <class T> ServiceResult<T> as_put(db::DbResult<T>&& result) {
    return converted(std::move(result), &ServiceError::db_put);
}
template <class T> ServiceResult<T> as_delete(db::DbResult<T>&& result) {
    return converted(std::move(result), &ServiceError::db_delete);
}
template <class T> ServiceResult<T> as_bare(db::DbResult<T>&& result) {
    return converted(std::move(result), &ServiceError::bare);
}

// Runs one statement of `sql` with `args`, for its effect alone.
template <class... Args>
ServiceResult<void> run_statement(db::Connection& connection, DbErrorKind kind, std::string_view sql,
                                  const Args&... args) {
    if (auto done = db::execute(connection, sql, args...); !done) {
        return std::unexpected(kind(done.error()));
    }
    return {};
}

// Runs `body` (returning ServiceResult<void>) in one write transaction and commits when it succeeds; a
// failed body, or a failed commit, leaves the database as it was. A failure to begin or commit becomes
// the error `kind` makes.
template <class Body>
ServiceResult<void> in_transaction(db::Connection& connection, DbErrorKind kind, Body&& body) {
    auto transaction = db::Transaction::begin(connection);
    if (!transaction) {
        return std::unexpected(kind(transaction.error()));
    }
    if (auto done = body(); !done) {
        return done;
    }
    return converted(transaction->commit(), kind);
}

} // namespace velkyn::core
