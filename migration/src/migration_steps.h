// The up and down steps of every migration, one namespace per migration, each defined in the source file
// of the same name. Internal to the runner; a step uses only the connection it is given.
#pragma once

#include "db/src/database.h"

namespace velkyn::migration::m20220101_000001_create_table {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20220101_000001_create_table

namespace velkyn::migration::m20230208_165547_add_categories {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20230208_165547_add_categories

namespace velkyn::migration::m20230302_100852_addon_detail_version {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20230302_100852_addon_detail_version

namespace velkyn::migration::m20230519_153409_manual_deps {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20230519_153409_manual_deps

namespace velkyn::migration::m20240212_164739_update_0_category {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20240212_164739_update_0_category

namespace velkyn::migration::m20240214_174800_add_game_version {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20240214_174800_add_game_version

namespace velkyn::migration::m20240219_192429_add_addon_images {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20240219_192429_add_addon_images

namespace velkyn::migration::m20261215_000001_installed_folder {
db::DbResult<void> up(db::Connection& connection);
db::DbResult<void> down(db::Connection& connection);
} // namespace velkyn::migration::m20261215_000001_installed_folder
