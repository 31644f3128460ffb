/*
 * Creates, and on the way down drops, a table in which one add-on can own several thumbnail and
 * image pairs.
 */
#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

namespace velkyn::migration::m20240219_192429_add_addon_images {

db::DbResult<void> up(db::Connection& connection) {
    // The key spans both columns, so an index may recur under different add-ons but not within
    // one. "index" is an SQL keyword and works as a column name because create_table quotes it.
    const Table addon_image{
        .name = "addon_image",
        .columns = {{"addon_id", "integer", true},
                    {"index", "integer", true},
                    {"thumbnail", "varchar", true},
                    {"image", "varchar", true}},
        .primary_key = {"addon_id", "index"},
        .foreign_keys = {{"FK_addon_image", "addon_id", "addon"}},
    };
    return connection.exec(create_table(addon_image));
}

db::DbResult<void> down(db::Connection& connection) {
    return connection.exec(drop_table("addon_image"));
}

} // namespace velkyn::migration::m20240219_192429_add_addon_images
