/*
 * Compares a fixed list of migrations with the names recorded in the database and runs those that
 * are absent. The pool overload borrows a connection and passes it to the other overload, which
 * creates the bookkeeping table, reads the recorded names, rejects unknown ones and then
 * alternates a migration's up step with its record. The table must exist before it is read, and
 * the names are all read before a step changes the schema. The first error ends the run and goes
 * back to the caller.
 */
#include "migration/src/migrator.h"

#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

namespace velkyn::migration {

namespace {

// Array order is execution order, so a new migration goes at the end. The size must match the
// entries: one too large leaves an element with an empty name and a null up pointer, which
// apply_all would take as pending and call.
constexpr std::array<Migration, 8> all_migrations{{
    {"m20220101_000001_create_table", &m20220101_000001_create_table::up,
     &m20220101_000001_create_table::down},
    {"m20230208_165547_add_categories", &m20230208_165547_add_categories::up,
     &m20230208_165547_add_categories::down},
    {"m20230302_100852_addon_detail_version", &m20230302_100852_addon_detail_version::up,
     &m20230302_100852_addon_detail_version::down},
    {"m20230519_153409_manual_deps", &m20230519_153409_manual_deps::up, &m20230519_153409_manual_deps::down},
    {"m20240212_164739_update_0_category", &m20240212_164739_update_0_category::up,
     &m20240212_164739_update_0_category::down},
    {"m20240214_174800_add_game_version", &m20240214_174800_add_game_version::up,
     &m20240214_174800_add_game_version::down},
    {"m20240219_192429_add_addon_images", &m20240219_192429_add_addon_images::up,
     &m20240219_192429_add_addon_images::down},
    {"m20261215_000001_installed_folder", &m20261215_000001_installed_folder::up,
     &m20261215_000001_installed_folder::down},
}};

db::DbResult<void> create_bookkeeping(db::Connection& connection) {
    const Table seaql_migrations{
        .name = "seaql_migrations",
        .columns = {{"version", "varchar", true}, {"applied_at", "bigint", true}},
        .primary_key = {"version"},
        .foreign_keys = {},
    };
    return connection.exec(create_table(seaql_migrations));
}

// A step that yields false means the rows have run out, so a new file gives an empty list, not an
// error. Callers look names up one by one and do not depend on the sorting.
db::DbResult<std::vector<std::string>> applied_names(db::Connection& connection) {
    auto select = connection.prepare(R"(SELECT "version" FROM "seaql_migrations" ORDER BY "version")");
    if (!select) {
        return std::unexpected(std::move(select.error()));
    }
    std::vector<std::string> names;
    while (true) {
        auto row = select->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return names;
        }
        names.push_back(select->column_text(0));
    }
}

// Stores whole seconds since the epoch. The name is the table's primary key, so recording it twice
// is an error.
db::DbResult<void> record(db::Connection& connection, std::string_view name) {
    const auto now = std::chrono::system_clock::now();
    const int64_t applied_at =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto insert =
        connection.prepare(R"(INSERT INTO "seaql_migrations" ("version", "applied_at") VALUES (?, ?))");
    if (!insert) {
        return std::unexpected(std::move(insert.error()));
    }
    if (auto inserted = insert->bind(1, name).bind(2, applied_at).execute(); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    return {};
}

bool is_known(std::string_view name) {
    return std::ranges::any_of(all_migrations, [&](const Migration& m) { return m.name == name; });
}

} // namespace

std::span<const Migration> migrations() {
    return all_migrations;
}

db::DbResult<void> apply_all(db::Connection& connection) {
    if (auto created = create_bookkeeping(connection); !created) {
        return created;
    }
    auto applied = applied_names(connection);
    if (!applied) {
        return std::unexpected(std::move(applied.error()));
    }
    // A name we do not know means a newer release wrote this file; its schema is not ours to touch.
    for (const std::string& name : *applied) {
        // The whole list is checked before the first step runs, so a refused file gains at most
        // the bookkeeping table.
        if (!is_known(name)) {
            return std::unexpected(db::DbError{
                db::program_error,
                fmt::format("Migration file of version '{}' is missing, this migration has been applied but "
                            "its file is missing",
                            name)});
        }
    }

    spdlog::info("Applying all pending migrations");
    std::vector<const Migration*> pending;
    for (const Migration& migration : all_migrations) {
        // Each name is looked up by itself instead of resuming after the newest one. If the first
        // and third migrations are recorded, the second still runs, though after the third.
        if (std::ranges::find(*applied, migration.name) == applied->end()) {
            pending.push_back(&migration);
        }
    }
    if (pending.empty()) {
        spdlog::info("No pending migrations");
        return {};
    }
    for (const Migration* migration : pending) {
        spdlog::info("Applying migration '{}'", migration->name);
        if (auto done = migration->up(connection); !done) {
            return done;
        }
        spdlog::info("Migration '{}' has been applied", migration->name);
        // If this insert fails, the schema change has been made but the migration counts as
        // pending, so its up step runs again at the next start and has to tolerate that.
        if (auto recorded = record(connection, migration->name); !recorded) {
            return recorded;
        }
    }
    return {};
}

db::DbResult<void> apply_all(db::Pool& pool) {
    auto connection = pool.acquire();
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // The first dereference opens the result, the second the pool's handle, which stays held here
    // until the run returns.
    return apply_all(**connection);
}

} // namespace velkyn::migration
