// The typed path that stands in for a file or folder dialog when none can be shown (no zenity or
// kdialog, or the dialog failed): the reason on the page and a text field to type or paste the path.
// The state lives with its page's; main thread only.
#pragma once

#include "src/app/task_slot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {
class AddonService;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

// A dialog task: the chosen path, or nothing when the player cancelled.
using DialogSlot = app::TaskSlot<std::optional<std::filesystem::path>, std::string>;

struct PathEntry {
    bool open = false;  // the field is shown
    std::string reason; // why no dialog could be shown
    std::string text;   // what the player typed
};

// The path a typed text names: surrounding spaces and quotes dropped, a leading "~" read as the profile
// folder; nothing when no text is left.
std::optional<std::filesystem::path> typed_path(std::string_view text);

// A path as the pages show it (characters that are not valid Unicode replaced).
std::string shown_path(const std::filesystem::path& path);

// The same, with the profile folder at its start written "~", for long paths in one line.
std::string short_path(const std::filesystem::path& path);

// One row per AddOns folder found on this machine (looked for on the first call and kept in `found`): a
// "Use" button and the folder; `in_use` is not offered. Gives the folder whose button was clicked.
std::optional<std::filesystem::path>
found_folder_choices(std::optional<std::vector<std::filesystem::path>>& found,
                     const std::filesystem::path& in_use = {});

// Polls a dialog slot; a failure is listed under `title` on the Errors page and opens the field with its
// reason. Gives the dialog's answer once: a path, or an empty optional when cancelled; nothing while the
// dialog is open or when there is no new answer.
std::optional<std::optional<std::filesystem::path>>
poll_dialog(DialogSlot& slot, PathEntry& entry, std::string_view title, const core::AddonService& service);

// Draws the reason and the field when open; gives the typed path when the player confirms it (the "Use"
// button or Enter). `what` names the path in the prompt ("folder", "file").
std::optional<std::filesystem::path> draw_path_entry(ui::Gui& gui, PathEntry& entry, std::string_view id,
                                                     std::string_view what);

} // namespace velkyn::views
