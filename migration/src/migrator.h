// Schema migrations: brings a database file from any earlier layout to the current one, in order, once.
// Call from one thread at start-up, before anything else uses the database; the connection is used alone.
#pragma once

#include "db/src/database.h"

#include <span>
#include <string_view>

namespace velkyn::migration {

struct Migration {
    // Stored in "seaql_migrations"."version"; must never change, or older files would migrate twice.
    std::string_view name;
    db::DbResult<void> (*up)(db::Connection&);
    // Kept for completeness; the program never runs it.
    db::DbResult<void> (*down)(db::Connection&);
};

// Every migration, in the order it is applied.
std::span<const Migration> migrations();

// Creates the bookkeeping table when missing, refuses a file that records a migration this build does not
// know, then applies the pending migrations in order, recording each one after it succeeds. Steps are not
// wrapped in a transaction: a failure leaves earlier statements applied and that migration pending.
db::DbResult<void> apply_all(db::Connection& connection);

// The same on one connection borrowed from the pool for the whole run (connection settings such as the
// foreign-key switch are per connection, and one migration relies on them).
db::DbResult<void> apply_all(db::Pool& pool);

} // namespace velkyn::migration
