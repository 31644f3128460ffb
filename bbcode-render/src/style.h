#pragma once
// Text style of BBCode runs and the size scale of the size tag. Plain values; safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkyn::bbcode_render {

// An RGBA colour, 8 bits per channel; colours from BBCode are always opaque (a = 255).
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    bool operator==(const Rgba&) const = default;
};

inline constexpr float kDefaultTextSize = 14.0f;

// The attributes in force while converting; inherited by children and copied into every text run.
struct TextStyle {
    std::optional<Rgba> colour; // none: the theme's colour
    float size = kDefaultTextSize;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    bool operator==(const TextStyle&) const = default;
};

// Points for a size level, the level clamped to 1..7: 10, 12, 14, 16, 18, 22, 28. The default size 14
// is level 3.
float size_for_level(long long level);

// The size a size tag's argument asks for: an absolute level ("5"), or a level relative to 4 ("+1",
// "-3"), whatever the surrounding size is. Nothing when the argument is empty or not a 32-bit integer.
std::optional<float> parse_size(std::string_view argument);

} // namespace velkyn::bbcode_render
