#include "bbcode/src/lexer.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkyn::bbcode {
namespace {

bool is_ascii_letter(char c) {
    return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

// Bytes that continue a tag name: ASCII letters, digits, '_' and '*'.
constexpr auto kNameByte = [] {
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

void set(Token& t, TokenKind kind, std::string_view text, std::optional<std::string_view> argument,
         std::string_view raw) {
    t.kind = kind;
    t.text = text;
    t.argument = argument;
    t.raw = raw;
}

#if defined(__SSE2__)
int match_mask(const char* p, __m128i a, __m128i b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)));
}
#endif

// Position of the first `c` at or after `from`, or the size. Tags and the text between them are
// short, so most searches end within a few blocks: those are done here, where a call to memchr would
// cost more than the search; the rest goes to memchr, which is faster over long stretches.
std::size_t first_byte(std::string_view s, std::size_t from, char c) {
    const char* p = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(c);
    for (int block = 0; block < 4 && from + 16 <= n; ++block, from += 16) {
        if (const int mask = match_mask(p + from, needle, needle)) {
            return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    const void* hit = from < n ? std::memchr(p + from, c, n - from) : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - p) : n;
}

// Position of the first line feed or carriage return at or after `from`, or the size.
std::size_t first_line_break(std::string_view s, std::size_t from) {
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

} // namespace

std::size_t Lexer::NextByte::find(std::string_view s, std::size_t start) {
    // Invariant while valid: no `c` in [from, found), and found is a `c` or the end.
    if (valid && start >= from && start <= found) {
        return found;
    }
    from = start;
    found = first_byte(s, start, c);
    valid = true;
    return found;
}

std::size_t Lexer::NextByte::find_line_break(std::string_view s, std::size_t start) {
    // The same invariant, for either line break byte.
    if (valid && start >= from && start <= found) {
        return found;
    }
    from = start;
    found = first_line_break(s, start);
    valid = true;
    return found;
}

// Reads a tag starting with the '[' at `at`. On success fills `tag` and sets `end` just past it.
bool Lexer::try_tag(std::size_t at, Token& tag, std::size_t& end) {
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
        set(tag, TokenKind::ListItemMarker, {s + at + 1, 1}, std::nullopt, {s + at, 3});
        end = at + 3;
        return true;
    }
    const bool close = first == '/';
    const std::size_t name_start = close ? at + 2 : at + 1;
    if (!is_ascii_letter(s[name_start])) {
        return false;
    }
    std::size_t j = name_start + 1;
    while (j < n && kNameByte[static_cast<unsigned char>(s[j])]) {
        ++j;
    }
    if (j >= n) {
        return false;
    }
    const std::string_view name(s + name_start, j - name_start);
    if (s[j] == ']') {
        set(tag, close ? TokenKind::CloseTag : TokenKind::OpenTag, name, std::nullopt, {s + at, j + 1 - at});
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
    set(tag, TokenKind::OpenTag, name, std::string_view(s + a, arg_end - a), {s + at, bracket + 1 - at});
    end = bracket + 1;
    return true;
}

bool Lexer::next_tag(std::string_view& text, Token& tag) {
    const std::size_t n = m_in.size();
    while (m_scan < n) {
        std::size_t at = m_scan;
        if (m_in[at] != '[') { // after a failed attempt the next byte is often another '['
            at = first_byte(m_in, m_scan, '[');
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

bool Lexer::next(Token& out) {
    if (m_have_pending) {
        out = m_pending;
        m_have_pending = false;
        return true;
    }
    std::string_view text;
    const bool tag = next_tag(text, m_pending);
    if (!text.empty()) {
        out.kind = TokenKind::Text;
        out.text = text;
        out.argument.reset();
        out.raw = text;
        m_have_pending = tag;
        return true;
    }
    if (tag) {
        out = m_pending;
        return true;
    }
    return false;
}

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    Lexer lexer(text);
    Token token;
    while (lexer.next(token)) {
        tokens.push_back(token);
    }
    return tokens;
}

} // namespace velkyn::bbcode
