#pragma once
// BBCode entry point: tokenize, parse, and the operations on tag arguments and names that the
// renderer shares. Pure functions over the caller's text, safe to call from any thread.

#include "bbcode/src/lexer.h"
#include "bbcode/src/parser.h"

#include <cstddef>
#include <string_view>

namespace velkyn::bbcode {

// The argument with surrounding (Unicode) white space removed and then, when at least two characters
// remain that start and end with the same quote (' or "), without that one pair of quotes.
std::string_view argument_value(std::string_view argument);

// The text without leading and trailing Unicode white space (the White_Space property). Bytes that are
// not valid UTF-8 are never taken for white space.
std::string_view trim_whitespace(std::string_view text);

// Whether the UTF-8 text contains a Unicode white space character anywhere.
bool contains_whitespace(std::string_view text);

// ASCII-only case folding, as tag names are compared.
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}
inline bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

} // namespace velkyn::bbcode
