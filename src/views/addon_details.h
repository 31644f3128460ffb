// The details page of one catalogue add-on: its description and change log drawn from BBCode,
// screenshots, file data, dependencies with the means to resolve them, dependents, and Update, Remove or
// Install. The state is kept with the other pages' (this header needs no GUI toolkit); everything here runs
// on the main thread except the tasks it starts, which get their own service copies.
#pragma once

#include "bbcode-render/src/layout.h"
#include "bbcode-render/src/viewer.h"
#include "core/src/service/dependencies.h"
#include "core/src/service/history.h"
#include "core/src/service/queries.h"
#include "core/src/service/service.h"
#include "core/src/tasks.h"
#include "src/app/task_slot.h"
#include "src/app/view.h"
#include "src/views/rollback_question.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

using core::AddonInfo;

// A change to the player's dependency decisions asked for on the Dependencies tab.
struct DependencyAction {
    enum class Kind : std::uint8_t { Ignore, SatisfiedBy, Revoke, Install };
    Kind kind = Kind::Ignore;
    std::string dir;                                            // Ignore, SatisfiedBy, Revoke
    std::int32_t addon_id = 0;                                  // SatisfiedBy
    std::vector<std::pair<std::string, std::int32_t>> installs; // Install: (folder, add-on) pairs

    bool operator==(const DependencyAction&) const = default;
};

template <class T> using DetailsTask = typename app::TaskSlot<T>::Handle;
using DetailsValue = std::optional<AddonInfo>; // none: the catalogue has no such add-on

// How the page starts its work; `details_tasks` gives the service's operations, tests their own.
struct DetailsTasks {
    std::function<DetailsTask<DetailsValue>(core::AddonService, std::int32_t)> details;
    std::function<DetailsTask<std::vector<core::AddonImage>>(core::AddonService, std::int32_t)> images;
    std::function<DetailsTask<core::AddonDependencies>(core::AddonService, std::int32_t)> dependencies;
    std::function<DetailsTask<void>(core::AddonService, DependencyAction)> change_dependencies;
    // The versions kept for a rollback (the App puts one back: the page answers Rollback).
    std::function<DetailsTask<std::vector<core::KeptVersion>>(core::AddonService, std::int32_t)> history;
    // Opens a web page; a failure to open it goes to the service's error list.
    std::function<void(const core::AddonService&, std::string_view url)> open_in_browser;
};

DetailsTasks details_tasks(core::TaskRuntime& runtime);

enum class DetailsTab : std::uint8_t {
    Details = 0,
    ChangeLog = 1,
    Images = 2,
    FileInfo = 3,
    Dependencies = 4,
    Dependents = 5,
};

// What the "satisfied by:" and "install:" boxes of one missing folder hold.
struct FolderSelection {
    std::optional<core::AddonRef> satisfied_by;
    std::optional<std::int32_t> install; // a candidate's id; the first candidate until one is picked
};

struct DetailsState {
    std::int32_t open_addon = 0;
    app::TaskSlot<DetailsValue> details;
    bool details_handled = false;
    std::optional<bbcode_render::Document> description;
    std::optional<bbcode_render::Document> change_log;
    bbcode_render::Viewer description_viewer;
    bbcode_render::Viewer change_log_viewer;
    app::TaskSlot<std::vector<core::AddonImage>> images;
    std::string selected_image;
    app::TaskSlot<core::AddonDependencies> dependencies;
    app::TaskSlot<void> dependency_update;
    app::TaskSlot<std::vector<core::KeptVersion>> history;
    RollbackQuestion rollback_question; // asked: with the saved settings or without
    std::map<std::string, FolderSelection> selections;
    DetailsTab tab = DetailsTab::Details;
    bool raw = false;
    bool install_requested = false;
    bool refresh_pending = false;
    bool scroll_to_top = false;
    float thumbnails_width = 0.0f; // the Images tab's left panel; 0 until first drawn

    DetailsTasks tasks;
};

// Failure titles of the page's tasks (they name the Errors page's entries).
inline constexpr std::string_view kTitleDetails = "Loading addon details";
inline constexpr std::string_view kTitleImages = "Loading addon images";
inline constexpr std::string_view kTitleDependencies = "Loading addon dependencies";
inline constexpr std::string_view kTitleDependencyUpdate = "Updating addon dependencies";
inline constexpr std::string_view kTitleHistory = "Loading kept versions";

// Shows add-on `id`: starts its details, images and dependencies and forgets everything shown of the
// previous add-on (the Raw choice stays).
void open_details(DetailsState& state, const core::AddonService& service, std::int32_t id);

// Loads the open add-on again (after an install, update or removal); nothing when none is open.
void refresh_details(DetailsState& state, const core::AddonService& service);

// [SECTION] The page's rules, without drawing.

enum class DetailsButton : std::uint8_t { Update, Remove, Install };

// The top row's buttons from right to left: Update when there is one, then Remove when installed or
// Install when not.
std::vector<DetailsButton> details_buttons(const AddonInfo& addon);

// "🔁 Version 1.3", or "🔁 Version 1.2 ➡ 1.3" when a different version is installed.
std::string version_row(const AddonInfo& addon);

// "⛭ {name} ({version}) Supported", or "⛭ Unknown Version Supported" when either is missing.
std::string supported_row(const AddonInfo& addon);

// "Required by {} installed addon{}:" with "s" unless exactly one.
std::string dependents_label(std::size_t count);

// Every missing folder that has a candidate, paired with its first candidate, in list order.
std::vector<std::pair<std::string, std::int32_t>> install_all_pairs(const core::AddonDependencies& report);

// What a clicked link in a text does: open that add-on here (ShowDetails) or, for any other address,
// nothing here (the caller opens it in the browser).
std::optional<std::int32_t> link_addon(std::string_view link);

// Draws the page; answers Back, Update, Remove, Install, Rollback, ShowAuthor, ShowDetails or Refresh.
app::ViewResponse show_details(ui::Gui& gui, DetailsState& state, const core::AddonService& service);

} // namespace velkyn::views
