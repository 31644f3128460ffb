// Test helpers: fixed set-up SQL, and the rows a query returns as text to compare in one assertion.
#pragma once

#include "db/src/database.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::testing {

// Every row of `sql`, its columns as text joined with "|" and NULL shown as "∅".
inline std::vector<std::string> rows_as_text(db::Connection& connection, std::string_view sql) {
    std::vector<std::string> out;
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    while (statement && statement->step().value_or(false)) {
        std::string row;
        for (int i = 0; i < statement->column_count(); ++i) {
            row += i == 0 ? "" : "|";
            row += statement->column_optional_text(i).value_or("∅");
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Runs fixed set-up SQL on a connection of `pool`; a failure fails the test.
inline void exec_sql(db::Pool& pool, const std::string& sql) {
    auto connection = pool.acquire();
    ASSERT_TRUE(connection.has_value());
    auto done = (*connection)->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
}

// rows_as_text on a connection of `pool`.
inline std::vector<std::string> rows_as_text(db::Pool& pool, std::string_view sql) {
    auto connection = pool.acquire();
    EXPECT_TRUE(connection.has_value());
    return connection ? rows_as_text(connection->get(), sql) : std::vector<std::string>{};
}

} // namespace velkyn::testing
