// The window's font atlas kept in a file between starts. Building it rasterises thousands of glyphs
// (and again with the add-on names' characters), the largest piece of work before the first frame;
// reading it back is a copy. A file made by another build, for other fonts or ranges, or damaged, is
// not used. Needs no ImGui context; any one thread at a time.
#pragma once

#include "src/ui/fonts.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ImFontAtlas;

namespace velkyn::ui {

struct CachedAtlas {
    std::unique_ptr<ImFontAtlas> atlas; // built, with its pixels, not yet uploaded
    Fonts fonts;
    // The names' characters it holds, as NameGlyphs gave them to build_fonts.
    std::vector<unsigned short> ranges{0};
    std::vector<char32_t> symbols;
    float scale = 1.0f; // pixels per point it was drawn at
};

// Where the window keeps it: "font-atlas.cache" in the data folder.
std::filesystem::path atlas_cache_file(const std::filesystem::path& data_dir);

// The atlas in `file`, when it was written for what build_fonts makes now (see atlas_recipe).
std::optional<CachedAtlas> load_atlas(const std::filesystem::path& file);

// Writes `atlas` (built by build_fonts at `scale`, its pixels still there) and the names' characters it
// holds, replacing `file` whole.
std::expected<void, std::string> save_atlas(const std::filesystem::path& file, const ImFontAtlas& atlas,
                                            const Fonts& fonts, std::span<const unsigned short> ranges,
                                            std::span<const char32_t> symbols, float scale);

} // namespace velkyn::ui
