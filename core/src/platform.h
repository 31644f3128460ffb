// Where the program keeps its data and where the game's add-ons usually live, per platform.
// Reads the environment or the shell's known folders: safe on any thread once start-up stops changing the
// environment (the `.env` step).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::core {

// The data folder: Windows: %APPDATA% (else the Roaming application-data known folder) + "velkyn"; elsewhere
// $XDG_CONFIG_HOME/velkyn, else $HOME/.config/velkyn. The error says why no folder could be found.
std::expected<std::filesystem::path, std::string> config_dir();

// The user's profile folder: Windows: %USERPROFILE%, else the Profile known folder; elsewhere $HOME.
std::expected<std::filesystem::path, std::string> profile_dir();

// "Elder Scrolls Online/live/AddOns" in the Documents folder: Windows: the Documents known folder (it
// follows a Documents folder moved to OneDrive); elsewhere the profile + "Documents".
std::expected<std::filesystem::path, std::string> default_addon_dir();

// Where the folder dialog of the first run opens: the first AddOns folder `find_addon_folders` finds
// (Steam's compatibility prefixes before the profile's Documents); else the profile folder itself.
std::expected<std::filesystem::path, std::string> onboarding_start_dir();

// A path as UTF-8 text; nothing when the path is not valid Unicode (on POSIX: bytes that are not UTF-8,
// on Windows: unpaired UTF-16 surrogates).
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// The path a UTF-8 text names (the inverse of `path_to_utf8`).
std::filesystem::path path_from_utf8(std::string_view text);

} // namespace velkyn::core
