// Light and dark visuals and the few theme colours the pages name (strong text, warnings, weak text,
// the quick actions).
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
    ImVec4 update;    // the quick actions' glyphs, on their buttons
    ImVec4 install;
    ImVec4 badge; // the popular add-ons' star
};

// Light or Dark recolours at once; System takes the desktop's preference, and keeps the toolkit's own
// colours while that is unknown.
void apply_theme(core::Style style, DesktopTheme desktop = DesktopTheme::Unknown);

// The colours for the theme now in force.
ThemeColors theme_colors();

} // namespace velkyn::ui
