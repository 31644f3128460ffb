#pragma once
// BBCode entry point: tokenize, parse, and the operations on tag arguments and names that the
// renderer shares. Pure functions over the caller's text, safe to call from any thread.

#include "bbcode/src/lexer.h"
#include "bbcode/src/parser.h"

#include <cstddef>
#include <string_view>

namespace velkyn::bbcode {

// The text without leading and trailing Unicode white space (the White_Space property). Bytes that are
// not valid UTF-8 are never taken for white space. trim_whitespace_full does the whole work;
// trim_whitespace first settles the common case inline.
std::string_view trim_whitespace_full(std::string_view text);
inline std::string_view trim_whitespace(std::string_view text) {
    // Most texts start and end with a visible ASCII character: nothing to do, and no call to find that.
    if (!text.empty() && static_cast<unsigned char>(text.front()) - 0x21u < 0x5Eu &&
        static_cast<unsigned char>(text.back()) - 0x21u < 0x5Eu) {
        return text;
    }
    return trim_whitespace_full(text);
}

// The argument with surrounding (Unicode) white space removed and then, when at least two characters
// remain that start and end with the same quote (' or "), without that one pair of quotes.
inline std::string_view argument_value(std::string_view argument) {
    std::string_view v = trim_whitespace(argument);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'')) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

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
