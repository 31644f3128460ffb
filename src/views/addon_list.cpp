#include "src/views/addon_list.h"

#include "core/src/log.h"
#include "src/app/view.h"
#include "src/ui/gui.h"
#include "src/ui/theme.h"
#include "src/ui/widgets.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace velkyn::views {

namespace {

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
    return "";
}

void click_header(SortField clicked, SortField& field, bool& ascending) {
    if (clicked == field) {
        ascending = !ascending;
    } else {
        field = clicked;
        ascending = default_ascending(clicked);
    }
}

bool take_sort_change(SortState& state) {
    if (state.field != state.applied_field) {
        state.ascending = default_ascending(state.field);
    } else if (state.ascending == state.applied_ascending) {
        return false;
    }
    state.applied_field = state.field;
    state.applied_ascending = state.ascending;
    return true;
}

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

void sort_fresh(SortState& state, std::vector<AddonInfo>& addons) {
    state.applied_field = state.field;
    state.applied_ascending = state.ascending;
    sort_addons(addons, state.field, state.ascending);
}

std::string truncate_text(std::string_view text, std::size_t n) {
    if (text.size() <= n + 4) {
        return std::string(text);
    }
    std::size_t cut = n;
    while (cut > 0 && is_continuation(text[cut])) {
        --cut;
    }
    std::string shortened(text.substr(0, cut));
    shortened += " ...";
    return shortened;
}

std::string_view date_part(std::string_view date) {
    return date.substr(0, date.find(' '));
}

namespace {

constexpr float kHeaderHeight = 24.0f;
constexpr float kRowHeight = 50.0f;
constexpr float kActionWidth = 32.0f;
constexpr float kIconColumnWidth = 50.0f;
constexpr float kAuthorWidth = 120.0f;
constexpr float kMinNameWidth = 130.0f;
constexpr float kPreferredNameWidth = 220.0f;   // about 20 characters of a name in the heading face
constexpr float kMinAuthorWidth = kAuthorWidth; // an author shortened to 15 bytes still shows whole
constexpr float kIconSize = 45.0f;
constexpr float kActionHeight = 22.0f;
constexpr float kMinScrolledHeight = 200.0f;
constexpr float kMaxBodyHeight = 3200.0f;
constexpr std::size_t kAuthorBytes = 15;

struct Column {
    std::string_view header;
    std::optional<SortField> sort;
    bool right_aligned = false;
    std::string_view sample; // widest expected value, for fitted columns
};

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
constexpr std::size_t kFirstFitted = 4;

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

    static Cell here() {
        return {ImGui::GetCursorPosY() - ImGui::GetStyle().CellPadding.y, ImGui::GetCursorPosX(),
                ImGui::GetContentRegionAvail().x};
    }
    void centre(float height) const { ImGui::SetCursorPosY(row_top + (kRowHeight - height) / 2); }
};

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
    const bool current = *column.sort == field;
    std::string label(column.header);
    if (current) {
        label += ascending ? " ⏶" : " ⏷";
    }
    label = ui::glyphs(label) + "##header";
    ImGui::PushFont(gui.fonts.heading);
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(column.right_aligned ? 1.0f : 0.0f, 0.5f));
    const float height = kHeaderHeight - ImGui::GetStyle().CellPadding.y * 2;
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
        // Giving way stops where the header itself would be cut; only its sort arrow may go.
        const float header = text_width(gui.fonts.heading, kColumns[i].header) + style.ItemSpacing.x;
        const float sample = text_width(gui.fonts.body, kColumns[i].sample) + style.ItemSpacing.x;
        least[i] = std::min(widths[i], std::max(header, sample));
    }
    float others = 0.0f;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        others += i == kNameColumn ? 0.0f : widths[i];
    }
    const float room = available - static_cast<float>(kColumns.size() - 1) * style.ItemSpacing.x;
    float short_by = kPreferredNameWidth - (room - others);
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
    widths[kNameColumn] = std::max(kMinNameWidth, room - others);
    return widths;
}

// The row's tooltip: the full name and, for an installed add-on, its version and the catalogue's.
std::string row_tooltip(const AddonInfo& addon) {
    std::string text = addon.name;
    if (addon.installed) {
        const std::string installed = addon.installed_version.value_or("?");
        text += update_available(addon) ? fmt::format("\n{} ➡ {}", installed, addon.version)
                                        : fmt::format("\n{}", installed);
    } else if (!addon.version.empty()) {
        text += fmt::format("\n{}", addon.version);
    }
    return text;
}

void body_row(ui::Gui& gui, const AddonInfo& addon, app::ViewResponse& response) {
    const core::WorkState* work = ui::work_in_flight(gui, addon.id);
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
            ui::work_bar(gui, *work, ImVec2(cell.width, bar_height));
        } else if (install || update) {
            cell.centre(kActionHeight);
            ImGui::SetCursorPosX(cell.left + std::max(0.0f, (cell.width - ui::kIconButtonSize.x) / 2));
            if (update && ui::icon_button(gui, "⮉", "Update", ui::theme_colors().update)) {
                response = app::ViewResponse::of(app::ResponseKind::Update, addon.id);
            } else if (install && ui::icon_button(gui, "✚", "Install", ui::theme_colors().install)) {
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
            ImGui::SetTooltip("%s", ui::glyphs(addon.category).c_str());
        }
    }
    // 3. Badge and name.
    ImGui::TableSetColumnIndex(2);
    {
        const Cell cell = Cell::here();
        if (is_popular(addon)) {
            cell.centre(ImGui::GetTextLineHeight());
            ui::popular_badge(gui);
            ImGui::SameLine();
        }
        ImGui::PushFont(gui.fonts.heading);
        const float name_left = ImGui::GetCursorPosX();
        const float width = cell.left + cell.width - name_left;
        const std::string name = ui::elide(ui::glyphs(addon.name), width);
        const float name_height = ImGui::GetTextLineHeight();
        // With work in flight the row says what it is doing below the name.
        cell.centre(work != nullptr ? name_height + ImGui::GetTextLineHeightWithSpacing() : name_height);
        ImGui::TextUnformatted(name.c_str());
        ImGui::PopFont();
        const bool name_hovered = ImGui::IsItemHovered();
        const bool name_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        if (work != nullptr) {
            // The state takes the column's whole width, below the badge too, so that a percentage is
            // not the part cut off; a long state ("Waiting for the game to close") is cut to the column,
            // whole in its tooltip.
            ImGui::SetCursorPosX(cell.left);
            const std::string label = ui::glyphs(work_label(*work));
            const std::string shown = ui::elide(label, cell.width);
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
            ImGui::TextUnformatted(shown.c_str());
            ImGui::PopStyleColor();
            if (shown != label && ImGui::IsItemHovered()) {
                ImGui::SetTooltip("%s", label.c_str());
            }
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
    for (std::size_t i = 0; i < counts.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(5 + i));
        const std::optional<std::string>& count = *counts[i];
        right_aligned(Cell::here(), count ? std::string_view(*count) : std::string_view("0"));
    }
}

// A row's hit area under its controls: a right click there is the row's. Its hover highlight tells which
// row a menu would belong to.
bool row_right_clicked() {
    ImGui::TableSetColumnIndex(0);
    const ImVec2 start = ImGui::GetCursorPos();
    const float height = kRowHeight - ImGui::GetStyle().CellPadding.y * 2;
    // A faint tint: the row's own controls stay what stands out.
    ImVec4 tint = ImGui::GetStyle().Colors[ImGuiCol_HeaderHovered];
    tint.w *= 0.3f;
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, tint);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, tint);
    ImGui::Selectable("##row", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0.0f, height));
    ImGui::PopStyleColor(2);
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    ImGui::SetCursorPos(start);
    return clicked;
}

// The row menu: opened for the add-on right-clicked in this frame, then drawn for the add-on it was opened
// on (kept in the table's state, so it outlives the row scrolling out of view).
app::ViewResponse row_menu(std::span<const AddonInfo* const> rows, const RowMenu& menu,
                           std::optional<std::int32_t> opened) {
    constexpr const char* kMenu = "row_menu";
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("row_menu_addon");
    if (opened) {
        storage->SetInt(key, *opened);
        ImGui::OpenPopup(kMenu);
    }
    app::ViewResponse response;
    if (!ImGui::BeginPopup(kMenu)) {
        return response;
    }
    const std::int32_t id = storage->GetInt(key, 0);
    const auto found =
        std::find_if(rows.begin(), rows.end(), [id](const AddonInfo* row) { return row->id == id; });
    if (found == rows.end()) {
        ImGui::CloseCurrentPopup(); // the add-on left the list
    } else {
        response = menu(**found);
    }
    ImGui::EndPopup();
    return response;
}

} // namespace

app::ViewResponse addon_table(ui::Gui& gui, std::span<const AddonInfo* const> rows, SortField& field,
                              bool& ascending, std::string_view id, const RowMenu& menu) {
    app::ViewResponse response;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float spacing = style.ItemSpacing.x;

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Half a spacing beside the scroll bar, as between columns: right-aligned counters do not touch it.
    const std::array<float, kColumns.size()> widths =
        column_widths(gui, avail.x - style.ScrollbarSize - spacing / 2);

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
    if (!ImGui::BeginTable(table_id.c_str(), static_cast<int>(kColumns.size()), flags,
                           ImVec2(0.0f, height))) {
        ImGui::PopStyleVar();
        return response;
    }
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        const std::string label =
            kColumns[i].header.empty() ? fmt::format("##column{}", i) : std::string(kColumns[i].header);
        ImGui::TableSetupColumn(label.c_str(),
                                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize |
                                    ImGuiTableColumnFlags_NoReorder | ImGuiTableColumnFlags_NoHide,
                                widths[i]);
    }
    ImGui::TableSetupScrollFreeze(0, 1);

    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        ImGui::PushID(static_cast<int>(i));
        header_cell(gui, kColumns[i], field, ascending);
        ImGui::PopID();
    }

    // Only the rows in view are drawn, so a list of thousands costs what a screenful does.
    std::optional<std::int32_t> menu_addon; // a row was right-clicked in this frame
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), kRowHeight);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const AddonInfo& addon = *rows[static_cast<std::size_t>(r)];
            ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);
            ImGui::PushID(addon.id);
            if (menu && row_right_clicked()) {
                menu_addon = addon.id;
            }
            body_row(gui, addon, response);
            ImGui::PopID();
        }
    }
    if (menu) {
        if (const auto chosen = row_menu(rows, menu, menu_addon); chosen.kind != app::ResponseKind::None) {
            response = chosen;
        }
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
    return response;
}

void sort_combo(ui::Gui&, std::string_view id_salt, SortField& field) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string preview = fmt::format("Sort By: {}", sort_field_text(field));
    // As wide as the longest choice, so the closed box does not jump when the choice changes.
    const float width = ImGui::CalcTextSize("Sort By: Monthly Downloads").x + style.FramePadding.x * 2 +
                        ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(width);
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

} // namespace velkyn::views
