// The catalogue's file list read straight into records while the JSON text is scanned, without building a
// document tree first: the list is megabytes and thousands of items, and the tree roughly doubles the
// time it takes to decode. Internal to the catalogue client.
#pragma once

#include "core/src/api.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkyn::core::detail {

// The latest instant a calendar date with a six-digit year can show; later release times are refused.
inline constexpr std::int64_t kMaxMillis = 8'210'266'876'799'999;

// The keys of a file-list item the records hold, in the order the tree decoder checks them.
enum class Field : unsigned {
    UID,
    UICATID,
    UIVersion,
    UIDate,
    UIName,
    UIAuthorName,
    UIFileInfoURL,
    UIDownloadTotal,
    UIDownloadMonthly,
    UIFavoriteTotal,
    UIDir,
    UICompatibility,
    UIIMG_Thumbs,
    UIIMGs,
    Unknown,
};

inline constexpr std::array<std::string_view, static_cast<unsigned>(Field::Unknown)> kFieldNames = {
    "UID",           "UICATID",         "UIVersion",         "UIDate",          "UIName", "UIAuthorName",
    "UIFileInfoURL", "UIDownloadTotal", "UIDownloadMonthly", "UIFavoriteTotal", "UIDir",  "UICompatibility",
    "UIIMG_Thumbs",  "UIIMGs",
};

// Every field up to and including UIDir must be present in an item; the three lists after it may be absent.
inline constexpr unsigned kRequired = (1u << (static_cast<unsigned>(Field::UIDir) + 1)) - 1;

inline Field field_of(std::string_view name) {
    for (unsigned f = 0; f < kFieldNames.size(); ++f) {
        if (kFieldNames[f] == name) {
            return static_cast<Field>(f);
        }
    }
    return Field::Unknown;
}

// The records of a well-formed file list, decoded by the same rules as the client's tree decoder (required
// keys, JSON types, absent or null optional lists, the date range, the last of repeated keys winning).
// Any departure gives nullopt and nothing more: the caller then runs the tree decoder, whose reason is the
// one reported, so the wording of errors has one source.
std::optional<std::vector<FileListItem>> read_file_list(std::string_view text);

} // namespace velkyn::core::detail
