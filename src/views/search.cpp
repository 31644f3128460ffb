/*
 * Shows the page for finding add-ons by category, with a name search and a sort choice. Category
 * and add-on queries run in slots that show_find_more polls on each frame; an arrived list goes to
 * set_find_more_addons, which stores and sorts it. find_more_rows then filters it into pointers
 * for the table. The sort is held as a list of indexes and the add-ons stay where they are, so
 * display, order and rows must change together, with rows_stale marking rows that need rebuilding.
 */
#include "src/views/search.h"

#include "core/src/log.h"
#include "src/ui/gui.h"
#include "src/ui/widgets.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

namespace {

constexpr float kCategoryWidth = 220.0f;
constexpr float kSpinnerRadius = 16.0f;

void start_category(FindMoreState& state, const CatalogueQueries& queries, std::int32_t id) {
    start_query(state.addons, queries.category_addons, id);
    // Recorded when the query starts, not when it ends; otherwise show_find_more would see a
    // difference on each frame and start the query again.
    state.loaded_category = id;
}

void category_combo(FindMoreState& state) {
    const std::string preview = ui::glyphs(category_title(state, state.selected_category));
    ImGui::SetNextItemWidth(kCategoryWidth);
    if (!ImGui::BeginCombo("##search_category", preview.c_str())) {
        return;
    }
    if (const auto& list = state.categories.value(); list && !list->empty()) {
        for (const core::CategoryEntry& entry : *list) {
            // ImGui hides what follows "##" but uses it for the ID, so two categories with the
            // same title remain separate entries.
            const std::string label = fmt::format("{}##{}", ui::glyphs(entry.title), entry.id);
            if (ImGui::Selectable(label.c_str(), entry.id == state.selected_category)) {
                // Only the selection changes here. show_find_more compares it with loaded_category
                // after the panel is drawn and starts the query.
                state.selected_category = entry.id;
            }
        }
    } else {
        // Without the list only the category already shown can be offered.
        ImGui::Selectable(preview.c_str(), true);
    }
    ImGui::EndCombo();
}

void top_panel(ui::Gui& gui, FindMoreState& state) {
    ImGui::PushID("search_top");
    ui::gap();
    category_combo(state);
    ImGui::SameLine();
    sort_combo(gui, "search_sort", state.sort.field);
    ImGui::SameLine();
    ui::filter_field(gui, state.search, false);
    ui::gap();
    ImGui::PopID();
}

} // namespace

const std::vector<const AddonInfo*>& find_more_rows(FindMoreState& state) {
    std::string lowered = lower_case(state.search);
    // The filter runs again only when the lowered search text or the list has changed; other
    // frames reuse the rows.
    if (!state.rows_stale && lowered == state.rows_search) {
        return state.rows;
    }
    state.rows.clear();
    // Without an index for each add-on the list is shown in its arrival order. With order {2, 0,
    // 1} the visits go to display[2], display[0] and display[1].
    const bool ordered = state.order.size() == state.display.size();
    const auto each = [&state, ordered](auto&& visit) {
        for (std::size_t i = 0; i < state.display.size(); ++i) {
            visit(state.display[ordered ? state.order[i] : i]);
        }
    };
    if (lowered.empty()) {
        state.rows.reserve(state.display.size());
        // The rows point into state.display, so whatever replaces that list must set rows_stale
        // before the rows are read again.
        each([&state](const AddonInfo& addon) { state.rows.push_back(&addon); });
    } else {
        // Names are lowered on the first search and kept until a new list arrives, so further
        // typing does not convert them all again.
        if (state.lowered_names.empty()) {
            state.lowered_names.reserve(state.display.size());
            for (const AddonInfo& addon : state.display) {
                state.lowered_names.emplace(addon.id, lower_case(addon.name));
            }
        }
        each([&state, &lowered](const AddonInfo& addon) {
            const auto name = state.lowered_names.find(addon.id);
            if (name != state.lowered_names.end() && name->second.find(lowered) != std::string::npos) {
                state.rows.push_back(&addon);
            }
        });
    }
    state.rows_search = std::move(lowered);
    state.rows_stale = false;
    return state.rows;
}

// Clears the lowered names, which belong to the old list, and sorts the new one by the current
// choice. That choice is recorded as applied, since the new order already follows it.
void set_find_more_addons(FindMoreState& state, app::AddonList addons) {
    state.display = std::move(addons);
    state.lowered_names.clear();
    log::logger(log::kSearchView)->info("Sorting addons");
    state.sort.applied_field = state.sort.field;
    state.sort.applied_ascending = state.sort.ascending;
    state.order = sort_order(state.display, state.sort.field, state.sort.ascending);
    state.rows_stale = true;
}

// Only the indexes are rebuilt, so the add-ons do not move. Returns whether a new order was made.
bool apply_find_more_sort(FindMoreState& state) {
    if (!take_sort_change(state.sort)) {
        return false;
    }
    log::logger(log::kSearchView)->info("Sorting addons");
    state.order = sort_order(state.display, state.sort.field, state.sort.ascending);
    state.rows_stale = true;
    return true;
}

std::string category_title(const FindMoreState& state, std::int32_t id) {
    if (const auto found = state.category_map.find(id); found != state.category_map.end()) {
        return found->second.title;
    }
    // The seeded "All" is missing only when the category list could not be read.
    return id == 0 ? std::string("All") : fmt::format("Category {}", id);
}

void refresh_find_more(FindMoreState& state, const CatalogueQueries& queries) {
    // Before the first draw there is nothing to refresh, as show_find_more starts the queries
    // itself.
    if (state.initialised) {
        start_category(state, queries, state.selected_category);
    }
}

app::ViewResponse show_find_more(ui::Gui& gui, FindMoreState& state, const CatalogueQueries& queries) {
    if (!state.initialised) {
        start_query(state.categories, queries.categories);
        state.initialised = true;
        state.selected_category = 0;
        start_category(state, queries, 0);
    }
    state.categories.poll(kTitleCategories, queries);
    // The flag limits this to one build per list instead of one per frame. category_title reads
    // the map, so titles show as plain numbers until it is filled.
    if (!state.category_map_built && state.categories.value()) {
        state.category_map.clear();
        for (const core::CategoryEntry& entry : *state.categories.value()) {
            state.category_map[entry.id] = entry;
        }
        state.category_map_built = true;
    }
    // Polled before the category spinner can return, so the add-ons are taken in even while the
    // categories are still loading.
    state.addons.poll(kTitleCategoryAddons, queries);
    if (app::AddonList* arrived = state.addons.consume()) {
        // The slot's copy is never read again: the display list takes it over.
        set_find_more_addons(state, std::move(*arrived));
    }
    if (state.categories.running()) {
        ui::centred_spinner(gui, kSpinnerRadius);
        return {};
    }

    // Runs before the panel, so a sort field picked there takes effect on the next frame.
    apply_find_more_sort(state);
    top_panel(gui, state);
    // Checked after the panel and before the running test, so a newly picked category shows the
    // spinner in this frame rather than the old category's rows.
    if (state.selected_category != state.loaded_category) {
        start_category(state, queries, state.selected_category);
    }
    if (state.addons.running()) {
        ui::centred_spinner(gui, kSpinnerRadius);
        return {};
    }
    return addon_table(gui, find_more_rows(state), state.sort.field, state.sort.ascending, "search_table");
}

} // namespace velkyn::views
