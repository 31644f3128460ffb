// The pages this build has, in one place: each page's own state, the draw entry point the frame dispatches
// to (a navigation entry is drawn only for a page that exists) and what the pages add to the frame loop.
// Main thread.
#pragma once

#include "src/app/app.h"
#include "src/app/view.h"
#include "src/views/addon_details.h"
#include "src/views/author.h"
#include "src/views/health.h"
#include "src/views/installed.h"
#include "src/views/missing_deps.h"
#include "src/views/onboard.h"
#include "src/views/search.h"
#include "src/views/settings.h"

namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

// The state each page keeps between frames, owned beside the App and outliving it (the page hooks refer to
// it). The App holds only what the pages share.
struct Pages {
    OnboardState onboard;
    SettingsState settings;        // its dialogs and maintenance tasks
    InstalledState installed;      // the sorted copy, filter and sort choice
    MissingDepsState missing_deps; // the groups and decisions
    FindMoreState find_more;       // the category, search text, sort and lists
    AuthorState author;            // the author's add-ons and sort
    HealthState health;            // the check, its last report and the API version field
    DetailsState details;          // the open add-on, its tasks and texts
};

using DrawPage = app::ViewResponse (*)(app::App& app, Pages& pages, ui::Gui& gui);

// The draw entry point of `view`'s page, or null when this build has none.
DrawPage page_for(app::View view);

// What the pages add to the frame loop (restarting their queries, opening an add-on or author...), on the
// state in `pages`, which must outlive the App given these hooks.
app::PageHooks page_hooks(Pages& pages);

} // namespace velkyn::views
