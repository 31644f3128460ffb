// Text helpers every layer shares: UTF-8 writing, checking and repair, Unicode lower-casing, trimming,
// the quoted form of a text in messages, and lists of SQL parameters. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkyn::core {

// Appends the UTF-8 form of the code point `c` (which must be a Unicode scalar value).
void append_utf8(std::string& out, char32_t c);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// UTF-8 text with every ill-formed sequence replaced by U+FFFD (one per maximal invalid subpart, as the
// WHATWG decoder does).
std::string decode_utf8_lossy(std::string_view bytes);

// Full Unicode lower-casing of UTF-8 text; bytes that are not UTF-8 pass through unchanged.
std::string lower_case(std::string_view text);

// `text` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim(std::string_view text);

// `text` in double quotes with quotes, backslashes and control characters escaped ("\n", "\0",
// "\u{1b}"), so a message shows exactly what was there.
std::string debug_quoted(std::string_view text);

// `count` SQL parameters ("?") joined by `separator`, for an "IN (...)" list.
std::string placeholders(std::size_t count, std::string_view separator = ", ");

} // namespace velkyn::core
