// Label text to the code points the font atlas holds: the atlas keys glyphs by 16-bit code points, so
// the few symbols above U+FFFF that labels use live at private-use code points. Pure; any thread.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::ui {

struct GlyphAlias {
    char32_t symbol;   // as the label text writes it
    char16_t stand_in; // where the atlas keeps it
};

// Symbols of the labels beyond the 16-bit range, each drawn from the symbol font into the atlas.
inline constexpr std::array<GlyphAlias, 7> kAstralGlyphs{{
    {U'\U0001F50D', u'\uE001'}, // 🔍
    {U'\U0001F504', u'\uE002'}, // 🔄
    {U'\U0001F5D9', u'\uE003'}, // 🗙
    {U'\U0001F319', u'\uE004'}, // 🌙
    {U'\U0001F5C1', u'\uE005'}, // 🗁
    {U'\U0001F558', u'\uE006'}, // 🕘
    {U'\U0001F501', u'\uE007'}, // 🔁
}};

// The icon font's GitHub mark, at the code point the About link uses.
inline constexpr char16_t kGithubGlyph = u'\uE624';

// Symbols above U+FFFF that add-on names use get stand-ins from here on, in the order they are listed.
inline constexpr char16_t kFirstNameSymbol = u'\uE800';
inline constexpr char16_t kLastNameSymbol = u'\uF8FF';

// The stand-ins of `symbols` (ascending, none of kAstralGlyphs): one each from kFirstNameSymbol on, as
// many as fit.
std::vector<GlyphAlias> name_symbol_aliases(std::span<const char32_t> symbols);

// Makes `aliases` (from name_symbol_aliases) part of the mapping: the atlas now holds those symbols.
// Main thread.
void set_name_symbols(std::vector<GlyphAlias> aliases);

// True when `text` holds a code point above U+FFFF (a four-byte UTF-8 sequence).
bool has_astral(std::string_view text);

// `text` with every symbol of kAstralGlyphs and of the names' symbols replaced by its stand-in; other
// code points above U+FFFF become U+FFFD, which the atlas draws as its fallback glyph.
std::string map_glyphs(std::string_view text);

} // namespace velkyn::ui
