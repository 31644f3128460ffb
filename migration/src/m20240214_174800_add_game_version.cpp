/*
 * Adds the game_compatibility table, which holds any number of game versions for an add-on, and
 * drops it again on the way down.
 */
#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

namespace velkyn::migration::m20240214_174800_add_game_version {

db::DbResult<void> up(db::Connection& connection) {
    // An id is unique only within its add-on: (7, 1) and (8, 1) can coexist, a second (7, 1) is
    // refused.
    const Table game_compatibility{
        .name = "game_compatibility",
        .columns = {{"addon_id", "integer", true},
                    {"id", "integer", true},
                    {"version", "varchar", true},
                    {"name", "varchar", true}},
        .primary_key = {"addon_id", "id"},
        .foreign_keys = {{"FK_addon_game_compat", "addon_id", "addon"}},
    };
    return connection.exec(create_table(game_compatibility));
}

db::DbResult<void> down(db::Connection& connection) {
    return connection.exec(drop_table("game_compatibility"));
}

} // namespace velkyn::migration::m20240214_174800_add_game_version
