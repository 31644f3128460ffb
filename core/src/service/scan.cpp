#include "core/src/service/scan.h"

#include "core/src/addons.h"
#include "core/src/config.h"
#include "core/src/log.h"
#include "core/src/platform.h"
#include "core/src/service/service.h"
#include "core/src/service/staging.h"
#include "core/src/text.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <set>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#define VELKYN_POSIX_WALK 1
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fstream>
#include <sstream>
#endif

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

// Stem and extension as the manifest rule reads them: a leading dot alone does not start an extension.
std::pair<std::string_view, std::optional<std::string_view>> split_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {name, std::nullopt};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// What kind of entry a folder listing reported; links are never resolved.
enum class EntryKind { Folder, File, Other };

struct FolderEntry {
    std::string name; // the native name's bytes
    EntryKind kind;
};

// One manifest as the walk meets it. `read` gives its bytes, or the error of opening it.
struct ManifestFile {
    const std::string& top_folder; // valid UTF-8
    const std::string& own_folder; // valid UTF-8
    const std::string& path;       // the full path's native bytes
    std::function<std::expected<std::string, std::error_code>()> read;
};

// The manifest files among a folder's entries (sorted by name): the .txt one, then the .addon one, so the
// latter's DependsOn list is the one kept; the game prefers .addon when both are there.
std::vector<std::string_view> manifest_names(const std::vector<FolderEntry>& entries,
                                             std::string_view own_folder) {
    std::vector<std::string_view> names;
    std::optional<std::string_view> addon;
    for (const auto& entry : entries) {
        if (entry.kind != EntryKind::File) {
            continue;
        }
        const auto [stem, extension] = split_file_name(entry.name);
        if (!extension || stem != own_folder) {
            continue;
        }
        if (*extension == "txt") {
            names.push_back(entry.name);
        } else if (*extension == "addon") {
            addon = entry.name;
        }
    }
    if (addon) {
        names.push_back(*addon);
    }
    return names;
}

void sort_entries(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

#if defined(VELKYN_POSIX_WALK)

// The walk works on descriptors: every folder is opened relative to its parent and never through a link,
// and paths are only spelled out for the manifests found. A scan meets thousands of folders and files, and
// building a std::filesystem::path for each of them cost more than the system calls.
class OpenFolder {
public:
    // `follow_link` is for the AddOns folder alone: it may be a link (a game folder moved to another
    // drive); nothing below it is followed.
    static std::optional<OpenFolder> open(int parent, const char* name, bool follow_link = false) {
        const int fd =
            ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            return std::nullopt;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return std::nullopt;
        }
        return OpenFolder(dir);
    }
    OpenFolder(OpenFolder&& other) noexcept : m_dir(std::exchange(other.m_dir, nullptr)) {}
    OpenFolder& operator=(OpenFolder&&) = delete;
    ~OpenFolder() {
        if (m_dir != nullptr) {
            ::closedir(m_dir);
        }
    }

    int fd() const { return ::dirfd(m_dir); }

    // The entries in name order; an entry whose type cannot be learnt is left out, and a listing that
    // breaks off keeps what it had.
    std::vector<FolderEntry> entries() {
        std::vector<FolderEntry> entries;
        while (const dirent* entry = ::readdir(m_dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
            }
            entries.push_back({std::string(name), type == DT_DIR   ? EntryKind::Folder
                                                  : type == DT_REG ? EntryKind::File
                                                                   : EntryKind::Other});
        }
        sort_entries(entries);
        return entries;
    }

private:
    explicit OpenFolder(DIR* dir) : m_dir(dir) {}
    DIR* m_dir;
};

std::expected<std::string, std::error_code> read_file_at(int folder, const char* name) {
    // O_NONBLOCK: a file swapped for a pipe after the listing must not hang the scan.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    std::string bytes;
    char buffer[16384];
    // A read error part-way keeps what was read, as read_manifest does.
    while (true) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

template <class Visit>
void walk(OpenFolder& folder, int depth, const std::string& top_folder, const std::string& own_folder,
          const std::string& path, Visit& visit) {
    // `depth` is the depth of the entries inside `folder`: AddOns/Foo/Foo.txt is at depth 2.
    const auto entries = folder.entries();
    const auto names = manifest_names(entries, own_folder);
    if (!names.empty() && is_valid_utf8(own_folder)) {
        for (const auto name : names) {
            const std::string file_path = path + "/" + std::string(name);
            const std::string file_name(name);
            visit(ManifestFile{top_folder, own_folder, file_path, [&] {
                                   return read_file_at(folder.fd(), file_name.c_str());
                               }});
        }
    }
    if (depth >= 4) {
        return;
    }
    for (const auto& entry : entries) {
        if (entry.kind != EntryKind::Folder) {
            continue;
        }
        if (auto child = OpenFolder::open(folder.fd(), entry.name.c_str())) {
            walk(*child, depth + 1, top_folder, entry.name, path + "/" + entry.name, visit);
        }
    }
}

std::vector<FolderEntry> top_entries(const fs::path& addon_dir) {
    auto root = OpenFolder::open(AT_FDCWD, addon_dir.c_str(), true);
    auto entries = root ? root->entries() : std::vector<FolderEntry>{};
    // A staging folder holds an install in progress: nothing in it is installed yet.
    std::erase_if(entries, [](const FolderEntry& entry) { return is_staging_folder_name(entry.name); });
    return entries;
}

template <class Visit> void visit_manifests(const fs::path& addon_dir, Visit visit) {
    auto root = OpenFolder::open(AT_FDCWD, addon_dir.c_str(), true);
    if (!root) {
        return;
    }
    for (const auto& entry : root->entries()) {
        // A top folder whose name is not UTF-8 cannot be matched with catalogue folder names.
        if (entry.kind != EntryKind::Folder || !is_valid_utf8(entry.name) ||
            is_staging_folder_name(entry.name)) {
            continue;
        }
        if (auto top = OpenFolder::open(root->fd(), entry.name.c_str())) {
            walk(*top, 2, entry.name, entry.name, addon_dir.native() + "/" + entry.name, visit);
        }
    }
}

// The tree walk of the health check, over the same descriptors as the manifest walk.
void walk_tree(OpenFolder& folder, TreeFolder& node, int max_level,
               const std::function<void(const TreeFolder&, const ReadInFolder&)>& visit) {
    node.folders.clear();
    node.files.clear();
    for (auto& entry : folder.entries()) {
        if (entry.kind == EntryKind::Folder) {
            node.folders.push_back(std::move(entry.name));
        } else if (entry.kind == EntryKind::File) {
            node.files.push_back(std::move(entry.name));
        }
    }
    visit(node, [&folder](const std::string& name) { return read_file_at(folder.fd(), name.c_str()); });
    if (node.level >= max_level) {
        return;
    }
    const auto children = std::move(node.folders);
    const std::string path = node.path;
    for (const auto& name : children) {
        if (auto child = OpenFolder::open(folder.fd(), name.c_str())) {
            TreeFolder next{path + "/" + name, name, node.level + 1, {}, {}};
            walk_tree(*child, next, max_level, visit);
        }
    }
}

void walk_tree_root(const fs::path& addon_dir, int max_level,
                    const std::function<void(const TreeFolder&, const ReadInFolder&)>& visit) {
    auto root = OpenFolder::open(AT_FDCWD, addon_dir.c_str(), true);
    if (!root || max_level < 1) {
        return;
    }
    for (const auto& entry : root->entries()) {
        // A staging folder holds an install in progress, nothing of the player's.
        if (entry.kind != EntryKind::Folder || is_staging_folder_name(entry.name)) {
            continue;
        }
        if (auto top = OpenFolder::open(root->fd(), entry.name.c_str())) {
            TreeFolder node{entry.name, entry.name, 1, {}, {}};
            walk_tree(*top, node, max_level, visit);
        }
    }
}

#else

// The portable walk over std::filesystem, for platforms without the descriptor calls.
std::vector<FolderEntry> list_folder(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        EntryKind kind = EntryKind::Other;
        if (!it->is_symlink(type_ec) && !type_ec) {
            kind = it->is_directory(type_ec)      ? EntryKind::Folder
                   : it->is_regular_file(type_ec) ? EntryKind::File
                                                  : EntryKind::Other;
        }
        if (type_ec) {
            continue;
        }
        const auto name = it->path().filename().u8string();
        entries.push_back({std::string(reinterpret_cast<const char*>(name.data()), name.size()), kind});
    }
    sort_entries(entries);
    return entries;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

template <class Visit>
void walk(const fs::path& folder, int depth, const std::string& top_folder, const std::string& own_folder,
          Visit& visit) {
    const auto entries = list_folder(folder);
    for (const auto name : manifest_names(entries, own_folder)) {
        const auto file = folder / fs::path(std::u8string(name.begin(), name.end()));
        const auto utf8 = file.u8string();
        const std::string file_path(utf8.begin(), utf8.end());
        visit(ManifestFile{top_folder, own_folder, file_path, [&] {
                               return read_file(file);
                           }});
    }
    if (depth >= 4) {
        return;
    }
    for (const auto& entry : entries) {
        if (entry.kind == EntryKind::Folder) {
            walk(folder / fs::path(std::u8string(entry.name.begin(), entry.name.end())), depth + 1,
                 top_folder, entry.name, visit);
        }
    }
}

std::vector<FolderEntry> top_entries(const fs::path& addon_dir) {
    auto entries = list_folder(addon_dir);
    std::erase_if(entries, [](const FolderEntry& entry) { return is_staging_folder_name(entry.name); });
    return entries;
}

template <class Visit> void visit_manifests(const fs::path& addon_dir, Visit visit) {
    for (const auto& entry : top_entries(addon_dir)) {
        if (entry.kind == EntryKind::Folder && is_valid_utf8(entry.name)) {
            walk(addon_dir / fs::path(std::u8string(entry.name.begin(), entry.name.end())), 2, entry.name,
                 entry.name, visit);
        }
    }
}

void walk_tree(const fs::path& folder, TreeFolder& node, int max_level,
               const std::function<void(const TreeFolder&, const ReadInFolder&)>& visit) {
    node.folders.clear();
    node.files.clear();
    for (auto& entry : list_folder(folder)) {
        if (entry.kind == EntryKind::Folder) {
            node.folders.push_back(std::move(entry.name));
        } else if (entry.kind == EntryKind::File) {
            node.files.push_back(std::move(entry.name));
        }
    }
    visit(node, [&folder](const std::string& name) {
        return read_file(folder / fs::path(std::u8string(name.begin(), name.end())));
    });
    if (node.level >= max_level) {
        return;
    }
    const auto children = std::move(node.folders);
    const std::string path = node.path;
    for (const auto& name : children) {
        TreeFolder next{path + "/" + name, name, node.level + 1, {}, {}};
        walk_tree(folder / fs::path(std::u8string(name.begin(), name.end())), next, max_level, visit);
    }
}

void walk_tree_root(const fs::path& addon_dir, int max_level,
                    const std::function<void(const TreeFolder&, const ReadInFolder&)>& visit) {
    if (max_level < 1) {
        return;
    }
    for (const auto& entry : list_folder(addon_dir)) {
        if (entry.kind == EntryKind::Folder && !is_staging_folder_name(entry.name)) {
            TreeFolder node{entry.name, entry.name, 1, {}, {}};
            walk_tree(addon_dir / fs::path(std::u8string(entry.name.begin(), entry.name.end())), node,
                      max_level, visit);
        }
    }
}

#endif

ServiceResult<std::map<std::string, std::int32_t>> dir_owners(db::Connection& connection,
                                                              std::span<const std::string> dirs) {
    std::map<std::string, std::int32_t> owners;
    if (dirs.empty()) {
        return owners;
    }
    // In chunks below SQLite's limit of bound values; each folder's rows stay within one chunk.
    for (std::size_t begin = 0; begin < dirs.size(); begin += kMaxParameters) {
        const std::size_t count = std::min(kMaxParameters, dirs.size() - begin);
        auto statement = connection.prepare(with_list(kDirOwnersSql, count, ", "));
        if (!statement) {
            return std::unexpected(ServiceError::db_get(statement.error()));
        }
        for (std::size_t i = 0; i < count; ++i) {
            statement->bind(static_cast<int>(i + 1), std::string_view(dirs[begin + i]));
        }
        while (true) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(ServiceError::db_get(row.error()));
            }
            if (!*row) {
                break;
            }
            owners.insert_or_assign(statement->column_text(1), statement->column_int(0));
        }
    }
    return owners;
}

// Inserts rows of `columns` values each in as few statements as the parameter limit allows.
// `bind_row` binds one row starting at the given parameter index.
template <class Row, class Bind>
db::DbResult<void> insert_rows(db::Connection& connection, std::string_view head, std::string_view tail,
                               std::size_t columns, const std::vector<Row>& rows, Bind bind_row) {
    const std::size_t per_statement = kMaxParameters / columns;
    const std::string row_text = fmt::format("({})", placeholders(columns));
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
    visit_manifests(addon_dir, [&](const ManifestFile& manifest) {
        if (!is_valid_utf8(manifest.path)) {
            log::logger(log::kService)
                ->warn("Skipping non-UTF-8 manifest path {}", decode_utf8_lossy(manifest.path));
            return;
        }
        const auto bytes = manifest.read();
        if (!bytes) {
            log::logger(log::kService)->warn("{}", bytes.error().message());
            return;
        }
        if (manifest.own_folder != manifest.top_folder) {
            // A library folder kept inside the add-on's folder: only its name matters.
            state.nested_folders[manifest.top_folder].push_back(manifest.own_folder);
            return;
        }
        auto read = parse_manifest(*bytes);
        auto& version = state.folder_versions.try_emplace(manifest.top_folder, "0").first->second;
        const std::string candidate = read.version.value_or("0");
        if (version_replaces(version, candidate)) {
            version = candidate;
        }
        if (!read.depends_on.empty()) {
            auto& names = state.declared_dependencies[manifest.top_folder];
            names.clear();
            for (auto& dependency : read.depends_on) {
                names.push_back(std::move(dependency.name));
            }
        }
    });
    return state;
}

using Owners = std::map<std::string, std::int32_t>;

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
    std::map<std::int32_t, std::string> best_versions;
    std::map<std::int32_t, std::vector<std::string>> folders_of;
    for (std::size_t begin = 0; begin < folders.size(); begin += kMaxParameters) {
        const std::size_t count = std::min(kMaxParameters, folders.size() - begin);
        auto statement = connection.prepare(with_list(kUntrackedSql, count, ", "));
        if (!statement) {
            return std::unexpected(ServiceError::db_get(statement.error()));
        }
        for (std::size_t i = 0; i < count; ++i) {
            statement->bind(static_cast<int>(i + 1), folders[begin + i]);
        }
        while (true) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(ServiceError::db_get(row.error()));
            }
            if (!*row) {
                break;
            }
            const std::int32_t id = statement->column_int(0);
            const auto folder = statement->column_text(2);
            folders_of[id].push_back(folder);
            auto& best = best_versions.try_emplace(id, "0").first->second;
            const auto found = disk.folder_versions.find(folder);
            const std::string_view candidate =
                found != disk.folder_versions.end() ? std::string_view(found->second) : std::string_view("0");
            if (version_replaces(best, candidate)) {
                best = std::string(candidate);
            }
        }
    }
    if (best_versions.empty()) {
        return false;
    }
    // The folders were seen before this write; a removal may have taken them away since. The removal
    // moves them out of AddOns inside its own write transaction, so once this one holds the write lock
    // a folder that is still there stays there, and one that is gone is not recorded.
    auto transaction = db::Transaction::begin(connection);
    if (!transaction) {
        return std::unexpected(ServiceError::bare(transaction.error()));
    }
    std::vector<std::pair<std::int32_t, std::string>> rows;
    for (const auto& [id, version] : best_versions) {
        const bool present = std::ranges::any_of(folders_of[id], [&](const std::string& folder) {
            std::error_code ec;
            return fs::is_directory(fs::symlink_status(addon_dir / fs::path(folder), ec));
        });
        if (present) {
            rows.emplace_back(id, version);
        }
    }
    if (rows.empty()) {
        return false;
    }
    log::logger(log::kService)->info("Adding {} untracked addons", rows.size());
    const auto date = scan_time_text();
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
        return std::unexpected(ServiceError::bare(inserted.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(ServiceError::bare(committed.error()));
    }
    return true;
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
    {
        auto statement = connection.prepare(
            fmt::format(R"(SELECT "addon_id", "dir" FROM "addon_dir" WHERE "addon_id" IN ({}))",
                        placeholders(ids.size(), ", ")));
        if (!statement) {
            return std::unexpected(ServiceError::db_get(statement.error()));
        }
        int index = 1;
        for (const auto id : ids) {
            statement->bind(index++, id);
        }
        while (true) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(ServiceError::db_get(row.error()));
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
        return false;
    }
    const std::vector<std::pair<std::int32_t, std::string_view>> rows(wanted.begin(), wanted.end());
    auto inserted = insert_rows(connection, R"(INSERT INTO "addon_dir" ("addon_id", "dir") VALUES)",
                                R"( ON CONFLICT ("addon_id", "dir") DO NOTHING)", 2, rows,
                                [](db::Statement& statement, int index, const auto& row) {
                                    statement.bind(index, row.first).bind(index + 1, row.second);
                                });
    if (!inserted) {
        return std::unexpected(ServiceError::db_put(inserted.error()));
    }
    return true;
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
            return std::unexpected(ServiceError::db_get(statement.error()));
        }
        bind_ids(*statement);
        std::set<std::pair<std::int32_t, std::string>> stored;
        while (true) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(ServiceError::db_get(row.error()));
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
            return std::unexpected(ServiceError::db_delete(statement.error()));
        }
        bind_ids(*statement);
        if (auto deleted = statement->execute(); !deleted) {
            return std::unexpected(ServiceError::db_delete(deleted.error()));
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
        return std::unexpected(ServiceError::db_put(inserted.error()));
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
    for (auto& entry : top_entries(addon_dir)) {
        if (entry.kind == EntryKind::Folder && is_valid_utf8(entry.name)) {
            folders.push_back(std::move(entry.name));
        }
    }
    return folders;
}

std::vector<FoundManifest> find_manifests(const fs::path& addon_dir) {
    std::vector<FoundManifest> found;
    visit_manifests(addon_dir, [&](const ManifestFile& manifest) {
#if defined(_WIN32)
        const fs::path path(std::u8string(manifest.path.begin(), manifest.path.end()));
#else
        const fs::path path(manifest.path); // the native bytes, UTF-8 or not
#endif
        found.push_back({path, manifest.top_folder, manifest.own_folder});
    });
    return found;
}

void walk_addon_tree(const fs::path& addon_dir, int max_level,
                     const std::function<void(const TreeFolder&, const ReadInFolder&)>& visit) {
    walk_tree_root(addon_dir, max_level, visit);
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
        recover_staging(service.config.addon_dir);
    }
    // The disk is read before a connection is borrowed, so a slow folder never holds a pool slot.
    const DiskState disk = read_disk(service.config.addon_dir);

    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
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
