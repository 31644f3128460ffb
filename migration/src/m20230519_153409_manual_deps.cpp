/*
 * Adds the manual_dependency table, with at most one row per folder name, and drops it again on
 * the way down.
 */
#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

namespace velkyn::migration::m20230519_153409_manual_deps {

db::DbResult<void> up(db::Connection& connection) {
    // A NULL satisfied_by passes the foreign key, so a row can record ignore without naming an
    // add-on.
    const Table manual_dependency{
        .name = "manual_dependency",
        .columns = {{"addon_dir", "varchar", true}, {"satisfied_by", "integer"}, {"ignore", "boolean"}},
        .primary_key = {"addon_dir"},
        .foreign_keys = {{"FK_manual_dependency_addon", "satisfied_by", "addon"}},
    };
    return connection.exec(create_table(manual_dependency));
}

db::DbResult<void> down(db::Connection& connection) {
    return connection.exec(drop_table("manual_dependency"));
}

} // namespace velkyn::migration::m20230519_153409_manual_deps
