// The window around the pages: the loading screen, the onboarding page or the navigation panel with its
// status lines beside the current page. Main thread, inside a frame.
#pragma once

#include "src/app/app.h"
#include "src/ui/gui.h"

namespace velkyn::views {

// Draws the whole window for this frame and returns the current page's answer.
app::ViewResponse draw_window(app::App& app, ui::Gui& gui);

} // namespace velkyn::views
