#include "src/ui/fonts.h"

#include "src/platform/glyph_map.h"
#include "src/platform/system_fonts.h"
#include "src/ui/embedded.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <imgui.h>
#include <iterator>
#include <stb_truetype.h>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkyn::ui {

namespace {

// Text: Latin with its extensions, Greek, Cyrillic, general punctuation (• …), currency and letterlike
// symbols. The default range stops at U+00FF.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000,
    0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0xFFFD, 0xFFFD, 0,
};

// Symbols drawn from the symbol font where the text face has none: the arrows, miscellaneous symbols
// and dingbats blocks (☀ ⚠ ⛭ ♥ ★ ✔ ❗ ✚ ➡, and what catalogue texts commonly use), plus the few
// labels' symbols from other blocks. Kept to these so that building the atlas stays quick.
constexpr ImWchar kSymbolRanges[] = {
    0x2190, 0x21FF, 0x2297, 0x2297, 0x23F6, 0x23F7, 0x25B6, 0x25B6, 0x2600,
    0x27BF, 0x2B89, 0x2B89, 0x2B8B, 0x2B8B, 0x2BAA, 0x2BAA, 0,
};

struct GlyphSource {
    const stbtt_fontinfo* info;
    int codepoint; // in the source font
    ImWchar stand_in;
    bool required; // a label's symbol: the atlas is not built without it
};

struct PendingGlyph {
    int rect_id;
    ImFont* font;
    const stbtt_fontinfo* info;
    int codepoint;
    float scale;
    int x0, y0; // bitmap box relative to the pen and the baseline
};

ImFont* add_face(ImFontAtlas& atlas, std::span<const unsigned char> file, float size, const ImWchar* ranges,
                 bool merge) {
    ImFontConfig config;
    // Handed over as the atlas's own, the data is used where it lies in the executable; data the atlas
    // does not own it would copy first, a whole font file per face. Its claim is withdrawn below, so
    // that it never frees the data.
    config.FontDataOwnedByAtlas = true;
    config.MergeMode = merge;
    // Glyphs are snapped to whole pixels, so horizontal oversampling would only widen the atlas.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file.data()),
                                              static_cast<int>(file.size()), size, &config, ranges);
    if (font != nullptr) {
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
    }
    return font;
}

std::uint32_t read_u16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0] << 8 | p[1]);
}
std::uint32_t read_u32(const unsigned char* p) {
    return read_u16(p) << 16 | read_u16(p + 2);
}

// stb_truetype keeps whichever Windows Unicode character map comes last, which may be the 16-bit one;
// the symbols above U+FFFF are only in the full-range map (platform 3 encoding 10, or Unicode platform
// encodings 4 and 6), so point the lookup at that one when the font has it.
void prefer_full_unicode_map(stbtt_fontinfo& info) {
    const unsigned char* data = info.data;
    std::uint32_t cmap = 0;
    const auto start = static_cast<std::uint32_t>(info.fontstart);
    const std::uint32_t tables = read_u16(data + start + 4);
    for (std::uint32_t i = 0; i < tables; ++i) {
        const unsigned char* entry = data + start + 12 + 16 * i;
        if (entry[0] == 'c' && entry[1] == 'm' && entry[2] == 'a' && entry[3] == 'p') {
            cmap = read_u32(entry + 8);
        }
    }
    if (cmap == 0) {
        return;
    }
    const std::uint32_t count = read_u16(data + cmap + 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* record = data + cmap + 4 + 8 * i;
        const std::uint32_t platform = read_u16(record);
        const std::uint32_t encoding = read_u16(record + 2);
        if ((platform == 3 && encoding == 10) || (platform == 0 && (encoding == 4 || encoding == 6))) {
            info.index_map = static_cast<int>(cmap + read_u32(record + 4));
            return;
        }
    }
}

bool init_info(stbtt_fontinfo& info, std::span<const unsigned char> file, int index = 0) {
    const int offset = file.empty() ? -1 : stbtt_GetFontOffsetForIndex(file.data(), index);
    if (offset < 0 || stbtt_InitFont(&info, file.data(), offset) == 0) {
        return false;
    }
    prefer_full_unicode_map(info);
    return true;
}

// Whether the text faces already hold `c` (from the text face or the merged symbols).
bool in_base_ranges(unsigned c) {
    for (const ImWchar* ranges : {kTextRanges, kSymbolRanges}) {
        for (const ImWchar* r = ranges; r[0] != 0; r += 2) {
            if (c >= r[0] && c <= r[1]) {
                return true;
            }
        }
    }
    return false;
}

// A face built `1 / factor` pixels per point measured in points: its size, line metrics, advances and
// glyph boxes shrink by `factor` while the glyphs keep their pixels in the atlas.
void measure_in_points(ImFont& font, float factor) {
    font.FontSize *= factor;
    font.Ascent *= factor;
    font.Descent *= factor;
    font.FallbackAdvanceX *= factor;
    for (ImFontGlyph& glyph : font.Glyphs) {
        glyph.X0 *= factor;
        glyph.Y0 *= factor;
        glyph.X1 *= factor;
        glyph.Y1 *= factor;
        glyph.AdvanceX *= factor;
    }
    for (float& advance : font.IndexAdvanceX) {
        advance *= factor;
    }
}

} // namespace

FontFile::~FontFile() {
#ifndef _WIN32
    if (m_mapped) {
        ::munmap(const_cast<unsigned char*>(m_data), m_size);
    }
#endif
}

FontFile::FontFile(FontFile&& other) noexcept
    : index(other.index), m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)), m_mapped(std::exchange(other.m_mapped, false)),
      m_read(std::move(other.m_read)) {}

FontFile& FontFile::operator=(FontFile&& other) noexcept {
    if (this != &other) {
        FontFile gone(std::move(*this));
        index = other.index;
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, false);
        m_read = std::move(other.m_read);
    }
    return *this;
}

std::optional<FontFile> load_cjk_font(std::span<const std::filesystem::path> candidates) {
    const std::vector<std::filesystem::path> system_fonts = cjk_font_files();
    if (candidates.empty()) {
        candidates = system_fonts;
    }
    for (const auto& path : candidates) {
        FontFile file;
#ifndef _WIN32
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
            void* mapped =
                ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                file.m_data = static_cast<const unsigned char*>(mapped);
                file.m_size = static_cast<std::size_t>(st.st_size);
                file.m_mapped = true;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
#endif
        if (!file.m_mapped) {
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            std::ifstream in(path, std::ios::binary);
            if (error || !in) {
                continue;
            }
            file.m_read.resize(size);
            if (!in.read(reinterpret_cast<char*>(file.m_read.data()), static_cast<std::streamsize>(size))) {
                continue;
            }
            file.m_data = file.m_read.data();
            file.m_size = file.m_read.size();
        }
        stbtt_fontinfo info;
        if (init_info(info, file.bytes(), file.index)) {
            return file;
        }
    }
    return std::nullopt;
}

std::vector<unsigned short> name_glyph_ranges(std::span<const std::string> names, const FontFile& font) {
    std::vector<unsigned short> none{0};
    stbtt_fontinfo info;
    if (!init_info(info, font.bytes(), font.index)) {
        return none;
    }
    ImFontGlyphRangesBuilder used;
    for (const std::string& name : names) {
        used.AddText(name.data(), name.data() + name.size());
    }
    // Characters above U+FFFF arrive as U+FFFD, which the text faces hold: the 16-bit atlas cannot key
    // them anyway.
    ImFontGlyphRangesBuilder wanted;
    bool any = false;
    for (unsigned c = 0x80; c <= IM_UNICODE_CODEPOINT_MAX; ++c) {
        if (used.GetBit(c) && !in_base_ranges(c) && stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0) {
            wanted.AddChar(static_cast<ImWchar>(c));
            any = true;
        }
    }
    if (!any) {
        return none;
    }
    ImVector<ImWchar> built;
    wanted.BuildRanges(&built);
    return std::vector<unsigned short>(built.begin(), built.end());
}

std::vector<char32_t> name_symbols(std::span<const std::string> names) {
    stbtt_fontinfo symbols_info;
    if (!init_info(symbols_info, embedded::symbola())) {
        return {};
    }
    std::vector<char32_t> found;
    for (const std::string& name : names) {
        for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
            const auto lead = static_cast<unsigned char>(name[i]);
            if ((lead & 0xF8) != 0xF0) {
                continue;
            }
            char32_t cp = lead & 0x07;
            bool well_formed = true;
            for (std::size_t k = 1; k < 4; ++k) {
                const auto next = static_cast<unsigned char>(name[i + k]);
                well_formed = well_formed && (next & 0xC0) == 0x80;
                cp = (cp << 6) | (next & 0x3F);
            }
            if (well_formed) {
                found.push_back(cp);
                i += 3;
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::erase_if(found, [&symbols_info](char32_t cp) {
        const bool labelled = std::any_of(kAstralGlyphs.begin(), kAstralGlyphs.end(),
                                          [cp](const GlyphAlias& alias) { return alias.symbol == cp; });
        return labelled || stbtt_FindGlyphIndex(&symbols_info, static_cast<int>(cp)) == 0;
    });
    return found;
}

std::string atlas_recipe() {
    std::string recipe = fmt::format("imgui {}, glyph {}; sizes {} {} {}; oversampling 1; ranges",
                                     IMGUI_VERSION, sizeof(ImFontGlyph), kBodySize, kHeadingSize, kMonoSize);
    for (const ImWchar* ranges : {kTextRanges, kSymbolRanges}) {
        for (const ImWchar* r = ranges; *r != 0; ++r) {
            fmt::format_to(std::back_inserter(recipe), " {}", *r);
        }
        recipe += ';';
    }
    recipe += " fonts";
    for (const auto& file : {embedded::dejavu_sans(), embedded::dejavu_sans_oblique(),
                             embedded::dejavu_sans_mono(), embedded::symbola(), embedded::font_awesome()}) {
        fmt::format_to(std::back_inserter(recipe), " {}", file.size());
    }
    recipe += "; stand-ins";
    for (const auto& alias : kAstralGlyphs) {
        fmt::format_to(std::back_inserter(recipe), " {}>{}", static_cast<unsigned>(alias.symbol),
                       static_cast<unsigned>(alias.stand_in));
    }
    fmt::format_to(std::back_inserter(recipe), " {}", static_cast<unsigned>(kGithubGlyph));
    return recipe;
}

std::expected<Fonts, std::string> build_fonts(ImFontAtlas& atlas, const NameGlyphs* names, float scale) {
    stbtt_fontinfo symbols_info;
    stbtt_fontinfo icons_info;
    if (!init_info(symbols_info, embedded::symbola()) || !init_info(icons_info, embedded::font_awesome())) {
        return std::unexpected(std::string("the embedded symbol fonts do not load"));
    }

    Fonts fonts;
    const auto text_face = [&](std::span<const unsigned char> file, float size, bool symbols) {
        ImFont* font = add_face(atlas, file, size, kTextRanges, false);
        if (font != nullptr && symbols) {
            add_face(atlas, embedded::symbola(), size, kSymbolRanges, true);
        }
        return font;
    };
    fonts.body = text_face(embedded::dejavu_sans(), kBodySize * scale, true);
    fonts.heading = text_face(embedded::dejavu_sans(), kHeadingSize * scale, true);
    fonts.mono = text_face(embedded::dejavu_sans_mono(), kMonoSize * scale, false);
    fonts.italic = text_face(embedded::dejavu_sans_oblique(), kBodySize * scale, true);
    if (!fonts.body || !fonts.heading || !fonts.mono || !fonts.italic) {
        return std::unexpected(std::string("an embedded font does not load"));
    }

    // Symbols above U+FFFF (and the icon font's mark) cannot be looked up by the 16-bit atlas: each gets
    // a rectangle at its stand-in code point, filled from its own font once the atlas is built.
    std::vector<GlyphSource> sources;
    for (const auto& alias : kAstralGlyphs) {
        sources.push_back({&symbols_info, static_cast<int>(alias.symbol), alias.stand_in, true});
    }
    sources.push_back({&icons_info, 0xF09B, kGithubGlyph, true});
    // The names' characters are drawn the same way rather than merged as a face: the atlas would keep a
    // copy of the whole CJK font file for each face while it builds.
    stbtt_fontinfo names_info;
    if (names != nullptr) {
        for (const auto& alias : name_symbol_aliases(names->symbols)) {
            sources.push_back({&symbols_info, static_cast<int>(alias.symbol), alias.stand_in, false});
        }
        if (names->font != nullptr && init_info(names_info, names->font->bytes(), names->font->index)) {
            for (std::size_t i = 0; i + 1 < names->ranges.size(); i += 2) {
                for (unsigned c = names->ranges[i]; c <= names->ranges[i + 1]; ++c) {
                    sources.push_back({&names_info, static_cast<int>(c), static_cast<ImWchar>(c), false});
                }
            }
        }
    }

    std::vector<PendingGlyph> pending;
    // The faces' sizes are only set on them when the atlas builds, so they are given here.
    const std::pair<ImFont*, float> faces[] = {{fonts.body, kBodySize * scale},
                                               {fonts.heading, kHeadingSize * scale},
                                               {fonts.italic, kBodySize * scale}};
    for (const auto& [font, size] : faces) {
        for (const auto& source : sources) {
            const stbtt_fontinfo* info = source.info;
            const float scale = stbtt_ScaleForPixelHeight(info, size);
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            stbtt_GetCodepointBitmapBox(info, source.codepoint, scale, scale, &x0, &y0, &x1, &y1);
            int advance = 0, bearing = 0;
            stbtt_GetCodepointHMetrics(info, source.codepoint, &advance, &bearing);
            const bool found = stbtt_FindGlyphIndex(info, source.codepoint) != 0;
            // A blank character of a name (an ideographic space) still needs its advance: one empty pixel.
            const bool blank = found && !source.required && (x1 <= x0 || y1 <= y0);
            const int width = blank ? 1 : x1 - x0;
            const int height = blank ? 1 : y1 - y0;
            if (!found || width <= 0 || height <= 0) {
                if (!source.required) {
                    continue; // a name's character no font here has: the fallback glyph shows
                }
                return std::unexpected("the symbol font has no glyph U+" + std::to_string(source.codepoint));
            }
            const int id = atlas.AddCustomRectFontGlyph(font, source.stand_in, width, height,
                                                        static_cast<float>(advance) * scale,
                                                        ImVec2(static_cast<float>(x0), 0.0f));
            pending.push_back({id, font, info, source.codepoint, scale, x0, y0});
        }
    }

    if (!atlas.Build()) {
        return std::unexpected(std::string("the font atlas does not build"));
    }

    unsigned char* pixels = nullptr;
    int tex_width = 0, tex_height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &tex_width, &tex_height);
    for (const auto& glyph : pending) {
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(glyph.rect_id);
        stbtt_MakeCodepointBitmap(glyph.info, pixels + rect->Y * tex_width + rect->X, rect->Width,
                                  rect->Height, tex_width, glyph.scale, glyph.scale, glyph.codepoint);
        // The glyph's vertical place is only known once the face's ascent is: put it on the baseline.
        auto* placed = const_cast<ImFontGlyph*>(glyph.font->FindGlyphNoFallback(rect->GlyphID));
        if (placed != nullptr) {
            const float top = glyph.font->Ascent + static_cast<float>(glyph.y0);
            placed->Y0 = top;
            placed->Y1 = top + static_cast<float>(rect->Height);
        }
    }
    // The glyphs are all the atlas needs now (the font files stay where they are).
    atlas.ClearInputData();
    if (scale != 1.0f) {
        for (ImFont* font : {fonts.body, fonts.heading, fonts.mono, fonts.italic}) {
            measure_in_points(*font, 1.0f / scale);
        }
    }
    return fonts;
}

} // namespace velkyn::ui
