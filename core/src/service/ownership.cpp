/*
 * Keeps the record of which add-on owns which folder in the table "installed_folder" and answers
 * questions from it. Where an add-on has no rows there, owned_folders and other_owners fall back
 * to the catalogue's "addon_dir" list. owned_folders checks that fallback against the disk, while
 * other_owners works from the database alone. Nothing is cached, so an answer reflects the rows
 * and folders as they are at the call.
 */
#include "core/src/service/ownership.h"

#include "core/src/service/db_access.h"
#include "core/src/service/fs_util.h"
#include "core/src/text.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

// Libraries nested this deep inside an add-on's folder are the ones the installed scan links.
constexpr int kNestedLevels = 3;

// The names of the folders below `folder`, down to kNestedLevels, links not entered.
std::set<std::string> nested_names(const fs::path& folder) {
    // An error ends the walk instead of throwing, and the names gathered up to then are returned.
    std::set<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        // The link test comes first because is_directory follows links and would accept a link to
        // a folder.
        if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) {
            it.disable_recursion_pending();
            continue;
        }
        names.insert(it->path().filename().string());
        // depth() is 0 for direct children, so for A/x/y/z the names x, y and z are taken at
        // depths 0, 1 and 2, and at 2 the walk is kept from entering z.
        if (it.depth() + 1 >= kNestedLevels) {
            it.disable_recursion_pending();
        }
    }
    return names;
}

} // namespace

bool is_real_folder(const fs::path& addon_dir, const std::string& name) {
    if (addon_dir.empty() || !is_plain_folder_name(name)) {
        return false;
    }
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder is no directory here; a
    // missing entry or an error also gives false.
    return fs::is_directory(fs::symlink_status(addon_dir / fs::path(name), ec));
}

ServiceResult<std::vector<std::string>> stored_owned_folders(db::Connection& connection, std::int32_t id) {
    return as_get(db::query_all(
        connection, R"(SELECT "dir" FROM "installed_folder" WHERE "addon_id" = ? ORDER BY "dir")",
        [](const db::Statement& row) { return row.column_text(0); }, id));
}

ServiceResult<std::vector<std::string>> owned_folders(db::Connection& connection, const fs::path& addon_dir,
                                                      std::int32_t id) {
    auto stored = stored_owned_folders(connection, id);
    // Passes on a failed read as well as a list with entries; only an empty list goes on to the
    // catalogue.
    if (!stored || !stored->empty()) {
        return stored;
    }
    auto listed = as_get(db::query_all(
        connection, R"(SELECT "dir" FROM "addon_dir" WHERE "addon_id" = ? AND "dir" <> '' ORDER BY "dir")",
        [](const db::Statement& row) { return row.column_text(0); }, id));
    if (!listed) {
        return listed;
    }
    std::vector<std::string> present;
    for (auto& dir : *listed) {
        if (is_real_folder(addon_dir, dir)) {
            present.push_back(std::move(dir));
        }
    }
    // A library the add-on carries inside its own folder is linked to it by the scan; a folder of that
    // name at the top is somebody else's copy.
    std::set<std::string> carried;
    // The carried names are gathered in full before a folder is judged, because a library can sort
    // ahead of its carrier. With LibX and MyAddon present and MyAddon/libs/LibX on disk, LibX is
    // dropped and MyAddon stays.
    for (const auto& dir : present) {
        for (auto& name : nested_names(addon_dir / fs::path(dir))) {
            carried.insert(std::move(name));
        }
    }
    std::vector<std::string> owned;
    for (auto& dir : present) {
        if (!carried.contains(dir)) {
            owned.push_back(std::move(dir));
        }
    }
    return owned;
}

ServiceResult<std::map<std::string, std::vector<std::int32_t>>>
other_owners(db::Connection& connection, std::int32_t id, const std::vector<std::string>& dirs) {
    std::map<std::string, std::vector<std::int32_t>> owners;
    if (dirs.empty()) {
        return owners;
    }
    const std::string list = placeholders(dirs.size(), ", ");
    // One placeholder list fills both {0}, so two folders need six parameters: id, two names, id,
    // two names. The joins leave out add-ons that are not installed, and ORDER BY covers both
    // halves of the UNION, so the ids of a folder ascend.
    const std::string sql =
        fmt::format(R"(SELECT "f"."dir", "f"."addon_id" FROM "installed_folder" "f" )"
                    R"(INNER JOIN "installed_addon" "i" ON "i"."addon_id" = "f"."addon_id" )"
                    R"(WHERE "f"."addon_id" <> ? AND "f"."dir" IN ({0}) )"
                    R"(UNION SELECT "d"."dir", "d"."addon_id" FROM "addon_dir" "d" )"
                    R"(INNER JOIN "installed_addon" "i" ON "i"."addon_id" = "d"."addon_id" )"
                    R"(WHERE "d"."addon_id" <> ? AND "d"."dir" IN ({0}) AND NOT EXISTS )"
                    R"((SELECT 1 FROM "installed_folder" "o" WHERE "o"."addon_id" = "d"."addon_id") )"
                    R"(ORDER BY 1, 2)",
                    list);
    auto read = as_get(db::for_each_row(
        connection, sql,
        [&owners](const db::Statement& row) { owners[row.column_text(0)].push_back(row.column_int(1)); }, id,
        db::each(dirs), id, db::each(dirs)));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // A folder without another owner has no key in the map.
    return owners;
}

ServiceResult<void> record_owned_folders(db::Connection& connection, std::int32_t id,
                                         const std::vector<std::string>& dirs) {
    return as_put(db::insert_rows(connection, R"(INSERT INTO "installed_folder" ("addon_id", "dir") VALUES)",
                                  R"( ON CONFLICT ("addon_id", "dir") DO NOTHING)", 2, dirs,
                                  [id](db::Statement& statement, int first, const std::string& dir) {
                                      statement.bind(first, id).bind(first + 1, std::string_view(dir));
                                  }));
}

ServiceResult<void> forget_owned_folders(db::Connection& connection, std::optional<std::int32_t> id) {
    if (id) {
        return run_statement(connection, &ServiceError::db_delete,
                             R"(DELETE FROM "installed_folder" WHERE "addon_id" = ?)", *id);
    }
    return run_statement(connection, &ServiceError::db_delete, R"(DELETE FROM "installed_folder")");
}

// Works from what "installed_addon" holds at the call, so rows removed from there must go first.
// With nothing installed, every ownership row is deleted.
ServiceResult<void> forget_uninstalled_owners(db::Connection& connection) {
    return run_statement(connection, &ServiceError::db_delete,
                         R"(DELETE FROM "installed_folder" WHERE "addon_id" NOT IN )"
                         R"((SELECT "addon_id" FROM "installed_addon"))");
}

} // namespace velkyn::core
