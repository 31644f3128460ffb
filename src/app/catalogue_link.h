// Links in add-on texts that point at an add-on page of the catalogue's web site, which the window opens
// as its own details page instead of in the browser. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkyn::app {

// The catalogue web site's host, without "www.".
inline constexpr std::string_view kCatalogueHost = "esoui.com";

// The add-on id a link names when it points at the catalogue web site (any letter case, with or without
// "www."): the digits after "info" in the last path segment (info1234-Name.html), else those after
// "id=" in the first query parameter that has it (fileinfo.php?id=1234). Nothing for other hosts, for
// pages that name no add-on and for numbers that do not fit a signed 32-bit integer.
std::optional<std::int32_t> catalogue_addon_id(std::string_view link);

} // namespace velkyn::app
