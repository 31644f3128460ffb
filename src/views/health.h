// The Health page: what the game itself will do with the AddOns folder, findings grouped by severity, each
// with its fix and, where the fix is one of this program's own operations, a button for it; and the game's
// API version, estimated or typed in. Main thread only.
#pragma once

#include "core/src/service/doctor.h"
#include "src/app/task_slot.h"
#include "src/app/view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velkyn::app {
class App;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

struct HealthState {
    app::TaskSlot<core::HealthReport> check;
    std::optional<core::HealthReport> report; // the last finished check
    bool stale = true;                        // the folder may have changed: check again
    std::string api_text;                     // the API version field as typed
    std::optional<std::uint32_t> api_version; // the player's number, used instead of the estimate
    std::string api_problem;                  // why the typed text was not taken
};

// Starts the check when the state is stale and none runs, and takes a finished one; every frame, so the
// navigation entry's count follows each new installed list. A failure goes to the error list.
void poll_health(app::App& app, HealthState& state);

// The navigation entry: "♥ Health", with the number of errors once a check has finished.
std::string health_nav_label(const HealthState& state);

// Takes the API version field: a positive number replaces the estimate, an empty field returns to it;
// either marks the state stale. Anything else is refused with a reason in `api_problem`.
void apply_api_version(HealthState& state);

// The answer a fix button gives: Install, Update or ShowDetails with the add-on's id.
app::ViewResponse fix_response(const core::FixAction& action);

// Draws the page; answers a fix button's response.
app::ViewResponse show_health(ui::Gui& gui, HealthState& state);

} // namespace velkyn::views
