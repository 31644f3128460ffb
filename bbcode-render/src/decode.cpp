#include "bbcode-render/src/decode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkyn::bbcode_render {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Bytes that need no look: printable ASCII other than "&", and tab, line feed, carriage return.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '&';
    }
    plain['\t'] = plain['\n'] = plain['\r'] = true;
    return plain;
}();

// Bytes of a 16-byte block that are plain, with SSE2 (every x86-64). A tab counts as not plain: tabs are
// rare (code samples), every caller takes one as it comes, and leaving them out of the test for line
// breaks spares two instructions a block.
#if defined(__SSE2__)
inline __m128i plain_bytes(__m128i v) {
    // 0x20..0x7E moved to the bottom of the signed range, -128..-34: one compare tells printable ASCII
    // from controls, DEL and every non-ASCII byte.
    const __m128i printable = _mm_cmpgt_epi8(_mm_set1_epi8(-33), _mm_add_epi8(v, _mm_set1_epi8(0x60)));
    const __m128i ampersand = _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
    const __m128i line_break =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    return _mm_or_si128(_mm_andnot_si128(ampersand, printable), line_break);
}

// Length of the first run of plain bytes (it may end early at a tab), a block a step. Long clean texts
// are taken whole by copy_and_find_unclean; what comes here is mostly text being decoded, where runs are
// short and a first answer within one block matters more than long strides. (A 32-byte AVX2 variant
// measured twice as slow here: the switches between AVX and SSE code cost more than it saves.)
std::size_t plain_prefix_sse2(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const auto plain = static_cast<unsigned>(
            _mm_movemask_epi8(plain_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))));
        if (plain != 0xFFFF) {
            return i + static_cast<std::size_t>(__builtin_ctz(~plain));
        }
    }
    while (i < n && kPlain[p[i]]) {
        ++i;
    }
    return i;
}
#endif

std::size_t plain_prefix(const unsigned char* p, std::size_t n) {
#if defined(__SSE2__)
    return plain_prefix_sse2(p, n);
#else
    std::size_t i = 0;
    while (i < n && kPlain[p[i]]) {
        ++i;
    }
    return i;
#endif
}

// Decodes one UTF-8 character at p[0..n) into `cp`, setting `len` to the bytes used. On bytes that are
// not UTF-8 returns false with len = the length of the broken sequence's valid prefix (at least 1), as
// the WHATWG decoder does, so decoding resumes at the byte that broke it.
inline bool decode_utf8(const unsigned char* p, std::size_t n, char32_t& cp, std::size_t& len) {
    const unsigned char c = p[0];
    len = 1;
    if (c < 0x80) {
        cp = c;
        return true;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) {
            lo = 0xA0; // no overlong forms
        } else if (c == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) {
            lo = 0x90;
        } else if (c == 0xF4) {
            hi = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return false;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= n || p[i] < lo || p[i] > hi) {
            len = i;
            return false;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    len = need + 1;
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int digit_value(unsigned char c, bool hex) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hex && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hex && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A reference at p[0] == '&'. Returns the bytes it spans (0: none) and stores the character in `out`.
std::size_t match_reference(const unsigned char* p, std::size_t n, char32_t& out) {
    if (n < 4) {
        return 0;
    }
    if (p[1] == '#') {
        const bool hex = p[2] == 'x' || p[2] == 'X';
        std::size_t i = hex ? 3 : 2;
        const std::size_t first = i;
        std::uint32_t value = 0;
        while (i < n && i - first < 7) {
            const int d = digit_value(p[i], hex);
            if (d < 0) {
                break;
            }
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            ++i;
        }
        if (i == first || i >= n || p[i] != ';') {
            return 0; // no digits, more than seven, or no semicolon
        }
        if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) {
            return 0;
        }
        out = value;
        return i + 1;
    }
    struct Named {
        std::string_view name;
        char32_t c;
    };
    static constexpr Named kNamed[] = {{"amp;", U'&'},  {"lt;", U'<'},    {"gt;", U'>'},
                                       {"quot;", U'"'}, {"apos;", U'\''}, {"nbsp;", 0xA0}};
    const std::string_view rest(reinterpret_cast<const char*>(p + 1), n - 1);
    for (const Named& named : kNamed) {
        if (rest.starts_with(named.name)) {
            out = named.c;
            return named.name.size() + 1;
        }
    }
    return 0;
}

} // namespace

bool is_unsafe(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           (c >= 0xE0000 && c <= 0xE007F);
}

void append_decoded(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = plain_prefix(p + i, n - i);
        out.append(text.data() + i, run);
        i += run;
        if (i >= n) {
            break;
        }
        if (p[i] == '&') {
            char32_t c = 0;
            if (const std::size_t len = match_reference(p + i, n - i, c)) {
                if (!is_unsafe(c)) {
                    append_utf8(out, c);
                }
                i += len;
            } else {
                out.push_back('&');
                ++i;
            }
            continue;
        }
        std::size_t len = 0;
        char32_t c = 0;
        if (!decode_utf8(p + i, n - i, c, len)) {
            append_utf8(out, kReplacement); // not UTF-8
        } else if (!is_unsafe(c)) {
            out.append(text.data() + i, len);
        }
        i += len;
    }
}

std::string decode_text(std::string_view text) {
    std::string out;
    if (is_clean_text(text)) {
        out.assign(text);
        return out;
    }
    out.reserve(text.size());
    append_decoded(out, text);
    return out;
}

std::string_view decode_view(std::string_view text, std::string& scratch) {
    if (is_clean_text(text)) {
        return text;
    }
    scratch.clear();
    append_decoded(scratch, text);
    return scratch;
}

bool is_clean_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        i += plain_prefix(p + i, n - i);
        if (i >= n) {
            return true;
        }
        if (p[i] == '&') {
            return false;
        }
        std::size_t len = 0;
        char32_t c = 0;
        if (!decode_utf8(p + i, n - i, c, len) || is_unsafe(c)) {
            return false;
        }
        i += len;
    }
    return true;
}

namespace {

// One character of the walk of is_clean_text, at a byte that is not plain: its length, and its offset
// added to `unclean` when it keeps the text from being clean.
std::size_t look_at(const unsigned char* p, std::size_t at, std::size_t n,
                    std::vector<std::size_t>& unclean) {
    if (p[at] == '&') {
        unclean.push_back(at);
        return 1;
    }
    std::size_t len = 0;
    char32_t c = 0;
    if (!decode_utf8(p + at, n - at, c, len) || is_unsafe(c)) {
        unclean.push_back(at);
    }
    return len;
}

} // namespace

std::size_t copy_and_find_unclean(std::string_view text, char* copy, std::vector<std::size_t>& unclean,
                                  std::size_t most) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t walked = 0; // the walk of is_clean_text has taken every character that starts before this
    std::size_t i = 0;
#if defined(__SSE2__)
    // The copy is written from the blocks the scan loads anyway, so the text is read once.
    for (; i + 32 <= n; i += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i + 16), hi);
        const __m128i plain_lo = plain_bytes(lo);
        const __m128i plain_hi = plain_bytes(hi);
        if (_mm_movemask_epi8(_mm_and_si128(plain_lo, plain_hi)) == 0xFFFF) {
            continue;
        }
        unsigned look = ~(static_cast<unsigned>(_mm_movemask_epi8(plain_lo)) |
                          (static_cast<unsigned>(_mm_movemask_epi8(plain_hi)) << 16));
        for (; look != 0; look &= look - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(look));
            if (at >= walked) { // else inside a character already taken
                walked = at + look_at(p, at, n, unclean);
            }
        }
        if (unclean.size() > most) { // every character that starts before the next block is in the list
            std::memcpy(copy + i + 32, p + i + 32, n - i - 32);
            return i + 32;
        }
    }
#endif
    if (i < n) {
        std::memcpy(copy + i, p + i, n - i);
    }
    for (std::size_t at = i > walked ? i : walked; at < n;) {
        at += kPlain[p[at]] ? 1 : look_at(p, at, n, unclean);
        if (unclean.size() > most) {
            return at;
        }
    }
    return n;
}

} // namespace velkyn::bbcode_render
