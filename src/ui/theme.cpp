/*
 * Applies one of ImGui's stock colour sets plus the window's own roundings and spacings, and picks
 * the extra page colours to match. The two halves share no variable: theme_colors judges by the
 * background in ImGui's current style, so it has to be asked again after apply_theme has changed
 * it.
 */
#include "src/ui/theme.h"

namespace velkyn::ui {

namespace {

// Dark when the window background is darker than mid-grey, whatever set it.
bool is_dark() {
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // Weighted brightness; the weights add up to 1, so a grey of 0.94 gives 0.94 and counts as
    // light. Exactly 0.5 is light too.
    return 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z < 0.5f;
}

void common_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.FrameRounding = 3.0f;
    style.GrabRounding = 3.0f;
    style.ChildRounding = 4.0f;
    style.ItemSpacing = ImVec2(8.0f, 5.0f);
    style.FramePadding = ImVec2(6.0f, 3.0f);
}

} // namespace

void apply_theme(core::Style style, DesktopTheme desktop) {
    switch (style) {
    case core::Style::Light:
        ImGui::StyleColorsLight();
        break;
    case core::Style::Dark:
        ImGui::StyleColorsDark();
        break;
    case core::Style::System:
        if (desktop == DesktopTheme::Light) {
            ImGui::StyleColorsLight();
        } else if (desktop == DesktopTheme::Dark) {
            ImGui::StyleColorsDark();
        }
        break;
    }
    // The stock sets change colours alone, so shapes and spacing are set here for whichever case
    // ran.
    common_style();
}

ThemeColors theme_colors() {
    if (is_dark()) {
        // Filled by position: the order must follow the fields of ThemeColors, here and in the
        // light set below.
        return {ImVec4(1.0f, 1.0f, 1.0f, 1.0f),
                ImVec4(1.0f, 0.56f, 0.0f, 1.0f),
                ImVec4(0.55f, 0.55f, 0.55f, 1.0f),
                ImVec4(0.5f, 0.5f, 0.5f, 1.0f),
                ImVec4(90 / 255.0f, 170 / 255.0f, 1.0f, 1.0f),
                ImVec4(230 / 255.0f, 198 / 255.0f, 109 / 255.0f, 1.0f),
                ImVec4(129 / 255.0f, 199 / 255.0f, 132 / 255.0f, 1.0f),
                ImVec4(1.0f, 1.0f, 0.0f, 1.0f)};
    }
    // The dark theme's amber, green and yellow fade on the light theme's pale buttons and rows: deeper
    // shades of them.
    return {ImVec4(0.0f, 0.0f, 0.0f, 1.0f),
            ImVec4(0.75f, 0.33f, 0.0f, 1.0f),
            ImVec4(0.45f, 0.45f, 0.45f, 1.0f),
            ImVec4(0.5f, 0.5f, 0.5f, 1.0f),
            ImVec4(0.0f, 120 / 255.0f, 215 / 255.0f, 1.0f),
            ImVec4(150 / 255.0f, 95 / 255.0f, 0.0f, 1.0f),
            ImVec4(30 / 255.0f, 120 / 255.0f, 40 / 255.0f, 1.0f),
            ImVec4(215 / 255.0f, 150 / 255.0f, 0.0f, 1.0f)};
}

} // namespace velkyn::ui
