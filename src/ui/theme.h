// Light and dark visuals and the few theme colours the pages name (strong text, warnings, weak text).
// Main thread, with the ImGui context current.
#pragma once

#include "core/src/config.h"
#include "src/platform/desktop_theme.h"

#include <imgui.h>

namespace velkyn::ui {

struct ThemeColors {
    ImVec4 strong;
    ImVec4 warning;
    ImVec4 weak;
    ImVec4 frame_border;
    ImVec4 hyperlink; // links in texts and the pages' web links
};

// Light or Dark recolours at once; System takes the desktop's preference, and keeps the toolkit's own
// colours while that is unknown.
void apply_theme(core::Style style, DesktopTheme desktop = DesktopTheme::Unknown);

// The colours for the theme now in force.
ThemeColors theme_colors();

} // namespace velkyn::ui
