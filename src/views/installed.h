// The start page: the installed add-ons with their updates, libraries in a section of their own, "Update
// All" and "Check for Updates", and a row menu to roll an add-on back. Everything here runs on the main
// thread.
#pragma once

#include "core/src/service/history.h"
#include "src/app/task_slot.h"
#include "src/views/addon_list.h"
#include "src/views/rollback_question.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velkyn::views {

// The installed list as the page shows it, split for drawing. Pointers refer into the display list.
struct InstalledRows {
    std::vector<const AddonInfo*> addons;    // not libraries (or every match while filtering)
    std::vector<const AddonInfo*> libraries; // category exactly "Libraries"; empty while filtering
    std::vector<std::int32_t> updates;       // ids with an update, in display order
};

struct InstalledState {
    std::vector<AddonInfo> display; // the installed add-ons in display order
    std::string filter;
    SortState sort;
    float libraries_height = 200.0f; // the bottom section, resized by dragging its top edge

    // The rows of the last frame, rebuilt when the list, its order or the filter changes.
    InstalledRows rows;
    std::string rows_filter;
    bool rows_stale = true;

    // Every kept version, for the rows' "↶ Roll back to {version}": loaded again with each new list
    // (whatever changed the add-ons may have kept or put back a version).
    app::TaskSlot<std::vector<core::KeptVersion>> kept;
    bool kept_stale = true;
    RollbackQuestion rollback_question;
};

inline constexpr std::string_view kTitleKeptVersions = "Loading kept versions";

using KeptVersionsTask =
    std::function<app::TaskSlot<std::vector<core::KeptVersion>>::Handle(core::AddonService)>;

// Replaces the display list with a newly loaded installed list, sorted by the current choice.
void set_installed(InstalledState& state, std::vector<AddonInfo> installed);

// Splits `display` (in order) for drawing: with a filter every name match in one list, else libraries
// apart from the rest. `lowered_filter` is already lower-cased.
InstalledRows installed_rows(std::span<const AddonInfo> display, std::string_view lowered_filter);

// Takes in finished kept versions (a failure goes to the service's list) and starts `load` when the
// installed list changed since they were loaded.
void load_kept_versions(InstalledState& state, const KeptVersionsTask& load,
                        const core::AddonService& service);

// The version the row menu of `addon` offers to roll back to, from the kept versions of all add-ons.
std::optional<core::KeptVersion> row_rollback_target(const AddonInfo& addon,
                                                     std::span<const core::KeptVersion> kept);

// Draws the page; answers CheckForUpdates, UpdateAll with the ids, a table's ShowDetails, Update or
// Install, or the row menu's Rollback.
app::ViewResponse show_installed(ui::Gui& gui, InstalledState& state);

} // namespace velkyn::views
