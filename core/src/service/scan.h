// The installed scan: finds add-on folders and their manifests below `AddOns`, records hand-copied add-ons,
// nested library folders and declared dependencies, and returns the installed list. Free functions over a
// service copy: safe on any thread, also while installs, removals or syncs run on other copies.
#pragma once

#include "core/src/service/addon_tree.h"
#include "core/src/service/error.h"
#include "core/src/service/queries.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velkyn::core {

class AddonService;

// Scans the service's `AddOns` folder, brings the installed records into line with it and returns the
// installed list. DbGet on failed reads, DbPutError/DbDelete on failed writes of folders and dependencies,
// the bare database error when recording untracked add-ons fails. Rows written before a failure stay.
ServiceResult<std::vector<AddonInfo>> get_installed_addons(const AddonService& service);

// The scan without its final read of the installed list.
ServiceResult<void> reconcile_installed(const AddonService& service);

// For each of `dirs` that an installed add-on provides, that add-on's id (the last one the database
// returns when several do). An empty list makes no query. DbGet on failure.
ServiceResult<std::map<std::string, std::int32_t>> installed_dir_owners(const AddonService& service,
                                                                        std::span<const std::string> dirs);

// The version-choice rule: whether `candidate` replaces `current` as a folder's or add-on's version.
// "0" stands for no version; a newer readable version wins, and so does any readable one over an
// unreadable one.
bool version_replaces(std::string_view current, std::string_view candidate);

// [SECTION] The walk, exposed for tests and benchmarks

// Names of the folders directly inside `addon_dir` (no symbolic links, valid UTF-8 names only), sorted.
// Empty when the folder is missing or unreadable.
std::vector<std::string> list_addon_folders(const std::filesystem::path& addon_dir);

// A manifest file found below `AddOns`: `top_folder` is the first folder below `AddOns` on its path and
// `own_folder` the folder holding the file.
struct FoundManifest {
    std::filesystem::path path;
    std::string top_folder;
    std::string own_folder;
};

// Every manifest 2 to 4 levels below `addon_dir` (see manifest_names), found by walk_addon_tree: links are
// never followed and unreadable folders are skipped. Folders come in name order, each one's own manifests
// (.txt before .addon) before its subfolders, so the order never depends on the file system.
std::vector<FoundManifest> find_manifests(const std::filesystem::path& addon_dir);

} // namespace velkyn::core
