// The window's fonts: body, heading, monospace and italic faces built into one atlas from the embedded
// font files, with the symbol glyphs the labels use. Needs no ImGui context: any one thread at a time
// may build an atlas, which the window's context then takes over.
#pragma once

#include <expected>
#include <string>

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

// Adds the faces to `atlas`, builds it and draws the symbols above U+FFFF (and the GitHub mark) into
// it. Call before the renderer uploads the atlas. The error names what could not be built.
std::expected<Fonts, std::string> build_fonts(ImFontAtlas& atlas);

} // namespace velkyn::ui
