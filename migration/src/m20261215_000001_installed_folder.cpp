#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

namespace velkyn::migration::m20261215_000001_installed_folder {

// The top-level AddOns folders each installed add-on put there itself. The catalogue's folder list
// (addon_dir) only says what an archive is expected to bring; removing an add-on deletes what it owns.
db::DbResult<void> up(db::Connection& connection) {
    const Table installed_folder{
        .name = "installed_folder",
        .columns = {{"addon_id", "integer", true}, {"dir", "varchar", true}},
        .primary_key = {"addon_id", "dir"},
        .foreign_keys = {{"FK_installed_folder", "addon_id", "addon"}},
    };
    return connection.exec(create_table(installed_folder));
}

db::DbResult<void> down(db::Connection& connection) {
    return connection.exec(drop_table("installed_folder"));
}

} // namespace velkyn::migration::m20261215_000001_installed_folder
