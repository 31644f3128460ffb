#include "src/platform/glyph_map.h"

#include "core/src/text.h"

#include <algorithm>

namespace velkyn::ui {

namespace {

// The names' symbols the current atlas holds, by symbol.
std::vector<GlyphAlias>& name_symbols() {
    static std::vector<GlyphAlias> aliases;
    return aliases;
}

} // namespace

std::vector<GlyphAlias> name_symbol_aliases(std::span<const char32_t> symbols) {
    std::vector<GlyphAlias> aliases;
    char32_t next = kFirstNameSymbol;
    for (const char32_t symbol : symbols) {
        if (next > kLastNameSymbol) {
            break;
        }
        aliases.push_back({symbol, static_cast<char16_t>(next++)});
    }
    return aliases;
}

void set_name_symbols(std::vector<GlyphAlias> aliases) {
    // map_glyphs finds symbols by binary search, which needs this order. The assignment below
    // replaces the former list as a whole.
    std::sort(aliases.begin(), aliases.end(),
              [](const GlyphAlias& a, const GlyphAlias& b) { return a.symbol < b.symbol; });
    name_symbols() = std::move(aliases);
}

bool has_astral(std::string_view text) {
    for (const char c : text) {
        // Lead bytes of four-byte sequences have the bits 11110xxx; continuation bytes start with
        // 10 and can't match.
        if ((static_cast<unsigned char>(c) & 0xF8) == 0xF0) {
            return true;
        }
    }
    return false;
}

std::string map_glyphs(std::string_view text) {
    if (!has_astral(text)) {
        return std::string(text);
    }
    std::string out;
    // Enough for the whole result: four input bytes become at most three.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Shorter sequences pass through byte by byte, and so does a four-byte lead too close to
        // the end to be complete.
        if ((lead & 0xF8) != 0xF0 || i + 4 > text.size()) {
            out += text[i];
            ++i;
            continue;
        }
        bool well_formed = true;
        // The lead gives three bits and each following byte six: F0 9F 94 8D yields 0x1F50D, which
        // the fixed table maps to U+E001.
        char32_t cp = lead & 0x07;
        for (std::size_t k = 1; k < 4; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            well_formed = well_formed && (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!well_formed) {
            // Not ours to repair: the atlas's own decoder turns it into its fallback glyph.
            out += text[i];
            ++i;
            continue;
        }
        char32_t replacement = U'\uFFFD';
        for (const auto& alias : kAstralGlyphs) {
            if (alias.symbol == cp) {
                replacement = alias.stand_in;
            }
        }
        const auto& names = name_symbols();
        const auto found = std::lower_bound(names.begin(), names.end(), cp,
                                            [](const GlyphAlias& a, char32_t c) { return a.symbol < c; });
        // The fixed table wins; the names' list is consulted only if it had no match.
        if (replacement == U'\uFFFD' && found != names.end() && found->symbol == cp) {
            replacement = found->stand_in;
        }
        core::append_utf8(out, replacement);
        i += 4;
    }
    return out;
}

} // namespace velkyn::ui
