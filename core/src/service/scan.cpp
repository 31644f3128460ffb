#include "core/src/service/scan.h"

#include "core/src/addons.h"
#include "core/src/config.h"
#include "core/src/log.h"
#include "core/src/platform.h"
#include "core/src/service/db_access.h"
#include "core/src/service/ownership.h"
#include "core/src/service/queries.h"
#include "core/src/service/service.h"
#include "core/src/service/staging.h"
#include "core/src/service/sync.h"
#include "core/src/text.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <set>
#include <utility>

namespace velkyn::core {
namespace fs = std::filesystem;
namespace {

// Folder names per IN list: SQLite takes at most 32766 parameters in one statement.
constexpr std::size_t kMaxParameters = 32000;
// Manifests are looked for in the folders down to three levels below AddOns.
constexpr int kScanLevels = 3;

constexpr std::string_view kUntrackedSql =
    "SELECT\n"
    "\ta.id,\n"
    "\ta.name,\n"
    "\td.dir,\n"
    "\ta.download_monthly\n"
    "from addon a\n"
    "inner join addon_dir d on a.id = d.addon_id\n"
    "inner join (\n"
    "SELECT\n"
    "\td.dir,\n"
    "\tmax(cast(a.download_monthly as int)) download_monthly\n"
    "from addon_dir d\n"
    "inner join addon a on d.addon_id = a.id\n"
    "where d.dir in ({})\n"
    "GROUP by d.dir) m on d.dir = m.dir and a.download_monthly = m.download_monthly\n"
    "left outer join installed_addon i on a.id = i.addon_id\n"
    "where i.addon_id is null\n"
    "    and d.dir not in (\n"
    "        select d.dir\n"
    "        from addon_dir d\n"
    "        inner join installed_addon i on d.addon_id = i.addon_id\n"
    "    )";

// In the order of the add-on ids: the installed list is read first and each one's folders found by its id.
// A folder is known by the add-on that owns it, not by the catalogue's folder lists: a library nested in
// one add-on must not make a top-level folder of that name this add-on's.
constexpr std::string_view kDirOwnersSql =
    R"(SELECT "i"."addon_id", "f"."dir" FROM "installed_addon" "i" )"
    R"(INNER JOIN "installed_folder" "f" ON "f"."addon_id" = "i"."addon_id" )"
    R"(ORDER BY "i"."addon_id")";

bool is_readable_version(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && compare_versions(text, text).has_value();
}

ServiceResult<std::map<std::string, std::int32_t>> dir_owners(db::Connection& connection,
                                                              std::span<const std::string> dirs) {
    std::map<std::string, std::int32_t> owners;
    if (dirs.empty()) {
        return owners;
    }
    // Every folder of every installed add-on, sorted out here: without an index on the folder name, a
    // statement naming the folders read the whole folder table anyway, and building and preparing it with
    // one value per folder cost more than these few rows.
    std::vector<std::string_view> wanted(dirs.begin(), dirs.end());
    std::sort(wanted.begin(), wanted.end());
    auto read = as_get(db::for_each_row(connection, kDirOwnersSql, [&](const db::Statement& row) {
        auto dir = row.column_text(1);
        if (std::binary_search(wanted.begin(), wanted.end(), std::string_view(dir))) {
            owners.insert_or_assign(std::move(dir), row.column_int(0));
        }
    }));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return owners;
}

// What the folders and manifests on disk say, gathered before the database is touched.
struct DiskState {
    std::map<std::string, std::string> folder_versions;
    std::map<std::string, std::vector<std::string>> nested_folders;
    std::map<std::string, std::vector<std::string>> declared_dependencies;
};

// The native bytes of a path as the scan spells it in messages and in the manifest list.
std::string native_bytes(const fs::path& path) {
#if defined(_WIN32)
    const auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.native();
#endif
}

// One manifest as the scan meets it. `files` reads it; a manifest of the deepest folders is only known
// to be there (they are not listed), and has none.
struct ManifestFile {
    std::string_view top;    // the first folder below AddOns on its path
    std::string_view folder; // the folder holding it
    std::string_view path;   // that folder's path below AddOns
    std::string_view file;
    int level = 0; // the folder's
    FolderFiles* files = nullptr;
};

// Visits the manifests the scan takes, each with the folder holding it, that folder's path below AddOns
// and the first folder on that path (its top folder). Top folders and the folders holding the manifests
// must have UTF-8 names, or they could not be matched with catalogue folder names. `top_folders` gets
// AddOns itself, with the folders directly inside it. `one_per_deepest_folder`: a deepest folder is visited
// with its first manifest only (".txt" before ".addon"), for callers that only need to know it holds one.
template <class Root, class Visit>
void visit_manifests(const fs::path& addon_dir, Root top_folders, Visit visit,
                     bool one_per_deepest_folder = false) {
    std::string path;
    // The deepest folders are not listed: only whether their own manifests are there matters.
    walk_addon_tree(addon_dir, kScanLevels - 1, [&](const TreeFolder& folder, FolderFiles& files) {
        if (folder.level == 0) {
            top_folders(folder);
            return true;
        }
        const bool named = is_valid_utf8(folder.name);
        if (!named && folder.level == 1) {
            return false;
        }
        const std::string_view top = folder.path.substr(0, folder.path.find('/'));
        if (named) {
            // .txt before .addon, so the latter's DependsOn list is the one kept.
            const auto names = manifest_names(folder);
            for (const auto& name : {names.txt, names.addon}) {
                if (name) {
                    visit(ManifestFile{top, folder.name, folder.path, *name, folder.level, &files});
                }
            }
        }
        if (folder.level + 1 < kScanLevels) {
            return true;
        }
        for (const auto sub : folder.folders) {
            if (!is_valid_utf8(sub)) {
                continue;
            }
            path.assign(folder.path);
            path += '/';
            path.append(sub);
            for (const std::string_view extension : {".txt", ".addon"}) {
                std::string file(sub);
                file.append(extension);
                if (files.has_file(sub, file)) {
                    visit(ManifestFile{top, sub, path, file, folder.level + 1, nullptr});
                    if (one_per_deepest_folder) {
                        break;
                    }
                }
            }
        }
        return false;
    });
}

DiskState read_disk(const fs::path& addon_dir) {
    DiskState state;
    const std::string root = native_bytes(addon_dir);
    const bool root_valid = is_valid_utf8(root);
    const auto top_folders = [&](const TreeFolder& folder) {
        for (const auto name : folder.folders) {
            if (is_valid_utf8(name)) {
                state.folder_versions.emplace(name, "0");
            }
        }
    };
    const auto record = [&](const ManifestFile& manifest) {
        // The pieces of the path are UTF-8 exactly when the whole is.
        if (!root_valid || !is_valid_utf8(manifest.path) || !is_valid_utf8(manifest.file)) {
            log::logger(log::kService)
                ->warn("Skipping non-UTF-8 manifest path {}",
                       decode_utf8_lossy(fmt::format("{}/{}/{}", root, manifest.path, manifest.file)));
            return;
        }
        if (manifest.folder != manifest.top) {
            // A library folder kept inside the add-on's folder: only its name matters, so its manifest is
            // not read.
            state.nested_folders[std::string(manifest.top)].emplace_back(manifest.folder);
            return;
        }
        const auto bytes = manifest.files->read(manifest.file);
        if (!bytes) {
            log::logger(log::kService)->warn("{}", bytes.error().message());
            return;
        }
        auto read = parse_manifest(*bytes);
        auto& version = state.folder_versions.try_emplace(std::string(manifest.top), "0").first->second;
        const std::string candidate = read.version.value_or("0");
        if (version_replaces(version, candidate)) {
            version = candidate;
        }
        if (!read.depends_on.empty()) {
            auto& names = state.declared_dependencies[std::string(manifest.top)];
            names.clear();
            for (auto& dependency : read.depends_on) {
                names.push_back(std::move(dependency.name));
            }
        }
    };
    // A nested library folder is recorded by name alone: one manifest in it is enough to know.
    visit_manifests(addon_dir, top_folders, record, true);
    return state;
}

using Owners = std::map<std::string, std::int32_t>;

// What the catalogue says of folders on disk that no installed add-on provides: per add-on, the best
// version its folders on disk claim and the folders themselves.
struct Untracked {
    std::map<std::int32_t, std::string> best_versions;
    std::map<std::int32_t, std::vector<std::string>> folders_of;
};

ServiceResult<Untracked> read_untracked(db::Connection& connection,
                                        const std::vector<std::string_view>& folders, const DiskState& disk) {
    Untracked untracked;
    for (std::size_t begin = 0; begin < folders.size(); begin += kMaxParameters) {
        const std::size_t count = std::min(kMaxParameters, folders.size() - begin);
        const std::span<const std::string_view> chunk(folders.data() + begin, count);
        auto read = as_get(db::for_each_row(
            connection, fmt::format(fmt::runtime(kUntrackedSql), placeholders(count, ", ")),
            [&](const db::Statement& row) {
                const std::int32_t id = row.column_int(0);
                const auto folder = row.column_text(2);
                untracked.folders_of[id].push_back(folder);
                auto& best = untracked.best_versions.try_emplace(id, "0").first->second;
                const auto found = disk.folder_versions.find(folder);
                const std::string_view candidate = found != disk.folder_versions.end()
                                                       ? std::string_view(found->second)
                                                       : std::string_view("0");
                if (version_replaces(best, candidate)) {
                    best = std::string(candidate);
                }
            },
            db::each(chunk)));
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    return untracked;
}

// Records the add-ons of `rows` (id, version) as installed on `date`; a row already there is kept.
ServiceResult<void> add_installed_rows(db::Connection& connection,
                                       const std::vector<std::pair<std::int32_t, std::string>>& rows,
                                       const std::string& date) {
    return as_bare(db::insert_rows(connection,
                                   R"(INSERT INTO "installed_addon" ("addon_id", "version", "date") VALUES)",
                                   R"( ON CONFLICT ("addon_id") DO NOTHING)", 3, rows,
                                   [&date](db::Statement& statement, int first, const auto& row) {
                                       statement.bind(first, row.first)
                                           .bind(first + 1, std::string_view(row.second))
                                           .bind(first + 2, std::string_view(date));
                                   }));
}

// Records the add-ons whose folders are on disk but not installed; true when it wrote rows.
ServiceResult<bool> record_untracked(db::Connection& connection, const fs::path& addon_dir,
                                     const DiskState& disk, const Owners& owners) {
    // The statement leaves out every folder an installed add-on provides, so asking only about the others
    // gives the same rows; after the first scan that is usually none, and the statement is not run at all.
    std::vector<std::string_view> folders;
    for (const auto& [folder, version] : disk.folder_versions) {
        if (!owners.contains(folder)) {
            folders.push_back(folder);
        }
    }
    if (folders.empty()) {
        return false;
    }
    auto untracked = read_untracked(connection, folders, disk);
    if (!untracked) {
        return std::unexpected(std::move(untracked.error()));
    }
    auto& [best_versions, folders_of] = *untracked;
    if (best_versions.empty()) {
        return false;
    }
    // The folders were seen before this write; a removal may have taken them away since. The removal
    // moves them out of AddOns inside its own write transaction, so once this one holds the write lock
    // a folder that is still there stays there, and one that is gone is not recorded.
    bool wrote = false;
    auto written = in_transaction(connection, &ServiceError::bare, [&]() -> ServiceResult<void> {
        std::vector<std::pair<std::int32_t, std::string>> rows;
        std::map<std::int32_t, std::vector<std::string>> found;
        for (const auto& [id, version] : best_versions) {
            for (const auto& folder : folders_of[id]) {
                if (is_real_folder(addon_dir, folder)) {
                    found[id].push_back(folder);
                }
            }
            if (found.contains(id)) {
                rows.emplace_back(id, version);
            }
        }
        if (rows.empty()) {
            return {};
        }
        log::logger(log::kService)->info("Adding {} untracked addons", rows.size());
        // An install finishing between the read above and this write has recorded the add-on with better
        // data than the scan has; its row is kept.
        wrote = true;
        if (auto added = add_installed_rows(connection, rows,
                                            format_catalogue_date(std::chrono::floor<std::chrono::seconds>(
                                                std::chrono::system_clock::now())));
            !added) {
            return added;
        }
        // The folders it found are what the add-on owns, as if it had installed them.
        for (const auto& [id, folders] : found) {
            if (auto owned = record_owned_folders(connection, id, folders); !owned) {
                return owned;
            }
        }
        return {};
    });
    if (!written) {
        return std::unexpected(std::move(written.error()));
    }
    return wrote;
}

// Removes from `wanted` the folder rows the add-ons `ids` already have.
ServiceResult<void> leave_out_stored_folders(db::Connection& connection, const std::set<std::int32_t>& ids,
                                             std::set<std::pair<std::int32_t, std::string_view>>& wanted) {
    return as_get(db::for_each_row(
        connection,
        fmt::format(R"(SELECT "addon_id", "dir" FROM "addon_dir" WHERE "addon_id" IN ({}))",
                    placeholders(ids.size(), ", ")),
        [&wanted](const db::Statement& row) {
            const auto dir = row.column_text(1);
            if (const auto found = wanted.find({row.column_int(0), dir}); found != wanted.end()) {
                wanted.erase(found);
            }
        },
        db::each(ids)));
}

ServiceResult<void> add_folder_rows(db::Connection& connection,
                                    const std::vector<std::pair<std::int32_t, std::string_view>>& rows) {
    return as_put(db::insert_rows(connection, R"(INSERT INTO "addon_dir" ("addon_id", "dir") VALUES)",
                                  R"( ON CONFLICT ("addon_id", "dir") DO NOTHING)", 2, rows,
                                  [](db::Statement& statement, int first, const auto& row) {
                                      statement.bind(first, row.first).bind(first + 1, row.second);
                                  }));
}

// Links nested library folders to the installed add-on owning their top folder; true when it wrote rows.
ServiceResult<bool> record_nested_folders(db::Connection& connection, const DiskState& disk,
                                          const Owners& owners) {
    if (disk.nested_folders.empty()) {
        return false;
    }
    std::set<std::int32_t> ids;
    std::set<std::pair<std::int32_t, std::string_view>> wanted;
    for (const auto& [top, nested] : disk.nested_folders) {
        const auto owner = owners.find(top);
        if (owner == owners.end()) {
            continue;
        }
        ids.insert(owner->second);
        for (const auto& name : nested) {
            wanted.emplace(owner->second, name);
        }
    }
    if (wanted.empty()) {
        return false;
    }
    // Rows already there are left out, so a scan that finds nothing new takes no write lock at all.
    if (auto known = leave_out_stored_folders(connection, ids, wanted); !known) {
        return std::unexpected(std::move(known.error()));
    }
    if (wanted.empty()) {
        return false;
    }
    if (auto inserted = add_folder_rows(connection, {wanted.begin(), wanted.end()}); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    return true;
}

// The dependency rows stored for the add-ons `ids`.
ServiceResult<std::set<std::pair<std::int32_t, std::string>>>
stored_dependencies(db::Connection& connection, const std::set<std::int32_t>& ids) {
    std::set<std::pair<std::int32_t, std::string>> stored;
    auto read = as_get(db::for_each_row(
        connection,
        fmt::format(R"(SELECT "addon_id", "dependency_dir" FROM "addon_dependency" WHERE "addon_id" IN ({}))",
                    placeholders(ids.size(), ", ")),
        [&stored](const db::Statement& row) { stored.emplace(row.column_int(0), row.column_text(1)); },
        db::each(ids)));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return stored;
}

ServiceResult<void> delete_dependencies(db::Connection& connection, const std::set<std::int32_t>& ids) {
    return run_statement(connection, &ServiceError::db_delete,
                         fmt::format(R"(DELETE FROM "addon_dependency" WHERE "addon_id" IN ({}))",
                                     placeholders(ids.size(), ", ")),
                         db::each(ids));
}

ServiceResult<void> record_declared_dependencies(db::Connection& connection, const DiskState& disk,
                                                 const Owners& all_owners) {
    if (disk.declared_dependencies.empty()) {
        return {};
    }
    Owners owners;
    for (const auto& [top, names] : disk.declared_dependencies) {
        if (const auto owner = all_owners.find(top); owner != all_owners.end()) {
            owners.insert(*owner);
        }
    }
    if (owners.empty()) {
        return {};
    }
    std::set<std::int32_t> ids;
    for (const auto& [dir, id] : owners) {
        ids.insert(id);
    }
    std::set<std::pair<std::int32_t, std::string_view>> rows;
    for (const auto& [top, names] : disk.declared_dependencies) {
        if (const auto owner = owners.find(top); owner != owners.end()) {
            for (const auto& name : names) {
                rows.emplace(owner->second, name);
            }
        }
    }
    // Most scans find the lists they found last time; leaving equal rows alone spares two commits.
    auto stored = stored_dependencies(connection, ids);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (std::ranges::equal(*stored, rows, [](const auto& a, const auto& b) {
            return a.first == b.first && a.second == b.second;
        })) {
        return {};
    }
    if (auto deleted = delete_dependencies(connection, ids); !deleted) {
        return deleted;
    }
    return add_dependency_rows(connection, {rows.begin(), rows.end()});
}

// Settles what installed add-ons own where nothing is stored: those recorded before ownership was kept,
// or put back by a restore, own the folders of their catalogue list that are on disk (see
// owned_folders). Then says which installed add-ons have none of their folders left, and gives a row
// whose version a killed rollback left unknown the version its files on disk declare.
ServiceResult<void> settle_ownership(db::Connection& connection, const fs::path& addon_dir,
                                     const DiskState& disk) {
    const auto log = log::logger(log::kService);
    auto unsettled = as_get(db::query_all(
        connection,
        R"(SELECT "i"."addon_id" FROM "installed_addon" "i" WHERE NOT EXISTS )"
        R"((SELECT 1 FROM "installed_folder" "f" WHERE "f"."addon_id" = "i"."addon_id") ORDER BY 1)",
        [](const db::Statement& row) { return row.column_int(0); }));
    if (!unsettled) {
        return std::unexpected(std::move(unsettled.error()));
    }
    std::map<std::int32_t, std::vector<std::string>> claims;
    for (const auto id : *unsettled) {
        auto owned = owned_folders(connection, addon_dir, id);
        if (!owned) {
            return std::unexpected(std::move(owned.error()));
        }
        if (!owned->empty()) {
            claims.emplace(id, std::move(*owned));
        }
    }
    if (!claims.empty()) {
        auto written = in_transaction(connection, &ServiceError::db_put, [&]() -> ServiceResult<void> {
            for (const auto& [id, folders] : claims) {
                if (auto recorded = record_owned_folders(connection, id, folders); !recorded) {
                    return recorded;
                }
            }
            return {};
        });
        if (!written) {
            return written;
        }
    }
    std::map<std::int32_t, std::vector<std::string>> owned;
    std::map<std::int32_t, std::pair<std::string, std::string>> rows; // id: name, version
    auto read = as_get(db::for_each_row(
        connection,
        R"(SELECT "i"."addon_id", COALESCE("a"."name", ''), "i"."version", "f"."dir" FROM "installed_addon" "i" )"
        R"(LEFT JOIN "addon" "a" ON "a"."id" = "i"."addon_id" )"
        R"(LEFT JOIN "installed_folder" "f" ON "f"."addon_id" = "i"."addon_id")",
        [&](const db::Statement& row) {
            const std::int32_t id = row.column_int(0);
            rows.try_emplace(id, row.column_text(1), row.column_text(2));
            if (auto dir = row.column_optional_text(3)) {
                owned[id].push_back(std::move(*dir));
            }
        }));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    for (const auto& [id, record] : rows) {
        const auto& folders = owned[id];
        const auto on_disk = std::ranges::find_if(
            folders, [&](const std::string& dir) { return disk.folder_versions.contains(dir); });
        if (on_disk == folders.end()) {
            log->warn("Addon {} is recorded as installed, but none of its folders is in AddOns",
                      record.first);
            continue;
        }
        if (record.second.empty()) {
            const std::string& version = disk.folder_versions.at(*on_disk);
            log->info("Addon {} was left at an unknown version; its files say {}", record.first, version);
            if (auto set = run_statement(connection, &ServiceError::db_put,
                                         R"(UPDATE "installed_addon" SET "version" = ? WHERE "addon_id" = ? )"
                                         R"(AND "version" = '')",
                                         version, id);
                !set) {
                return set;
            }
        }
    }
    return {};
}

} // namespace

bool version_replaces(std::string_view current, std::string_view candidate) {
    if (current == "0") {
        return candidate != "0" && !trim(candidate).empty();
    }
    const bool current_readable = is_readable_version(current);
    const bool candidate_readable = is_readable_version(candidate);
    if (current_readable && candidate_readable) {
        const auto order = compare_versions(current, candidate);
        return order && *order < 0;
    }
    return !current_readable && candidate_readable;
}

std::vector<std::string> list_addon_folders(const fs::path& addon_dir) {
    std::vector<std::string> folders;
    walk_addon_tree(addon_dir, 0, [&](const TreeFolder& folder, FolderFiles&) {
        for (const auto name : folder.folders) {
            if (is_valid_utf8(name)) {
                folders.emplace_back(name);
            }
        }
        return false;
    });
    return folders;
}

std::vector<FoundManifest> find_manifests(const fs::path& addon_dir) {
    std::vector<FoundManifest> found;
    const std::string root = native_bytes(addon_dir);
    visit_manifests(
        addon_dir, [](const TreeFolder&) {},
        [&](const ManifestFile& manifest) {
            const std::string bytes = fmt::format("{}/{}/{}", root, manifest.path, manifest.file);
#if defined(_WIN32)
            fs::path path(std::u8string(bytes.begin(), bytes.end()));
#else
            fs::path path(bytes); // the native bytes, UTF-8 or not
#endif
            found.push_back({std::move(path), std::string(manifest.top), std::string(manifest.folder)});
        });
    return found;
}

ServiceResult<std::map<std::string, std::int32_t>> installed_dir_owners(const AddonService& service,
                                                                        std::span<const std::string> dirs) {
    if (dirs.empty()) {
        return std::map<std::string, std::int32_t>{};
    }
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    return dir_owners(connection->get(), dirs);
}

ServiceResult<void> reconcile_installed(const AddonService& service) {
    log::logger(log::kService)->info("Checking for untracked addons");
    // What a killed install or removal left is settled first (finished or undone), so the scan sees
    // whole add-ons only. Staging folders of installs still running here or elsewhere are left alone.
    std::error_code staging_ec;
    if (!service.config.addon_dir.empty() && fs::is_directory(service.config.addon_dir, staging_ec)) {
        recover_staging(service.config.addon_dir, staging_key(service.data_dir()));
    }
    // The disk is read before a connection is borrowed, so a slow folder never holds a pool slot.
    const DiskState disk = read_disk(service.config.addon_dir);

    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    if (!service.config.addon_dir.empty()) {
        if (auto settled = settle_ownership(connection->get(), service.config.addon_dir, disk); !settled) {
            return std::unexpected(settled.error());
        }
    }
    // Who owns the top folders is asked once and again only after a step changed the answer: installed
    // rows (untracked add-ons) or folder rows (nested folders) were written.
    std::set<std::string> tops;
    for (const auto* map : {&disk.nested_folders, &disk.declared_dependencies}) {
        for (const auto& [top, names] : *map) {
            tops.insert(top);
        }
    }
    for (const auto& [top, version] : disk.folder_versions) {
        tops.insert(top);
    }
    const std::vector<std::string> top_list(tops.begin(), tops.end());
    auto owners = dir_owners(connection->get(), top_list);
    if (!owners) {
        return std::unexpected(owners.error());
    }
    auto untracked = record_untracked(connection->get(), service.config.addon_dir, disk, *owners);
    if (!untracked) {
        return std::unexpected(untracked.error());
    }
    if (*untracked) {
        owners = dir_owners(connection->get(), top_list);
        if (!owners) {
            return std::unexpected(owners.error());
        }
    }
    auto nested = record_nested_folders(connection->get(), disk, *owners);
    if (!nested) {
        return std::unexpected(nested.error());
    }
    if (*nested) {
        owners = dir_owners(connection->get(), top_list);
        if (!owners) {
            return std::unexpected(owners.error());
        }
    }
    return record_declared_dependencies(connection->get(), disk, *owners);
}

ServiceResult<std::vector<AddonInfo>> get_installed_addons(const AddonService& service) {
    if (auto reconciled = reconcile_installed(service); !reconciled) {
        return std::unexpected(reconciled.error());
    }
    log::logger(log::kService)->info("Getting installed addons");
    auto installed = query_installed_addons(service);
    if (!installed) {
        return installed;
    }
    log::logger(log::kService)->info("Done getting addons!");
    return installed;
}

} // namespace velkyn::core
