/*
 * Draws the small building blocks of the pages on top of ImGui. Label text goes through the glyph
 * map before it is measured or drawn, so that widths used for layout match what appears; elide
 * expects text that has been through it already. The bars and the spinner reserve their space with
 * an empty item and paint over it through the draw list, which lets callers ask about hovering
 * right afterwards. They also set flags in Gui that mark the frame as moving.
 */
#include "src/ui/widgets.h"

#include "src/platform/glyph_map.h"
#include "src/ui/theme.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace velkyn::ui {

namespace {

// The share a row's bar shows: none while queued or waiting for the game (nothing to fill yet), the
// download's share, full while unpacking.
std::optional<float> row_share(const core::WorkState& state) {
    switch (state.stage) {
    case core::WorkStage::Queued:
    case core::WorkStage::WaitingForGame:
    case core::WorkStage::WaitingForOther:
        return 0.0f;
    case core::WorkStage::Downloading: {
        const auto share = state.fraction();
        // No share means the total is unknown, which progress_bar shows as a sweeping segment.
        return share ? std::optional<float>(static_cast<float>(*share)) : std::nullopt;
    }
    case core::WorkStage::Unpacking:
        return 1.0f;
    }
    return std::nullopt;
}

} // namespace

std::string glyphs(std::string_view text) {
    return map_glyphs(text);
}

std::string elide(const std::string& text, float width) {
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    // The whole text is measured first, so one that just fits is not cut to make room for an
    // ellipsis.
    if (font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x <= width) {
        return text;
    }
    const float ellipsis = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "…").x;
    const char* end = text.data();
    const char* const limit = text.data() + text.size();
    float used = 0.0f;
    // Walk whole characters; ImGui's own decoder keeps the widths consistent with what it draws.
    while (end < limit) {
        unsigned int code = 0;
        const int length = ImTextCharFromUtf8(&code, end, limit);
        if (length <= 0) {
            break;
        }
        const float advance = font->CalcTextSizeA(size, FLT_MAX, 0.0f, end, end + length).x;
        // Room for the ellipsis is held back at each step. With a width of 50, an ellipsis of 8
        // and characters of 10, four fit (40 + 8) and the fifth would need 58. A width below the
        // ellipsis still returns the ellipsis alone.
        if (used + advance + ellipsis > width) {
            break;
        }
        used += advance;
        end += length;
    }
    std::string cut(text.data(), end);
    cut += "…";
    return cut;
}

void text(std::string_view label) {
    const std::string mapped = map_glyphs(label);
    ImGui::TextUnformatted(mapped.data(), mapped.data() + mapped.size());
}

void text_colored(const ImVec4& color, std::string_view label) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    text(label);
    ImGui::PopStyleColor();
}

void text_wrapped(std::string_view label) {
    // Zero wraps at the right edge of the content area.
    ImGui::PushTextWrapPos(0.0f);
    text(label);
    ImGui::PopTextWrapPos();
}

void gap() {
    ImGui::Dummy(ImVec2(0.0f, 5.0f));
}

bool link(std::string_view label, const ImVec4& colour, std::string_view tooltip) {
    text_colored(colour, label);
    if (ImGui::IsItemHovered()) {
        // The text is still the last item here, since popping its colour adds none; its rectangle
        // gives the underline.
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(colour));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (!tooltip.empty()) {
            // Passed as an argument because a percent sign in the tooltip would otherwise be read
            // as a format. The copy adds the terminator a string_view may lack.
            ImGui::SetTooltip("%s", std::string(tooltip).c_str());
        }
    }
    return ImGui::IsItemClicked(ImGuiMouseButton_Left);
}

void heading(Gui& gui, std::string_view label) {
    ImGui::PushFont(gui.fonts.heading);
    text(label);
    ImGui::PopFont();
}

void strong(Gui& gui, std::string_view label) {
    text_colored(gui.colors.strong, label);
}

bool button(std::string_view label, bool enabled, ImFont* font) {
    if (font != nullptr) {
        ImGui::PushFont(font);
    }
    ImGui::BeginDisabled(!enabled);
    // The label is also ImGui's ID, so equal labels in one window need a PushID around them.
    const bool clicked = ImGui::Button(map_glyphs(label).c_str());
    ImGui::EndDisabled();
    if (font != nullptr) {
        ImGui::PopFont();
    }
    return clicked && enabled;
}

float button_width(std::string_view label, ImFont* font) {
    if (font != nullptr) {
        ImGui::PushFont(font);
    }
    const std::string mapped = map_glyphs(label);
    // Measured the way ImGui sizes a button: anything after a double hash is left out and the
    // padding counts on both sides.
    const float width =
        ImGui::CalcTextSize(mapped.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
    if (font != nullptr) {
        ImGui::PopFont();
    }
    return width;
}

float text_width(std::string_view text) {
    const std::string mapped = map_glyphs(text);
    return ImGui::CalcTextSize(mapped.c_str()).x;
}

void next_in_row(float width) {
    // Item rectangles are in screen coordinates and the content region is relative to the window,
    // hence the window position below. An item ending at 300 with spacing 8 and a width of 100
    // reaches 408; in a window at 50 whose content ends at 400 the limit is 450, so it stays on
    // the line.
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) {
        ImGui::SameLine();
    }
}

void spinner(Gui& gui, float radius) {
    gui.animating = true;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float thickness = std::max(2.0f, radius / 5.0f);
    const ImVec2 size(radius * 2.0f, radius * 2.0f);
    // The position is read before this call, which moves the cursor on.
    ImGui::Dummy(size);
    const ImVec2 centre(pos.x + radius, pos.y + radius);
    const float t = static_cast<float>(ImGui::GetTime());
    const float start = t * 6.0f;
    // The arc breathes between a quarter and three quarters of a circle, while its start turns at
    // 6 radians a second, nearly one turn.
    const float sweep = 3.14159265f * (1.0f + 0.5f * std::sin(t * 2.0f));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathClear();
    draw->PathArcTo(centre, radius - thickness / 2.0f, start, start + sweep, 24);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, thickness);
}

void centred_spinner(Gui& gui, float radius) {
    const ImVec2 region = ImGui::GetContentRegionAvail();
    const ImVec2 start = ImGui::GetCursorPos();
    // In an area smaller than the spinner the offset stops at zero, so it starts at the cursor and
    // not before it.
    ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, region.x / 2 - radius),
                               start.y + std::max(0.0f, region.y / 2 - radius)));
    spinner(gui, radius);
}

void progress_bar(Gui& gui, std::optional<float> fraction, ImVec2 size) {
    gui.progressing = true;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    const float rounding = size.y / 2.0f;
    draw->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
    const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
    if (fraction) {
        const float width = size.x * std::clamp(*fraction, 0.0f, 1.0f);
        if (width > 0.0f) {
            // At least as wide as it is high, so the rounded ends keep their shape: 2 % of a 120
            // by 8 bar would be 2.4 wide and is drawn 8 wide.
            draw->AddRectFilled(pos, ImVec2(pos.x + std::max(width, size.y), end.y), fill, rounding);
        }
        return;
    }
    // A third of the bar travels across it once every two seconds.
    const float segment = size.x / 3.0f;
    // The remainder is taken in double precision, before the cast, so the motion stays smooth
    // after a long uptime.
    const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 2.0) / 2.0);
    // Starts one segment left of the bar and ends at its right edge; the call below clips both
    // sides. For a width of 120 the offset runs from -40 through 40 at half time to 120.
    const float left = pos.x - segment + (size.x + segment) * phase;
    draw->AddRectFilled(ImVec2(std::max(pos.x, left), pos.y), ImVec2(std::min(end.x, left + segment), end.y),
                        fill, rounding);
}

void filter_field(Gui&, std::string& text, bool always_show_clear) {
    const std::string_view clear_label = "🗙";
    const float clear_width = button_width(clear_label) + ImGui::GetStyle().ItemSpacing.x;
    // The field leaves room for the clear button even while that is hidden, so it keeps its width
    // when typing starts. With 500 free it stops at 300.
    ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - clear_width, 60.0f, 300.0f));
    ImGui::InputTextWithHint("##filter", "Search ...", &text);
    if (always_show_clear || !text.empty()) {
        ImGui::SameLine();
        if (button(clear_label)) {
            text.clear();
        }
    }
}

bool icon_button(Gui& gui, std::string_view glyph, std::string_view tooltip, const ImVec4& colour) {
    ImGui::PushFont(gui.fonts.heading);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Without padding the fixed button size leaves the large glyph its full room.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    const bool clicked = ImGui::Button(glyphs(glyph).c_str(), kIconButtonSize);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", glyphs(tooltip).c_str());
    }
    return clicked;
}

const core::WorkState* work_in_flight(const Gui& gui, std::int32_t id) {
    const auto found = gui.work.find(id);
    // The pointer leads into gui.work and holds until that entry is removed.
    return found == gui.work.end() ? nullptr : &found->second;
}

void work_bar(Gui& gui, const core::WorkState& work, ImVec2 size) {
    progress_bar(gui, row_share(work), size);
    // The last item is the space progress_bar reserved; its drawing adds no item.
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", work_label(work).c_str());
    }
}

void work_line(Gui& gui, const core::WorkState& work, std::string_view what) {
    constexpr float kBarWidth = 120.0f;
    const float bar_height = ImGui::GetFontSize() / 2;
    const float line_height = ImGui::GetFrameHeight();
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + (line_height - bar_height) / 2);
    work_bar(gui, work, ImVec2(kBarWidth, bar_height));
    ImGui::SameLine();
    // SameLine keeps the bar's lowered height, so the cursor goes back to the top before the text
    // is aligned. At a font size of 14 and a frame height of 20, the bar is 7 high and sits 6.5
    // lower.
    ImGui::SetCursorPosY(top);
    ImGui::AlignTextToFramePadding();
    text(fmt::format("{}: {}", what, work_label(work)));
}

void popular_badge(Gui&) {
    text_colored(theme_colors().badge, "★");
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Popular! (More than 5000 downloads)");
    }
}

} // namespace velkyn::ui
