// Draws an SVG image into RGBA pixels with the platform's renderer, for decode_image. Pure: any thread
// (the renderer is loaded once, under a lock).
#pragma once

#include "src/platform/image_decode.h"

namespace velkyn::ui {

// `fallback_size` is the side of an image that gives no size of its own. The error says why not.
std::expected<DecodedImage, std::string> decode_svg(std::span<const std::uint8_t> bytes, int fallback_size);

} // namespace velkyn::ui
