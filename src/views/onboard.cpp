/*
 * Draws the first-run page and turns a picked folder into the stored add-on folder. A path can
 * come from the dialog, a found-folder row or the typed field, and all three end in
 * choose_onboard_folder, which saves a usable one and sets the flag that enables "Done!". Clicking
 * that button ends onboarding and reloads the list. What the page remembers between frames lives
 * in OnboardState, while the folder itself lives in the service's config.
 */
#include "src/views/onboard.h"

#include "core/src/game_folders.h"
#include "core/src/platform.h"
#include "src/app/app.h"
#include "src/ui/widgets.h"

namespace velkyn::views {

namespace {

constexpr std::string_view kDialogTitle = "Selecting addon directory";

} // namespace

// The folder stored is check.folder, which can differ from `chosen`. An unusable one clears the
// flag and sets a warning but leaves config.addon_dir alone, so the page goes on showing the
// earlier folder below.
void choose_onboard_folder(app::App& app, OnboardState& state, const std::filesystem::path& chosen) {
    const core::FolderCheck check = core::check_addon_folder(chosen);
    state.message = core::folder_check_message(check);
    state.rejected = !check.usable();
    state.chosen = check.usable();
    if (check.usable()) {
        app.service.config.addon_dir = check.folder;
        app.save_config();
    }
}

void poll_onboard(app::App& app, OnboardState& state) {
    if (auto answer = poll_dialog(state.folder_dialog, state.folder_entry, kDialogTitle, app.service)) {
        // The outer optional says that an answer came, the inner one whether it holds a path.
        if (*answer) {
            choose_onboard_folder(app, state, **answer);
        } else {
            state.chosen = false; // cancelled: the stored folder stays, but it was not confirmed now
        }
    }
}

void finish_onboarding(app::App& app) {
    // Cleared before saving, or the saved config would still have onboarding switched on.
    app.service.config.onboard = false;
    app.save_config();
    // The list loaded at start knew no folder: read the chosen one now.
    app.load_installed();
}

app::ViewResponse draw_onboard(app::App& app, OnboardState& state, ui::Gui& gui) {
    // Polled before anything is drawn, so an answer that arrives now already decides this frame's
    // "Done!" button.
    poll_onboard(app, state);
    if (!state.entry_checked) {
        state.entry_checked = true;
        // Without a dialog program the field is offered at once rather than after a failed click.
        if (auto reason = ui::dialog_unavailable()) {
            state.folder_entry.open = true;
            state.folder_entry.reason = *reason;
        }
    }

    ui::gap();
    const std::string done = "Done!";
    ImGui::PushFont(gui.fonts.heading);
    ui::strong(gui, "Welcome to the Unofficial Velkyn!");
    ImGui::PopFont();
    ImGui::SameLine(ImGui::GetContentRegionMax().x - ui::button_width(done, gui.fonts.heading));
    if (ui::button(done, state.chosen, gui.fonts.heading)) {
        finish_onboarding(app);
    }

    ui::gap();
    ui::heading(gui, "Let's start by finding the right folder to save your AddOns:");

    ui::gap();
    // A running dialog disables the button, so a second one cannot be started into the same slot.
    const bool dialog_open = state.folder_dialog.running();
    if (ui::button("Select ESO AddOn folder...", !dialog_open, gui.fonts.heading)) {
        auto start = core::onboarding_start_dir();
        state.folder_dialog.start(
            app.dialogs.start(ui::DialogKind::Folder, start ? *start : std::filesystem::path(".")));
    }
    // No folder in use is passed, so the one already stored is offered too and can be confirmed
    // with a click.
    if (auto found = found_folder_choices(state.found_folders)) {
        choose_onboard_folder(app, state, *found);
    }
    if (state.folder_entry.open) {
        ui::gap();
        if (auto typed = draw_path_entry(gui, state.folder_entry, "onboard_entry", "folder")) {
            choose_onboard_folder(app, state, *typed);
        }
    }

    ui::gap();
    ui::text_wrapped(shown_path(app.service.config.addon_dir));
    if (!state.message.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        if (state.rejected) {
            ui::text_colored(gui.colors.warning, "⚠ " + state.message);
        } else {
            ui::text(state.message);
        }
        ImGui::PopTextWrapPos();
    }
    return {};
}

} // namespace velkyn::views
