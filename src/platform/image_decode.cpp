#include "src/platform/image_decode.h"

#include "core/src/shared_library.h"

#include <algorithm>
#include <cairo.h>
#include <cstring>
#include <iterator>
#include <librsvg/rsvg.h>
#include <mutex>
#include <stb_image.h>
#include <string_view>
#include <type_traits>
#include <webp/decode.h>
#include <webp/demux.h>

namespace velkyn::ui {

namespace {

enum class Format { Png, Jpeg, Gif, WebP, Svg, Other, Unknown };

Format sniff(std::span<const std::uint8_t> bytes) {
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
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

bool size_ok(int width, int height, std::size_t frames = 1) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           static_cast<std::size_t>(width) * height * 4 * frames <= kMaxImageBytes;
}

std::expected<DecodedImage, std::string> decode_still(std::span<const std::uint8_t> bytes) {
    int width = 0, height = 0, channels = 0;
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
    stbi_uc* pixels = stbi_load_gif_from_memory(bytes.data(), static_cast<int>(bytes.size()), &delays, &width,
                                                &height, &frames, &comp, 4);
    if (pixels == nullptr) {
        return std::unexpected(std::string(stbi_failure_reason()));
    }
    DecodedImage image{width, height, {}};
    const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 4;
    if (!size_ok(width, height, static_cast<std::size_t>(frames))) {
        // Keep the first frame of an animation too long to hold in full.
        frames = 1;
    }
    for (int i = 0; i < frames; ++i) {
        const stbi_uc* begin = pixels + frame_bytes * static_cast<std::size_t>(i);
        // Browsers treat very short delays as 100 ms; do the same so such GIFs do not spin the loop.
        const int delay = delays != nullptr ? delays[i] : 0;
        image.frames.push_back(
            {std::vector<std::uint8_t>(begin, begin + frame_bytes), delay <= 10 ? 100 : delay});
    }
    stbi_image_free(pixels);
    stbi_image_free(delays);
    if (image.frames.size() == 1) {
        image.frames.front().delay_ms = 0;
    }
    return image;
}

std::expected<DecodedImage, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return std::unexpected(std::string("WebP decoder unavailable"));
    }
    options.color_mode = MODE_RGBA;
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
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
            break;
        }
        if (!image.frames.empty()) {
            image.frames.back().delay_ms = std::max(20, timestamp - previous_ms);
        }
        previous_ms = timestamp;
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

// librsvg and what it draws with (cairo, GLib), loaded when the first SVG image comes: linked to the
// executable, its chain of some thirty libraries would be loaded at every start, before the window.
struct SvgLibrary {
    decltype(&rsvg_handle_new_from_data) new_from_data = nullptr;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsic_size = nullptr;
    decltype(&rsvg_handle_render_document) render_document = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&cairo_image_surface_create) surface_create = nullptr;
    decltype(&cairo_create) create = nullptr;
    decltype(&cairo_destroy) destroy = nullptr;
    decltype(&cairo_surface_flush) surface_flush = nullptr;
    decltype(&cairo_image_surface_get_data) surface_data = nullptr;
    decltype(&cairo_image_surface_get_stride) surface_stride = nullptr;
    decltype(&cairo_surface_destroy) surface_destroy = nullptr;
};

#ifdef _WIN32
constexpr const char* kRsvgFiles[] = {"librsvg-2-2.dll", "libgobject-2.0-0.dll", "libglib-2.0-0.dll",
                                      "libcairo-2.dll"};
#else
constexpr const char* kRsvgFiles[] = {"librsvg-2.so.2", "libgobject-2.0.so.0", "libglib-2.0.so.0",
                                      "libcairo.so.2"};
#endif

// Every function, or none when a library or function is missing. Loaded once, kept for the process.
const SvgLibrary* svg_library() {
    static std::once_flag once;
    static SvgLibrary loaded;
    static bool complete = false;
    std::call_once(once, [] {
        void* libraries[std::size(kRsvgFiles)] = {};
        for (std::size_t i = 0; i < std::size(kRsvgFiles); ++i) {
            libraries[i] = core::open_shared_library(kRsvgFiles[i]);
            if (libraries[i] == nullptr) {
                return;
            }
        }
        const auto [rsvg, gobject, glib, cairo] = libraries;
        using core::find_function;
        complete = find_function(rsvg, loaded.new_from_data, "rsvg_handle_new_from_data") &&
                   find_function(rsvg, loaded.intrinsic_size, "rsvg_handle_get_intrinsic_size_in_pixels") &&
                   find_function(rsvg, loaded.render_document, "rsvg_handle_render_document") &&
                   find_function(gobject, loaded.object_unref, "g_object_unref") &&
                   find_function(glib, loaded.error_free, "g_error_free") &&
                   find_function(cairo, loaded.surface_create, "cairo_image_surface_create") &&
                   find_function(cairo, loaded.create, "cairo_create") &&
                   find_function(cairo, loaded.destroy, "cairo_destroy") &&
                   find_function(cairo, loaded.surface_flush, "cairo_surface_flush") &&
                   find_function(cairo, loaded.surface_data, "cairo_image_surface_get_data") &&
                   find_function(cairo, loaded.surface_stride, "cairo_image_surface_get_stride") &&
                   find_function(cairo, loaded.surface_destroy, "cairo_surface_destroy");
    });
    return complete ? &loaded : nullptr;
}

std::expected<DecodedImage, std::string> decode_svg(std::span<const std::uint8_t> bytes, int fallback_size) {
    const SvgLibrary* svg = svg_library();
    if (svg == nullptr) {
        return std::unexpected(std::string("SVG images need librsvg, which is not installed"));
    }
    GError* error = nullptr;
    RsvgHandle* handle = svg->new_from_data(bytes.data(), bytes.size(), &error);
    if (handle == nullptr) {
        std::string message = error != nullptr ? error->message : "not a readable SVG image";
        if (error != nullptr) {
            svg->error_free(error);
        }
        return std::unexpected(message);
    }
    double width = 0, height = 0;
    if (!svg->intrinsic_size(handle, &width, &height) || width < 1 || height < 1) {
        width = height = fallback_size;
    }
    const int w = static_cast<int>(std::min<double>(width, kMaxImageSide));
    const int h = static_cast<int>(std::min<double>(height, kMaxImageSide));
    cairo_surface_t* surface = svg->surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = svg->create(surface);
    RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
    const bool drawn = svg->render_document(handle, cr, &viewport, &error);
    svg->destroy(cr);
    svg->object_unref(handle);
    if (!drawn) {
        std::string message = error != nullptr ? error->message : "SVG image does not render";
        if (error != nullptr) {
            svg->error_free(error);
        }
        svg->surface_destroy(surface);
        return std::unexpected(message);
    }
    svg->surface_flush(surface);
    // Cairo keeps premultiplied native-endian ARGB; the textures want straight RGBA.
    const unsigned char* data = svg->surface_data(surface);
    const int stride = svg->surface_stride(surface);
    DecodedImage image{w, h, {}};
    ImageFrame frame;
    frame.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t argb = row[x];
            const unsigned a = argb >> 24;
            unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
            if (a != 0 && a != 255) {
                r = r * 255 / a;
                g = g * 255 / a;
                b = b * 255 / a;
            }
            auto* out = &frame.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    svg->surface_destroy(surface);
    image.frames.push_back(std::move(frame));
    return image;
}

} // namespace

bool svg_supported() {
    return svg_library() != nullptr;
}

std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes, int svg_size) {
    if (bytes.empty()) {
        return std::unexpected(std::string("empty image"));
    }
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
        return decode_svg(bytes, svg_size);
    case Format::Unknown:
        break;
    }
    return std::unexpected(std::string("unknown image format"));
}

} // namespace velkyn::ui
