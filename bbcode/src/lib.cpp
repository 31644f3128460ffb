#include "bbcode/src/lib.h"

#include <cstddef>

namespace velkyn::bbcode {
namespace {

// Length of the white space character the text starts with, or 0. The multi-byte members of
// White_Space: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t leading_space_length(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto b = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        return 1;
    }
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) {
        return 2;
    }
    if (s.size() < 3) {
        return 0;
    }
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) {
        return 3;
    }
    if (c == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A ? b(2) >= 0x80 : (b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))) {
        return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) {
        return 3;
    }
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
        return 3;
    }
    return 0;
}

// Length of the white space character the text ends with, or 0. A lead byte (C2, E1, E2, E3) is never
// a continuation byte, so matching the last two or three bytes finds exactly the whole character.
std::size_t trailing_space_length(std::string_view s) {
    const std::size_t n = s.size();
    if (n == 0) {
        return 0;
    }
    const unsigned char last = static_cast<unsigned char>(s[n - 1]);
    if (last < 0x80) {
        return (last == ' ' || (last >= 0x09 && last <= 0x0D)) ? 1 : 0;
    }
    if (n >= 2 && leading_space_length(s.substr(n - 2)) == 2) {
        return 2;
    }
    if (n >= 3 && leading_space_length(s.substr(n - 3)) == 3) {
        return 3;
    }
    return 0;
}

} // namespace

std::string_view trim_whitespace_full(std::string_view text) {
    while (std::size_t k = leading_space_length(text)) {
        text.remove_prefix(k);
    }
    while (std::size_t k = trailing_space_length(text)) {
        text.remove_suffix(k);
    }
    return text;
}

bool contains_whitespace(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (leading_space_length(text.substr(i)) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace velkyn::bbcode
