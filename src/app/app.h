// The window's application state and its per-frame procedure without any drawing: task slots, the
// follow-ups of finished tasks, navigation, the data the pages share and the answers to the pages. Each
// page keeps its own state (src/views); the App reaches the pages only through their hooks. Main thread
// only; background tasks get their own service copies and never see the App.
#pragma once

#include "core/src/service/service.h"
#include "core/src/tasks.h"
#include "src/app/error_actions.h"
#include "src/app/navigation.h"
#include "src/app/operations.h"
#include "src/app/service_types.h"
#include "src/app/status.h"
#include "src/app/task_slot.h"
#include "src/app/view.h"
#include "src/platform/dialogs.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkyn::app {

class App;

// What the pages add to the frame loop. Each hook is optional; the page registry fills them in.
struct PageHooks {
    std::function<void(App&)> refresh;                         // restart the pages' own queries
    std::function<void(App&, std::int32_t)> show_details;      // start the details tasks for an add-on
    std::function<void(App&, const std::string&)> show_author; // start the query for that author
    std::function<void(App&)> installed_loaded;                // a new installed list is in `App::installed`
    std::function<void(App&)> missing_loaded;                  // new missing rows are in `App::missing`
    // Whether the window has a page for a view; unset means every view has one. A response never
    // navigates to a page that does not exist (it would show an empty window), it only records its input.
    std::function<bool(View)> has_page;
};

struct AppOptions {
    bool smoke_test = false; // VELKYN_SMOKE_TEST is set
};

// Which of the three window layouts this frame shows.
enum class Layout { Loading, Onboarding, Normal };

struct FrameInput {
    bool close_requested = false; // the window has a pending close request
    bool quit_requested = false;  // the window's close button was pressed (Quit asks the App itself)
    bool back_pressed = false;    // the mouse's back button went down in this frame
};

struct FrameOutcome {
    bool close_window = false; // ask the window to close
    bool draw = true;          // false in smoke-test frames: nothing is drawn
};

// Failure titles of the frame loop's own tasks.
inline constexpr std::string_view kTitleUpdateList = "Checking for addon updates";
inline constexpr std::string_view kTitlePriceTable = "Updating TTC PriceTable";
inline constexpr std::string_view kTitleHarvestMap = "Updating HarvestMap data";
inline constexpr std::string_view kTitleInstalled = "Loading installed addons";
inline constexpr std::string_view kTitleMissing = "Checking missing dependencies";
inline constexpr std::string_view kTitleResolve = "Installing missing dependencies";
inline constexpr std::string_view kTitleRemove = "Removing addon";
inline constexpr std::string_view kTitleRollback = "Rolling back addon";
inline constexpr std::string_view kTitleLog = "Writing the log";
inline constexpr std::string_view kSmokeLine = "velkyn: smoke test ok\n";

// Quitting while add-ons are being installed, updated or removed first asks what to do with them.
enum class QuitStep { None, Asking, Waiting };
enum class QuitAnswer { Wait, Cancel, Stay };
// The activity line of a quit waiting for that work to end.
inline constexpr std::string_view kQuittingWhenDone = "Quitting when done";

class App {
public:
    // Starts the launch tasks: the catalogue update (with the enabled companion updates) when
    // `update_on_launch` is set, else the companion updates and the installed list.
    App(core::AddonService service, core::TaskRuntime& runtime, Operations operations, PageHooks hooks = {},
        AppOptions options = {});

    // Steps 1 to 11 of a frame: smoke test, close, back button, polling and follow-ups.
    FrameOutcome update(const FrameInput& input);
    // Carries out a page's answer.
    void respond(const ViewResponse& response);

    // Quit or the window's close button: closes at once when no add-on work runs, else asks.
    void request_quit();
    // Wait: close once the work has ended. Cancel: stop it (each add-on stays as it was) and close once
    // it has stopped. Stay: keep the window.
    void answer_quit(QuitAnswer answer);
    // Installs, updates, removals or a resolve are running.
    bool addon_work_running() const;
    QuitStep quit_step() const { return m_quit; }

    // Runs a listed failure's operation again.
    void retry(const Retry& retry);
    // Errors listed since the Errors page was last shown.
    bool unseen_errors() const;
    void errors_seen();

    void check_for_updates();
    void load_installed();
    void refresh();
    void save_config();

    Layout layout() const;
    bool has_page(View view) const;
    // The page the central area draws: None shows Installed (and becomes it).
    View view_to_draw();
    // The navigation panel's activity lines, bottom first.
    std::vector<StatusLine> status_lines() const;
    // What the loading screen waits for.
    std::string_view loading_text() const;
    bool missing_known() const { return m_missing_shown; }

    core::AddonService service;
    core::TaskRuntime& runtime;
    Operations operations;
    PageHooks hooks;
    ui::Dialogs dialogs;
    Navigation nav;

    TaskSlot<InstalledList> update_list;
    TaskSlot<InstalledList> installed;
    std::set<std::int32_t> installed_ids; // of the last installed list taken
    TaskSlot<MissingList> missing;
    TaskSlot<PriceTableUpdate> price_table;
    TaskSlot<HarvestMapUpdate> harvestmap;
    std::map<std::int32_t, TaskSlot<void>> updates;
    std::map<std::int32_t, TaskSlot<void>> installs;
    TaskSlot<void> resolve;
    TaskSlot<void> removal;
    std::map<std::int32_t, TaskSlot<void>> rollbacks;

private:
    // The configuration as the window last loaded or saved it: what it changed since is what it saves.
    core::Config m_saved_config;
    bool m_smoke_test = false;
    bool m_smoke_printed = false;
    // An installed list has been taken at least once: later reloads keep the window and show a status
    // line instead of the loading screen.
    bool m_shown_installed = false;
    bool m_missing_shown = false; // the last missing check found some
    QuitStep m_quit = QuitStep::None;
    std::optional<core::UtcTime> m_errors_seen; // the newest entry when the page was last shown
    // Starts an install, update or removal of `id` unless the add-on already has work in flight, in
    // which case the request is dropped without a word: a second click must not start it twice.
    // A rollback names the kept version and whether its saved settings go back too.
    void start_addon_work(std::int32_t id, core::AddonWork work, const std::string& version = {},
                          bool with_settings = false);
    void start_price_table();
    void start_harvestmap();
};

} // namespace velkyn::app
