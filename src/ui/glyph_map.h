// Label text to the code points the font atlas holds: the atlas keys glyphs by 16-bit code points, so
// the few symbols above U+FFFF that labels use live at private-use code points. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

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

// True when `text` holds a code point above U+FFFF (a four-byte UTF-8 sequence).
bool has_astral(std::string_view text);

// `text` with every symbol of kAstralGlyphs replaced by its stand-in; other code points above U+FFFF
// become U+FFFD, which the atlas draws as its fallback glyph.
std::string map_glyphs(std::string_view text);

} // namespace velkyn::ui
