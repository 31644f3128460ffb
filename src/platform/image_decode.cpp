/*
 * Turns image bytes into RGBA frames, choosing the decoder by content. decode_image checks the
 * length, sniff names the format, and stb_image, libwebp or decode_svg does the work. The decoders
 * here check the dimensions with size_ok before they ask for pixels, copy the library's buffers
 * into the result and free them. A still image ends up as one frame with delay 0.
 */
#include "src/platform/image_decode.h"

#include "src/platform/image_decode_svg.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stb_image.h>
#include <string_view>
#include <type_traits>
#include <webp/decode.h>
#include <webp/demux.h>

namespace velkyn::ui {

namespace {

enum class Format { Png, Jpeg, Gif, WebP, Svg, Other, Unknown };

// The signatures are tried first and the text search for SVG last, so binary data that happens to
// contain "<svg" keeps its own format.
Format sniff(std::span<const std::uint8_t> bytes) {
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        // The length is tested before memcmp, so input shorter than a signature simply doesn't
        // match.
        return bytes.size() >= at + magic.size() &&
               std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\x89PNG")) {
        return Format::Png;
    }
    if (starts("\xFF\xD8\xFF")) {
        return Format::Jpeg;
    }
    if (starts("GIF87a") || starts("GIF89a")) {
        return Format::Gif;
    }
    // RIFF is a container for other media too; the type follows the four length bytes, at offset
    // 8.
    if (starts("RIFF") && starts("WEBP", 8)) {
        return Format::WebP;
    }
    if (starts("BM")) {
        return Format::Other; // stb_image also reads BMP; harmless to allow
    }
    // SVG is text: look for the root element near the start, after any XML prolog or comments.
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                                std::min<std::size_t>(bytes.size(), 4096));
    if (head.find("<svg") != std::string_view::npos) {
        return Format::Svg;
    }
    return Format::Unknown;
}

// The product is computed in size_t, since int could overflow. One 8192x8192 frame takes exactly
// 268435456 bytes and just fits; at 1000x1000, 67 frames fit and 68 don't.
bool size_ok(int width, int height, std::size_t frames = 1) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           static_cast<std::size_t>(width) * height * 4 * frames <= kMaxImageBytes;
}

std::expected<DecodedImage, std::string> decode_still(std::span<const std::uint8_t> bytes) {
    int width = 0, height = 0, channels = 0;
    // Reads only the header, so an oversized image is refused before memory for its pixels is
    // requested. The casts to int hold because decode_image limits the length to INT32_MAX.
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels)) {
        return std::unexpected(std::string(stbi_failure_reason()));
    }
    if (!size_ok(width, height)) {
        return std::unexpected("image too large: " + std::to_string(width) + "x" + std::to_string(height));
    }
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        return std::unexpected(std::string(stbi_failure_reason()));
    }
    DecodedImage image{width, height, {}};
    image.frames.push_back(
        {std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4), 0});
    // stb_image owns this buffer until it is freed here; the frame already has its own copy.
    stbi_image_free(pixels);
    return image;
}

std::expected<DecodedImage, std::string> decode_gif(std::span<const std::uint8_t> bytes) {
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) ||
        !size_ok(width, height)) {
        return std::unexpected(std::string("not a readable GIF image"));
    }
    int* delays = nullptr;
    int frames = 0, comp = 0;
    // Returns the frames back to back in one block, with the delays in a separate array in
    // milliseconds.
    stbi_uc* pixels = stbi_load_gif_from_memory(bytes.data(), static_cast<int>(bytes.size()), &delays, &width,
                                                &height, &frames, &comp, 4);
    if (pixels == nullptr) {
        return std::unexpected(std::string(stbi_failure_reason()));
    }
    DecodedImage image{width, height, {}};
    const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 4;
    // The check above covered a single frame; this one counts them all. The first frame alone has
    // already passed, so keeping it stays within the limit.
    if (!size_ok(width, height, static_cast<std::size_t>(frames))) {
        // Keep the first frame of an animation too long to hold in full.
        frames = 1;
    }
    for (int i = 0; i < frames; ++i) {
        const stbi_uc* begin = pixels + frame_bytes * static_cast<std::size_t>(i);
        // Browsers treat very short delays as 100 ms; do the same so such GIFs do not spin the loop.
        const int delay = delays != nullptr ? delays[i] : 0;
        // A delay of 0 or 10 becomes 100, while 20 stays 20.
        image.frames.push_back(
            {std::vector<std::uint8_t>(begin, begin + frame_bytes), delay <= 10 ? 100 : delay});
    }
    stbi_image_free(pixels);
    stbi_image_free(delays);
    // Covers a GIF with one frame as well as a shortened animation: neither has anything to
    // advance to, so the 100 ms minimum is taken back.
    if (image.frames.size() == 1) {
        image.frames.front().delay_ms = 0;
    }
    return image;
}

std::expected<DecodedImage, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
    // Only points at the caller's bytes, which must stay valid until the decoder is deleted.
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return std::unexpected(std::string("WebP decoder unavailable"));
    }
    // Straight RGBA, not the premultiplied variant, to match what the other decoders deliver.
    options.color_mode = MODE_RGBA;
    // Still WebP images go through the animation decoder too and come out as one frame.
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) {
        return std::unexpected(std::string("not a readable WebP image"));
    }
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    const int width = static_cast<int>(info.canvas_width);
    const int height = static_cast<int>(info.canvas_height);
    if (!size_ok(width, height, std::max<std::uint32_t>(1, info.frame_count))) {
        WebPAnimDecoderDelete(decoder);
        return std::unexpected("image too large: " + std::to_string(width) + "x" + std::to_string(height));
    }
    DecodedImage image{width, height, {}};
    const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 4;
    int previous_ms = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        // A damaged frame ends the loop, and the frames decoded so far are kept; only a file that
        // gave none is an error.
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
            break;
        }
        if (!image.frames.empty()) {
            image.frames.back().delay_ms = std::max(20, timestamp - previous_ms);
        }
        previous_ms = timestamp;
        // `pixels` is the full canvas and belongs to the decoder, which reuses it for the next
        // frame, so it is copied now.
        image.frames.push_back({std::vector<std::uint8_t>(pixels, pixels + frame_bytes), 100});
    }
    WebPAnimDecoderDelete(decoder);
    if (image.frames.empty()) {
        return std::unexpected(std::string("WebP image without frames"));
    }
    if (image.frames.size() == 1) {
        image.frames.front().delay_ms = 0;
    }
    return image;
}

} // namespace

std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes, int svg_size) {
    if (bytes.empty()) {
        return std::unexpected(std::string("empty image"));
    }
    // stb_image takes lengths as int, so anything longer is turned away before the casts in the
    // decoders.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::unexpected(std::string("image file too large"));
    }
    switch (sniff(bytes)) {
    case Format::Png:
    case Format::Jpeg:
    case Format::Other:
        return decode_still(bytes);
    case Format::Gif:
        return decode_gif(bytes);
    case Format::WebP:
        return decode_webp(bytes);
    case Format::Svg:
        // `svg_size` matters only here; the other formats carry their own dimensions.
        return decode_svg(bytes, svg_size);
    case Format::Unknown:
        break;
    }
    return std::unexpected(std::string("unknown image format"));
}

} // namespace velkyn::ui
