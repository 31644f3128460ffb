// The Errors page: every failure reported to the error list, newest first, and "Clear". Main thread.
#pragma once

#include "src/app/view.h"

namespace velkyn::app {
class App;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

// The page keeps nothing between frames: the list lives in the service.
app::ViewResponse draw_errors(app::App& app, ui::Gui& gui);

} // namespace velkyn::views
