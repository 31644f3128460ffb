#include "core/src/service/addon_tree.h"

#include "core/src/service/staging.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#define VELKYN_POSIX_WALK 1
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fstream>
#include <iterator>
#endif

namespace velkyn::core {
namespace fs = std::filesystem;
namespace {

enum class EntryKind : std::uint8_t { Folder, File };

// One entry of a listing: where its name sits in the listing's name storage.
struct RawEntry {
    std::uint32_t offset;
    std::uint32_t size;
    EntryKind kind;
};

// What the walk keeps for one level of the tree. Each level is reused for all the folders met at that
// depth, so a walk of thousands of folders allocates only while its buffers are still growing.
struct Level {
    std::string names; // every name followed by a NUL, so the descriptor calls can take it as it is
    std::vector<RawEntry> entries;
    std::vector<std::string_view> folders;
    std::vector<std::string_view> files;
    std::string path;

    void clear() {
        names.clear();
        entries.clear();
        folders.clear();
        files.clear();
    }

    void add(std::string_view name, EntryKind kind) {
        entries.push_back(
            {static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), kind});
        names.append(name);
        names.push_back('\0');
    }

    // This level's path: the child's path below the parent's.
    void enter(std::string_view parent, std::string_view child) {
        path.assign(parent);
        if (!parent.empty()) {
            path += '/';
        }
        path.append(child);
    }

    // The sorted views, once every name is in (the storage no longer moves).
    void finish(bool top) {
        for (const auto& entry : entries) {
            const std::string_view name(names.data() + entry.offset, entry.size);
            if (entry.kind == EntryKind::File) {
                files.push_back(name);
            } else if (!top || !is_staging_folder_name(name)) {
                folders.push_back(name);
            }
        }
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
    }
};

#if defined(VELKYN_POSIX_WALK)

// The walk works on descriptors: every folder is opened relative to its parent and never through a link,
// and no path is ever spelled out. A scan meets thousands of folders and files, and the path lookups and
// per-entry allocations cost more than the listing itself.
class Walker {
public:
    Walker(int max_level, const VisitFolder& visit)
        : m_levels(static_cast<std::size_t>(max_level) + 1), m_max_level(max_level), m_visit(visit) {}

    void run(const fs::path& addon_dir) {
        // The AddOns folder alone may be a link; nothing below it is followed.
        const int fd = ::open(addon_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        visit(fd, 0, {});
        ::close(fd);
    }

private:
    void visit(int fd, int depth, std::string_view name) {
        Level& level = m_levels[static_cast<std::size_t>(depth)];
        list(fd, level);
        level.finish(depth == 0);
        const TreeFolder folder{level.path, name, depth, level.folders, level.files};
        Files files(*this, fd);
        if (!m_visit(folder, files) || depth >= m_max_level) {
            return;
        }
        Level& next = m_levels[static_cast<std::size_t>(depth) + 1];
        for (const auto child : level.folders) {
            // The name is followed by its NUL in the level's storage.
            const int child_fd = ::openat(fd, child.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child_fd < 0) {
                continue;
            }
            next.enter(level.path, child);
            visit(child_fd, depth + 1, child);
            ::close(child_fd);
        }
    }

    class Files final : public FolderFiles {
    public:
        Files(Walker& walker, int fd) : m_walker(walker), m_fd(fd) {}
        std::expected<std::string_view, std::error_code> read(std::string_view file) override {
            return m_walker.read_at(m_fd, file);
        }
        bool has_file(std::string_view subfolder, std::string_view file) override {
            return m_walker.has_file_at(m_fd, subfolder, file);
        }

    private:
        Walker& m_walker;
        int m_fd;
    };

    static void add(int fd, Level& level, const char* name, unsigned char type) {
        const std::string_view view(name);
        if (view == "." || view == "..") {
            return;
        }
        if (type == DT_UNKNOWN) {
            // Some file systems do not say in the listing; links are still never resolved.
            struct stat status {};
            if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return;
            }
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            level.add(view, EntryKind::Folder);
        } else if (type == DT_REG) {
            level.add(view, EntryKind::File);
        }
    }

    // A listing that breaks off keeps what it had.
    void list(int fd, Level& level) {
        level.clear();
#if defined(__linux__)
        // getdents64 straight into one buffer: a DIR stream would cost an fcntl and an fstat per folder
        // and an allocation of its own.
        if (!m_listing) {
            m_listing = std::make_unique<char[]>(kListingBytes);
        }
        while (true) {
            const auto got = ::getdents64(fd, m_listing.get(), kListingBytes);
            if (got <= 0) {
                break;
            }
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(m_listing.get() + at);
                at += entry->d_reclen;
                add(fd, level, entry->d_name, entry->d_type);
            }
        }
#else
        const int copy = ::dup(fd);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (dir == nullptr) {
            if (copy >= 0) {
                ::close(copy);
            }
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            add(fd, level, entry->d_name, entry->d_type);
        }
        ::closedir(dir);
#endif
    }

    bool has_file_at(int folder, std::string_view subfolder, std::string_view file) {
        // The subfolder came from the listing as a folder, not a link; the file itself is not followed.
        m_name.assign(subfolder);
        m_name += '/';
        m_name.append(file);
        struct stat status {};
        return ::fstatat(folder, m_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(status.st_mode);
    }

    std::expected<std::string_view, std::error_code> read_at(int folder, std::string_view file) {
        m_name.assign(file);
        // O_NONBLOCK: a file swapped for a pipe after the listing must not hang the walk.
        const int fd = ::openat(folder, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        std::size_t size = 0;
        while (true) {
            if (size == m_bytes.size()) {
                m_bytes.resize(std::max<std::size_t>(m_bytes.size() * 2, 16384));
            }
            const auto count = ::read(fd, m_bytes.data() + size, m_bytes.size() - size);
            if (count <= 0) {
                break;
            }
            size += static_cast<std::size_t>(count);
        }
        ::close(fd);
        return std::string_view(m_bytes.data(), size);
    }

    static constexpr std::size_t kListingBytes = 32768;

    std::vector<Level> m_levels;
    int m_max_level;
    const VisitFolder& m_visit;
    std::unique_ptr<char[]> m_listing;
    std::vector<char> m_bytes;
    std::string m_name;
};

#else

fs::path child_path(const fs::path& parent, std::string_view name) {
    return parent / fs::path(std::u8string(name.begin(), name.end()));
}

// The portable walk over std::filesystem, for platforms without the descriptor calls.
class Walker {
public:
    Walker(int max_level, const VisitFolder& visit)
        : m_levels(static_cast<std::size_t>(max_level) + 1), m_max_level(max_level), m_visit(visit) {}

    void run(const fs::path& addon_dir) {
        std::error_code ec;
        if (fs::is_directory(addon_dir, ec)) {
            visit(addon_dir, 0, {});
        }
    }

private:
    void visit(const fs::path& folder_path, int depth, std::string_view name) {
        Level& level = m_levels[static_cast<std::size_t>(depth)];
        level.clear();
        std::error_code ec;
        fs::directory_iterator it(folder_path, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_symlink(type_ec) || type_ec) {
                continue;
            }
            const bool folder = it->is_directory(type_ec);
            const bool file = !folder && !type_ec && it->is_regular_file(type_ec);
            if (type_ec || (!folder && !file)) {
                continue;
            }
            const auto utf8 = it->path().filename().u8string();
            level.add(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()),
                      folder ? EntryKind::Folder : EntryKind::File);
        }
        level.finish(depth == 0);
        const TreeFolder tree_folder{level.path, name, depth, level.folders, level.files};
        Files files(*this, folder_path);
        if (!m_visit(tree_folder, files) || depth >= m_max_level) {
            return;
        }
        Level& next = m_levels[static_cast<std::size_t>(depth) + 1];
        for (const auto child : level.folders) {
            next.enter(level.path, child);
            visit(child_path(folder_path, child), depth + 1, child);
        }
    }

    class Files final : public FolderFiles {
    public:
        Files(Walker& walker, const fs::path& folder) : m_walker(walker), m_folder(folder) {}
        std::expected<std::string_view, std::error_code> read(std::string_view file) override {
            return m_walker.read_file(child_path(m_folder, file));
        }
        bool has_file(std::string_view subfolder, std::string_view file) override {
            std::error_code ec;
            return fs::is_regular_file(
                fs::symlink_status(child_path(child_path(m_folder, subfolder), file), ec));
        }

    private:
        Walker& m_walker;
        const fs::path& m_folder;
    };

    std::expected<std::string_view, std::error_code> read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::unexpected(std::make_error_code(std::errc::permission_denied));
        }
        m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return std::string_view(m_bytes);
    }

    std::vector<Level> m_levels;
    int m_max_level;
    const VisitFolder& m_visit;
    std::string m_bytes;
};

#endif

} // namespace

void walk_addon_tree(const fs::path& addon_dir, int max_level, const VisitFolder& visit) {
    if (max_level < 0) {
        return;
    }
    Walker(max_level, visit).run(addon_dir);
}

std::pair<std::string_view, std::optional<std::string_view>> split_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {name, std::nullopt};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

ManifestNames manifest_names(const TreeFolder& folder) {
    ManifestNames names;
    for (const auto file : folder.files) {
        // Only "Name.txt" and "Name.addon" can match: a cheap length test first.
        if (file.size() != folder.name.size() + 4 && file.size() != folder.name.size() + 6) {
            continue;
        }
        const auto [stem, extension] = split_file_name(file);
        if (!extension || stem != folder.name) {
            continue;
        }
        if (*extension == "txt") {
            names.txt = file;
        } else if (*extension == "addon") {
            names.addon = file;
        }
    }
    return names;
}

} // namespace velkyn::core
