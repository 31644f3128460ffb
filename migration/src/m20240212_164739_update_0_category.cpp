#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

#include <string_view>

namespace velkyn::migration::m20240212_164739_update_0_category {

namespace {

db::DbResult<void> set_title(db::Connection& connection, std::string_view title) {
    auto update = connection.prepare(R"(UPDATE "category" SET "title" = ? WHERE "id" = ?)");
    if (!update) {
        return std::unexpected(std::move(update.error()));
    }
    if (auto updated = update->bind(1, title).bind(2, 1).execute(); !updated) {
        return std::unexpected(std::move(updated.error()));
    }
    return {};
}

} // namespace

// Category 1, not 0, as released; when there is no category 1 this changes nothing and still counts as
// applied.
db::DbResult<void> up(db::Connection& connection) {
    return set_title(connection, "Any");
}

db::DbResult<void> down(db::Connection& connection) {
    return set_title(connection, "All");
}

} // namespace velkyn::migration::m20240212_164739_update_0_category
