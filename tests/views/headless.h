// Headless ImGui for the list pages: a context with the window's fonts and no renderer, frames drawn
// into one full-window panel, mouse clicks, and a finder for text on screen (by the glyph quads the frame
// drew). Used by the page tests and the page benchmarks; one instance per thread at a time.
#pragma once

#include "core/src/tasks.h"
#include "src/app/view.h"
#include "src/platform/glyph_map.h"
#include "src/ui/fonts.h"
#include "src/ui/gui.h"
#include "src/ui/images.h"
#include "src/ui/theme.h"

#include <functional>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::testing {

class Headless {
public:
    // `font_scale`: the fonts drawn that many pixels per point, as on a dense screen.
    explicit Headless(ImVec2 display = ImVec2(960.0f, 600.0f), float font_scale = 1.0f)
        : m_context(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        auto fonts = ui::build_fonts(*io.Fonts, nullptr, font_scale);
        if (!fonts) {
            throw std::runtime_error(fonts.error());
        }
        // No renderer: the atlas only has to exist, under any texture id.
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
        ui::apply_theme(core::Style::Dark);
        m_images = std::make_unique<ui::ImageCache>(m_runtime, nullptr);
        m_gui = std::make_unique<ui::Gui>(ui::Gui{*fonts, *m_images});
        m_gui->colors = ui::theme_colors();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    ~Headless() { ImGui::DestroyContext(m_context); }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    ui::Gui& gui() { return *m_gui; }

    // One frame with `page` drawn in a window that fills the display; returns the page's answer.
    app::ViewResponse frame(const std::function<app::ViewResponse()>& page) {
        ImGui::NewFrame();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("page", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        app::ViewResponse response = page();
        ImGui::End();
        ImGui::Render();
        return response;
    }

    // Moves the mouse to `at`, presses and releases the left button (or `button`), one frame each; the
    // first answer that is not None (clicks register on press or on release depending on the control).
    app::ViewResponse click(ImVec2 at, const std::function<app::ViewResponse()>& page,
                            ImGuiMouseButton button = ImGuiMouseButton_Left) {
        ImGuiIO& io = ImGui::GetIO();
        app::ViewResponse answer;
        auto keep = [&answer](app::ViewResponse response) {
            if (answer.kind == app::ResponseKind::None) {
                answer = std::move(response);
            }
        };
        io.MousePos = at;
        keep(frame(page));
        io.MouseDown[button] = true;
        keep(frame(page));
        io.MouseDown[button] = false;
        keep(frame(page));
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        keep(frame(page));
        return answer;
    }

    // Where `text` was drawn in the last frame, in `font` (null: the body face): the box from its first
    // glyph to its last, for each occurrence in drawing order. Only text that was not clipped is found.
    struct Box {
        ImVec2 min;
        ImVec2 max;
        ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
    };
    std::vector<Box> find_text(std::string_view text, ImFont* font = nullptr) const {
        font = font != nullptr ? font : m_gui->fonts.body;
        std::vector<const ImFontGlyph*> glyphs;
        const std::string mapped = ui::map_glyphs(text);
        for (const char* s = mapped.c_str(); *s != '\0';) {
            unsigned int code = 0;
            s += ImTextCharFromUtf8(&code, s, nullptr);
            const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(code));
            if (glyph != nullptr && glyph->Visible) {
                glyphs.push_back(glyph);
            }
        }
        std::vector<Box> found;
        const ImDrawData* data = ImGui::GetDrawData();
        if (glyphs.empty() || data == nullptr) {
            return found;
        }
        const int quads = 4 * static_cast<int>(glyphs.size());
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
            for (int i = 0; i + quads <= v.Size; ++i) {
                bool match = true;
                for (std::size_t g = 0; g < glyphs.size() && match; ++g) {
                    match = is_glyph(v, i + 4 * static_cast<int>(g), *glyphs[g]);
                }
                if (match) {
                    found.push_back(Box{v[i].pos, v[i + quads - 2].pos});
                }
            }
        }
        return found;
    }

    // The first occurrence of `text`, or a failure naming it.
    Box locate(std::string_view text, ImFont* font = nullptr) const {
        const auto found = find_text(text, font);
        if (found.empty()) {
            throw std::runtime_error("not on screen: " + std::string(text));
        }
        return found.front();
    }

private:
    static bool is_glyph(const ImVector<ImDrawVert>& v, int i, const ImFontGlyph& glyph) {
        return v[i].uv.x == glyph.U0 && v[i].uv.y == glyph.V0 && v[i + 2].uv.x == glyph.U1 &&
               v[i + 2].uv.y == glyph.V1;
    }

    ImGuiContext* m_context;
    core::TaskRuntime m_runtime;
    std::unique_ptr<ui::ImageCache> m_images;
    std::unique_ptr<ui::Gui> m_gui;
};

} // namespace velkyn::testing
