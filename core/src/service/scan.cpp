#include "core/src/service/scan.h"

#include "core/src/addons.h"
#include "core/src/config.h"
#include "core/src/log.h"
#include "core/src/platform.h"
#include "core/src/service/service.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <set>

namespace velkyn::core {
namespace fs = std::filesystem;
namespace {

// Rows per multi-row insert: SQLite takes at most 32766 parameters in one statement.
constexpr std::size_t kMaxParameters = 32000;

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

constexpr std::string_view kDirOwnersSql = "select distinct ad.addon_id, ad.dir\n"
                                           "        from installed_addon i\n"
                                           "        inner join addon_dir ad on ad.addon_id = i.addon_id\n"
                                           "        where ad.dir in ({})";

std::string placeholders(std::size_t count, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += separator;
        }
        text += '?';
    }
    return text;
}

std::string with_list(std::string_view sql, std::size_t count, std::string_view separator) {
    const auto at = sql.find("{}");
    std::string text(sql.substr(0, at));
    text += placeholders(count, separator);
    text += sql.substr(at + 2);
    return text;
}

std::string scan_time_text() {
    namespace chrono = std::chrono;
    const auto now = chrono::floor<chrono::seconds>(chrono::system_clock::now());
    const auto day = chrono::floor<chrono::days>(now);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss clock{now - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

bool is_readable_version(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && compare_versions(text, text).has_value();
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

// UTF-8 text of a file name, or nothing when its bytes are not UTF-8.
std::optional<std::string> utf8_name(const fs::path::string_type& name) {
#if defined(_WIN32)
    try {
        const auto text = fs::path(name).u8string();
        return std::string(reinterpret_cast<const char*>(text.data()), text.size());
    } catch (...) {
        return std::nullopt;
    }
#else
    if (!is_valid_utf8(name)) {
        return std::nullopt;
    }
    return name;
#endif
}

using NativeView = std::basic_string_view<fs::path::value_type>;

// Stem and extension as the manifest rule reads them: a leading dot alone does not start an extension.
std::pair<NativeView, std::optional<NativeView>> split_file_name(NativeView name) {
    const auto dot = name.rfind('.');
    if (dot == NativeView::npos || dot == 0) {
        return {name, std::nullopt};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Exact comparison with an ASCII word, whatever the platform's character type.
bool equals_ascii(NativeView text, std::string_view word) {
    return std::equal(text.begin(), text.end(), word.begin(), word.end(),
                      [](auto a, char b) { return a == static_cast<fs::path::value_type>(b); });
}

struct WalkEntry {
    fs::path path;
    fs::file_type type;
};

// The entries of one folder with their own type (links not resolved), in name order so every scan meets
// manifests in the same order; unreadable entries are left out and an unreadable folder gives none.
std::vector<WalkEntry> read_folder(const fs::path& folder) {
    std::vector<WalkEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The type the folder listing reported is used where it can be: no stat call per entry.
        std::error_code type_ec;
        fs::file_type type = fs::file_type::none;
        if (it->is_symlink(type_ec)) {
            type = fs::file_type::symlink;
        } else if (!type_ec) {
            type = it->is_directory(type_ec)      ? fs::file_type::directory
                   : it->is_regular_file(type_ec) ? fs::file_type::regular
                                                  : fs::file_type::unknown;
        }
        if (type_ec) {
            continue;
        }
        entries.push_back({it->path(), type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const WalkEntry& a, const WalkEntry& b) { return a.path.native() < b.path.native(); });
    return entries;
}

void walk(const fs::path& folder, int depth, const std::string& top_folder,
          std::vector<FoundManifest>& found) {
    // `depth` is the depth of the entries inside `folder`: AddOns/Foo/Foo.txt is at depth 2.
    const auto own_folder = folder.filename().native();
    const auto entries = read_folder(folder);
    // A folder's .addon manifest comes after its .txt one, so its DependsOn list is the one kept: the game
    // prefers .addon when both are there.
    std::optional<fs::path> addon_manifest;
    for (const auto& entry : entries) {
        if (entry.type != fs::file_type::regular) {
            continue;
        }
        // Compared as the bytes of the native names.
        const auto file_name = entry.path.filename().native();
        const auto [stem, extension] = split_file_name(file_name);
        if (!extension || stem != NativeView(own_folder)) {
            continue;
        }
        if (equals_ascii(*extension, "addon")) {
            addon_manifest = entry.path;
        } else if (equals_ascii(*extension, "txt")) {
            if (auto own = utf8_name(own_folder)) {
                found.push_back({entry.path, top_folder, std::move(*own)});
            }
        }
    }
    if (addon_manifest) {
        if (auto own = utf8_name(own_folder)) {
            found.push_back({std::move(*addon_manifest), top_folder, std::move(*own)});
        }
    }
    if (depth < 4) {
        for (const auto& entry : entries) {
            if (entry.type == fs::file_type::directory) {
                walk(entry.path, depth + 1, top_folder, found);
            }
        }
    }
}

ServiceResult<std::map<std::string, std::int32_t>> dir_owners(db::Connection& connection,
                                                              std::span<const std::string> dirs) {
    std::map<std::string, std::int32_t> owners;
    if (dirs.empty()) {
        return owners;
    }
    auto statement = connection.prepare(with_list(kDirOwnersSql, dirs.size(), ", "));
    if (!statement) {
        return std::unexpected(ServiceError::db_get(statement.error().message));
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        statement->bind(static_cast<int>(i + 1), std::string_view(dirs[i]));
    }
    while (true) {
        auto row = statement->step();
        if (!row) {
            return std::unexpected(ServiceError::db_get(row.error().message));
        }
        if (!*row) {
            break;
        }
        owners.insert_or_assign(statement->column_text(1), statement->column_int(0));
    }
    return owners;
}

// Inserts rows of `columns` values each in as few statements as the parameter limit allows.
// `bind_row` binds one row starting at the given parameter index.
template <class Row, class Bind>
db::DbResult<void> insert_rows(db::Connection& connection, std::string_view head, std::string_view tail,
                               std::size_t columns, const std::vector<Row>& rows, Bind bind_row) {
    const std::size_t per_statement = kMaxParameters / columns;
    const std::string row_text = "(" + placeholders(columns, ", ") + ")";
    for (std::size_t begin = 0; begin < rows.size(); begin += per_statement) {
        const std::size_t end = std::min(rows.size(), begin + per_statement);
        std::string sql(head);
        for (std::size_t i = begin; i < end; ++i) {
            sql += i == begin ? " " : ", ";
            sql += row_text;
        }
        sql += tail;
        auto statement = connection.prepare(sql);
        if (!statement) {
            return std::unexpected(statement.error());
        }
        int index = 1;
        for (std::size_t i = begin; i < end; ++i) {
            bind_row(*statement, index, rows[i]);
            index += static_cast<int>(columns);
        }
        if (auto done = statement->execute(); !done) {
            return std::unexpected(done.error());
        }
    }
    return {};
}

// What the folders and manifests on disk say, gathered before the database is touched.
struct DiskState {
    std::map<std::string, std::string> folder_versions;
    std::map<std::string, std::vector<std::string>> nested_folders;
    std::map<std::string, std::vector<std::string>> declared_dependencies;
};

DiskState read_disk(const fs::path& addon_dir) {
    DiskState state;
    for (auto& name : list_addon_folders(addon_dir)) {
        state.folder_versions.emplace(std::move(name), "0");
    }
    for (const auto& manifest : find_manifests(addon_dir)) {
        if (!utf8_name(manifest.path.native())) {
            log::logger(log::kService)
                ->warn("Skipping non-UTF-8 manifest path {}", display_path(manifest.path));
            continue;
        }
        auto read = read_manifest(manifest.path);
        if (!read) {
            log::logger(log::kService)->warn("{}", read.error().message());
            continue;
        }
        if (manifest.own_folder != manifest.top_folder) {
            // A library folder kept inside the add-on's folder: only its name matters.
            state.nested_folders[manifest.top_folder].push_back(manifest.own_folder);
            continue;
        }
        auto& version = state.folder_versions.try_emplace(manifest.top_folder, "0").first->second;
        const std::string candidate = read->version.value_or("0");
        if (version_replaces(version, candidate)) {
            version = candidate;
        }
        if (!read->depends_on.empty()) {
            auto& names = state.declared_dependencies[manifest.top_folder];
            names.clear();
            for (auto& dependency : read->depends_on) {
                names.push_back(std::move(dependency.name));
            }
        }
    }
    return state;
}

ServiceResult<void> record_untracked(db::Connection& connection, const DiskState& disk) {
    if (disk.folder_versions.empty()) {
        return {};
    }
    std::map<std::int32_t, std::string> best_versions;
    {
        auto statement = connection.prepare(with_list(kUntrackedSql, disk.folder_versions.size(), ", "));
        if (!statement) {
            return std::unexpected(ServiceError::db_get(statement.error().message));
        }
        int index = 1;
        for (const auto& [folder, version] : disk.folder_versions) {
            statement->bind(index++, std::string_view(folder));
        }
        while (true) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(ServiceError::db_get(row.error().message));
            }
            if (!*row) {
                break;
            }
            const std::int32_t id = statement->column_int(0);
            const auto folder = statement->column_text(2);
            auto& best = best_versions.try_emplace(id, "0").first->second;
            const auto found = disk.folder_versions.find(folder);
            const std::string_view candidate = found != disk.folder_versions.end() ? found->second : "0";
            if (version_replaces(best, candidate)) {
                best = std::string(candidate);
            }
        }
    }
    if (best_versions.empty()) {
        return {};
    }
    log::logger(log::kService)->info("Adding {} untracked addons", best_versions.size());
    const auto date = scan_time_text();
    std::vector<std::pair<std::int32_t, std::string>> rows(best_versions.begin(), best_versions.end());
    // An install finishing between the read above and this write has recorded the add-on with better data
    // than the scan has; its row is kept.
    auto inserted =
        insert_rows(connection, R"(INSERT INTO "installed_addon" ("addon_id", "version", "date") VALUES)",
                    R"( ON CONFLICT ("addon_id") DO NOTHING)", 3, rows,
                    [&](db::Statement& statement, int index, const auto& row) {
                        statement.bind(index, row.first)
                            .bind(index + 1, std::string_view(row.second))
                            .bind(index + 2, std::string_view(date));
                    });
    if (!inserted) {
        return std::unexpected(ServiceError::bare(inserted.error().message));
    }
    return {};
}

std::vector<std::string> keys_of(const std::map<std::string, std::vector<std::string>>& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    return keys;
}

ServiceResult<void> record_nested_folders(db::Connection& connection, const DiskState& disk) {
    if (disk.nested_folders.empty()) {
        return {};
    }
    const auto owners = dir_owners(connection, keys_of(disk.nested_folders));
    if (!owners) {
        return std::unexpected(owners.error());
    }
    std::set<std::int32_t> ids;
    std::set<std::pair<std::int32_t, std::string_view>> wanted;
    for (const auto& [top, nested] : disk.nested_folders) {
        const auto owner = owners->find(top);
        if (owner == owners->end()) {
            continue;
        }
        ids.insert(owner->second);
        for (const auto& name : nested) {
            wanted.emplace(owner->second, name);
        }
    }
    if (wanted.empty()) {
        return {};
    }
    // Rows already there are left out, so a scan that finds nothing new takes no write lock at all.
    {
        auto statement = connection.prepare(
            fmt::format(R"(SELECT "addon_id", "dir" FROM "addon_dir" WHERE "addon_id" IN ({}))",
                        placeholders(ids.size(), ", ")));
        if (!statement) {
            return std::unexpected(ServiceError::db_get(statement.error().message));
        }
        int index = 1;
        for (const auto id : ids) {
            statement->bind(index++, id);
        }
        while (true) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(ServiceError::db_get(row.error().message));
            }
            if (!*row) {
                break;
            }
            const auto dir = statement->column_text(1);
            if (const auto found = wanted.find({statement->column_int(0), dir}); found != wanted.end()) {
                wanted.erase(found);
            }
        }
    }
    if (wanted.empty()) {
        return {};
    }
    const std::vector<std::pair<std::int32_t, std::string_view>> rows(wanted.begin(), wanted.end());
    auto inserted = insert_rows(connection, R"(INSERT INTO "addon_dir" ("addon_id", "dir") VALUES)",
                                R"( ON CONFLICT ("addon_id", "dir") DO NOTHING)", 2, rows,
                                [](db::Statement& statement, int index, const auto& row) {
                                    statement.bind(index, row.first).bind(index + 1, row.second);
                                });
    if (!inserted) {
        return std::unexpected(ServiceError::db_put(inserted.error().message));
    }
    return {};
}

ServiceResult<void> record_declared_dependencies(db::Connection& connection, const DiskState& disk) {
    if (disk.declared_dependencies.empty()) {
        return {};
    }
    const auto owners = dir_owners(connection, keys_of(disk.declared_dependencies));
    if (!owners) {
        return std::unexpected(owners.error());
    }
    if (owners->empty()) {
        return {};
    }
    std::set<std::int32_t> ids;
    for (const auto& [dir, id] : *owners) {
        ids.insert(id);
    }
    std::set<std::pair<std::int32_t, std::string_view>> rows;
    for (const auto& [top, names] : disk.declared_dependencies) {
        if (const auto owner = owners->find(top); owner != owners->end()) {
            for (const auto& name : names) {
                rows.emplace(owner->second, name);
            }
        }
    }
    const auto id_list = placeholders(ids.size(), ", ");
    const auto bind_ids = [&](db::Statement& statement) {
        int index = 1;
        for (const auto id : ids) {
            statement.bind(index++, id);
        }
    };
    // Most scans find the lists they found last time; leaving equal rows alone spares two commits.
    {
        auto statement = connection.prepare(fmt::format(
            R"(SELECT "addon_id", "dependency_dir" FROM "addon_dependency" WHERE "addon_id" IN ({}))",
            id_list));
        if (!statement) {
            return std::unexpected(ServiceError::db_get(statement.error().message));
        }
        bind_ids(*statement);
        std::set<std::pair<std::int32_t, std::string>> stored;
        while (true) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(ServiceError::db_get(row.error().message));
            }
            if (!*row) {
                break;
            }
            stored.emplace(statement->column_int(0), statement->column_text(1));
        }
        if (std::ranges::equal(stored, rows, [](const auto& a, const auto& b) {
                return a.first == b.first && a.second == b.second;
            })) {
            return {};
        }
    }
    {
        auto statement = connection.prepare(
            fmt::format(R"(DELETE FROM "addon_dependency" WHERE "addon_id" IN ({}))", id_list));
        if (!statement) {
            return std::unexpected(ServiceError::db_delete(statement.error().message));
        }
        bind_ids(*statement);
        if (auto deleted = statement->execute(); !deleted) {
            return std::unexpected(ServiceError::db_delete(deleted.error().message));
        }
    }
    if (rows.empty()) {
        return {};
    }
    const std::vector<std::pair<std::int32_t, std::string_view>> row_list(rows.begin(), rows.end());
    auto inserted =
        insert_rows(connection, R"(INSERT INTO "addon_dependency" ("addon_id", "dependency_dir") VALUES)",
                    R"( ON CONFLICT ("addon_id", "dependency_dir") DO NOTHING)", 2, row_list,
                    [](db::Statement& statement, int index, const auto& row) {
                        statement.bind(index, row.first).bind(index + 1, row.second);
                    });
    if (!inserted) {
        return std::unexpected(ServiceError::db_put(inserted.error().message));
    }
    return {};
}

} // namespace

bool version_replaces(std::string_view current, std::string_view candidate) {
    if (current == "0") {
        return candidate != "0" && !trimmed(candidate).empty();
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
    for (const auto& entry : read_folder(addon_dir)) {
        if (entry.type != fs::file_type::directory) {
            continue;
        }
        if (auto name = utf8_name(entry.path.filename().native())) {
            folders.push_back(std::move(*name));
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<FoundManifest> find_manifests(const fs::path& addon_dir) {
    std::vector<FoundManifest> found;
    for (const auto& entry : read_folder(addon_dir)) {
        if (entry.type != fs::file_type::directory) {
            continue;
        }
        // A top folder whose name is not UTF-8 cannot be matched with catalogue folder names.
        if (auto top = utf8_name(entry.path.filename().native())) {
            walk(entry.path, 2, *top, found);
        }
    }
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
    // The disk is read before a connection is borrowed, so a slow folder never holds a pool slot.
    const DiskState disk = read_disk(service.config.addon_dir);

    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    if (auto done = record_untracked(connection->get(), disk); !done) {
        return done;
    }
    if (auto done = record_nested_folders(connection->get(), disk); !done) {
        return done;
    }
    return record_declared_dependencies(connection->get(), disk);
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
