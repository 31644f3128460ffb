/*
 * Draws the program's single root window over the whole work area and chooses between the loading
 * screen, onboarding and the normal layout. In the normal layout the navigation panel is drawn
 * first and may change `app.nav.current`; the central area then asks the app which view to draw,
 * and the page's response goes back to the caller. `draw_window` refreshes the colours and the
 * snapshot of running work in `gui` before anything reads them. The question about quitting comes
 * last, on top of whichever layout is shown.
 */
#include "src/views/shell.h"

#include "src/ui/widgets.h"
#include "src/views/pages.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::views {

namespace {

// The window is placed anew every frame, so its position is neither saved nor movable. Without the
// last flag a click on it could raise it above other ImGui windows.
constexpr ImGuiWindowFlags kRootFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;

// A spinner in the centre with what it waits for below it.
void loading_screen(app::App& app, ui::Gui& gui) {
    constexpr float radius = 16.0f;
    const ImVec2 region = ImGui::GetContentRegionAvail();
    const ImVec2 start = ImGui::GetCursorPos();
    // The cursor marks the top left corner of an item, so the radius is taken off to bring the
    // spinner's middle to the middle of the region.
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

constexpr std::string_view kQuitLabel = "⊗ Quit";

// The entries the panel shows now, in order (Quit is apart, at the bottom).
std::vector<std::pair<app::View, std::string>> navigation_entries(app::App& app, const Pages& pages) {
    // Counted once, so the number in the label and the test that hides the entry agree.
    const std::size_t errors = app.service.list_errors().size();
    const std::array<std::pair<app::View, std::string>, 6> all{{
        {app::View::Installed, "✔ Installed"},
        {app::View::MissingDependencies, "❗ Missing Dependencies"},
        {app::View::FindMore, "🔍 Find More"},
        {app::View::Health, health_nav_label(pages.health)},
        {app::View::Settings, "⛭ Settings"},
        {app::View::Errors, fmt::format("⚠ Errors ({})", errors)},
    }};
    std::vector<std::pair<app::View, std::string>> entries;
    for (const auto& [view, label] : all) {
        if (page_for(view) == nullptr) {
            continue; // this build has no such page yet
        }
        if (view == app::View::MissingDependencies && !app.missing_known()) {
            continue;
        }
        if (view == app::View::Errors && errors == 0) {
            continue;
        }
        entries.emplace_back(view, label);
    }
    return entries;
}

// As wide as the widest label any entry can have, and the longest fixed status line with its bar.
float fitted_navigation_width(ui::Gui& gui) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushFont(gui.fonts.heading);
    float width = 0.0f;
    // The labels are written out a second time here, so a change in `navigation_entries` has to be
    // made in this list as well. The number 888 leaves room for an error count of three digits.
    for (const std::string_view label :
         {"✔ Installed", "❗ Missing Dependencies", "🔍 Find More", "⛭ Settings", "⚠ Errors (888)", "⊗ Quit"}) {
        width = std::max(width, ImGui::CalcTextSize(ui::glyphs(label).c_str()).x);
    }
    ImGui::PopFont();
    // Measured after the heading font is popped, because status lines are drawn in the body font.
    // The two font sizes and the spacing match the bar that `navigation_panel` puts before each
    // text.
    const float status =
        ImGui::CalcTextSize("Updating TTC PriceTable").x + ImGui::GetFontSize() * 2 + style.ItemSpacing.x;
    return std::max(width, status) + style.WindowPadding.x * 2 + style.FramePadding.x * 2;
}

void navigation_panel(app::App& app, Pages& pages, ui::Gui& gui) {
    // Has to come before the entries are built, since the label of the Health entry is made from
    // `pages.health`.
    poll_health(app, pages.health);
    ImGui::PushFont(gui.fonts.heading);
    for (const auto& [view, label] : navigation_entries(app, pages)) {
        // New errors make their entry stand out until the page has been seen.
        const bool unseen = view == app::View::Errors && app.unseen_errors();
        if (unseen) {
            ImGui::PushStyleColor(ImGuiCol_Text, gui.colors.strong);
        }
        if (ImGui::Selectable(ui::glyphs(label).c_str(), app.nav.current == view)) {
            app.nav.current = view; // direct choice: the history stays as it is
        }
        if (unseen) {
            ImGui::PopStyleColor();
        }
    }
    // Quit keeps its place at the bottom whatever the entries above it.
    const float line_height = ImGui::GetFrameHeightWithSpacing();
    const float bottom = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y;
    ImGui::SetCursorPosY(bottom - line_height);
    if (ImGui::Selectable(ui::glyphs(kQuitLabel).c_str(), false)) {
        app.request_quit();
    }
    ImGui::PopFont();

    // Activity lines above it, the first one lowest.
    const auto lines = app.status_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Quit takes the first line from the bottom, hence the 2. With a bottom of 600 and a line
        // height of 30, Quit stands at 570, the first activity line at 540 and the second at 510.
        ImGui::SetCursorPosY(bottom - line_height * static_cast<float>(i + 2));
        const float bar_height = ImGui::GetFontSize() / 2;
        const float y = ImGui::GetCursorPosY();
        // The bar is half a font size high and is moved to the middle of the text line; `y` is
        // kept so that the text can return to the top of that line.
        ImGui::SetCursorPosY(y + (ImGui::GetTextLineHeight() - bar_height) / 2);
        ui::progress_bar(gui, lines[i].fraction, ImVec2(ImGui::GetFontSize() * 2, bar_height));
        ImGui::SameLine();
        ImGui::SetCursorPosY(y);
        // The panel can be narrow: a long line is cut, whole in its tooltip.
        const std::string line = ui::glyphs(lines[i].text);
        const std::string shown = ui::elide(line, ImGui::GetContentRegionAvail().x);
        ImGui::TextUnformatted(shown.c_str());
        if (shown != line && ImGui::IsItemHovered()) {
            // The text goes in as an argument, so a percent sign in it is not read as a format.
            ImGui::SetTooltip("%s", line.c_str());
        }
    }
}

// Asked when the window should close while add-ons are being installed, updated or removed.
void quit_question(app::App& app) {
    constexpr const char* kTitle = "Quit Velkyn?";
    if (app.quit_step() != app::QuitStep::Asking) {
        return;
    }
    // Opened only once, as the step stays at Asking for as many frames as the user takes to
    // answer.
    if (!ImGui::IsPopupOpen(kTitle)) {
        ImGui::OpenPopup(kTitle);
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kTitle, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
        // EndPopup may be called only when BeginPopupModal returned true, so this exit skips it.
        return;
    }
    ui::text("Add-ons are still being worked on:");
    for (const app::StatusLine& line : app.status_lines()) {
        ui::text(fmt::format("  {}", line.text));
    }
    ui::text("Quit when they are done, or cancel them? Cancelled add-ons stay as they were.");
    ImGui::Separator();
    std::optional<app::QuitAnswer> answer;
    if (ui::button("Quit When Done")) {
        answer = app::QuitAnswer::Wait;
    }
    ImGui::SameLine();
    if (ui::button("Cancel Them and Quit")) {
        answer = app::QuitAnswer::Cancel;
    }
    ImGui::SameLine();
    if (ui::button("Keep Working")) {
        answer = app::QuitAnswer::Stay;
    }
    // The answer is acted on after all the buttons are drawn. `answer_quit` has to move the step
    // on from Asking, or the popup would be opened again in the next frame.
    if (answer) {
        app.answer_quit(*answer);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

app::ViewResponse central_area(app::App& app, Pages& pages, ui::Gui& gui) {
    const app::View view = app.view_to_draw();
    if (view == app::View::Quit) {
        // Quit is an action without a page of its own. Going back first leaves a real view in
        // place if the user decides to stay, and keeps the request from being repeated every
        // frame.
        app.nav.go_back();
        app.request_quit();
        return {};
    }
    if (view == app::View::Errors) {
        // The panel has already been drawn in this frame, so the entry loses its highlight in the
        // next one.
        app.errors_seen();
    }
    if (DrawPage draw = page_for(view)) {
        return draw(app, pages, gui);
    }
    return {};
}

} // namespace

app::ViewResponse draw_window(app::App& app, Pages& pages, ui::Gui& gui) {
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
        response = draw_onboard(app, pages.onboard, gui);
        break;
    case app::Layout::Normal: {
        const float height = ImGui::GetContentRegionAvail().y;
        const float fitted = fitted_navigation_width(gui);
        // `std::clamp` needs a lower limit no greater than the upper one, which the `std::max`
        // ensures. With a fitted width of 150 the panel can be 150 to 200 wide; with 230 it stays
        // at 230.
        gui.nav_width = std::clamp(gui.nav_width, fitted, std::max(fitted, 200.0f));
        ImGui::BeginChild("main_left", ImVec2(gui.nav_width, height), false);
        navigation_panel(app, pages, gui);
        ImGui::EndChild();
        // The panel's right edge is a handle the user drags to resize it.
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::InvisibleButton("main_left_resize", ImVec2(6.0f, height));
        // The active state counts too, because a quick drag can take the pointer off the narrow
        // handle.
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        }
        if (ImGui::IsItemActive()) {
            // The panel is already drawn, so the new width shows from the next frame on.
            gui.nav_width =
                std::clamp(gui.nav_width + ImGui::GetIO().MouseDelta.x, fitted, std::max(fitted, 200.0f));
        }
        const ImVec2 line_top = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(line_top.x + 2.0f, line_top.y),
                                            ImVec2(line_top.x + 2.0f, line_top.y + height),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::BeginChild("main_central", ImVec2(0.0f, height), false);
        response = central_area(app, pages, gui);
        ImGui::EndChild();
        break;
    }
    }
    // Called for every layout and before End, so the popup is opened and begun within the same
    // window.
    quit_question(app);
    ImGui::End();
    return response;
}

} // namespace velkyn::views
