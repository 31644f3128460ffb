#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

#include <array>
#include <utility>

namespace velkyn::migration::m20230208_165547_add_categories {

namespace {

// SQLite cannot add a foreign key to an existing table, so "addon" is copied aside, dropped and created
// again with the key. Foreign keys must be off meanwhile: the drop would otherwise be refused while other
// tables reference "addon", and the copied rows name categories that do not exist yet. The pragma only
// works outside a transaction, which is why migrations run without one.
db::DbResult<void> rebuild_addon(db::Connection& connection) {
    // The columns of the first migration, unchanged; spelled out again because a migration is history and
    // must not move when later code changes.
    const Table addon{
        .name = "addon",
        .columns = {{"id", "integer", true},
                    {"category_id", "varchar", true},
                    {"version", "varchar", true},
                    {"date", "varchar", true},
                    {"name", "varchar", true},
                    {"author_name", "varchar"},
                    {"file_info_url", "varchar"},
                    {"download_total", "varchar"},
                    {"download_monthly", "varchar"},
                    {"favorite_total", "varchar"},
                    {"md5", "varchar"},
                    {"file_name", "varchar"},
                    {"download", "varchar"}},
        .primary_key = {"id"},
        .foreign_keys = {{"FK_addon_category", "category_id", "category"}},
    };
    if (auto copied = connection.exec("CREATE TABLE addon_tmp AS SELECT * FROM addon;"); !copied) {
        return copied;
    }
    auto rebuilt = run(connection, {"PRAGMA foreign_keys = OFF;", drop_table("addon"), create_table(addon),
                                    "INSERT INTO addon SELECT * FROM addon_tmp;", "DROP TABLE addon_tmp;",
                                    "PRAGMA foreign_keys = ON;"});
    if (!rebuilt) {
        // The run ends here with an error, but the connection may go on serving others: never leave it
        // without enforcement.
        (void)connection.exec("PRAGMA foreign_keys = ON;");
    }
    return rebuilt;
}

db::DbResult<void> seed_categories(db::Connection& connection) {
    static constexpr std::array<std::pair<int, std::string_view>, 5> seeds{{
        {0, "All"},
        {23, "Stand-Alone Addons"},
        {39, "Class & Role Specific"},
        {144, "Utilities"},
        {154, "Optional"},
    }};
    auto insert =
        connection.prepare(R"(INSERT INTO "category" ("id", "title") VALUES (?, ?), (?, ?), (?, ?), )"
                           R"((?, ?), (?, ?))");
    if (!insert) {
        return std::unexpected(std::move(insert.error()));
    }
    int index = 1;
    for (const auto& [id, title] : seeds) {
        insert->bind(index, id).bind(index + 1, title);
        index += 2;
    }
    if (auto inserted = insert->execute(); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    return {};
}

} // namespace

db::DbResult<void> up(db::Connection& connection) {
    const Table addon_detail{
        .name = "addon_detail",
        .columns = {{"id", "integer", true}, {"description", "varchar"}, {"change_log", "varchar"}},
        .primary_key = {"id"},
        .foreign_keys = {{"FK_addon_detail_addon", "id", "addon"}},
    };
    const Table category{
        .name = "category",
        .columns = {{"id", "integer", true},
                    {"title", "varchar", true},
                    {"icon", "varchar"},
                    {"file_count", "integer"}},
        .primary_key = {"id"},
        .foreign_keys = {},
    };
    const Table category_parent{
        .name = "category_parent",
        .columns = {{"id", "integer", true}, {"parent_id", "integer", true}},
        .primary_key = {"id", "parent_id"},
        .foreign_keys = {{"FK_category_parent_id", "id", "category"},
                         {"FK_category_parent_parent_id", "parent_id", "category"}},
    };
    if (auto created = run(
            connection, {create_table(addon_detail), create_table(category), create_table(category_parent)});
        !created) {
        return created;
    }
    if (auto rebuilt = rebuild_addon(connection); !rebuilt) {
        return rebuilt;
    }
    return seed_categories(connection);
}

db::DbResult<void> down(db::Connection& connection) {
    return run(connection,
               {drop_table("category_parent"), drop_table("category"), drop_table("addon_detail")});
}

} // namespace velkyn::migration::m20230208_165547_add_categories
