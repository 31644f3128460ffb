// The window's fonts: body, heading, monospace and italic faces built into one atlas from the embedded
// font files, with the symbol glyphs the labels use. Needs no ImGui context: any one thread at a time
// may build an atlas, which the window's context then takes over.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace velkyn::ui {

struct Fonts {
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    ImFont* mono = nullptr;
    ImFont* italic = nullptr;
};

inline constexpr float kBodySize = 15.0f;
inline constexpr float kHeadingSize = 19.0f;
inline constexpr float kMonoSize = 14.0f;

// A font file read whole, for characters the embedded faces lack (CJK, kana, hangul).
struct FontFile {
    std::vector<unsigned char> bytes;
    int index = 0; // the face inside a collection
};

// The first Debian CJK font found on this machine (WenQuanYi Micro Hei, else Droid Sans Fallback),
// read whole; none when neither is installed or readable.
std::optional<FontFile> load_cjk_font(std::span<const std::filesystem::path> candidates = {});

// Characters of add-on names to draw from `font`: the glyph ranges (pairs, ended by 0) of the code points
// in `names` that the text faces do not cover and `font` has. Only a 0 when there are none (ASCII names,
// or characters no font here has). Any thread.
std::vector<unsigned short> name_glyph_ranges(std::span<const std::string> names, const FontFile& font);

// Symbols above U+FFFF in `names` (emoji and the like) that the symbol font has, ascending, without
// those the labels already use. Any thread.
std::vector<char32_t> name_symbols(std::span<const std::string> names);

// The glyphs of names added to the body, heading and italic faces: `ranges` from `name_glyph_ranges`,
// drawn from `font`, and `symbols` from `name_symbols`, drawn from the symbol font at the stand-ins
// `name_symbol_aliases` gives them.
struct NameGlyphs {
    const FontFile* font = nullptr;
    std::vector<unsigned short> ranges;
    std::vector<char32_t> symbols;
};

// Adds the faces to `atlas`, builds it and draws the symbols above U+FFFF (and the GitHub mark) into
// it; with `names`, their characters join the body, heading and italic faces. Call before the renderer
// uploads the atlas. The error names what could not be built.
// The glyphs are drawn `scale` pixels per point while the faces measure in points: the sizes above and
// every layout stay the same at any scale, only the text is sharper on a dense screen.
std::expected<Fonts, std::string> build_fonts(ImFontAtlas& atlas, const NameGlyphs* names = nullptr,
                                              float scale = 1.0f);

} // namespace velkyn::ui
