/*
 * Turns table descriptions into SQL text and executes lists of statements. Names pass through
 * quote, while column types go in as they are. The builders only return strings; run is the
 * function here that touches a connection.
 */
#include "migration/src/statements.h"

namespace velkyn::migration {

// An embedded double quote is doubled so it cannot end the identifier early: a"b becomes "a""b".
std::string quote(std::string_view identifier) {
    std::string quoted = "\"";
    for (const char c : identifier) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::string create_table(const Table& table) {
    // A key of just "version" gives "version" varchar NOT NULL PRIMARY KEY, while "addon_id" with
    // "dir" gives a clause after the columns. An empty key gives neither.
    const bool column_key = table.primary_key.size() == 1;
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quote(table.name) + " ( ";
    bool first = true;
    // Columns, key clause and constraints form one comma-separated list, so they share this flag.
    const auto separate = [&] {
        if (!first) {
            sql += ", ";
        }
        first = false;
    };
    for (const Column& column : table.columns) {
        separate();
        sql += quote(column.name);
        sql += ' ';
        sql += column.type;
        if (column.not_null) {
            sql += " NOT NULL";
        }
        if (column_key && column.name == table.primary_key.front()) {
            sql += " PRIMARY KEY";
        }
    }
    if (table.primary_key.size() > 1) {
        separate();
        sql += "PRIMARY KEY (";
        for (size_t i = 0; i < table.primary_key.size(); ++i) {
            sql += (i == 0 ? "" : ", ") + quote(table.primary_key[i]);
        }
        sql += ')';
    }
    for (const ForeignKey& key : table.foreign_keys) {
        separate();
        sql += "CONSTRAINT " + quote(key.name) + " FOREIGN KEY (" + quote(key.column) + ") REFERENCES " +
               quote(key.table) + " (" + quote("id") + ") ON DELETE NO ACTION ON UPDATE NO ACTION";
    }
    sql += " )";
    return sql;
}

std::string drop_table(std::string_view name) {
    return "DROP TABLE " + quote(name);
}

db::DbResult<void> run(db::Connection& connection, std::initializer_list<std::string> statements) {
    for (const std::string& statement : statements) {
        if (auto result = connection.exec(statement); !result) {
            return result;
        }
    }
    return {};
}

} // namespace velkyn::migration
