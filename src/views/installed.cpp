/*
 * Draws the installed add-ons from one sorted display list and answers with what the player asked
 * for. set_installed replaces that list and marks both the rows and the kept versions stale;
 * load_kept_versions then reloads the latter in the background. The rows are pointers into the
 * display list, so whatever replaces or reorders it must set rows_stale before they are read
 * again. Each frame show_installed applies the sorting, rebuilds the rows if needed, and draws the
 * top panel, the tables and the rollback question in that order.
 */
#include "src/views/installed.h"

#include "core/src/log.h"
#include "src/app/view.h"
#include "src/ui/gui.h"
#include "src/ui/widgets.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

namespace {

constexpr std::string_view kLibraries = "Libraries";
// The libraries section can be dragged between these heights; the add-ons above keep at least this much.
constexpr float kMinLibrariesHeight = 80.0f;
constexpr float kMinAddonsHeight = 120.0f;
constexpr float kSplitterHeight = 6.0f;

// The heading counts the whole display list, whatever the filter hides. A filter typed here takes
// effect in the same frame, because show_installed refreshes the rows again after this panel.
app::ViewResponse top_panel(ui::Gui& gui, InstalledState& state) {
    app::ViewResponse response;
    ImGui::PushID("installed_top");
    ui::gap();

    ui::heading(gui, fmt::format("Installed - {} addons", state.display.size()));
    const std::string_view check_label = "🔄 Check for Updates";
    const std::string_view update_label = "⮉ Update All";
    const bool has_updates = !state.rows.updates.empty();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float right = ui::button_width(check_label, gui.fonts.heading);
    if (has_updates) {
        right += spacing + ui::button_width(update_label, gui.fonts.heading);
    }
    // Places the buttons against the right edge. With an edge at 800, widths of 180 and 120 and a
    // spacing of 8, right is 308 and the first button starts at 492. In a narrow window the
    // current cursor position wins, so the buttons do not slide over the heading.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - right));
    if (ui::button(check_label, true, gui.fonts.heading)) {
        response = app::ViewResponse::of(app::ResponseKind::CheckForUpdates);
    }
    if (has_updates) {
        ImGui::SameLine();
        if (ui::button(update_label, true, gui.fonts.heading)) {
            response = app::ViewResponse::of(app::ResponseKind::UpdateAll);
            // The ids come from the unfiltered list, so "Update All" includes add-ons the filter
            // hides.
            response.addon_ids = state.rows.updates;
        }
    }
    ui::gap();

    sort_combo(gui, "sort", state.sort.field);
    ImGui::SameLine();
    ui::filter_field(gui, state.filter, true);
    ui::gap();
    ImGui::Separator();
    ImGui::PopID();
    return response;
}

// The add-ons above, the libraries below a handle that resizes them.
// A row's menu: "↶ Roll back to {version}" when a version other than the installed one is kept, idle
// while the add-on has work in flight.
RowMenu row_menu(ui::Gui& gui, InstalledState& state) {
    // The function holds references to gui and state and must not outlive them; the tables get a
    // new one each time they are drawn.
    return [&gui, &state](const AddonInfo& addon) -> app::ViewResponse {
        // Until kept versions have been loaded there is no value, and the menu shows the same idle
        // entry as for an add-on that has none.
        const auto target =
            state.kept.value() ? row_rollback_target(addon, *state.kept.value()) : std::nullopt;
        if (!target) {
            ImGui::MenuItem(ui::glyphs("↶ No other version kept").c_str(), nullptr, false, false);
            return {};
        }
        const std::string label = ui::glyphs(rollback_label(*target));
        const bool chosen = ImGui::MenuItem(label.c_str(), nullptr, false, !gui.work.contains(addon.id));
        // Hover refers to the item drawn last, so this has to follow the menu item directly. The
        // flag lets the tooltip appear on a greyed entry too.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            // Passed through "%s" so that a percent sign in the text is not read as a format.
            ImGui::SetTooltip("%s", core::kept_label(*target).c_str());
        }
        if (chosen) {
            return ask_rollback(state.rollback_question, *target);
        }
        return {};
    };
}

// Both tables are drawn every frame with the same sort settings. The handle between them changes
// only libraries_height, from which the other height follows.
app::ViewResponse split_tables(ui::Gui& gui, InstalledState& state) {
    const float avail = ImGui::GetContentRegionAvail().y;
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow. With 600 available and 200 stored, the libraries get 200 and the add-ons
    // 394; with only 150 available the bound is 80 and the add-ons get 64. The stored height is
    // left alone, so the section grows back with the window.
    const float libraries_height = std::clamp(state.libraries_height, kMinLibrariesHeight,
                                              std::max(kMinLibrariesHeight, avail - kMinAddonsHeight));

    // The tables scroll themselves; their areas never do.
    constexpr ImGuiWindowFlags kArea = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // At least one pixel, because ImGui reads a height of zero or less as "fill the remaining
    // space".
    ImGui::BeginChild("installed_central",
                      ImVec2(0.0f, std::max(1.0f, avail - libraries_height - kSplitterHeight)), false, kArea);
    const app::ViewResponse central =
        addon_table(gui, state.rows.addons, state.sort.field, state.sort.ascending, "installed_table",
                    row_menu(gui, state));
    ImGui::EndChild();

    ImGui::InvisibleButton("installed_libraries_resize", ImVec2(-1.0f, kSplitterHeight));
    // Tests active as well as hovered, since the mouse can leave the thin handle during a drag.
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    }
    if (ImGui::IsItemActive()) {
        // Moving the mouse up gives a negative delta and makes the libraries taller: 200 with a
        // delta of -10 becomes 210 from the next frame on. Starting from the clamped height lets
        // the handle follow the mouse at once, even if the stored height was out of range.
        state.libraries_height = libraries_height - ImGui::GetIO().MouseDelta.y;
    }
    const ImVec2 handle_min = ImGui::GetItemRectMin();
    const ImVec2 handle_max = ImGui::GetItemRectMax();
    const float line_y = (handle_min.y + handle_max.y) / 2;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(handle_min.x, line_y), ImVec2(handle_max.x, line_y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));

    ImGui::BeginChild("installed_libraries", ImVec2(0.0f, 0.0f), false, kArea);
    ui::gap();
    ui::heading(gui, fmt::format("Libraries - {} addons", state.rows.libraries.size()));
    ui::gap();
    const app::ViewResponse libraries =
        addon_table(gui, state.rows.libraries, state.sort.field, state.sort.ascending, "libraries_table",
                    row_menu(gui, state));
    ImGui::EndChild();
    // One answer per frame: the upper table's goes first.
    return central.kind != app::ResponseKind::None ? central : libraries;
}

} // namespace

// The old rows point into the list replaced here, so they must not be read until show_installed
// has rebuilt them.
void set_installed(InstalledState& state, std::vector<AddonInfo> installed) {
    state.display = std::move(installed);
    sort_fresh(state.sort, state.display);
    state.rows_stale = true;
    state.kept_stale = true;
}

void load_kept_versions(InstalledState& state, const KeptVersionsTask& load,
                        const core::AddonService& service) {
    state.kept.poll(kTitleKeptVersions, service);
    // The flag stays set while a load is running or when no loader was given. A list that arrives
    // during a load therefore gets a load of its own afterwards, instead of keeping versions read
    // before it.
    if (state.kept_stale && load && !state.kept.running()) {
        state.kept_stale = false;
        state.kept.start(load(service));
    }
}

// Narrows the list to this add-on's entries, in their given order, and leaves the choice among
// them to rollback_target.
std::optional<core::KeptVersion> row_rollback_target(const AddonInfo& addon,
                                                     std::span<const core::KeptVersion> kept) {
    std::vector<core::KeptVersion> own;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(own),
                 [&addon](const core::KeptVersion& entry) { return entry.addon_id == addon.id; });
    return rollback_target(addon, own);
}

// The result points into `display`, whose storage must stay in place as long as the rows are used.
// Updates are collected before the filter is looked at, so they cover the whole list.
InstalledRows installed_rows(std::span<const AddonInfo> display, std::string_view lowered_filter) {
    InstalledRows rows;
    for (const AddonInfo& addon : display) {
        if (update_available(addon)) {
            rows.updates.push_back(addon.id);
        }
    }
    // Libraries stay empty here; matching ones are listed among the add-ons.
    if (!lowered_filter.empty()) {
        rows.addons = filter_addons(display, lowered_filter);
        return rows;
    }
    for (const AddonInfo& addon : display) {
        (addon.category == kLibraries ? rows.libraries : rows.addons).push_back(&addon);
    }
    return rows;
}

app::ViewResponse show_installed(ui::Gui& gui, InstalledState& state) {
    if (state.display.empty()) {
        // An empty list is often a catalogue copy that has not arrived yet: the update check is at hand.
        const std::string_view empty_label = "No addons installed!";
        const std::string_view check_label = "🔄 Check for Updates";
        // Text and button height are measured with the heading font in place, because ImGui
        // measures with the current font.
        ImGui::PushFont(gui.fonts.heading);
        const ImVec2 text_size = ImGui::CalcTextSize(ui::glyphs(empty_label).c_str());
        const float button_height = ImGui::GetFrameHeight();
        ImGui::PopFont();
        const float spacing = ImGui::GetStyle().ItemSpacing.y * 2;
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 start = ImGui::GetCursorPos();
        // Centres label and button as one block: with 400 available, a label of 24, a spacing of 8
        // and a button of 30, it starts 169 down. In a smaller space it starts at the top.
        const float top = start.y + std::max(0.0f, (avail.y - text_size.y - spacing - button_height) / 2);
        ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, (avail.x - text_size.x) / 2), top));
        ui::heading(gui, empty_label);
        const float width = ui::button_width(check_label, gui.fonts.heading);
        ImGui::SetCursorPos(
            ImVec2(start.x + std::max(0.0f, (avail.x - width) / 2), top + text_size.y + spacing));
        if (ui::button(check_label, true, gui.fonts.heading)) {
            return app::ViewResponse::of(app::ResponseKind::CheckForUpdates);
        }
        return {};
    }
    // Sorting moves add-ons within the list, so the old pointers would then show different ones.
    if (apply_sort_change(state.sort, state.display, log::kInstalledView)) {
        state.rows_stale = true;
    }
    // The rows hold pointers into the display list: rebuilt after it changed, and when the filter did.
    auto refresh_rows = [&state] {
        std::string lowered = lower_case(state.filter);
        if (state.rows_stale || lowered != state.rows_filter) {
            state.rows = installed_rows(state.display, lowered);
            state.rows_filter = std::move(lowered);
            state.rows_stale = false;
        }
    };
    // Needed before the panel, which reads the ids of the updates from the rows.
    refresh_rows();
    if (app::ViewResponse response = top_panel(gui, state); response.kind != app::ResponseKind::None) {
        return response;
    }
    refresh_rows(); // the filter may have changed in the panel
    app::ViewResponse response =
        !state.rows_filter.empty() || state.rows.libraries.empty()
            ? addon_table(gui, state.rows.addons, state.sort.field, state.sort.ascending, "installed_table",
                          row_menu(gui, state))
            : split_tables(gui, state);
    // The question comes after the tables, and its answer replaces one a table gave in the same
    // frame.
    if (app::ViewResponse answer = rollback_question(gui, state.rollback_question);
        answer.kind != app::ResponseKind::None) {
        response = std::move(answer);
    }
    return response;
}

} // namespace velkyn::views
