/*
 * Draws the table of add-ons with its sort and filter controls, and keeps a list's order in step
 * with the sort the user picked. A table call works out the column widths for the space at hand,
 * draws a frozen header and then the visible rows, whose first cell shows a button or the state of
 * the work listed in gui.work. Clicks inside a row are not acted on here but come back as a
 * ViewResponse for the caller. Header clicks and the sort box change just the field and direction
 * passed in, and the rows stay in the order given until apply_sort_change or sort_fresh reorders
 * the list behind them.
 */
#include "src/views/ui_helpers.h"

#include "core/src/log.h"
#include "src/app/view.h"
#include "src/ui/gui.h"
#include "src/ui/widgets.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace velkyn::views {

namespace {

// UTF-8 continuation bytes have the bit form 10xxxxxx, so the top two bits decide. In "é" (C3 A9),
// A9 & C0 gives 80 and is a continuation, while C3 & C0 gives C0 and starts the character.
bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

std::string_view sort_field_text(SortField field) {
    switch (field) {
    case SortField::Name:
        return "Name";
    case SortField::Date:
        return "Date";
    case SortField::Author:
        return "Author";
    case SortField::TotalDownloads:
        return "Total Downloads";
    case SortField::MonthlyDownloads:
        return "Monthly Downloads";
    case SortField::Likes:
        return "Likes";
    case SortField::Id:
        return "ID";
    }
    // Reached for a value that has no case above; the empty text keeps the callers' formatting
    // working.
    return "";
}

// A click on the current column flips the direction; a click on another starts in that column's
// default direction instead of inheriting the old one. No sorting happens here, the caller has to
// notice the change.
void click_header(SortField clicked, SortField& field, bool& ascending) {
    if (clicked == field) {
        ascending = !ascending;
    } else {
        field = clicked;
        ascending = default_ascending(clicked);
    }
}

// Compares the wanted sort with the one last applied and reports a difference once. A new field
// takes precedence and resets the direction to its default, which is what gives a choice from
// sort_combo a sensible direction, as that control sets the field alone. With the same field, a
// flipped direction is enough.
bool take_sort_change(SortState& state) {
    if (state.field != state.applied_field) {
        state.ascending = default_ascending(state.field);
    } else if (state.ascending == state.applied_ascending) {
        return false;
    }
    // Recording the new state here makes the next call return false, so a caller asking in each
    // frame sorts once per change.
    state.applied_field = state.field;
    state.applied_ascending = state.ascending;
    return true;
}

// An empty log_target means sort without logging. The result tells the caller whether the order of
// the list changed.
bool apply_sort_change(SortState& state, std::vector<AddonInfo>& addons, std::string_view log_target) {
    if (!take_sort_change(state)) {
        return false;
    }
    if (!log_target.empty()) {
        log::logger(log_target)->info("Sorting addons");
    }
    sort_addons(addons, state.field, state.ascending);
    return true;
}

// For a list that has just been replaced: the sort choice is unchanged, so take_sort_change would
// report nothing although the new entries are unsorted. Marking the state as applied avoids a
// second sort afterwards. The direction is used as it stands, without the reset to a default.
void sort_fresh(SortState& state, std::vector<AddonInfo>& addons) {
    state.applied_field = state.field;
    state.applied_ascending = state.ascending;
    sort_addons(addons, state.field, state.ascending);
}

// Lengths are bytes. Text up to n + 4 stays whole because the added " ..." is 4 bytes long and
// cutting would save nothing: with n = 15, 19 bytes are returned unchanged and 20 bytes become at
// most 15 + 4 = 19.
std::string truncate_text(std::string_view text, std::size_t n) {
    if (text.size() <= n + 4) {
        return std::string(text);
    }
    std::size_t cut = n;
    // Moves the cut back to the start of a character so none is split. If a two-byte character
    // fills bytes 14 and 15 and n is 15, text[15] is a continuation, the cut drops to 14 and the
    // whole character goes. Reading text[cut] is in range because the text is longer than n + 4
    // here.
    while (cut > 0 && is_continuation(text[cut])) {
        --cut;
    }
    std::string shortened(text.substr(0, cut));
    shortened += " ...";
    return shortened;
}

// Keeps what stands before the first space. Without a space find returns npos and the whole text
// comes back, also when it is empty. The result points into the caller's text and must not outlive
// it.
std::string_view date_part(std::string_view date) {
    return date.substr(0, date.find(' '));
}

namespace ui_helpers {

namespace {

constexpr float kHeaderHeight = 24.0f;
// Used both as the minimum height of each row and as the clipper's step, so the content of a cell
// has to fit in it; a taller row would put the clipper's idea of which rows are in view off.
constexpr float kRowHeight = 50.0f;
constexpr float kActionWidth = 32.0f;
constexpr float kIconColumnWidth = 50.0f;
constexpr float kAuthorWidth = 120.0f;
constexpr float kMinNameWidth = 130.0f;
constexpr float kPreferredNameWidth = 220.0f;   // about 20 characters of a name in the heading face
constexpr float kMinAuthorWidth = kAuthorWidth; // an author shortened to 15 bytes still shows whole
constexpr float kIconSize = 45.0f;
constexpr float kActionHeight = 22.0f;
const ImVec2 kIconButtonSize(24.0f, 22.0f);
constexpr float kMinScrolledHeight = 200.0f;
constexpr float kMaxBodyHeight = 3200.0f;
// Passed to truncate_text as n, so an author of up to 19 bytes still shows whole.
constexpr std::size_t kAuthorBytes = 15;

const ImVec4 kUpdateColour(230 / 255.0f, 198 / 255.0f, 109 / 255.0f, 1.0f);
const ImVec4 kInstallColour(129 / 255.0f, 199 / 255.0f, 132 / 255.0f, 1.0f);
const ImVec4 kBadgeColour(1.0f, 1.0f, 0.0f, 1.0f);

// What one column needs for its header and width. An empty `sort` gives a header cell without text
// or click, and `sample` matters just for the columns measured by fitted_width.
struct Column {
    std::string_view header;
    std::optional<SortField> sort;
    bool right_aligned = false;
    std::string_view sample; // widest expected value, for fitted columns
};

// The order is relied on by number: body_row fills columns 0 to 7, column_widths lists fixed
// widths for the first four and names the ones that shrink, and the two indexes below point into
// it. Moving an entry means changing all of these.
constexpr std::array<Column, 8> kColumns{{
    {"", std::nullopt, false, ""},
    {"", std::nullopt, false, ""},
    {"Name", SortField::Name, false, ""},
    {"Author", SortField::Author, false, ""},
    {"Date", SortField::Date, false, "8888-88-88"},
    {"Downloads", SortField::TotalDownloads, true, "88888888"},
    {"Monthly", SortField::MonthlyDownloads, true, "888888"},
    {"Likes", SortField::Likes, true, "888888"},
}};
constexpr std::size_t kNameColumn = 2;
// From this index on the widths are measured from header and sample; the columns before it have
// constants or, for the name, the remaining room.
constexpr std::size_t kFirstFitted = 4;

// CalcTextSize measures in the current font, hence the push and pop around it. The text goes
// through ui::glyphs first, as it does when drawn, so that the measured width matches the drawn
// one.
float text_width(ImFont* font, std::string_view text) {
    ImGui::PushFont(font);
    const std::string mapped = ui::glyphs(text);
    const float width = ImGui::CalcTextSize(mapped.c_str()).x;
    ImGui::PopFont();
    return width;
}

// Wide enough for the header with its sort arrow as a selectable label, and for the sample value.
float fitted_width(ui::Gui& gui, const Column& column) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The arrow is counted even while the column is not the sorted one, so a click on its header
    // does not change the width of the table's columns.
    const float header = text_width(gui.fonts.heading, fmt::format("{} ⏷", column.header)) +
                         style.FramePadding.x * 2 + style.ItemSpacing.x;
    const float sample = text_width(gui.fonts.body, column.sample) + style.ItemSpacing.x;
    return std::max(header, sample);
}

// Cells are laid out top-down by ImGui; these put an item of `height` in the middle of the row.
struct Cell {
    float row_top;
    float left;
    float width;

    // Call this directly after TableSetColumnIndex, before anything is drawn in the cell, because
    // it reads the cursor. ImGui has already moved the cursor down by the top padding, which is
    // taken off again to get the edge of the row.
    static Cell here() {
        return {ImGui::GetCursorPosY() - ImGui::GetStyle().CellPadding.y, ImGui::GetCursorPosX(),
                ImGui::GetContentRegionAvail().x};
    }
    // Moves the cursor vertically and leaves its horizontal position alone. An item 22 high in the
    // 50 high row starts (50 - 22) / 2 = 14 below the top.
    void centre(float height) const { ImGui::SetCursorPosY(row_top + (kRowHeight - height) / 2); }
};

// The longest start of `text` that fits `width` in the current font, with "…" when something was cut.
std::string elide(const std::string& text, float width) {
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    // Tested without room for the ellipsis, so a text that just fits is not cut.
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
        // A character of length zero would leave `end` where it is and the loop would not finish.
        if (length <= 0) {
            break;
        }
        const float advance = font->CalcTextSizeA(size, FLT_MAX, 0.0f, end, end + length).x;
        // The ellipsis is reserved at each step: with a width of 100 and an ellipsis of 10,
        // characters are taken while their sum stays within 90. If not even the first one fits,
        // the result is the ellipsis alone.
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

// Puts the end of the text at the cell's right edge: 42 wide in a cell of 60 starts 18 in. Text
// wider than the cell starts at the left edge instead of running into the column before it.
void right_aligned(const Cell& cell, std::string_view text) {
    const std::string mapped = ui::glyphs(text);
    const float width = ImGui::CalcTextSize(mapped.c_str()).x;
    cell.centre(ImGui::GetTextLineHeight());
    ImGui::SetCursorPosX(cell.left + std::max(0.0f, cell.width - width));
    ImGui::TextUnformatted(mapped.c_str());
}

void header_cell(ui::Gui& gui, const Column& column, SortField& field, bool& ascending) {
    if (!column.sort) {
        return;
    }
    // Taken before the click is handled, so the highlight and arrow follow a click from the next
    // frame on.
    const bool current = *column.sort == field;
    std::string label(column.header);
    if (current) {
        label += ascending ? " ⏶" : " ⏷";
    }
    label = ui::glyphs(label) + "##header";
    ImGui::PushFont(gui.fonts.heading);
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(column.right_aligned ? 1.0f : 0.0f, 0.5f));
    // The row height includes the padding above and below, so the selectable gets the rest: 24 - 2
    // * 2 = 20 with a vertical padding of 2.
    const float height = kHeaderHeight - ImGui::GetStyle().CellPadding.y * 2;
    // A width of 0 lets the selectable span the cell, which makes the whole header clickable and
    // not just its text.
    if (ImGui::Selectable(label.c_str(), current, ImGuiSelectableFlags_None, ImVec2(0.0f, height))) {
        click_header(*column.sort, field, ascending);
    }
    ImGui::PopStyleVar();
    ImGui::PopFont();
}

// The name takes the free width first: while it would get less than its preferred width, the counters'
// header room and then the author column give way (down to their values' width), so the columns
// fit the area without scrolling sideways at the window's usual sizes.
std::array<float, kColumns.size()> column_widths(ui::Gui& gui, float available) {
    const ImGuiStyle& style = ImGui::GetStyle();
    std::array<float, kColumns.size()> widths{kActionWidth, kIconColumnWidth, 0.0f, kAuthorWidth};
    std::array<float, kColumns.size()> least{kActionWidth, kIconColumnWidth, 0.0f, kMinAuthorWidth};
    for (std::size_t i = kFirstFitted; i < kColumns.size(); ++i) {
        widths[i] = fitted_width(gui, kColumns[i]);
        // The floor for a counter or date is its sample value without the header's extra room. The
        // min keeps it from exceeding the starting width, so the amount a column can give is not
        // negative.
        least[i] = std::min(widths[i], text_width(gui.fonts.body, kColumns[i].sample) + style.ItemSpacing.x);
    }
    float others = 0.0f;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        others += i == kNameColumn ? 0.0f : widths[i];
    }
    // Eight columns have seven gaps, which are not part of any column's width.
    const float room = available - static_cast<float>(kColumns.size() - 1) * style.ItemSpacing.x;
    // How much the name lacks. With 760 available and a spacing of 8, room is 760 - 56 = 704; if
    // the other columns take 552, the name would get 152 and short_by is 68. A value of zero or
    // less means nobody has to shrink.
    float short_by = kPreferredNameWidth - (room - others);
    // Order of giving way: downloads, monthly, likes, date, author. Continuing the example, if the
    // first two can give 30 and 25, the likes give the last 13, others falls to 484 and the name
    // gets 704 - 484 = 220.
    for (const std::size_t i :
         {std::size_t{5}, std::size_t{6}, std::size_t{7}, std::size_t{4}, std::size_t{3}}) {
        if (short_by <= 0.0f) {
            break;
        }
        const float give = std::min(short_by, widths[i] - least[i]);
        widths[i] -= give;
        others -= give;
        short_by -= give;
    }
    // The name is not squeezed below its minimum. In a very narrow area the columns then add up to
    // more than there is, and the table scrolls sideways.
    widths[kNameColumn] = std::max(kMinNameWidth, room - others);
    return widths;
}

// The row's tooltip: the full name and, for an installed add-on, its version and the catalogue's.
std::string row_tooltip(const AddonInfo& addon) {
    std::string text = addon.name;
    if (addon.installed) {
        // An installed add-on without a known version shows "?" in its place, also in front of the
        // arrow when an update is offered.
        const std::string installed = addon.installed_version.value_or("?");
        text += update_available(addon) ? fmt::format("\n{} ➡ {}", installed, addon.version)
                                        : fmt::format("\n{}", installed);
    } else if (!addon.version.empty()) {
        text += fmt::format("\n{}", addon.version);
    }
    return text;
}

// The share a row's bar shows: none while queued (nothing to fill yet), the download's share, full
// while unpacking.
std::optional<float> row_share(const core::WorkState& state) {
    switch (state.stage) {
    case core::WorkStage::Queued:
        return 0.0f;
    case core::WorkStage::Downloading: {
        // No fraction is passed on as no value, which the bar can tell apart from a share of 0.
        const auto share = state.fraction();
        return share ? std::optional<float>(static_cast<float>(*share)) : std::nullopt;
    }
    case core::WorkStage::Unpacking:
        return 1.0f;
    }
    return std::nullopt;
}

// Expects the table row to be started and the add-on's id pushed, since the button labels repeat
// from row to row. `response` is written when something is clicked and otherwise left alone, so
// one object can be passed through all rows.
void body_row(ui::Gui& gui, const AddonInfo& addon, app::ViewResponse& response) {
    const core::WorkState* work = work_in_flight(gui, addon.id);
    // 1. Quick action, or the state of the work in flight in its place: a second click must not start
    // the same work again.
    ImGui::TableSetColumnIndex(0);
    {
        const Cell cell = Cell::here();
        const bool install = !addon.installed;
        const bool update = update_available(addon);
        if (work != nullptr) {
            const float bar_height = ImGui::GetFontSize() / 2;
            cell.centre(bar_height);
            work_bar(gui, *work, ImVec2(cell.width, bar_height));
        } else if (install || update) {
            cell.centre(kActionHeight);
            ImGui::SetCursorPosX(cell.left + std::max(0.0f, (cell.width - kIconButtonSize.x) / 2));
            // icon_button draws as well as reports, so the condition has to stand to the left of
            // the && to keep an unwanted button off the screen. An installed add-on that is up to
            // date leaves the cell empty.
            if (update && icon_button(gui, "⮉", "Update", kUpdateColour)) {
                response = app::ViewResponse::of(app::ResponseKind::Update, addon.id);
            } else if (install && icon_button(gui, "✚", "Install", kInstallColour)) {
                response = app::ViewResponse::of(app::ResponseKind::Install, addon.id);
            }
        }
    }
    // 2. Category icon.
    ImGui::TableSetColumnIndex(1);
    if (addon.category_icon) {
        const Cell cell = Cell::here();
        cell.centre(kIconSize);
        gui.images.draw(*addon.category_icon, ImVec2(kIconSize, kIconSize));
        if (ImGui::IsItemHovered()) {
            // Texts from the catalogue go in through "%s": a percent sign in them would otherwise
            // be read as a format instruction.
            ImGui::SetTooltip("%s", ui::glyphs(addon.category).c_str());
        }
    }
    // 3. Badge and name.
    ImGui::TableSetColumnIndex(2);
    {
        const Cell cell = Cell::here();
        if (is_popular(addon)) {
            cell.centre(ImGui::GetTextLineHeight());
            popular_badge(gui);
            ImGui::SameLine();
        }
        ImGui::PushFont(gui.fonts.heading);
        const float name_left = ImGui::GetCursorPosX();
        // The badge and the gap after it have already moved the cursor, so the name gets what is
        // left: a cell starting at 90 and 220 wide leaves 200 once the badge has pushed the name
        // to 110.
        const float width = cell.left + cell.width - name_left;
        const std::string name = elide(ui::glyphs(addon.name), width);
        const float name_height = ImGui::GetTextLineHeight();
        // With work in flight the row says what it is doing below the name.
        cell.centre(work != nullptr ? name_height + ImGui::GetTextLineHeightWithSpacing() : name_height);
        ImGui::TextUnformatted(name.c_str());
        ImGui::PopFont();
        // Hover and click are asked before the work label is drawn, because ImGui answers for the
        // last item; asked later, they would refer to the label instead of the name.
        const bool name_hovered = ImGui::IsItemHovered();
        const bool name_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        if (work != nullptr) {
            ImGui::SetCursorPosX(name_left);
            ui::text_colored(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], work_label(*work));
        }
        if (name_hovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s", ui::glyphs(row_tooltip(addon)).c_str());
        }
        if (name_clicked) {
            response = app::ViewResponse::of(app::ResponseKind::ShowDetails, addon.id);
        }
    }
    // 4. Author.
    ImGui::TableSetColumnIndex(3);
    {
        const Cell cell = Cell::here();
        cell.centre(ImGui::GetTextLineHeight());
        ui::text(truncate_text(addon.author_name, kAuthorBytes));
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            response = app::ViewResponse::of(app::ResponseKind::ShowAuthor, addon.id);
            // The full name, not the shortened one on screen, as the page looks the author up by
            // it.
            response.author = addon.author_name;
        }
    }
    // 5. Date.
    ImGui::TableSetColumnIndex(4);
    {
        const Cell cell = Cell::here();
        cell.centre(ImGui::GetTextLineHeight());
        ui::text(date_part(addon.date));
    }
    // 6-8. Counters as the catalogue wrote them.
    const std::array<const std::optional<std::string>*, 3> counts{
        &addon.download_total, &addon.download_monthly, &addon.favorite_total};
    // Entry i goes to column 5 + i, so this array has to keep the order of the last three entries
    // in kColumns. An absent count is shown as 0.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(5 + i));
        const std::optional<std::string>& count = *counts[i];
        right_aligned(Cell::here(), count ? std::string_view(*count) : std::string_view("0"));
    }
}

} // namespace

// The pointers in `rows` are followed without a check and must be valid for the call. `id` names
// the table to ImGui, so two tables in one window need different ones.
app::ViewResponse addon_table(ui::Gui& gui, std::span<const AddonInfo* const> rows, SortField& field,
                              bool& ascending, std::string_view id) {
    app::ViewResponse response;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float spacing = style.ItemSpacing.x;

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Room for the vertical scroll bar is set aside even when none is showing, so the columns
    // still fit once the list is long enough to need it.
    const std::array<float, kColumns.size()> widths = column_widths(gui, avail.x - style.ScrollbarSize);

    // Half an item spacing on each side of a cell puts one item spacing between neighbouring columns.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing / 2, style.CellPadding.y));
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                      ImGuiTableFlags_RowBg | ImGuiTableFlags_NoSavedSettings |
                                      ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX;
    // The body scrolls inside the table, which takes the height it is given: a table taller than its
    // area would add a second scroll bar around the first. Short areas still get a header and a row.
    const float height = std::clamp(avail.y, std::min(kMinScrolledHeight, kHeaderHeight + kRowHeight),
                                    kHeaderHeight + kMaxBodyHeight);
    const std::string table_id(id);
    // The height passed here lies between min(200, 24 + 50) = 74 and 24 + 3200 = 3224. When
    // BeginTable returns false EndTable must not be called, but the cell padding pushed above
    // still has to be popped.
    if (!ImGui::BeginTable(table_id.c_str(), static_cast<int>(kColumns.size()), flags,
                           ImVec2(0.0f, height))) {
        ImGui::PopStyleVar();
        return response;
    }
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        // Columns without a header get a label starting with "##", which ImGui does not display,
        // with the index to keep the labels apart.
        const std::string label =
            kColumns[i].header.empty() ? fmt::format("##column{}", i) : std::string(kColumns[i].header);
        ImGui::TableSetupColumn(label.c_str(),
                                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize |
                                    ImGuiTableColumnFlags_NoReorder | ImGuiTableColumnFlags_NoHide,
                                widths[i]);
    }
    // Keeps the header row in place while the body scrolls. ImGui wants this set before the first
    // row is started.
    ImGui::TableSetupScrollFreeze(0, 1);

    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        ImGui::PushID(static_cast<int>(i));
        header_cell(gui, kColumns[i], field, ascending);
        ImGui::PopID();
    }

    // Only the rows in view are drawn, so a list of thousands costs what a screenful does.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), kRowHeight);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const AddonInfo& addon = *rows[static_cast<std::size_t>(r)];
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);
            // Separates the widgets of one row from those of the next by the add-on's id, so the
            // same add-on should not appear twice in `rows`.
            ImGui::PushID(addon.id);
            body_row(gui, addon, response);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
    return response;
}

// Changes the field and nothing else; the direction is settled when take_sort_change sees the new
// field.
void sort_combo(ui::Gui&, std::string_view id_salt, SortField& field) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string preview = fmt::format("Sort By: {}", sort_field_text(field));
    // As wide as the longest choice, so the closed box does not jump when the choice changes.
    const float width = ImGui::CalcTextSize("Sort By: Monthly Downloads").x + style.FramePadding.x * 2 +
                        ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(width);
    // Applies to the next window, here the list BeginCombo opens: at least 60 wide, with no upper
    // limit.
    ImGui::SetNextWindowSizeConstraints(ImVec2(60.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    const std::string id = fmt::format("##{}", id_salt);
    if (!ImGui::BeginCombo(id.c_str(), preview.c_str())) {
        return;
    }
    for (const SortField choice : kSortFields) {
        const std::string text(sort_field_text(choice));
        if (ImGui::Selectable(text.c_str(), choice == field)) {
            field = choice;
        }
    }
    ImGui::EndCombo();
}

// The clear button's width is reserved even while it is hidden, so the field keeps its size when
// the first letter is typed. With 400 available and 40 for the button the field is 300 wide; with
// 80 available it stays at 60 and does not shrink to 40.
void filter_field(ui::Gui&, std::string& text, bool always_show_clear) {
    const std::string_view clear_label = "🗙";
    const float clear_width = ui::button_width(clear_label) + ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - clear_width, 60.0f, 300.0f));
    ImGui::InputTextWithHint("##filter", "Search ...", &text);
    if (always_show_clear || !text.empty()) {
        ImGui::SameLine();
        if (ui::button(clear_label)) {
            text.clear();
        }
    }
}

// Zero frame padding leaves the small button's full area to the glyph. The pops come before the
// tooltip so that it appears in the normal font and colour; they add no item, so the hover test
// still means the button.
bool icon_button(ui::Gui& gui, std::string_view glyph, std::string_view tooltip, const ImVec4& colour) {
    ImGui::PushFont(gui.fonts.heading);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    const bool clicked = ImGui::Button(ui::glyphs(glyph).c_str(), kIconButtonSize);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", ui::glyphs(tooltip).c_str());
    }
    return clicked;
}

// The pointer leads into gui.work and is good until that entry goes, so use it within the frame
// and do not store it. Null means the add-on has no work in flight.
const core::WorkState* work_in_flight(const ui::Gui& gui, std::int32_t id) {
    const auto found = gui.work.find(id);
    return found == gui.work.end() ? nullptr : &found->second;
}

void work_bar(ui::Gui& gui, const core::WorkState& work, ImVec2 size) {
    ui::progress_bar(gui, row_share(work), size);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", work_label(work).c_str());
    }
}

void popular_badge(ui::Gui&) {
    ui::text_colored(kBadgeColour, "★");
    // The limit in this tooltip is plain text; whether the badge is drawn at all is decided in
    // body_row by is_popular.
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Popular! (More than 5000 downloads)");
    }
}

} // namespace ui_helpers

} // namespace velkyn::views
