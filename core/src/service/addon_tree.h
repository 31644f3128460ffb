// The one walk of the `AddOns` folder: the installed scan, the manifest list and the health check all read
// the tree through it, so they agree on what a folder, a manifest and a link are. Free functions with no
// shared state: safe on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace velkyn::core {

// One folder as the walk meets it: its path below `AddOns` (native name bytes joined with "/", empty for
// `AddOns` itself), its name, its level (0 for `AddOns`, 1 directly inside it), and its subfolders and
// regular files, each sorted by name. Links and other entries are in neither list. The views stay valid
// while the folder is being visited.
struct TreeFolder {
    std::string_view path;
    std::string_view name;
    int level = 0;
    std::span<const std::string_view> folders;
    std::span<const std::string_view> files;
};

// The files of the folder being visited.
class FolderFiles {
public:
    // One of the folder's files, by name: its bytes, valid until the next read, or the error of opening
    // it. A read that breaks off part-way keeps what it had.
    virtual std::expected<std::string_view, std::error_code> read(std::string_view file) = 0;

    // Whether `subfolder/file` is a regular file (a link is not), without listing the subfolder: one
    // question instead of opening, listing and closing it when only a known name matters.
    virtual bool has_file(std::string_view subfolder, std::string_view file) = 0;

protected:
    ~FolderFiles() = default;
};

// Called for every folder; the answer says whether to go into its subfolders.
using VisitFolder = std::function<bool(const TreeFolder&, FolderFiles&)>;

// Visits `addon_dir` (level 0) and the folders below it down to `max_level`, a folder before its
// subfolders and siblings in name order, so the order never depends on the file system. Links are never
// followed (`addon_dir` itself may be one: a game folder moved to another drive), unreadable folders are
// skipped with what is below them, and staging folders directly inside `addon_dir` (installs in progress)
// are neither listed nor entered. A missing or unreadable `addon_dir` is not visited at all.
void walk_addon_tree(const std::filesystem::path& addon_dir, int max_level, const VisitFolder& visit);

// Stem and extension of a file name; a leading dot alone does not start an extension.
std::pair<std::string_view, std::optional<std::string_view>> split_file_name(std::string_view name);

// A folder's manifests: files named after the folder byte for byte with the extension "txt" or "addon"
// exactly. The game takes the .addon one when both are there.
struct ManifestNames {
    std::optional<std::string_view> txt;
    std::optional<std::string_view> addon;

    bool empty() const { return !txt && !addon; }
};
ManifestNames manifest_names(const TreeFolder& folder);

} // namespace velkyn::core
