// The rules every list of add-ons follows, in the window and on the command line alike: when an update
// is available, how catalogue counters read as numbers, which add-ons are popular, the sort order, the
// name filter and the name search. Pure functions: any thread.
#pragma once

#include "core/src/service/queries.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {

// An installed add-on whose installed version text differs in any way from the catalogue's: versions
// have no order here, so a catalogue that went back to an older release offers it as an update too.
bool update_available(bool installed, std::string_view installed_version, std::string_view catalogue_version);

// The same for a list row: no installed version reads as an empty one.
bool update_available(const AddonInfo& addon);

// A catalogue counter as a number: absent is 0, and so is a text that is not a signed 32-bit integer.
std::int32_t count_value(const std::optional<std::string>& text);

// More than 5000 downloads in total.
bool is_popular(const AddonInfo& addon);

// The orders a list can be shown in, in the order the sort choices are listed.
enum class SortField : std::uint8_t {
    Name = 0,
    Date = 1,
    Author = 2,
    TotalDownloads = 3,
    MonthlyDownloads = 4,
    Likes = 5,
    Id = 6,
};

inline constexpr std::array<SortField, 7> kSortFields{SortField::Name,
                                                      SortField::Date,
                                                      SortField::Author,
                                                      SortField::TotalDownloads,
                                                      SortField::MonthlyDownloads,
                                                      SortField::Likes,
                                                      SortField::Id};

// Names, authors and ids read best from A to Z; dates and counters from the largest down.
bool default_ascending(SortField field);

// Stable sort by the field's key (names and authors lower-cased, dates as text, counters as numbers),
// reversed when descending, then add-ons with an update moved to the top without changing the order
// inside either group.
void sort_addons(std::vector<AddonInfo>& addons, SortField field, bool ascending);

// The order `sort_addons` would put `addons` in, as their indices.
std::vector<std::size_t> sort_order(std::span<const AddonInfo> addons, SortField field, bool ascending);

// The add-ons whose lower-cased name contains `lowered_filter` (already lower-cased), in list order.
std::vector<const AddonInfo*> filter_addons(std::span<const AddonInfo> addons,
                                            std::string_view lowered_filter);

// The add-ons whose name contains `text` in any letter case (authors are not searched), most downloaded
// first; add-ons with as many downloads keep their order.
std::vector<AddonInfo> search_by_name(std::vector<AddonInfo> addons, std::string_view text);

} // namespace velkyn::core
