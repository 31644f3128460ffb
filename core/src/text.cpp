#include "core/src/text.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <iterator>
#include <simdjson.h>
#include <utf8proc.h>
#include <vector>

namespace velkyn::core {
namespace {

constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where the run of ASCII bytes that starts at `i` ends: most texts here are mostly ASCII, and a run is
// checked or copied in one piece.
std::size_t ascii_run_end(std::string_view bytes, std::size_t i) {
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
    }
    return i;
}

// Length of the well-formed sequence starting at `i`, or 0 when the bytes there are ill-formed; on failure
// `consumed` says how many bytes form the maximal invalid subpart that one U+FFFD replaces.
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t& consumed) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(bytes[k]);
    };
    const unsigned char lead = byte(i);
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // overlong
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // overlong
        } else if (lead == 0xF4) {
            high = 0x8F; // above U+10FFFF
        }
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size()) {
            return 0;
        }
        const unsigned char next = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            return 0;
        }
        consumed = k + 1;
    }
    return length;
}

// Unicode's Cased property: a letter with case, any character that changes when its case does (Roman
// numerals, circled letters), and the few that have case without a mapping (ª, º, the squared capitals).
bool is_cased(std::int32_t c) {
    const auto category = utf8proc_category(c);
    if (category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
        category == UTF8PROC_CATEGORY_LT || utf8proc_tolower(c) != c || utf8proc_toupper(c) != c) {
        return true;
    }
    return c == 0x00AA || c == 0x00BA || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
           (c >= 0x1F170 && c <= 0x1F189);
}

// Unicode's Case_Ignorable property: marks, format characters, modifiers and the apostrophes and dots
// that may sit inside a word.
bool is_case_ignorable(std::int32_t c) {
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
        return true;
    default:
        break;
    }
    constexpr std::int32_t kInWord[] = {0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F,
                                        0x05F4, 0x2018, 0x2019, 0x2024, 0x2027, 0xFE13,
                                        0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    return std::find(std::begin(kInWord), std::end(kInWord), c) != std::end(kInWord);
}

} // namespace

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

bool is_valid_utf8(std::string_view text) {
    // The catalogue reader's validator: it checks a vector of bytes at a time, and every manifest, folder
    // name and reply body goes through here.
    return simdjson::validate_utf8(text.data(), text.size());
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t run_end = ascii_run_end(bytes, i);
        out.append(bytes.data() + i, run_end - i);
        i = run_end;
        if (i >= bytes.size()) {
            break;
        }
        std::size_t consumed = 0;
        if (const auto length = sequence_length(bytes, i, consumed); length != 0) {
            out.append(bytes.data() + i, length);
            i += length;
        } else {
            append_utf8(out, U'\uFFFD');
            i += consumed;
        }
    }
    return out;
}

std::string lower_case(std::string_view text) {
    if (is_ascii(text)) {
        std::string lowered(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lowered;
    }
    // The text as code points, an ill-formed sequence kept as its bytes: final sigma looks at the
    // letters on both sides of a capital sigma.
    struct Unit {
        std::int32_t code_point; // -1: the bytes are not UTF-8
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Unit> units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_length(text, i, consumed);
        if (length == 0) {
            units.push_back({-1, i, consumed});
            i += consumed;
            continue;
        }
        utf8proc_int32_t c = 0;
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(length), &c);
        units.push_back({c, i, length});
        i += length;
    }
    const auto cased_at = [&](std::ptrdiff_t k, std::ptrdiff_t step) {
        for (; k >= 0 && k < static_cast<std::ptrdiff_t>(units.size()); k += step) {
            const std::int32_t c = units[static_cast<std::size_t>(k)].code_point;
            if (c < 0) {
                return false;
            }
            if (!is_case_ignorable(c)) {
                return is_cased(c);
            }
        }
        return false;
    };
    std::string lowered;
    lowered.reserve(text.size() + text.size() / 2);
    for (std::size_t k = 0; k < units.size(); ++k) {
        const Unit& unit = units[k];
        if (unit.code_point < 0) {
            lowered.append(text.data() + unit.offset, unit.length);
        } else if (unit.code_point == 0x0130) {
            // The one unconditional lower-casing that yields two code points: i and a combining dot.
            lowered += "i\xCC\x87";
        } else if (unit.code_point == 0x03A3) {
            const auto at = static_cast<std::ptrdiff_t>(k);
            const bool final = cased_at(at - 1, -1) && !cased_at(at + 1, 1);
            append_utf8(lowered, final ? U'\u03C2' : U'\u03C3');
        } else {
            append_utf8(lowered, static_cast<char32_t>(utf8proc_tolower(unit.code_point)));
        }
    }
    return lowered;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kAsciiSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string placeholders(std::size_t count, std::string_view separator) {
    std::string text;
    text.reserve(count * (separator.size() + 1));
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += separator;
        }
        text += '?';
    }
    return text;
}

} // namespace velkyn::core
