// What velkyn-cli prints: tables lined up by how wide their text shows in a terminal, JSON that survives
// stray invalid bytes, the one JSON form of an add-on, and the reading of add-on ids.
#pragma once

#include "core/src/service/queries.h"

#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::cli {

using Json = nlohmann::ordered_json;

// Terminal columns the UTF-8 text takes: East Asian wide and fullwidth characters count two, combining
// marks and format characters none, an invalid byte one (it shows as one replacement character).
std::size_t display_width(std::string_view text);

// Text for a terminal. Names, folders, manifests and error messages come from outside; a control
// character in them could move the cursor, clear the screen or retitle the window, so every one but the
// line break, the tab and a carriage return before a line break shows as U+FFFD; with `one_line`, those
// too.
std::string terminal_text(std::string_view text, bool one_line = false);

// Formats and writes to `stream` (standard output or error) through terminal_text.
template <class... Args>
void print_text(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
    std::fputs(terminal_text(fmt::format(format, std::forward<Args>(args)...)).c_str(), stream);
}

// Rows as left-aligned columns two spaces apart, each line ended by a newline; the first row is the
// header. The last column is not padded. Cells go through terminal_text as one line each.
using TableRows = std::vector<std::vector<std::string>>;
std::string format_table(const TableRows& rows);
void print_table(const TableRows& rows);

// Indented JSON; bytes that are not UTF-8 (names and texts come from manifests and the catalogue)
// become U+FFFD instead of aborting the output.
std::string json_text(const Json& value);
void print_json(const Json& value);

template <class T> Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// An ISO 8601 time in UTC ("2025-07-28T19:09:30Z") from the catalogue copy's stored form
// ("2025-07-28 19:09:30 UTC", milliseconds kept); text of another shape is returned as it is.
std::string iso_date(std::string_view stored);

// Every field of an add-on record; the date in ISO 8601 UTC. Lists leave the details' fields null.
Json addon_json(const core::AddonInfo& addon);

// An add-on id as given on the command line: decimal digits only, within the catalogue's 32 bits.
std::optional<std::int32_t> parse_addon_id(std::string_view text);

} // namespace velkyn::cli
