#pragma once
// The lexer's inner loop, inline: the parser calls it once per tag, and a call per step (and per search
// inside it) cost about as much as the step. Included by the lexer and the parser only.

#include "bbcode/src/lexer.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkyn::bbcode {
namespace lexing {

inline bool is_ascii_letter(char c) {
    return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

// Bytes that continue a tag name: ASCII letters, digits, '_' and '*'.
inline constexpr auto kNameByte = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) {
        table[static_cast<std::size_t>(c)] = true;
        table[static_cast<std::size_t>(c - 'a' + 'A')] = true;
    }
    for (int c = '0'; c <= '9'; ++c) {
        table[static_cast<std::size_t>(c)] = true;
    }
    table['_'] = table['*'] = true;
    return table;
}();

inline void set(Token& t, TokenKind kind, std::string_view text, std::optional<std::string_view> argument,
                std::string_view raw) {
    t.kind = kind;
    t.text = text;
    t.argument = argument;
    t.raw = raw;
}

#if defined(__SSE2__)
inline int match_mask(const char* p, __m128i a, __m128i b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)));
}
#endif

// Position of the first `c` at or after `from`, or the size. Most searches end within the first block
// (the text between a tag and the next is often a word); the rest go on 64 bytes a step, one branch each.
inline std::size_t first_byte(std::string_view s, std::size_t from, char c) {
    const char* p = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    // Spread from a general register: _mm_set1_epi8 of a byte known only at run time goes through memory
    // with a wider load than the store, which stalls for longer than a whole short search.
    const __m128i needle = _mm_set1_epi32(static_cast<int>(0x01010101u * static_cast<unsigned char>(c)));
    if (from + 16 <= n) {
        if (const int mask = match_mask(p + from, needle, needle)) {
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
        from += 16;
    }
    for (; from + 64 <= n; from += 64) {
        const auto mask = static_cast<std::uint64_t>(match_mask(p + from, needle, needle)) |
                          static_cast<std::uint64_t>(match_mask(p + from + 16, needle, needle)) << 16 |
                          static_cast<std::uint64_t>(match_mask(p + from + 32, needle, needle)) << 32 |
                          static_cast<std::uint64_t>(match_mask(p + from + 48, needle, needle)) << 48;
        if (mask != 0) {
            return from + static_cast<std::size_t>(__builtin_ctzll(mask));
        }
    }
    for (; from + 16 <= n; from += 16) {
        if (const int mask = match_mask(p + from, needle, needle)) {
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (from < n && p[from] != c) {
        ++from;
    }
    return from;
}

// Position of the first line feed or carriage return at or after `from`, or the size.
inline std::size_t first_line_break(std::string_view s, std::size_t from) {
    const char* p = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; from + 16 <= n; from += 16) {
        if (const int mask = match_mask(p + from, lf, cr)) {
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    while (from < n && p[from] != '\n' && p[from] != '\r') {
        ++from;
    }
    return from;
}

} // namespace lexing

inline std::size_t Lexer::NextByte::find(std::string_view s, std::size_t start) {
    // Invariant while valid: no `c` in [from, found), and found is a `c` or the end.
    if (valid && start >= from && start <= found) {
        return found;
    }
    from = start;
    found = lexing::first_byte(s, start, c);
    valid = true;
    return found;
}

inline std::size_t Lexer::NextByte::find_line_break(std::string_view s, std::size_t start) {
    // The same invariant, for either line break byte.
    if (valid && start >= from && start <= found) {
        return found;
    }
    from = start;
    found = lexing::first_line_break(s, start);
    valid = true;
    return found;
}

// Reads a tag starting with the '[' at `at`. On success fills `tag` and sets `end` just past it.
inline bool Lexer::try_tag(std::size_t at, Token& tag, std::size_t& end) {
    const char* s = m_in.data();
    const std::size_t n = m_in.size();
    if (n - at < 3) { // the shortest tags, [*] and [b], have three bytes
        return false;
    }
    const char first = s[at + 1];
    if (first == '*') {
        if (s[at + 2] != ']') {
            return false;
        }
        lexing::set(tag, TokenKind::ListItemMarker, {s + at + 1, 1}, std::nullopt, {s + at, 3});
        end = at + 3;
        return true;
    }
    const bool close = first == '/';
    const std::size_t name_start = close ? at + 2 : at + 1;
    if (!lexing::is_ascii_letter(s[name_start])) {
        return false;
    }
    std::size_t j = name_start + 1;
    while (j < n && lexing::kNameByte[static_cast<unsigned char>(s[j])]) {
        ++j;
    }
    if (j >= n) {
        return false;
    }
    const std::string_view name(s + name_start, j - name_start);
    if (s[j] == ']') {
        lexing::set(tag, close ? TokenKind::CloseTag : TokenKind::OpenTag, name, std::nullopt,
                    {s + at, j + 1 - at});
        end = j + 1;
        return true;
    }
    if (close || s[j] != '=') {
        return false;
    }
    const std::size_t a = j + 1;
    if (a >= n) {
        return false;
    }
    std::size_t arg_end = 0; // one past the argument
    std::size_t bracket = 0; // the closing ']'
    if (s[a] == '"' || s[a] == '\'') {
        NextByte& quote = s[a] == '"' ? m_double_quote : m_single_quote;
        const std::size_t q = quote.find(m_in, a + 1);
        if (q >= n || m_line_break.find_line_break(m_in, a + 1) < q || q + 1 >= n || s[q + 1] != ']') {
            return false;
        }
        arg_end = q + 1;
        bracket = q + 1;
    } else {
        const std::size_t b = m_close_bracket.find(m_in, a);
        if (b >= n || m_line_break.find_line_break(m_in, a) < b) {
            return false;
        }
        arg_end = b;
        bracket = b;
    }
    lexing::set(tag, TokenKind::OpenTag, name, std::string_view(s + a, arg_end - a),
                {s + at, bracket + 1 - at});
    end = bracket + 1;
    return true;
}

inline bool Lexer::next_tag(std::string_view& text, Token& tag) {
    const std::size_t n = m_in.size();
    while (m_scan < n) {
        std::size_t at = m_scan;
        if (m_in[at] != '[') { // after a failed attempt the next byte is often another '['
            at = lexing::first_byte(m_in, m_scan, '[');
            if (at >= n) {
                m_scan = n;
                break;
            }
        }
        std::size_t end = 0;
        if (!try_tag(at, tag, end)) {
            m_scan = at + 1; // the '[' stays part of the text
            continue;
        }
        text = m_in.substr(m_text_start, at - m_text_start);
        m_scan = end;
        m_text_start = end;
        return true;
    }
    text = m_in.substr(m_text_start);
    m_text_start = n;
    return false;
}

} // namespace velkyn::bbcode
