// The first-run page: asks for the game's AddOns folder and ends onboarding with "Done!". The state is
// held by the App; everything here runs on the main thread.
#pragma once

#include "src/app/task_slot.h"
#include "src/app/view.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velkyn::app {
class App;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

struct OnboardState {
    // The folder chooser; its value is the chosen folder, or nothing when the user cancelled.
    app::TaskSlot<std::optional<std::filesystem::path>, std::string> folder_dialog;
    bool chosen = false; // the last dialog returned a folder
};

// Acts on a finished dialog: stores the folder (and saves) or clears `chosen`. Called every frame
// before the page draws; kept apart so the decision runs without a window.
void poll_onboard(app::App& app);

// Draws the page filling the current window; never asks anything of the App (always None).
app::ViewResponse draw_onboard(app::App& app, ui::Gui& gui);

} // namespace velkyn::views
