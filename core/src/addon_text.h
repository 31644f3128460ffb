// Text rules shared by every list of add-ons, in the window and on the command line: lower-casing for
// name search and sorting, the catalogue's counters as numbers, and the name search itself. Pure; any
// thread.
#pragma once

#include "core/src/service/queries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {

// Full Unicode lower-casing of UTF-8 text; bytes that are not UTF-8 pass through unchanged.
std::string lower_case(std::string_view text);

// A catalogue counter as a number: absent is 0, and so is a text that is not a signed 32-bit integer.
std::int32_t count_value(const std::optional<std::string>& text);

// The add-ons whose name contains `text` in any letter case (authors are not searched), most downloaded
// first; add-ons with as many downloads keep their order.
std::vector<AddonInfo> search_by_name(std::vector<AddonInfo> addons, std::string_view text);

} // namespace velkyn::core
