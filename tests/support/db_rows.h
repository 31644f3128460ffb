// Test helper: the rows a query returns, as text to compare in one assertion.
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

} // namespace velkyn::testing
