#include "src/views/shell.h"

#include "src/ui/widgets.h"
#include "src/views/onboard.h"
#include "src/views/pages.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace velkyn::views {

namespace {

constexpr ImGuiWindowFlags kRootFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;

// A spinner in the centre with what it waits for below it.
void loading_screen(app::App& app, ui::Gui& gui) {
    constexpr float radius = 16.0f;
    const ImVec2 region = ImGui::GetContentRegionAvail();
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + region.x / 2 - radius, start.y + region.y / 2 - radius));
    ui::spinner(gui, radius);
    const std::string label = ui::glyphs(app.loading_text());
    const float width = ImGui::CalcTextSize(label.c_str()).x;
    ImGui::SetCursorPos(ImVec2(start.x + (region.x - width) / 2,
                               start.y + region.y / 2 + radius + ImGui::GetStyle().ItemSpacing.y));
    ImGui::TextUnformatted(label.c_str());
}

struct NavEntry {
    app::View view;
    const char* label;
};

void navigation_panel(app::App& app, ui::Gui& gui) {
    const std::string errors_label = fmt::format("⚠ Errors ({})", app.service.list_errors().size());
    const bool has_errors = !app.service.list_errors().empty();
    const std::array<std::pair<app::View, std::string>, 6> entries{{
        {app::View::Installed, "✔ Installed"},
        {app::View::MissingDependencies, "❗ Missing Dependencies"},
        {app::View::FindMore, "🔍 Find More"},
        {app::View::Settings, "⛭ Settings"},
        {app::View::Errors, errors_label},
        {app::View::Quit, "⊗ Quit"},
    }};
    ImGui::PushFont(gui.fonts.heading);
    for (const auto& [view, label] : entries) {
        if (view != app::View::Quit && page_for(view) == nullptr) {
            continue; // this build has no such page yet
        }
        if (view == app::View::MissingDependencies && !app.missing_known()) {
            continue;
        }
        if (view == app::View::Errors && !has_errors) {
            continue;
        }
        if (ImGui::Selectable(ui::glyphs(label).c_str(), app.nav.current == view)) {
            app.nav.current = view; // direct choice: the history stays as it is
        }
    }
    ImGui::PopFont();

    // Activity lines at the bottom, the first one lowest.
    const auto lines = app.status_lines();
    const float line_height = ImGui::GetFrameHeightWithSpacing();
    const float bottom = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ImGui::SetCursorPosY(bottom - line_height * static_cast<float>(i + 1));
        const float bar_height = ImGui::GetFontSize() / 2;
        const float y = ImGui::GetCursorPosY();
        ImGui::SetCursorPosY(y + (ImGui::GetTextLineHeight() - bar_height) / 2);
        ui::progress_bar(gui, lines[i].fraction, ImVec2(ImGui::GetFontSize() * 2, bar_height));
        ImGui::SameLine();
        ImGui::SetCursorPosY(y);
        ui::text(lines[i].text);
    }
}

app::ViewResponse central_area(app::App& app, ui::Gui& gui) {
    const app::View view = app.view_to_draw();
    if (view == app::View::Quit) {
        gui.close_requested = true;
        return {};
    }
    if (DrawPage draw = page_for(view)) {
        return draw(app, gui);
    }
    return {};
}

} // namespace

app::ViewResponse draw_window(app::App& app, ui::Gui& gui) {
    gui.colors = ui::theme_colors();
    gui.work = app.service.in_flight->snapshot();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    app::ViewResponse response;
    const app::Layout layout = app.layout();
    ImGui::Begin("velkyn", nullptr, kRootFlags);
    switch (layout) {
    case app::Layout::Loading:
        loading_screen(app, gui);
        break;
    case app::Layout::Onboarding:
        response = draw_onboard(app, gui);
        break;
    case app::Layout::Normal: {
        const float height = ImGui::GetContentRegionAvail().y;
        ImGui::BeginChild("main_left", ImVec2(gui.nav_width, height), false);
        navigation_panel(app, gui);
        ImGui::EndChild();
        // The panel's right edge is a handle the user drags to resize it.
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::InvisibleButton("main_left_resize", ImVec2(6.0f, height));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        }
        if (ImGui::IsItemActive()) {
            gui.nav_width = std::clamp(gui.nav_width + ImGui::GetIO().MouseDelta.x, 80.0f, 200.0f);
        }
        const ImVec2 line_top = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(line_top.x + 2.0f, line_top.y),
                                            ImVec2(line_top.x + 2.0f, line_top.y + height),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::BeginChild("main_central", ImVec2(0.0f, height), false);
        response = central_area(app, gui);
        ImGui::EndChild();
        break;
    }
    }
    ImGui::End();
    return response;
}

} // namespace velkyn::views
