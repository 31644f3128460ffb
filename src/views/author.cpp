/*
 * Shows data that arrives from a background read: opening or refreshing only starts the read, and
 * the per-frame draw collects the result, sorts it and hands the table a list of pointers. Those
 * pointers aim into state.display, so replacing that vector must mark them stale, and they are
 * rebuilt before the table is drawn. While a read runs, the spinner takes the whole page, Close
 * included.
 */
#include "src/views/author.h"

#include "src/ui/gui.h"
#include "src/ui/widgets.h"

#include <imgui.h>

namespace velkyn::views {

namespace {

constexpr float kSpinnerRadius = 16.0f;

app::ViewResponse top_panel(ui::Gui& gui, const AuthorState& state) {
    app::ViewResponse response;
    ImGui::PushID("author_top");
    ui::gap();
    if (ui::button("⮪ Close", true, gui.fonts.heading)) {
        response = app::ViewResponse::of(app::ResponseKind::Back);
    }
    ui::gap();
    ImGui::PushFont(gui.fonts.heading);
    ui::strong(gui, state.author);
    ImGui::PopFont();
    ui::gap();
    ImGui::PopID();
    return response;
}

} // namespace

void open_author(AuthorState& state, std::string author, const CatalogueQueries& queries) {
    // The query below is given the stored name, since the parameter has been moved from.
    state.author = std::move(author);
    start_query(state.addons, queries.author_addons, state.author);
}

void refresh_author(AuthorState& state, const CatalogueQueries& queries) {
    if (!state.author.empty()) {
        start_query(state.addons, queries.author_addons, state.author);
    }
}

app::ViewResponse show_author(ui::Gui& gui, AuthorState& state, const CatalogueQueries& queries) {
    state.addons.poll(kTitleAuthorAddons, queries);
    if (app::AddonList* arrived = state.addons.consume()) {
        state.display = std::move(*arrived);
        sort_fresh(state.sort, state.display);
        state.rows_stale = true;
    }
    if (state.addons.running()) {
        ui::centred_spinner(gui, kSpinnerRadius);
        return {};
    }
    // The sort is quick and quiet here: an author has a handful of add-ons.
    if (apply_sort_change(state.sort, state.display, {})) {
        state.rows_stale = true;
    }
    // Close returns before the table is drawn; a stale flag set above survives to the next call.
    if (app::ViewResponse response = top_panel(gui, state); response.kind != app::ResponseKind::None) {
        return response;
    }
    if (state.rows_stale) {
        state.rows.clear();
        for (const AddonInfo& addon : state.display) {
            state.rows.push_back(&addon);
        }
        state.rows_stale = false;
    }
    // A header click changes state.sort in here, so the new order is applied on the next frame.
    return addon_table(gui, state.rows, state.sort.field, state.sort.ascending, "author_table");
}

} // namespace velkyn::views
