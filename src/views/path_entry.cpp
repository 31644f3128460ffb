/*
 * Turns a path from a dialog, a row of found folders or a typed field into one the pages can use,
 * and formats paths for display. poll_dialog links the first and the last: when a dialog fails it
 * opens the typed field with the reason, and draw_path_entry then shows that field on each frame
 * until the caller closes it. Text entered there goes through typed_path before it is handed back.
 * No function here checks that a typed path exists; that is left to the caller.
 */
#include "src/views/path_entry.h"

#include "core/src/game_folders.h"
#include "core/src/platform.h"
#include "core/src/service/service.h"
#include "src/ui/gui.h"
#include "src/ui/widgets.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace velkyn::views {

namespace {

// Passes a failure on to the service's error list and keeps its text for the page.
struct KeepingSink {
    // Both members are references, so the service and the string must outlive the sink.
    // poll_dialog builds it as a temporary around a local string.
    const core::AddonService& service;
    std::string& kept;
    void report_error(std::string_view title, std::string_view message) const {
        kept = std::string(message);
        service.report_error(title, message);
    }
};

} // namespace

std::string shown_path(const std::filesystem::path& path) {
    return core::path_to_utf8(path).value_or(core::display_path(path));
}

std::string short_path(const std::filesystem::path& path) {
    std::string shown = shown_path(path);
    if (auto home = core::profile_dir(); home && !home->empty()) {
        std::string prefix = shown_path(*home);
        // The closing slash keeps the match to whole folder names: with home "/home/ann",
        // "/home/ann/Games" becomes "~/Games" while "/home/anna/Games" stays as it is. The home
        // folder itself has no such slash and is shown in full.
        if (!prefix.empty() && prefix.back() != '/') {
            prefix += '/';
        }
        if (shown.starts_with(prefix)) {
            return "~/" + shown.substr(prefix.size());
        }
    }
    return shown;
}

// Blanks go first, then one pair of matching quotes, then the "~". So `  "~/Games" ` becomes
// `"~/Games"`, then `~/Games`, then Games under the profile folder. Blanks inside the quotes are
// kept as part of the path.
std::optional<std::filesystem::path> typed_path(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    // A path copied from a file manager or a terminal often comes quoted.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        // The size check above stops a lone quote from counting as both its own opening and
        // closing one.
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    if (text == "~" || text.starts_with("~/")) {
        if (auto home = core::profile_dir()) {
            // Two characters or fewer means "~" or "~/", the folder itself. Without a profile
            // folder the text falls through and is taken literally.
            return text.size() <= 2 ? *home : *home / core::path_from_utf8(text.substr(2));
        }
    }
    return core::path_from_utf8(text);
}

std::optional<std::optional<std::filesystem::path>>
poll_dialog(DialogSlot& slot, PathEntry& entry, std::string_view title, const core::AddonService& service) {
    std::string reason;
    if (slot.poll(title, KeepingSink{service, reason}) == app::PollResult::Failed) {
        entry.open = true;
        entry.reason = std::move(reason);
    }
    if (auto* answer = slot.consume()) {
        // Wrapped in the outer optional, so a cancelled dialog gives a present but empty answer,
        // distinct from the nullopt below.
        return *answer;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path>
found_folder_choices(std::optional<std::vector<std::filesystem::path>>& found,
                     const std::filesystem::path& in_use) {
    if (!found) {
        auto profile = core::profile_dir();
        // An empty vector still counts as a value, so a search that finds nothing is not repeated
        // on the next frame.
        found = profile ? core::find_addon_folders(*profile) : std::vector<std::filesystem::path>{};
    }
    std::optional<std::filesystem::path> clicked;
    for (const auto& folder : *found) {
        if (!in_use.empty() && folder == in_use) {
            continue;
        }
        // The buttons share the label "Use", so the path gives each row its own ImGui ID.
        ImGui::PushID(shown_path(folder).c_str());
        if (ui::button("Use")) {
            clicked = folder;
        }
        ImGui::PopID();
        ImGui::SameLine();
        ui::text_wrapped(fmt::format("Found: {}", short_path(folder)));
    }
    return clicked;
}

std::optional<std::filesystem::path> draw_path_entry(ui::Gui& gui, PathEntry& entry, std::string_view id,
                                                     std::string_view what) {
    if (!entry.open) {
        return std::nullopt;
    }
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::PushTextWrapPos(0.0f);
    ui::text_colored(
        gui.colors.warning,
        fmt::format("⚠ No file dialog could be shown ({}). Type or paste the {} here:", entry.reason, what));
    ImGui::PopTextWrapPos();
    const std::string_view use = "Use";
    const float use_width = ui::button_width(use) + ImGui::GetStyle().ItemSpacing.x;
    // The field takes what the button leaves: 400 pixels with 60 for button and spacing gives 340,
    // but 150 gives the minimum of 120.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - use_width));
    const bool entered = ImGui::InputText(
        "##path", &entry.text, ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    ImGui::SameLine();
    // Parsed after the field is drawn, so the button and the result use this frame's text. Enter
    // on blank text gives nothing.
    const auto path = typed_path(entry.text);
    const bool used = ui::button(use, path.has_value());
    ImGui::PopID();
    if ((entered || used) && path) {
        return path;
    }
    return std::nullopt;
}

} // namespace velkyn::views
