#pragma once
// Checks that decide what a BBCode text may link to, load or colour: link and e-mail targets, image
// URLs, video ids and colours (hexadecimal or one of the 148 CSS named colours). Pure functions, safe
// from any thread. They expect text whose character references are already decoded.

#include "bbcode-render/src/style.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::bbcode_render {

// A link target from a url (email = false) or email (email = true) argument or text.
// Web: the trimmed argument value when it starts with http://, https:// or mailto: (any case).
// E-mail: "mailto:" and the address, when the address (without a leading "mailto:") has a non-empty
// part before the first "@", a non-empty part after it (up to any second "@") that contains ".", and
// no white space anywhere. Nothing otherwise.
std::optional<std::string> link_target(std::string_view text, bool email);

// The trimmed argument value when it is an http:// or https:// URL (any case); nothing otherwise.
std::optional<std::string> image_url(std::string_view text);

// The same checks without copies, giving slices of `text`:
// the web target (link_target with email = false),
std::optional<std::string_view> web_target(std::string_view text);
// the e-mail address without "mailto:" (link_target with email = true is "mailto:" and this),
std::optional<std::string_view> email_address(std::string_view text);
// and the image URL.
std::optional<std::string_view> image_url_view(std::string_view text);

// A video id: 1 to 32 ASCII letters, digits, "-" or "_".
bool is_video_id(std::string_view id);

// The colour a color tag's argument names: #RRGGBB, RRGGBB, #RGB, RGB (any case), or a CSS named colour
// (any case). Nothing when it names none.
std::optional<Rgba> parse_colour(std::string_view argument);

// A CSS Color Module Level 4 named colour, looked up by its lower-case name.
std::optional<Rgba> named_colour(std::string_view lower_case_name);
std::size_t named_colour_count();
// The i-th named colour's name in alphabetical order (i < named_colour_count()).
std::string_view named_colour_name(std::size_t i);

// The host shown for a URL: the part after "://" (the whole URL when there is none) up to the first
// "/", "?" or "#".
std::string_view url_host(std::string_view url);

} // namespace velkyn::bbcode_render
