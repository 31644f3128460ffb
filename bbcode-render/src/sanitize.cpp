/*
 * Turns the argument or text of a tag into a value the renderer may use, or into nothing: a web or
 * e-mail target, an image URL or a colour, and tests video ids. Apart from the video id check,
 * input first has its argument value taken and trimmed, and a failed test gives an empty optional
 * instead of an error. The view-returning checks do the work and the string-returning ones copy
 * their result, so both forms accept the same input. Colours are tried as hexadecimal digits, then
 * looked up in a constant sorted table. Nothing is kept between calls.
 */
#include "bbcode-render/src/sanitize.h"

#include "bbcode/src/lib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velkyn::bbcode_render {
namespace {

using bbcode::argument_value;
using bbcode::starts_with_ignoring_ascii_case;
using bbcode::trim_whitespace;

// One row of the table below. rgb holds red in bits 16 to 23, green in bits 8 to 15 and blue in
// the lowest eight; named_colour splits it and adds full opacity.
struct NamedColour {
    std::string_view name;
    std::uint32_t rgb;
};

// CSS Color Module Level 4, sorted by name for binary search. "transparent" is deliberately absent.
constexpr std::array<NamedColour, 148> kNamedColours{{
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
}};

// Asks for strictly rising names, so a duplicate fails just as a misplaced row does. The loop
// starts at 1 because each step looks back one row.
constexpr bool names_sorted() {
    for (std::size_t i = 1; i < kNamedColours.size(); ++i) {
        if (!(kNamedColours[i - 1].name < kNamedColours[i].name)) {
            return false;
        }
    }
    return true;
}
// A row added out of order stops the build here instead of making lookups miss at run time.
static_assert(names_sorted(), "binary search needs the colour names in order");

// The digit's value from 0 to 15, or -1 for other characters, which all_hex uses as its test.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// True for an empty text too; parse_colour checks the length first, so that case does not reach
// it.
bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return hex_digit(c) >= 0; });
}

// Joins two digits into a byte: 'F' and '0' give 15 * 16 + 0 = 240. Both must have passed all_hex,
// because a -1 from hex_digit would be mixed into the result unnoticed.
std::uint8_t hex_pair(char hi, char lo) {
    return static_cast<std::uint8_t>(hex_digit(hi) * 16 + hex_digit(lo));
}

} // namespace

// Up to eight bytes packed into one number, first byte lowest: how a little-endian machine loads them.
constexpr std::uint64_t packed(std::string_view s) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < s.size() && i < 8; ++i) {
        // The step through unsigned char matters: a negative char would sign-extend and set the
        // higher bytes as well. Texts shorter than eight bytes leave the top bytes zero.
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    }
    return word;
}

// Whether the text starts with http://, https:// (web = true, also mailto:) in any letter case.
bool has_scheme(std::string_view v, bool mailto) {
    // Seven bytes is the length of the shortest accepted prefix, and also the least the copy below
    // reads.
    if (v.size() < 7) {
        return false;
    }
    if constexpr (std::endian::native == std::endian::little) {
        // The first seven or eight bytes compared at once. Setting bit 5 folds a scheme's letters and
        // nothing else onto them (only 'h' and 'H' become 'h'); ':' and '/' are compared as they are.
        std::uint64_t head = 0;
        std::memcpy(&head, v.data(), v.size() < 8 ? 7 : 8);
        // Hides the eighth byte, which already belongs to the text after a seven-byte scheme.
        constexpr std::uint64_t kSevenBytes = 0x00FFFFFFFFFFFFFF;
        // Each mask covers just the letters of its scheme: five bytes for https, four for http,
        // six for mailto. 'H' is 0x48 and becomes 0x68, 'h'. A mask reaching over the ':' would
        // accept a wrong byte, since 0x1A with bit 5 set is 0x3A, ':'.
        return (head | 0x0000002020202020) == packed("https://") ||
               ((head | 0x0000000020202020) & kSevenBytes) == packed("http://") ||
               (mailto && ((head | 0x0000202020202020) & kSevenBytes) == packed("mailto:"));
    } else {
        // With another byte order the packed constants would not line up with the loaded bytes, so
        // the prefixes are compared one by one.
        return starts_with_ignoring_ascii_case(v, "http://") ||
               starts_with_ignoring_ascii_case(v, "https://") ||
               (mailto && starts_with_ignoring_ascii_case(v, "mailto:"));
    }
}

// Returns the trimmed slice with its letter case unchanged. It points into text and must not
// outlive it.
std::optional<std::string_view> web_target(std::string_view text) {
    const std::string_view v = trim_whitespace(argument_value(text));
    if (has_scheme(v, true)) {
        return v;
    }
    return std::nullopt;
}

std::optional<std::string_view> email_address(std::string_view text) {
    std::string_view v = trim_whitespace(argument_value(text));
    // Dropped so that link_target can put the prefix in front without doubling it.
    if (v.starts_with("mailto:")) {
        v.remove_prefix(7);
    }
    const std::size_t at = v.find('@');
    if (at == std::string_view::npos || at == 0) {
        return std::nullopt;
    }
    std::string_view domain = v.substr(at + 1);
    // Without a second '@', find gives npos and substr keeps the whole domain.
    domain = domain.substr(0, domain.find('@'));
    // White space is looked for in the whole address, the part before the '@' included.
    if (domain.empty() || domain.find('.') == std::string_view::npos || bbcode::contains_whitespace(v)) {
        return std::nullopt;
    }
    return v;
}

// The owning form of web_target and email_address: the result is a copy and may outlive text.
std::optional<std::string> link_target(std::string_view text, bool email) {
    if (!email) {
        if (const auto target = web_target(text)) {
            return std::string(*target);
        }
        return std::nullopt;
    }
    if (const auto address = email_address(text)) {
        std::string target = "mailto:";
        target.append(*address);
        return target;
    }
    return std::nullopt;
}

// Differs from web_target in refusing mailto:, which names nothing that could be loaded as a
// picture.
std::optional<std::string_view> image_url_view(std::string_view text) {
    const std::string_view v = trim_whitespace(argument_value(text));
    if (has_scheme(v, false)) {
        return v;
    }
    return std::nullopt;
}

std::optional<std::string> image_url(std::string_view text) {
    if (const auto url = image_url_view(text)) {
        return std::string(*url);
    }
    return std::nullopt;
}

// These characters need no escaping in a URL query, so an accepted id can be appended to the watch
// address as it stands. The empty id needs its own test, because all_of is true for it.
bool is_video_id(std::string_view id) {
    if (id.empty() || id.size() > 32) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// lower_bound gives the first row not less than the name, which may be a mere neighbour, hence the
// equality test. Case is not folded here: "Red" finds nothing, and parse_colour folds before
// calling.
std::optional<Rgba> named_colour(std::string_view lower_case_name) {
    const auto it = std::lower_bound(kNamedColours.begin(), kNamedColours.end(), lower_case_name,
                                     [](const NamedColour& c, std::string_view n) { return c.name < n; });
    if (it == kNamedColours.end() || it->name != lower_case_name) {
        return std::nullopt;
    }
    // The casts keep the low eight bits, so the shifts need no masks: 0xFFA500 gives 0xFF, 0xA5
    // and 0x00.
    return Rgba{static_cast<std::uint8_t>(it->rgb >> 16), static_cast<std::uint8_t>(it->rgb >> 8),
                static_cast<std::uint8_t>(it->rgb), 255};
}

std::size_t named_colour_count() {
    return kNamedColours.size();
}

std::string_view named_colour_name(std::size_t i) {
    return kNamedColours[i].name;
}

// Hexadecimal forms come first, and what does not fit them falls through to the name lookup. No
// name in the table consists of three or six hexadecimal digits, so this order hides none.
std::optional<Rgba> parse_colour(std::string_view argument) {
    std::string_view v = trim_whitespace(argument_value(argument));
    if (v.empty()) {
        return std::nullopt;
    }
    if (v.front() == '#') {
        v.remove_prefix(1);
    }
    if (v.size() == 6 && all_hex(v)) {
        return Rgba{hex_pair(v[0], v[1]), hex_pair(v[2], v[3]), hex_pair(v[4], v[5]), 255};
    }
    if (v.size() == 3 && all_hex(v)) {
        // Times 17 is the same as writing the digit twice: 'a' is 10 and gives 170, which is 0xAA,
        // and 'f' gives 255.
        return Rgba{static_cast<std::uint8_t>(hex_digit(v[0]) * 17),
                    static_cast<std::uint8_t>(hex_digit(v[1]) * 17),
                    static_cast<std::uint8_t>(hex_digit(v[2]) * 17), 255};
    }
    // Lower-case the name. Besides ASCII, only the Kelvin sign (U+212A) lower-cases to a letter a colour
    // name can hold ("k"); anything else non-ASCII cannot match, and no name is longer than 20 letters.
    char lower[24];
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Tested before each write, so n cannot pass the end of the buffer.
        if (n == sizeof lower) {
            return std::nullopt;
        }
        const char c = v[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            lower[n++] = bbcode::ascii_lower(c);
        } else if (v.substr(i, 3) == "\xE2\x84\xAA") {
            lower[n++] = 'k';
            // Together with the loop's own step this passes the sign's three bytes.
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return named_colour(std::string_view(lower, n));
}

std::string_view url_host(std::string_view url) {
    const std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    // find_first_of gives npos when nothing ends the host, and min turns that into the length of
    // the rest. A port, if written, stays in the result.
    return rest.substr(0, std::min(rest.size(), rest.find_first_of("/?#")));
}

} // namespace velkyn::bbcode_render
