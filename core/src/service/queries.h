// The reads behind every add-on list and the details page, and the details refresh that fills the cache
// of long texts and download data. Free functions over a service copy: safe to call from any thread.
#pragma once

#include "core/src/service/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkyn::db {
class Connection;
}

namespace velkyn::core {

class AddonService;

// The add-on record of every list and of the details page. Lists leave `description`, `change_log` and
// the two `game_compat_*` fields empty; only the details read fills them.
struct AddonInfo {
    std::int32_t id = 0;
    std::string name;
    std::string author_name;
    std::string category;
    std::string version;
    std::string date;
    bool installed = false;
    std::optional<std::string> installed_version;
    std::optional<std::string> download_total;
    std::optional<std::string> download_monthly;
    std::optional<std::string> favorite_total;
    std::string file_info_url;
    std::optional<std::string> download;
    std::optional<std::string> file_name;
    std::optional<std::string> md5;
    std::optional<std::string> description;
    std::optional<std::string> change_log;
    std::optional<std::string> game_compat_version;
    std::optional<std::string> game_compat_name;
    std::optional<std::string> category_icon;

    bool operator==(const AddonInfo&) const = default;
};

struct CategoryEntry {
    std::int32_t id = 0;
    std::string title;
    std::optional<std::int32_t> file_count;

    bool operator==(const CategoryEntry&) const = default;
};

struct AddonImage {
    std::int32_t index = 0;
    std::string thumbnail;
    std::string image;

    bool operator==(const AddonImage&) const = default;
};

// Every category, the seeded ones included, by id ascending.
ServiceResult<std::vector<CategoryEntry>> list_categories(const AddonService& service);

// The seeded category that stands for the whole catalogue.
inline constexpr std::int32_t kAllCategories = 0;

// The add-ons of category `category_id` and of every category below it (at any depth), each once; every
// add-on of the catalogue for "All".
ServiceResult<std::vector<AddonInfo>> get_category_addons(const AddonService& service,
                                                          std::int32_t category_id);

// The name of every add-on of the catalogue copy, in no particular order (the window's fonts hold the
// characters they use).
ServiceResult<std::vector<std::string>> addon_names(const AddonService& service);

// The add-ons whose author is exactly `author` (case-sensitive).
ServiceResult<std::vector<AddonInfo>> get_author_addons(const AddonService& service, std::string_view author);

// The catalogue add-ons that have an installed record; every one has `installed` set.
ServiceResult<std::vector<AddonInfo>> query_installed_addons(const AddonService& service);

// Refreshes the details when they are stale (a failure goes to the error list under "Error updating
// details for {name}"), then reads the add-on with its stored details; none when no details are stored.
ServiceResult<std::optional<AddonInfo>> get_addon_details(const AddonService& service, std::int32_t id);

// The add-on's screenshots by ascending index.
ServiceResult<std::vector<AddonImage>> get_addon_images(const AddonService& service, std::int32_t id);

// Fetches the add-on's file details and stores its texts and download data, unless the stored ones
// belong to the current catalogue version and the download data is there. Makes no request and writes
// nothing in that case; writes nothing either when the add-on is not in the catalogue copy.
ServiceResult<void> refresh_details(const AddonService& service, std::int32_t id);

// The folder names recorded for add-on `id`, in name order. An empty name, which would stand for the
// AddOns folder itself, is left out.
ServiceResult<std::vector<std::string>> addon_folders(db::Connection& connection, std::int32_t id);

// How many rows table `table` of the catalogue copy holds. `table` is a name of the program's own
// ("addon", "installed_addon"...); anything that is not a plain lower-case name is refused.
ServiceResult<std::int64_t> count_rows(const AddonService& service, std::string_view table);

// Whether the catalogue copy has an add-on with this id; a read failure gives DbGet.
ServiceResult<bool> addon_known(const AddonService& service, std::int32_t id);

// Adds the (add-on, dependency folder) rows that are not stored yet.
ServiceResult<void> add_dependency_rows(db::Connection& connection,
                                        const std::vector<std::pair<std::int32_t, std::string_view>>& rows);

// Records add-on `id` as installed at `version` and `date`, with the folders its manifest depends on and
// the top-level folders it put in place (which it then owns), in one write transaction: a record already
// there takes the new version and date, and dependency and ownership rows are only ever added.
ServiceResult<void> record_install(db::Connection& connection, std::int32_t id, std::string_view version,
                                   std::string_view date, const std::vector<std::string>& dependencies,
                                   const std::vector<std::string>& folders);

} // namespace velkyn::core
