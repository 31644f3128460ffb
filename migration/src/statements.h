// Building blocks for migration steps: table definitions rendered with every identifier double-quoted,
// and running a list of statements in order. Internal to the migrations; pure functions, any thread.
#pragma once

#include "db/src/database.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::migration {

struct Column {
    std::string_view name;
    std::string_view type; // "integer", "varchar", "boolean" or "bigint"
    bool not_null = false;
};

// CONSTRAINT name FOREIGN KEY (column) REFERENCES table ("id"), without cascading.
struct ForeignKey {
    std::string_view name;
    std::string_view column;
    std::string_view table;
};

struct Table {
    std::string_view name;
    std::vector<Column> columns;
    std::vector<std::string_view> primary_key; // one column: declared on the column; several: a clause
    std::vector<ForeignKey> foreign_keys;
};

std::string quote(std::string_view identifier);

// CREATE TABLE IF NOT EXISTS, so a migration that failed half-way can run again.
std::string create_table(const Table& table);
std::string drop_table(std::string_view name);

// Runs each statement on its own (each commits by itself); stops at the first failure.
db::DbResult<void> run(db::Connection& connection, std::initializer_list<std::string> statements);

} // namespace velkyn::migration
