#include "src/views/missing_deps.h"

#include "src/app/view.h"
#include "src/ui/gui.h"
#include "src/ui/widgets.h"
#include "src/views/addon_list.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

namespace {

constexpr float kComboWidth = 200.0f;
constexpr std::string_view kExplanation =
    "Some installed addons have missing dependencies. Please select whether the missing dependency should be "
    "ignored, is already satisfied by an existing addon, or install one of the suggested addons.";

template <class Map, class Key> std::string name_in(const Map& names, const std::optional<Key>& key) {
    if (!key) {
        return {};
    }
    const auto found = names.find(*key);
    return found == names.end() ? std::string() : ui::glyphs(found->second);
}

// A drop-down that shows the one selection of its folder and offers `items` (id, name); choosing one
// selects it. No item is marked: the selection may be on the other list.
template <class Items>
void choice_combo(const std::string& id, const std::string& closed_text, const Items& items,
                  std::optional<std::int32_t>& selected) {
    ImGui::SetNextItemWidth(kComboWidth);
    if (!ImGui::BeginCombo(id.c_str(), closed_text.c_str())) {
        return;
    }
    for (const auto& [item_id, name] : items) {
        ImGui::PushID(item_id);
        if (ImGui::Selectable(ui::glyphs(name).c_str(), false)) {
            selected = item_id;
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void group_rows(std::map<std::string, MissingGroup>& groups, std::span<const core::MissingDependency> rows) {
    groups.clear();
    for (const core::MissingDependency& row : rows) {
        auto [found, added] = groups.try_emplace(row.missing_dir);
        MissingGroup& group = found->second;
        if (added) {
            group.choice.dir = row.missing_dir;
            group.choice.required_by = row.required_by;
        }
        if (row.option_id) {
            const auto [entry, new_id] =
                group.choice.to_install.insert_or_assign(*row.option_id, row.option_name.value_or(""));
            if (new_id) {
                group.ranked.push_back(*row.option_id);
            }
        }
        // The rows come best candidate first, so the first suggestion is the one to preselect.
        if (group.ranked.empty()) {
            group.choice.selected.reset();
        } else {
            group.choice.selected = group.ranked.front();
        }
    }
}

// The work on the folder's chosen suggestion while "Install" has it in flight, or null.
const core::WorkState* group_work(const ui::Gui& gui, const MissingGroup& group) {
    const auto& choice = group.choice;
    if (!choice.selected || !choice.to_install.contains(*choice.selected)) {
        return nullptr;
    }
    return ui::work_in_flight(gui, *choice.selected);
}

} // namespace

void group_missing(MissingDepsState& state, std::span<const core::MissingDependency> rows,
                   std::span<const core::AddonInfo> installed) {
    state.installed_names.clear();
    for (const core::AddonInfo& addon : installed) {
        state.installed_names[addon.id] = addon.name;
    }
    // Add-ons sharing a name keep one entry: the last one in id order.
    state.installed_ids_by_name.clear();
    for (const auto& [id, name] : state.installed_names) {
        state.installed_ids_by_name[name] = id;
    }
    group_rows(state.groups, rows);
}

void regroup_missing(MissingDepsState& state, std::span<const core::MissingDependency> rows) {
    group_rows(state.groups, rows);
}

bool install_enabled(const MissingDepsState& state) {
    return std::all_of(state.groups.begin(), state.groups.end(), [](const auto& entry) {
        return entry.second.choice.ignore || entry.second.choice.selected.has_value();
    });
}

std::vector<core::DependencyChoice> dependency_choices(const MissingDepsState& state) {
    std::vector<core::DependencyChoice> choices;
    choices.reserve(state.groups.size());
    for (const auto& [dir, group] : state.groups) {
        choices.push_back(group.choice);
    }
    return choices;
}

app::ViewResponse show_missing_dependencies(ui::Gui& gui, MissingDepsState& state) {
    app::ViewResponse response;
    ImGui::PushID("top_panel");
    ui::gap();
    ImGui::PushFont(gui.fonts.heading);
    ui::text_colored(gui.colors.strong, "Missing Dependencies");
    ImGui::PopFont();
    const std::string_view install_label = "Install";
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x -
                                                         ui::button_width(install_label, gui.fonts.heading)));
    ImGui::PushStyleColor(ImGuiCol_Text, gui.colors.strong);
    // While its installs run the page's choices are being carried out: a second "Install" would only
    // find them claimed.
    const bool installing = std::any_of(state.groups.begin(), state.groups.end(),
                                        [&gui](const auto& entry) { return group_work(gui, entry.second); });
    if (ui::button(install_label, install_enabled(state) && !installing, gui.fonts.heading)) {
        response.kind = app::ResponseKind::ResolveDependencies;
        response.dependency_choices = dependency_choices(state);
    }
    ImGui::PopStyleColor();
    ui::gap();
    ui::text_wrapped(kExplanation);
    ui::gap();
    ImGui::Separator();
    ImGui::PopID();
    if (response.kind != app::ResponseKind::None) {
        return response;
    }

    std::vector<std::pair<std::int32_t, std::string>> installed;
    installed.reserve(state.installed_ids_by_name.size());
    for (const auto& [name, id] : state.installed_ids_by_name) {
        installed.emplace_back(id, name);
    }
    ImGui::BeginChild("missing_list", ImVec2(0.0f, 0.0f));
    for (auto& [dir, group] : state.groups) {
        core::DependencyChoice& choice = group.choice;
        ImGui::PushID(dir.c_str());
        ui::strong(gui, dir);
        ui::text_wrapped(fmt::format("Required By: {}", choice.required_by));
        ui::gap();

        // A suggestion being installed shows where it stands in place of the choice, which is made.
        if (const core::WorkState* work = group_work(gui, group)) {
            ui::work_line(gui, *work, choice.to_install.at(*choice.selected));
            ImGui::Separator();
            ImGui::PopID();
            continue;
        }
        ImGui::Checkbox("Ignore", &choice.ignore);
        // Each list keeps its label beside it; in a narrow window the second pair goes to the next line
        // rather than past the page's edge.
        const auto labelled_next = [](std::string_view label) {
            ui::next_in_row(ui::text_width(label) + ImGui::GetStyle().ItemSpacing.x + kComboWidth);
            ImGui::AlignTextToFramePadding();
            ui::text(label);
            ImGui::SameLine();
        };
        // Ignoring greys the lists out but keeps the selection: it is sent along with the ignore.
        ImGui::BeginDisabled(choice.ignore);
        labelled_next("Already Installed:");
        choice_combo("##satisfied_by_" + dir, name_in(state.installed_names, choice.selected), installed,
                     choice.selected);
        if (!choice.to_install.empty()) {
            labelled_next("Install Suggested:");
            std::vector<std::pair<std::int32_t, std::string>> suggestions;
            suggestions.reserve(group.ranked.size());
            for (const std::int32_t id : group.ranked) {
                suggestions.emplace_back(id, choice.to_install.at(id));
            }
            choice_combo("##opt_by_" + dir, name_in(choice.to_install, choice.selected), suggestions,
                         choice.selected);
        }
        ImGui::EndDisabled();
        ImGui::Separator();
        ImGui::PopID();
    }
    ImGui::EndChild();
    return {};
}

} // namespace velkyn::views
