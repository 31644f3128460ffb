/*
 * Supplies the font atlas the window starts with, loaded from a cache file or built on the spot,
 * and later swaps in one that covers the add-on names at the wanted scale. A request sends a
 * worker off with copies of the ranges, symbols and scales, so it shares no member with the main
 * thread. Its result waits in m_task until swap takes it between two frames. Since one task runs
 * at a time, a request made meanwhile is parked in m_again and started by swap.
 */
#include "src/ui/name_fonts.h"

#include "core/src/log.h"
#include "core/src/service/queries.h"
#include "src/platform/glyph_map.h"
#include "src/ui/atlas_texture.h"
#include "src/ui/gui.h"

#include <imgui.h>

namespace velkyn::ui {

namespace {

// A failed save costs no more than a rebuild at the next start, so it is logged and not passed on.
// An empty path turns the cache off.
void keep(const std::filesystem::path& cache_file, const ImFontAtlas& atlas, const Fonts& fonts,
          std::span<const unsigned short> ranges, std::span<const char32_t> symbols, float scale) {
    if (cache_file.empty()) {
        return;
    }
    if (auto saved = save_atlas(cache_file, atlas, fonts, ranges, symbols, scale); !saved) {
        log::logger(log::kApp)->warn("Keeping the font atlas for the next start: {}", saved.error());
    }
}

} // namespace

std::expected<CachedAtlas, std::string> starting_atlas(const std::filesystem::path& cache_file) {
    if (!cache_file.empty()) {
        // A file that can't be loaded is no error: the atlas is built below and saved to the same
        // path.
        if (auto cached = load_atlas(cache_file)) {
            return std::move(*cached);
        }
    }
    CachedAtlas built;
    built.atlas = std::make_unique<ImFontAtlas>();
    auto fonts = build_fonts(*built.atlas);
    if (!fonts) {
        return std::unexpected(fonts.error());
    }
    built.fonts = *fonts;
    keep(cache_file, *built.atlas, built.fonts, built.ranges, built.symbols, built.scale);
    return built;
}

NameFonts::NameFonts(core::TaskRuntime& runtime, CachedAtlas start, unsigned texture,
                     std::filesystem::path cache_file)
    : m_runtime(runtime), m_atlas(std::move(start.atlas)), m_ranges(std::move(start.ranges)),
      m_symbols(std::move(start.symbols)), m_texture(texture), m_cache_file(std::move(cache_file)),
      m_scale(start.scale), m_wanted(start.scale) {
    // The aliases are kept outside the atlas, so symbols that came with the starting atlas have to
    // be registered again before names are drawn.
    if (!m_symbols.empty()) {
        set_name_symbols(name_symbol_aliases(m_symbols));
    }
    log::logger(log::kApp)->info("Font atlas {}x{}", m_atlas->TexWidth, m_atlas->TexHeight);
}

NameFonts::~NameFonts() {
    delete_font_texture(m_texture);
}

// Before the first request there is no service to read names from, so the scale is just noted and
// that request's build picks it up.
void NameFonts::set_scale(float scale) {
    m_wanted = scale;
    if (m_last) {
        request(*m_last);
    }
}

void NameFonts::request(const core::AddonService& service) {
    m_last = service;
    // A result not yet taken is taken first: the next run compares against what it put in place.
    if (m_task.valid()) {
        // One slot is enough: of three requests made during a run, the last replaces the others,
        // and a single run follows.
        m_again = service;
        return;
    }
    start(service);
}

// Expects m_task to be empty. The worker compares its findings with the ranges and scale captured
// here, which holds because no other result can be put in place while it runs.
void NameFonts::start(const core::AddonService& service) {
    m_task = m_runtime.spawn([service, ranges = m_ranges, symbols = m_symbols, scale = m_wanted,
                              current = m_scale, cache_file = m_cache_file]() -> std::optional<Built> {
        auto names = core::addon_names(service);
        if (!names) {
            log::logger(log::kApp)->warn("Reading add-on names for the fonts: {}", names.error().to_string());
        }
        // With neither names nor a new scale there is nothing to build from. Going from 1.0 to 1.5
        // with unreadable names passes this test.
        if (!names && scale == current) {
            return std::nullopt;
        }
        // Read for each build and let go after it: the atlas keeps the glyphs, not the font.
        auto cjk = load_cjk_font();
        if (!cjk) {
            // The emoji still come from the symbol font.
            log::logger(log::kApp)->warn("No CJK font installed: names in those scripts draw as boxes");
            // An empty font stands in, because the glyph set below takes a pointer to it.
            cjk.emplace();
        }
        Built built;
        built.scale = scale;
        // Without the names a new scale still gets its atlas, with the characters of the last one.
        built.ranges = names ? name_glyph_ranges(*names, *cjk) : ranges;
        built.symbols = names ? name_symbols(*names) : symbols;
        // The atlas already holds every character in use at this scale: nothing to build.
        if (built.ranges == ranges && built.symbols == symbols && scale == current) {
            return std::nullopt;
        }
        built.atlas = std::make_unique<ImFontAtlas>();
        const NameGlyphs glyphs{&*cjk, built.ranges, built.symbols};
        auto fonts = build_fonts(*built.atlas, &glyphs, scale);
        // The old atlas stays in place and m_scale keeps its value, so a later request at the
        // wanted scale tries again.
        if (!fonts) {
            log::logger(log::kApp)->warn("Building the fonts with the names' characters: {}", fonts.error());
            return std::nullopt;
        }
        built.fonts = *fonts;
        keep(cache_file, *built.atlas, built.fonts, built.ranges, built.symbols, built.scale);
        return built;
    });
}

bool NameFonts::swap(Gui& gui) {
    auto taken = m_task.try_take();
    if (!taken) {
        return false;
    }
    // Emptied even when the run built nothing, or request would go on parking services in m_again.
    m_task = {};
    bool swapped = false;
    if (*taken) {
        Built& built = **taken;
        const unsigned texture = upload_font_atlas(*built.atlas);
        built.atlas->ClearTexData(); // on the graphics card now
        // ImGui and the faces in gui must point at the new atlas before the assignment to m_atlas
        // below destroys the old one, which owns the old faces.
        ImGui::GetIO().Fonts = built.atlas.get();
        gui.fonts = built.fonts;
        delete_font_texture(m_texture);
        m_texture = texture;
        m_atlas = std::move(built.atlas);
        m_ranges = std::move(built.ranges);
        set_name_symbols(name_symbol_aliases(built.symbols));
        m_symbols = std::move(built.symbols);
        m_scale = built.scale;
        swapped = true;
        log::logger(log::kApp)->info("Fonts rebuilt for the add-on names at {} pixels per point: atlas {}x{}",
                                     m_scale, m_atlas->TexWidth, m_atlas->TexHeight);
    }
    if (m_again) {
        // Moved out and cleared first, so the follow-up run is started once. It compares against
        // the ranges and scale just put in place.
        const core::AddonService service = std::move(*m_again);
        m_again.reset();
        start(service);
    }
    return swapped;
}

} // namespace velkyn::ui
