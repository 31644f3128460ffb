/*
 * Draws one framed block per recorded failure, walking the list backwards so the newest comes
 * first. The list is read once per frame, and the heading count, the state of Clear and the blocks
 * all come from that read. Clear, Retry and Copy act on the spot, so the response returned is
 * always the empty one. Each block draws its text first and its frame afterwards, because the
 * frame's height depends on how the message wraps.
 */
#include "src/views/errors.h"

#include "src/app/app.h"
#include "src/ui/widgets.h"

#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <optional>
#include <string>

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
        // The button labels repeat in every block; the distance from the newest record, starting
        // at 0, keeps their ImGui IDs apart.
        ImGui::PushID(static_cast<int>(it - records.rbegin()));
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // Text goes to channel 1 and the frame, drawn later, to channel 0, so that the merge puts
        // the frame underneath.
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorScreenPos(
            ImVec2(top_left.x + style.FramePadding.x * 2, top_left.y + style.FramePadding.y * 2));
        ImGui::BeginGroup();
        // Floored to whole seconds, so that %S prints 07 and not 07 with a fraction.
        const std::string time =
            fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(it->time));
        ImGui::PushFont(gui.fonts.mono);
        ui::text(time);
        ImGui::PopFont();
        ImGui::SameLine();
        ui::strong(gui, it->title);
        // Copy, and Retry where the operation can run again, at the right end of the first line.
        const std::optional<app::Retry> retry = app::retry_for(it->title);
        const std::string copy_label = "Copy";
        const std::string retry_label = "Retry";
        float buttons = ui::button_width(copy_label);
        if (retry) {
            buttons += style.ItemSpacing.x + ui::button_width(retry_label);
        }
        // Measured from the window's left edge, as SetCursorPosX expects: with the block at 108,
        // the window at 100, width 400 and padding 4, this is 108 - 100 + 400 - 8 = 400.
        const float inner_right = top_left.x - ImGui::GetWindowPos().x + width - style.FramePadding.x * 2;
        // Placed from the window's edge: a position given to SameLine inside the group would count from
        // the group's start and push the buttons onto the frame.
        ImGui::SameLine();
        // A title reaching past the buttons' place pushes them to the right instead of being
        // covered.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), inner_right - buttons));
        if (retry) {
            if (ui::button(retry_label)) {
                app.retry(*retry);
            }
            ImGui::SameLine();
        }
        if (ui::button(copy_label)) {
            // Copies the message as recorded, without the line breaks added for display.
            ImGui::SetClipboardText(fmt::format("{} {}\n{}", time, it->title, it->message).c_str());
        }
        // Long addresses break between their pieces, not inside a host name.
        const std::string message = ui::glyphs(it->message);
        const float wrap_width = inner_right - (ImGui::GetCursorScreenPos().x - ImGui::GetWindowPos().x);
        for (const std::string& line : app::wrap_lines(message, wrap_width, [](std::string_view piece) {
                 return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
             })) {
            ImGui::TextUnformatted(line.data(), line.data() + line.size());
        }
        ImGui::EndGroup();
        // After EndGroup the last item is the whole group, so this is the lower edge of all the
        // text.
        const ImVec2 bottom = ImGui::GetItemRectMax();
        const ImVec2 bottom_right(top_left.x + width, bottom.y + style.FramePadding.y * 2);
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_FrameBg),
                            style.FrameRounding);
        draw->AddRect(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
        draw->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom_right.y));
        // Claims the frame's width and a gap below it, so the next block starts clear of this one
        // and the scroll range includes it.
        ImGui::Dummy(ImVec2(width, style.ItemSpacing.y));
        ImGui::PopID();
    }
    ImGui::EndChild();
    return {};
}

} // namespace velkyn::views
