// Who owns which top-level folder of `AddOns`. An installed add-on owns the folders its archive put there
// (or, for an add-on found on disk, the folder the scan found); the catalogue's folder list only says
// what an archive is expected to bring, and a library found nested inside an add-on answers dependency
// questions only. Deleting and replacing folders asks here first, so nothing Velkyn did not put there
// is touched. Free functions over a borrowed connection: any thread.
#pragma once

#include "core/src/service/error.h"
#include "db/src/database.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velkyn::core {

// The folders stored as owned by `id`, in name order.
ServiceResult<std::vector<std::string>> stored_owned_folders(db::Connection& connection, std::int32_t id);

// What `id` owns: the stored folders; for an add-on recorded before ownership was kept (or put back by a
// restore), the folders of its catalogue list that are real folders directly in `addon_dir`, less those
// that are only a copy of a library its own folders carry inside them. In name order.
ServiceResult<std::vector<std::string>>
owned_folders(db::Connection& connection, const std::filesystem::path& addon_dir, std::int32_t id);

// For each of `dirs`, the installed add-ons other than `id` that own it: by their stored folders, or,
// for one with none stored, by its catalogue folder list (the cautious answer: more owners, less deleted).
ServiceResult<std::map<std::string, std::vector<std::int32_t>>>
other_owners(db::Connection& connection, std::int32_t id, const std::vector<std::string>& dirs);

// Adds `dirs` to what `id` owns (a folder it owned before stays owned: an update that stops shipping a
// folder leaves it on disk, and it is still this add-on's).
ServiceResult<void> record_owned_folders(db::Connection& connection, std::int32_t id,
                                         const std::vector<std::string>& dirs);

// Forgets what `id` owns; with no id, what every add-on owns.
ServiceResult<void> forget_owned_folders(db::Connection& connection, std::optional<std::int32_t> id);

// Forgets what add-ons that are no longer installed owned.
ServiceResult<void> forget_uninstalled_owners(db::Connection& connection);

// Whether `name` is a real folder (not a link) directly inside `addon_dir`.
bool is_real_folder(const std::filesystem::path& addon_dir, const std::string& name);

} // namespace velkyn::core
