/*
 * Draws one undecorated window over the viewport's whole work area and reports which button was
 * pressed in this frame. It acts on nothing itself: the caller carries out the answer and passes
 * the retry state back in on the next call.
 */
#include "src/views/fatal.h"

#include "src/ui/gui.h"
#include "src/ui/widgets.h"

#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

FatalAnswer draw_fatal(ui::Gui& gui, std::string_view message, bool retrying, int failed_retries) {
    // Set before any drawing, because the warning and weak colours below are read from gui.colors.
    gui.colors = ui::theme_colors();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("velkyn_fatal", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    FatalAnswer answer = FatalAnswer::None;
    ui::gap();
    ImGui::PushFont(gui.fonts.heading);
    ui::text_colored(gui.colors.warning, "⚠ Velkyn could not start");
    ImGui::PopFont();
    ui::gap();
    // The buttons keep their place at the bottom; a long message scrolls above them.
    const float buttons = ImGui::GetFrameHeightWithSpacing() + 10.0f;
    // A negative height leaves that much room below the child: a 23 pixel button row reserves 33.
    ImGui::BeginChild("fatal_message", ImVec2(0.0f, -buttons), false);
    ui::text_wrapped(message);
    if (failed_retries > 0) {
        ui::gap();
        ImGui::PushStyleColor(ImGuiCol_Text, gui.colors.weak);
        ui::text_wrapped(fmt::format("Tried again {} {}; the last try failed as above.", failed_retries,
                                     failed_retries == 1 ? "time" : "times"));
        ImGui::PopStyleColor();
    }
    ImGui::EndChild();
    ui::gap();
    // While a retry runs the answer stays None, so neither a second retry nor Quit can be chosen
    // here.
    if (retrying) {
        ui::spinner(gui, ImGui::GetFontSize() / 2);
        ImGui::SameLine();
        ui::button("Retrying...", false);
    } else {
        if (ui::button("Retry")) {
            answer = FatalAnswer::Retry;
        }
        ImGui::SameLine();
        if (ui::button("Quit")) {
            answer = FatalAnswer::Quit;
        }
    }
    ImGui::End();
    return answer;
}

} // namespace velkyn::views
