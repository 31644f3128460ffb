// The pages this build has, in one place: the frame dispatches to them and draws a navigation entry only
// for a page that exists. Main thread.
#pragma once

#include "src/app/app.h"
#include "src/app/view.h"

namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

using DrawPage = app::ViewResponse (*)(app::App& app, ui::Gui& gui);

// The draw entry point of `view`'s page, or null when this build has none.
DrawPage page_for(app::View view);

// What the pages add to the frame loop (restarting their queries, opening an add-on or author...).
app::PageHooks page_hooks();

} // namespace velkyn::views
