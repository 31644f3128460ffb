// Turns the bytes of a PNG, JPEG, GIF (with its frames), WebP or SVG image into RGBA pixels. Pure
// functions with no GUI: meant to run on worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velkyn::ui {

struct ImageFrame {
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes, rows top to bottom
    int delay_ms = 0;               // how long an animation shows this frame
};

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<ImageFrame> frames; // one for still images

    std::size_t byte_size() const { return static_cast<std::size_t>(width) * height * 4 * frames.size(); }
};

// Larger images are refused rather than decoded: a catalogue link is not a reason to spend gigabytes.
inline constexpr int kMaxImageSide = 8192;
inline constexpr std::size_t kMaxImageBytes = 256u * 1024 * 1024;

// Decodes `bytes`, recognising the format by its content (the URL's extension is not trusted).
// `svg_size` is the side an SVG without an intrinsic size is drawn at. The error says why not.
std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes,
                                                      int svg_size = 128);

// Whether SVG images can be drawn: this build knows librsvg and it is installed (loaded by the first
// call, or the first SVG image).
bool svg_supported();

} // namespace velkyn::ui
