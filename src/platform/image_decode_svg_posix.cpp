/*
 * Draws an SVG into straight RGBA pixels with librsvg and cairo, both loaded at run time.
 * svg_library fills one table of function pointers on first use, and decode_svg makes its library
 * calls through that table. It parses the bytes, picks a size, renders onto a cairo surface and
 * converts the pixels into a single frame. svg_supported asks for the same table, so it can
 * trigger the loading as well.
 */
#include "core/src/shared_library.h"
#include "src/platform/image_decode_svg.h"

#include <algorithm>
#include <cairo.h>
#include <iterator>
#include <librsvg/rsvg.h>
#include <mutex>

namespace velkyn::ui {

namespace {

// librsvg and what it draws with (cairo, GLib), loaded when the first SVG image comes: linked to the
// executable, its chain of some thirty libraries would be loaded at every start, before the window.
struct SvgLibrary {
    // The types come from the library headers through decltype, which is unevaluated: the compiler
    // checks the calls, yet no link dependency arises.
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

// The order has to match the names svg_library unpacks its handles into: rsvg, gobject, glib,
// cairo.
constexpr const char* kRsvgFiles[] = {"librsvg-2.so.2", "libgobject-2.0.so.0", "libglib-2.0.so.0",
                                      "libcairo.so.2"};

// Every function, or none when a library or function is missing. Loaded once, kept for the process.
const SvgLibrary* svg_library() {
    static std::once_flag once;
    static SvgLibrary loaded;
    static bool complete = false;
    // Concurrent first callers wait here until one of them has finished loading. A failed attempt
    // counts as done too, so a library installed later is noticed only after a restart.
    std::call_once(once, [] {
        void* libraries[std::size(kRsvgFiles)] = {};
        for (std::size_t i = 0; i < std::size(kRsvgFiles); ++i) {
            libraries[i] = core::open_shared_library(kRsvgFiles[i]);
            if (libraries[i] == nullptr) {
                // Leaves `complete` false, so callers get null and never a partly filled table.
                return;
            }
        }
        const auto [rsvg, gobject, glib, cairo] = libraries;
        using core::find_function;
        // The && chain stops at the first function not found, and `complete` becomes true only if
        // all twelve are there.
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

} // namespace

std::expected<DecodedImage, std::string> decode_svg(std::span<const std::uint8_t> bytes, int fallback_size) {
    const SvgLibrary* svg = svg_library();
    if (svg == nullptr) {
        return std::unexpected(std::string("SVG images need librsvg, which is not installed"));
    }
    // GLib fills this in only on failure, so it is still null when the render call below reuses
    // it.
    GError* error = nullptr;
    RsvgHandle* handle = svg->new_from_data(bytes.data(), bytes.size(), &error);
    if (handle == nullptr) {
        // The message is copied before error_free releases the memory it sits in.
        std::string message = error != nullptr ? error->message : "not a readable SVG image";
        if (error != nullptr) {
            svg->error_free(error);
        }
        return std::unexpected(message);
    }
    double width = 0, height = 0;
    // Sizes given in percent or missing yield no pixel size. A side below 1 would truncate to 0
    // and leave nothing to draw on, so it takes the fallback too.
    if (!svg->intrinsic_size(handle, &width, &height) || width < 1 || height < 1) {
        width = height = fallback_size;
    }
    // Each side is capped on its own: 10000x500 becomes 8192x500. With both at the limit the
    // pixels take 256 MiB, which equals kMaxImageBytes.
    const int w = static_cast<int>(std::min<double>(width, kMaxImageSide));
    const int h = static_cast<int>(std::min<double>(height, kMaxImageSide));
    cairo_surface_t* surface = svg->surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = svg->create(surface);
    // The document is scaled to fit this rectangle, so it fills the surface even when the size was
    // capped or is the fallback.
    RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
    const bool drawn = svg->render_document(handle, cr, &viewport, &error);
    // The context and the handle are done with whether or not drawing worked. The surface has its
    // own reference and lives on until its pixels are read.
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
    // Cairo asks for a flush before the pixels are read directly, so that pending drawing has
    // reached memory.
    svg->surface_flush(surface);
    // Cairo keeps premultiplied native-endian ARGB; the textures want straight RGBA.
    const unsigned char* data = svg->surface_data(surface);
    // Cairo may pad its rows, so each row is found through the stride and not through w * 4.
    const int stride = svg->surface_stride(surface);
    DecodedImage image{w, h, {}};
    ImageFrame frame;
    frame.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            // Read as a whole 32-bit value, so the shifts below pick the right channels on either
            // byte order.
            const std::uint32_t argb = row[x];
            const unsigned a = argb >> 24;
            unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
            // Undoes the premultiplication: with a = 128, a stored red of 64 becomes 64 * 255 /
            // 128 = 127. Alpha 0 would divide by zero, and 255 changes nothing, so both are
            // skipped.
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
    // `data` and `row` point into the surface, so it can go only after the last pixel is
    // converted.
    svg->surface_destroy(surface);
    image.frames.push_back(std::move(frame));
    return image;
}

bool svg_supported() {
    return svg_library() != nullptr;
}

} // namespace velkyn::ui
