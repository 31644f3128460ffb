// Kept versions of installed add-ons: before an update or a removal replaces an add-on's folders, they
// are packed into one archive in the data folder, with the add-on's saved settings of that moment, so the
// player can go back. Every function may run on any thread with its own service copy; two processes
// keeping the same add-on at once each write their own entry.
#pragma once

#include "core/src/config.h"
#include "core/src/service/service.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {

struct HistoryLimits {
    std::size_t versions_per_addon = 3;               // the newest kept copies of each add-on
    std::uint64_t total_bytes = 500ull * 1024 * 1024; // all entries together; the oldest go first
};

// One kept version of one add-on. Two copies may carry the same version; `kept_at` tells them apart.
struct KeptVersion {
    std::int32_t addon_id = 0;
    std::string name;
    std::string version; // what the files' manifest declared when kept, else the recorded version
    std::string date;    // the installed row's date when it was kept
    std::vector<std::string> folders;
    std::vector<std::string> settings; // the SavedVariables file names kept with it
    std::string reason; // "update", "remove", "rollback" or "settings restore": what replaced it
    UtcTime kept_at{};
    std::uint64_t size = 0; // bytes on disk, archive and settings together
    std::filesystem::path archive;
};

// The history folder inside the data folder.
std::filesystem::path history_dir(const AddonService& service);
// The game's saved-settings folder beside `AddOns`.
std::filesystem::path saved_variables_dir(const std::filesystem::path& addon_dir);

// Keeps the installed add-on `id` as it is on disk now (its folders and their SavedVariables files),
// then drops what the limits no longer allow. Nothing is kept (and none is returned) when the add-on is
// not installed or none of its folders exists. Failures leave no partial entry behind.
ServiceResult<std::optional<KeptVersion>> keep_installed(const AddonService& service, std::int32_t id,
                                                         std::string_view reason,
                                                         const HistoryLimits& limits = {});

// Keeps `folders` of `AddOns` as they are now under add-on `id`, labelled with the first folder's manifest
// version (else "0"): what an install is about to replace although no installed add-on owns it.
ServiceResult<std::optional<KeptVersion>> keep_folders(const AddonService& service, std::int32_t id,
                                                       const std::vector<std::string>& folders,
                                                       std::string_view reason,
                                                       const HistoryLimits& limits = {});

// "1.6.14, kept 2026-12-15 10:42": a kept copy as the player tells it from the others.
std::string kept_label(const KeptVersion& kept);

// Whether `selector` names `kept`: its version, or the time it was kept as format_rfc3339 writes it
// (which picks one copy where several share a version).
bool kept_matches(const KeptVersion& kept, std::string_view selector);

// What is kept, newest first: of one add-on, or of all when `id` is absent.
ServiceResult<std::vector<KeptVersion>> list_history(const AddonService& service,
                                                     std::optional<std::int32_t> id = std::nullopt);

// The kept version a rollback without a named version puts back: in `kept` (newest first), the newest
// whose version differs from the installed one; the newest of all when none is installed. end() if none.
std::vector<KeptVersion>::const_iterator rollback_target(const std::optional<std::string>& installed_version,
                                                         const std::vector<KeptVersion>& kept);

// Puts a kept version of `id` back: the newest that `version` names (see kept_matches) when given, else
// rollback_target's choice. Its folders
// replace the add-on's folders all or nothing (the version they replace is kept first, so the player can
// go forward again); the add-on is recorded as installed at the kept version, so the update check offers
// the catalogue's version again. With `with_settings` the SavedVariables files kept with it are put back
// too. While the folders are swapped the installed row's version is empty (unknown): a process killed
// there leaves a row that claims neither version, and an update check that offers the catalogue's.
ServiceResult<KeptVersion> rollback(const AddonService& service, std::int32_t id,
                                    const std::optional<std::string>& version, bool with_settings);

// Puts back the newest saved settings kept for `id` (after a removal and a new install, say). Settings it
// would overwrite are kept first with the add-on as it is, so doing it again puts them back.
ServiceResult<KeptVersion> restore_settings(const AddonService& service, std::int32_t id);

// Deletes what keeps killed long ago left in the history of the data folder `data_dir` (a keep still
// running elsewhere is left alone). Listing the history does it too.
void sweep_unfinished_history(const std::filesystem::path& data_dir);

// Bytes the history takes on disk.
std::uint64_t history_size(const AddonService& service);

// Deletes every kept version.
ServiceResult<void> clear_history(const AddonService& service);

} // namespace velkyn::core
