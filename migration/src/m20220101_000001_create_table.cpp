/*
 * Creates the first four tables, addon and three whose rows refer to it, and drops them again on
 * the way down. Each table is described as a Table value, create_table turns that into SQL, and
 * run gets the whole list; its result goes back to the caller.
 */
#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

namespace velkyn::migration::m20220101_000001_create_table {

db::DbResult<void> up(db::Connection& connection) {
    // The order of the columns matters: the migration that rebuilds addon copies its rows with
    // SELECT *, which matches columns by position.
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
        .foreign_keys = {},
    };
    const Table installed_addon{
        .name = "installed_addon",
        .columns = {{"addon_id", "integer", true}, {"version", "varchar", true}, {"date", "varchar", true}},
        .primary_key = {"addon_id"},
        .foreign_keys = {{"FK_installed_addon", "addon_id", "addon"}},
    };
    // The key spans both columns, so an add-on can have several folders and several add-ons can
    // share one, but no pair appears twice.
    const Table addon_dir{
        .name = "addon_dir",
        .columns = {{"addon_id", "integer", true}, {"dir", "varchar", true}},
        .primary_key = {"addon_id", "dir"},
        .foreign_keys = {{"FK_addon_dir", "addon_id", "addon"}},
    };
    // Only addon_id has a foreign key; dependency_dir may name a folder that no addon_dir row
    // holds.
    const Table addon_dependency{
        .name = "addon_dependency",
        .columns = {{"addon_id", "integer", true}, {"dependency_dir", "varchar", true}},
        .primary_key = {"addon_id", "dependency_dir"},
        .foreign_keys = {{"FK_addon_dependency_addon", "addon_id", "addon"}},
    };
    return run(connection, {create_table(addon), create_table(installed_addon), create_table(addon_dir),
                            create_table(addon_dependency)});
}

db::DbResult<void> down(db::Connection& connection) {
    // The referring tables go first, since SQLite with foreign keys enforced refuses to drop addon
    // while rows still point to it.
    return run(connection, {drop_table("installed_addon"), drop_table("addon_dir"),
                            drop_table("addon_dependency"), drop_table("addon")});
}

} // namespace velkyn::migration::m20220101_000001_create_table
