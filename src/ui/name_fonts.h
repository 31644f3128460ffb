// Keeps the window's font atlas in step with the add-on names of the catalogue copy and with the
// screen's density: reads the names on a worker, and when they use characters the atlas lacks or the
// fonts are to be drawn at another scale, builds a new atlas there (with the CJK font's glyphs for
// them) and puts it in place between two frames. Main thread.
#pragma once

#include "core/src/service/service.h"
#include "core/src/tasks.h"
#include "src/ui/fonts.h"

#include <memory>
#include <optional>
#include <vector>

struct ImFontAtlas;

namespace velkyn::ui {

struct Gui;

class NameFonts {
public:
    // Takes over the atlas the window started with (already uploaded as `texture`, drawn at `scale`).
    NameFonts(core::TaskRuntime& runtime, std::unique_ptr<ImFontAtlas> atlas, unsigned texture,
              float scale = 1.0f);
    ~NameFonts();
    NameFonts(const NameFonts&) = delete;
    NameFonts& operator=(const NameFonts&) = delete;

    // Reads the names again (at start, after a catalogue update); a request while one runs follows it.
    void request(const core::AddonService& service);
    // The pixels per point the fonts are to be drawn at from now on; the next build (at once when the
    // names were read before) takes it.
    void set_scale(float scale);
    // Between frames: a newly built atlas replaces the current one (texture, ImGui's atlas, the faces in
    // `gui`). True when it did.
    bool swap(Gui& gui);

    ImFontAtlas& atlas() { return *m_atlas; }

    struct Built {
        std::unique_ptr<ImFontAtlas> atlas;
        Fonts fonts;
        std::vector<unsigned short> ranges;
        std::vector<char32_t> symbols;
        float scale = 1.0f;
    };

private:
    void start(const core::AddonService& service);

    core::TaskRuntime& m_runtime;
    std::unique_ptr<ImFontAtlas> m_atlas;
    std::vector<unsigned short> m_ranges{0};
    std::vector<char32_t> m_symbols;
    unsigned m_texture = 0;
    float m_scale = 1.0f;                     // the atlas in place
    float m_wanted = 1.0f;                    // the one to build next
    std::optional<core::AddonService> m_last; // the service of the last request, for a new scale
    core::TaskHandle<std::optional<Built>> m_task;
    std::optional<core::AddonService> m_again;
};

} // namespace velkyn::ui
