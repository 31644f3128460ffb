// The Author page: every add-on of one author in the add-on table, sorted by its own choice, with
// "⮪ Close" back to the page it was opened from. Main thread.
#pragma once

#include "src/app/service_types.h"
#include "src/app/task_slot.h"
#include "src/app/view.h"
#include "src/views/addon_list.h"
#include "src/views/catalogue_queries.h"

#include <string>
#include <vector>

namespace velkyn::views {

inline constexpr std::string_view kTitleAuthorAddons = "Loading author addons";

struct AuthorState {
    std::string author; // empty before the first author was opened
    app::TaskSlot<app::AddonList> addons;
    std::vector<AddonInfo> display; // the author's add-ons in display order
    SortState sort;                 // Name, A to Z
    std::vector<const AddonInfo*> rows;
    bool rows_stale = true;
};

// Shows `author`'s add-ons: stores the name and starts reading them.
void open_author(AuthorState& state, std::string author, const CatalogueQueries& queries);

// Reads the author's add-ons again (after an install, update or removal); nothing before one was opened.
void refresh_author(AuthorState& state, const CatalogueQueries& queries);

// Draws the page: answers Back, or the table's ShowDetails, ShowAuthor, Update or Install.
app::ViewResponse show_author(ui::Gui& gui, AuthorState& state, const CatalogueQueries& queries);

} // namespace velkyn::views
