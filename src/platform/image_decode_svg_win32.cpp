#include "src/platform/image_decode_svg.h"

namespace velkyn::ui {

// librsvg and cairo cannot be built for Windows from the sources this build uses: an SVG image stays a
// placeholder whose viewer offers to open it in the browser.
std::expected<DecodedImage, std::string> decode_svg(std::span<const std::uint8_t>, int) {
    return std::unexpected(std::string("SVG images are not drawn on Windows: open the image in the browser"));
}

bool svg_supported() {
    return false;
}

} // namespace velkyn::ui
