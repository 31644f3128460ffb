// The first-run page: asks for the game's AddOns folder and ends onboarding with "Done!". Everything here
// runs on the main thread.
#pragma once

#include "src/app/task_slot.h"
#include "src/app/view.h"
#include "src/views/path_entry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::app {
class App;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

struct OnboardState {
    // The folder chooser; its value is the chosen folder, or nothing when the user cancelled.
    DialogSlot folder_dialog;
    bool chosen = false;        // the last choice was a folder that exists
    PathEntry folder_entry;     // the typed folder, where no dialog can be shown
    bool entry_checked = false; // whether a dialog program exists has been looked at
    std::string message;        // what the last chosen folder turned out to be
    bool rejected = false;      // ... and that it cannot be used
    // The game's AddOns folders found on this machine, looked for once, offered as one-click choices.
    std::optional<std::vector<std::filesystem::path>> found_folders;
};

// Acts on a finished dialog: uses the folder or clears `chosen`. Called every frame before the page
// draws; kept apart so the decision runs without a window.
void poll_onboard(app::App& app, OnboardState& state);

// Checks a chosen, found or typed folder and uses it (its AddOns child when it has one): stores and saves
// it and enables "Done!". A folder that does not exist is not stored and leaves "Done!" disabled.
void choose_onboard_folder(app::App& app, OnboardState& state, const std::filesystem::path& chosen);

// "Done!": ends onboarding, saves, and loads the installed list of the chosen folder.
void finish_onboarding(app::App& app);

// Draws the page filling the current window; never asks anything of the App (always None).
app::ViewResponse draw_onboard(app::App& app, OnboardState& state, ui::Gui& gui);

} // namespace velkyn::views
