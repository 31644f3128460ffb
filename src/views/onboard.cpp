#include "src/views/onboard.h"

#include "core/src/platform.h"
#include "src/app/app.h"
#include "src/ui/widgets.h"

namespace velkyn::views {

namespace {

constexpr std::string_view kDialogTitle = "Selecting addon directory";

void gap() {
    ImGui::Dummy(ImVec2(0.0f, 5.0f));
}

} // namespace

void poll_onboard(app::App& app) {
    OnboardState& state = app.onboard;
    state.folder_dialog.poll(kDialogTitle, app.service);
    if (auto* choice = state.folder_dialog.consume()) {
        if (*choice) {
            app.service.config.addon_dir = **choice;
            app.save_config();
            state.chosen = true;
        } else {
            state.chosen = false; // cancelled: the stored folder stays, but it was not confirmed now
        }
    }
}

app::ViewResponse draw_onboard(app::App& app, ui::Gui& gui) {
    poll_onboard(app);
    OnboardState& state = app.onboard;

    gap();
    const std::string done = "Done!";
    ImGui::PushFont(gui.fonts.heading);
    ui::strong(gui, "Welcome to the Unofficial Velkyn!");
    ImGui::PopFont();
    ImGui::SameLine(ImGui::GetContentRegionMax().x - ui::button_width(done, gui.fonts.heading));
    if (ui::button(done, state.chosen, gui.fonts.heading)) {
        app.service.config.onboard = false;
        app.save_config();
    }

    gap();
    ui::heading(gui, "Let's start by finding the right foler to save your AddOns:");

    gap();
    const bool dialog_open = state.folder_dialog.running();
    if (ui::button("Select ESO AddOn folder...", !dialog_open, gui.fonts.heading)) {
        auto start = core::onboarding_start_dir();
        state.folder_dialog.start(
            app.dialogs.start(ui::DialogKind::Folder, start ? *start : std::filesystem::path(".")));
    }

    gap();
    const auto& folder = app.service.config.addon_dir;
    ui::text(core::path_to_utf8(folder).value_or(core::display_path(folder)));
    return {};
}

} // namespace velkyn::views
