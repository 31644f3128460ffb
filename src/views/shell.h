// The window around the pages: the loading screen, the onboarding page or the navigation panel with its
// status lines beside the current page. Main thread, inside a frame.
#pragma once

#include "src/app/app.h"
#include "src/ui/gui.h"

namespace velkyn::views {

struct Pages;

// Draws the whole window for this frame, the pages on their state in `pages`, and returns the current
// page's answer.
app::ViewResponse draw_window(app::App& app, Pages& pages, ui::Gui& gui);

} // namespace velkyn::views
