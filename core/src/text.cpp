#include "core/src/text.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <simdjson.h>
#include <unicode/ucasemap.h>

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
    // A case map is not to be shared between threads while in use; one per thread keeps this callable
    // from tasks as well as from the frame.
    thread_local const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> owned(
        [] {
            UErrorCode status = U_ZERO_ERROR;
            return ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        }(),
        &ucasemap_close);
    const UCaseMap* map = owned.get();
    if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
        return std::string(text);
    }
    // Lower-casing grows UTF-8 text by at most half again (e.g. U+0130, two bytes, becomes three).
    std::string lowered(text.size() * 3 / 2 + 4, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucasemap_utf8ToLower(map, lowered.data(), static_cast<std::int32_t>(lowered.size()), text.data(),
                             static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        lowered.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        ucasemap_utf8ToLower(map, lowered.data(), length, text.data(), static_cast<std::int32_t>(text.size()),
                             &status);
    }
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    lowered.resize(static_cast<std::size_t>(length));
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
