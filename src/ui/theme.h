// Light and dark visuals and the few theme colours the pages name (strong text, warnings, weak text).
// Main thread, with the ImGui context current.
#pragma once

#include "core/src/config.h"

#include <imgui.h>

namespace velkyn::ui {

struct ThemeColors {
    ImVec4 strong;
    ImVec4 warning;
    ImVec4 weak;
    ImVec4 frame_border;
};

// Light or Dark recolours at once; System keeps the toolkit's own choice, made at start.
void apply_theme(core::Style style);

// The colours for the theme now in force.
ThemeColors theme_colors();

} // namespace velkyn::ui
