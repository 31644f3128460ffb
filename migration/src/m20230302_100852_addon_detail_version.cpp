#include "migration/src/migration_steps.h"
#include "migration/src/statements.h"

namespace velkyn::migration::m20230302_100852_addon_detail_version {

// Existing rows get NULL, which marks their texts as stale so they are loaded again.
db::DbResult<void> up(db::Connection& connection) {
    return connection.exec("ALTER TABLE " + quote("addon_detail") + " ADD COLUMN " + quote("version") +
                           " varchar");
}

db::DbResult<void> down(db::Connection& connection) {
    return connection.exec("ALTER TABLE " + quote("addon_detail") + " DROP COLUMN " + quote("version"));
}

} // namespace velkyn::migration::m20230302_100852_addon_detail_version
