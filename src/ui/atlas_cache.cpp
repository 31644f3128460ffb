/*
 * Writes a built font atlas to one binary file and restores it without rasterising. save_atlas
 * puts the fields through Writer in a fixed order and load_atlas takes them through Reader in the
 * same order, so a change to one side needs the same change on the other. The magic and the recipe
 * come first, which turns away a file made for other fonts before the rest is parsed. Any failed
 * check while loading gives nullopt, and the half-filled atlas is freed by its owner.
 */
#include "src/ui/atlas_cache.h"

#include "core/src/fs_atomic.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <imgui.h>
#include <type_traits>

namespace velkyn::ui {

namespace {

// Eight bytes without a terminating zero, compared with memcmp. Change them when the field order
// changes: the recipe does not describe that order, so an old file would otherwise be misread.
constexpr char kMagic[8] = {'V', 'K', 'A', 'T', 'L', 'A', 'S', '1'};
// Bounds the pixel allocation when loading: 16384 x 16384 is 268435456 bytes at one byte per
// pixel.
constexpr int kMaxSide = 16384;
constexpr std::uint32_t kMaxGlyphs = 0xFFFF; // the atlas's 16-bit lookup
// One entry for each line width from 0 to the maximum, the length of ImGui's TexUvLines.
constexpr std::size_t kLines = IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1;

// Both types are stored as raw memory, which is only valid while they hold nothing that needs a
// constructor.
static_assert(std::is_trivially_copyable_v<ImFontGlyph> && std::is_trivially_copyable_v<ImVec4>);

class Writer {
public:
    // Appends the object's bytes as they lie in memory, padding and byte order included, so the
    // file suits only builds with the same layout.
    template <typename T> void value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        m_out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void bytes(const void* data, std::size_t size) { m_out.append(static_cast<const char*>(data), size); }
    // A 32-bit count comes first, then the items without gaps: three unsigned shorts take 4 + 6 =
    // 10 bytes.
    template <typename T> void list(std::span<const T> items) {
        value(static_cast<std::uint32_t>(items.size()));
        bytes(items.data(), items.size_bytes());
    }
    const std::string& text() const { return m_out; }

private:
    std::string m_out;
};

// Reads what Writer wrote; every read checks that the bytes are there, and after the first failure
// every read fails.
class Reader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit Reader(std::string_view in) : m_in(in) {}
    template <typename T> bool value(T& v) { return bytes(&v, sizeof v); }
    bool bytes(void* out, std::size_t size) {
        // m_at never passes the end, so this subtraction cannot wrap, whereas m_at + size could
        // overflow.
        if (!m_ok || m_in.size() - m_at < size) {
            m_ok = false;
            return false;
        }
        if (size != 0) { // an empty list's data() may be null, which memcpy must not be given
            std::memcpy(out, m_in.data() + m_at, size);
            m_at += size;
        }
        return true;
    }
    // The count is held against `most` before the resize, so a damaged count cannot ask for a huge
    // allocation. After a failure `out` may hold zeroed items and must not be used.
    template <typename T> bool list(std::vector<T>& out, std::uint32_t most) {
        std::uint32_t count = 0;
        if (!value(count) || count > most) {
            m_ok = false;
            return false;
        }
        out.resize(count);
        return bytes(out.data(), count * sizeof(T));
    }
    // Bytes left over count as damage too, not only missing ones.
    bool at_end() const { return m_ok && m_at == m_in.size(); }

private:
    std::string_view m_in;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// The faces in the order the file keeps them.
ImFont* Fonts::*const kFaces[] = {&Fonts::body, &Fonts::heading, &Fonts::mono, &Fonts::italic};

} // namespace

std::filesystem::path atlas_cache_file(const std::filesystem::path& data_dir) {
    return data_dir / "font-atlas.cache";
}

std::expected<void, std::string> save_atlas(const std::filesystem::path& file, const ImFontAtlas& atlas,
                                            const Fonts& fonts, std::span<const unsigned short> ranges,
                                            std::span<const char32_t> symbols, float scale) {
    if (atlas.TexPixelsAlpha8 == nullptr || atlas.TexWidth <= 0 || atlas.TexHeight <= 0) {
        return std::unexpected(std::string("the atlas has no pixels"));
    }
    Writer out;
    out.bytes(kMagic, sizeof kMagic);
    const std::string recipe = atlas_recipe();
    out.list(std::span<const char>(recipe));
    out.list(ranges);
    out.list(symbols);
    out.value(scale);
    out.value(atlas.Flags);
    out.value(atlas.TexWidth);
    out.value(atlas.TexHeight);
    out.value(atlas.TexUvWhitePixel);
    out.bytes(atlas.TexUvLines, sizeof atlas.TexUvLines);
    for (ImFont* Fonts::*face : kFaces) {
        // Each face is dereferenced unchecked, so all four must be set, as they are in what
        // build_fonts returns.
        const ImFont& font = *(fonts.*face);
        // The metrics are already in points: a face rasterised at 30 pixels for a scale of 2 is
        // stored with size 15. Loading must not apply the scale again.
        out.value(font.FontSize);
        out.value(font.Scale);
        out.value(font.Ascent);
        out.value(font.Descent);
        out.value(font.FallbackChar);
        out.value(font.EllipsisChar);
        out.value(font.DotChar);
        out.list(std::span<const ImFontGlyph>(font.Glyphs.Data, static_cast<std::size_t>(font.Glyphs.Size)));
    }
    // One byte per pixel, rows without padding. The cast makes the product a size_t rather than an
    // int.
    out.bytes(atlas.TexPixelsAlpha8, static_cast<std::size_t>(atlas.TexWidth) * atlas.TexHeight);
    return core::write_file_atomic(file, out.text());
}

std::optional<CachedAtlas> load_atlas(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    // On error file_size returns the largest value its type holds, so it must not be used as a
    // length.
    std::string text(error ? 0 : size, '\0');
    if (error || !in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return std::nullopt;
    }
    Reader read(text);
    char magic[sizeof kMagic] = {};
    std::vector<char> recipe;
    const std::string expected_recipe = atlas_recipe();
    // The expected recipe's length is the limit for the stored one: a longer one fails in list, a
    // shorter or different one in the comparison.
    if (!read.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
        !read.list(recipe, static_cast<std::uint32_t>(expected_recipe.size())) ||
        std::string_view(recipe.data(), recipe.size()) != expected_recipe) {
        return std::nullopt;
    }
    CachedAtlas cached;
    // Lives on the heap so that its address holds when `cached` is moved out: each font points
    // back to it through ContainerAtlas.
    cached.atlas = std::make_unique<ImFontAtlas>();
    ImFontAtlas& atlas = *cached.atlas;
    int width = 0, height = 0;
    // Ranges are pairs closed by one zero, hence at most 65535 * 2 + 1 = 131071 values. The scale
    // test is negated as a whole so that NaN fails it. Width and height stay in locals until the
    // pixels have been read.
    if (!read.list(cached.ranges, kMaxGlyphs * 2 + 1) || !read.list(cached.symbols, kMaxGlyphs) ||
        !read.value(cached.scale) || !(cached.scale > 0.0f && cached.scale <= 16.0f) ||
        !read.value(atlas.Flags) || !read.value(width) || !read.value(height) || width <= 0 || height <= 0 ||
        width > kMaxSide || height > kMaxSide || !read.value(atlas.TexUvWhitePixel) ||
        !read.bytes(atlas.TexUvLines, sizeof(ImVec4) * kLines)) {
        return std::nullopt;
    }
    // A range list ends with a zero; a list of only that zero is valid and means no extra
    // characters.
    if (cached.ranges.empty() || cached.ranges.back() != 0) {
        return std::nullopt;
    }
    for (ImFont* Fonts::*face : kFaces) {
        ImFont* font = IM_NEW(ImFont)();
        atlas.Fonts.push_back(font); // the atlas deletes it
        std::vector<ImFontGlyph> glyphs;
        if (!read.value(font->FontSize) || !read.value(font->Scale) || !read.value(font->Ascent) ||
            !read.value(font->Descent) || !read.value(font->FallbackChar) ||
            !read.value(font->EllipsisChar) || !read.value(font->DotChar) || !read.list(glyphs, kMaxGlyphs) ||
            glyphs.empty()) {
            return std::nullopt;
        }
        for (const ImFontGlyph& glyph : glyphs) {
            // The lookup table is as long as the largest code point.
            if (glyph.Codepoint > IM_UNICODE_CODEPOINT_MAX) {
                return std::nullopt;
            }
            font->Glyphs.push_back(glyph);
        }
        font->ContainerAtlas = &atlas;
        // Derives the code point index and the advances from the glyphs, which is why the file
        // holds neither. The glyphs and the fallback character must be set before it.
        font->BuildLookupTable();
        cached.fonts.*face = font;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels)); // the atlas frees it
    // The pixels are the last field, so the file must end exactly here.
    if (!read.bytes(atlas.TexPixelsAlpha8, pixels) || !read.at_end()) {
        return std::nullopt;
    }
    atlas.TexWidth = width;
    atlas.TexHeight = height;
    // Derived from the size rather than stored: a width of 2048 gives 1/2048 per pixel.
    atlas.TexUvScale = ImVec2(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    // The mouse cursors' rectangles were not kept; the window draws the system's cursor anyway.
    atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
    // Marks the atlas as built for ImGui, so it is set only after the faces, pixels and sizes are
    // in place.
    atlas.TexReady = true;
    return cached;
}

} // namespace velkyn::ui
