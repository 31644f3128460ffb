// The Find More page: the whole catalogue copy by category, narrowed by a part of the name, sorted by
// any column, with install and details from the add-on table. The state is kept for the whole run;
// everything here runs on the main thread.
#pragma once

#include "src/app/service_types.h"
#include "src/app/task_slot.h"
#include "src/app/view.h"
#include "src/views/addon_list.h"
#include "src/views/catalogue_queries.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace velkyn::views {

inline constexpr std::string_view kTitleCategories = "Loading categories";
inline constexpr std::string_view kTitleCategoryAddons = "Loading category addons";

struct FindMoreState {
    bool initialised = false; // the categories have been requested
    app::TaskSlot<app::CategoryList> categories;
    std::map<std::int32_t, core::CategoryEntry> category_map;
    bool category_map_built = false;
    std::int32_t selected_category = 0; // "All"
    std::int32_t loaded_category = 0;
    app::TaskSlot<app::AddonList> addons;
    std::vector<AddonInfo> display; // the category's add-ons as they arrived
    // The display order as indices into `display`: a new order moves no records. Empty: as they are.
    std::vector<std::size_t> order;
    std::string search;
    // Most downloaded first; the applied choice differs so that the first list is sorted.
    SortState sort{SortField::TotalDownloads, false, SortField::Id, false};

    // What the table shows, rebuilt when the list, its order or the search text changes. The lower-cased
    // names (by add-on id) are made once per list, so neither a keystroke nor a new order lower-cases
    // them again.
    std::vector<const AddonInfo*> rows;
    std::unordered_map<std::int32_t, std::string> lowered_names;
    std::string rows_search;
    bool rows_stale = true;
};

// The entries of `display` (in display order) whose lower-cased name holds the lower-cased search text; every
// entry for an empty text. Keeps its lower-cased names in `state` between calls.
const std::vector<const AddonInfo*>& find_more_rows(FindMoreState& state);

// Sorts again when the sort choice changed (logging "Sorting addons"); true when it did.
bool apply_find_more_sort(FindMoreState& state);

// A new list for the selected category: taken over and sorted by the current choice.
void set_find_more_addons(FindMoreState& state, app::AddonList addons);

// The closed text of the category combo: the selected category's title, or a stand-in when the list
// failed to load or lacks the id.
std::string category_title(const FindMoreState& state, std::int32_t id);

// After an install, update or removal: the selected category is read again, so its rows show the new
// installed state. Nothing before the first visit.
void refresh_find_more(FindMoreState& state, const CatalogueQueries& queries);

// Draws the page: answers the table's ShowDetails, ShowAuthor, Update or Install.
app::ViewResponse show_find_more(ui::Gui& gui, FindMoreState& state, const CatalogueQueries& queries);

} // namespace velkyn::views
