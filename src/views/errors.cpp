#include "src/views/errors.h"

#include "src/app/app.h"
#include "src/ui/widgets.h"

#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>

namespace velkyn::views {

app::ViewResponse draw_errors(app::App& app, ui::Gui& gui) {
    const auto records = app.service.list_errors();
    const std::string clear_label = "Clear";
    ui::heading(gui, fmt::format("Errors ({})", records.size()));
    ImGui::SameLine(ImGui::GetContentRegionMax().x - ui::button_width(clear_label));
    if (ui::button(clear_label, !records.empty())) {
        app.service.clear_errors();
    }
    ImGui::Separator();
    if (records.empty()) {
        ui::text("No errors recorded.");
        return {};
    }
    ImGui::BeginChild("errors_list", ImVec2(0, 0), false);
    const ImGuiStyle& style = ImGui::GetStyle();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        ImGui::PushID(static_cast<int>(it - records.rbegin()));
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorScreenPos(
            ImVec2(top_left.x + style.FramePadding.x * 2, top_left.y + style.FramePadding.y * 2));
        ImGui::BeginGroup();
        ImGui::PushFont(gui.fonts.mono);
        ui::text(fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(it->time)));
        ImGui::PopFont();
        ImGui::SameLine();
        ui::strong(gui, it->title);
        ImGui::PushTextWrapPos(top_left.x - ImGui::GetWindowPos().x + width - style.FramePadding.x * 2);
        ui::text(it->message);
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        const ImVec2 bottom = ImGui::GetItemRectMax();
        const ImVec2 bottom_right(top_left.x + width, bottom.y + style.FramePadding.y * 2);
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_FrameBg),
                            style.FrameRounding);
        draw->AddRect(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
        draw->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom_right.y));
        ImGui::Dummy(ImVec2(width, style.ItemSpacing.y));
        ImGui::PopID();
    }
    ImGui::EndChild();
    return {};
}

} // namespace velkyn::views
