// The user's settings and the little state kept between runs, stored as "config.json" in the data folder.
// A `Config` is a plain value; `load` and `save` touch the file and belong to the main thread alone.
#pragma once

#include "core/src/service/error.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::core {

// A point in time in UTC, as every date-time of the file is kept.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The colour theme; stored by name.
enum class Style { Light = 0, Dark = 1, System = 2 };

// Whose price table to fetch; stored by name.
enum class TtcRegion { NA = 0, EU = 1, ALL = 2 };

// The format version this program writes; older files are upgraded to it on load.
inline constexpr std::string_view kConfigVersion = "0.1.2";
inline constexpr std::string_view kConfigFileName = "config.json";

struct Config {
    std::string version;
    std::filesystem::path addon_dir; // empty until the user picks the game's AddOns folder
    std::string file_list;
    std::string file_details;
    std::string list_files;
    std::string category_list;
    bool update_ttc_pricetable = false;
    std::optional<std::uint64_t> ttc_na_version;
    std::optional<std::uint64_t> ttc_eu_version;
    std::optional<UtcTime> ttc_download_last;
    bool update_on_launch = false;
    bool onboard = false;
    bool update_hm_data = false;
    std::map<std::string, std::string> hm_zone_hashes;
    std::map<std::string, UtcTime> hm_zone_synced;
    std::optional<UtcTime> hm_last_sync;
    Style style = Style::System;
    TtcRegion ttc_region = TtcRegion::NA;

    // Reads "config.json" from the data folder (creating folder and file when missing), upgrades it to
    // `kConfigVersion` and writes it back in the current form. Gives ConfigLoad when the folder or file
    // cannot be created or read, ConfigParse when the text is not a valid configuration, and the errors
    // of `save`.
    static ServiceResult<Config> load();
    // The same with the data folder given.
    static ServiceResult<Config> load(const std::filesystem::path& data_dir);

    // Replaces "config.json" in the data folder as a whole: a failed save leaves the previous file.
    // Gives ConfigWriteFormat when the record cannot be written as JSON, ConfigWrite when the file cannot.
    ServiceResult<void> save() const;
    // The same for the file `file`.
    ServiceResult<void> save(const std::filesystem::path& file) const;

    bool operator==(const Config&) const = default;
};

// Saves a program's changes without undoing another program's: the keys in which `changed` differs from
// `base` (the HarvestMap maps entry by entry) are written onto "config.json" as it is stored at the time of
// the call; every other key keeps the stored value. With the file missing, empty or unreadable, `changed`
// is written whole. The errors are those of `Config::save`.
ServiceResult<void> save_config_changes(const std::filesystem::path& file, const Config& base,
                                        const Config& changed);

// The record a configuration file's text holds, as `load` reads it (without the upgrade and write-back);
// ConfigParse names `file` when the text is not a valid configuration.
ServiceResult<Config> parse_config(std::string_view text, const std::filesystem::path& file);

// The data folder + "config.json".
std::expected<std::filesystem::path, std::string> config_file_path();

std::string_view style_name(Style style);
std::optional<Style> style_from_name(std::string_view name);
std::string_view ttc_region_name(TtcRegion region);
std::optional<TtcRegion> ttc_region_from_name(std::string_view name);

// Orders two version texts. Both are split at every character that is not an ASCII letter or digit
// (other bytes count as letters); parts are compared left to right and a missing part counts as 0.
// A part is its leading digits, read as a number of any size (none: 0), and the letters after them: equal
// numbers order a bare number above one with letters ("2rc1" < "2", as for a pre-release), and two
// letter tails by their bytes. A text that is not empty but has no part starting with a digit (such as
// "abc") is not a version: the error names it.
std::expected<std::strong_ordering, std::string> compare_versions(std::string_view a, std::string_view b);

// RFC 3339 text of a UTC time: "2024-02-18T10:00:00Z", with ".123", ".123456" or ".123456789" before
// the "Z" when the time has a fraction of a second (the shortest that is exact).
std::string format_rfc3339(UtcTime time);

// Reads any RFC 3339 date-time ("T"/"t", "Z"/"z" or a "+hh:mm"/"-hh:mm" offset, a fraction of 1 to 9
// digits) and converts it to UTC. Nothing for malformed text, impossible dates, a leap second (60) and
// times outside what `UtcTime` holds (about 1678 to 2262).
std::optional<UtcTime> parse_rfc3339(std::string_view text);

} // namespace velkyn::core
