// The Settings page: theme, the AddOns folder, the automatic updates, the Minion import, backup and
// restore, clearing the cache, and the project links. Main thread only.
#pragma once

#include "src/app/task_slot.h"
#include "src/app/view.h"
#include "src/views/path_entry.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::app {
class App;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

inline constexpr std::string_view kProgramVersion = "0.4.23";
inline constexpr std::string_view kProjectPage = "https://github.com/velkyn-app/velkyn";
// The catalogue ids of the add-ons the companion updates need.
inline constexpr std::int32_t kTamrielTradeCentre = 1245;
inline constexpr std::int32_t kHarvestMapData = 3034;

struct SettingsState {
    DialogSlot folder_dialog;                  // "Selecting addon directory"
    app::TaskSlot<void> clear_installed;       // "Clearing installed addons"
    DialogSlot minion_dialog;                  // "Selecting Minion backup file"
    app::TaskSlot<void> minion_import;         // "Importing Minion backup"
    DialogSlot backup_dialog;                  // "Selecting backup file"
    app::TaskSlot<void> backup;                // "Backing up addon data"
    DialogSlot restore_dialog;                 // "Selecting restore file"
    app::TaskSlot<void> restore;               // "Restoring addon data"
    app::TaskSlot<void> clear_cache;           // "Clearing cache"
    app::TaskSlot<std::uint64_t> history_size; // "Measuring the history"
    app::TaskSlot<void> clear_history;         // "Clearing history"

    // Typed paths where no dialog could be shown.
    PathEntry folder_entry;
    PathEntry minion_entry;
    PathEntry backup_entry;
    PathEntry restore_entry;

    std::string folder_message; // what the last chosen folder turned out to be
    // The file of the running or last backup or restore, and what the last one that ended well did:
    // neither changes anything else on the page, so the page says so itself.
    std::filesystem::path file_target;
    std::string file_note;
    bool cache_cleared = false; // the last cache clear ended well
    bool folder_rejected = false;
    // The game's AddOns folders found on this machine, looked for once.
    std::optional<std::vector<std::filesystem::path>> found_folders;
};

// Acts on the finished dialogs and tasks of the page: Refresh after a folder change, an import, a
// restore or a cache clear. Called before the page draws.
app::ViewResponse poll_settings(app::App& app, SettingsState& state);

// "Kept versions: 12.3 MB" for the history's size in bytes ("Kept versions: 40 kB" below a megabyte).
std::string history_size_text(std::uint64_t bytes);

// Uses `chosen` as the AddOns folder after checking it (its AddOns child when it has one): stores and
// saves it and starts clearing the installed records. A folder that does not exist changes nothing.
void choose_addon_folder(app::App& app, SettingsState& state, const std::filesystem::path& chosen);

// Draws the page; answers Refresh (see `poll_settings`) or ShowDetails for an install link.
app::ViewResponse draw_settings(app::App& app, SettingsState& state, ui::Gui& gui);

} // namespace velkyn::views
