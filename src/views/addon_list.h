// What every add-on list in the window shares: the sort state, text helpers, the add-on table and the sort
// combo. The drawing: main thread inside a frame; the plain helpers: any thread.
#pragma once

#include "core/src/addon_rules.h"
#include "core/src/service/queries.h"
#include "core/src/text.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::app {
struct ViewResponse;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

using core::AddonInfo;
using core::count_value;
using core::default_ascending;
using core::filter_addons;
using core::is_popular;
using core::kSortFields;
using core::lower_case;
using core::sort_addons;
using core::sort_order;
using core::SortField;
using core::update_available;

// "Name", "Total Downloads", ...: the sort combo's texts.
std::string_view sort_field_text(SortField field);

// A list view's sort choice and what its list is currently sorted by.
struct SortState {
    SortField field = SortField::Name;
    bool ascending = true;
    SortField applied_field = SortField::Name;
    bool applied_ascending = true;
};

// A click on a column header: the current field flips its direction, another field becomes current in its
// default direction.
void click_header(SortField clicked, SortField& field, bool& ascending);

// Whether the sort choice differs from what was applied; if so, records it as applied (a new field
// starting in its own default direction).
bool take_sort_change(SortState& state);

// Sorts again when the choice differs from what was applied: a new field starts in its own default
// direction. Logs "Sorting addons" under `log_target` (unless empty) and returns true when it sorted.
bool apply_sort_change(SortState& state, std::vector<AddonInfo>& addons, std::string_view log_target);

// Sorts a freshly loaded list by the current choice and records it as applied.
void sort_fresh(SortState& state, std::vector<AddonInfo>& addons);

// `text` unchanged when it has at most n + 4 bytes, else its first n bytes and " ...". A cut that would
// split a UTF-8 character moves back to that character's start.
std::string truncate_text(std::string_view text, std::size_t n);

// The date of a "YYYY-MM-DD HH:MM:SS UTC" text: everything before the first space.
std::string_view date_part(std::string_view date);

// The entries of a row's menu, drawn inside the open menu for the add-on it was opened on; the answer
// of the entry chosen.
using RowMenu = std::function<app::ViewResponse(const AddonInfo&)>;

// One row per add-on in the given order: quick action, category icon, badge and name, author, date and
// the three counters. Header clicks change `field` and `ascending`; a click in a row answers ShowDetails
// (the name), ShowAuthor (the author), Update or Install with the row's id (the last control drawn wins).
// With a `menu`, a right click on a row opens it. Only the rows in view are drawn.
app::ViewResponse addon_table(ui::Gui& gui, std::span<const AddonInfo* const> rows, SortField& field,
                              bool& ascending, std::string_view id = "addon_table", const RowMenu& menu = {});

// "Sort By: {}" with the choices listed; choosing one changes the field and leaves the direction.
void sort_combo(ui::Gui& gui, std::string_view id_salt, SortField& field);

} // namespace velkyn::views
