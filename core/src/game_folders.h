// Where the game's AddOns folder may be on this machine, and what a folder the player chose holds. Reads
// only the file system under the folders it is given: safe on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {

// The library folders a Steam "libraryfolders.vdf" names, in file order. Both shapes are read: the
// current one (each numbered entry a block with a "path") and the older one (numbered entries mapping
// straight to a path). Text that is not a library list gives nothing.
std::vector<std::filesystem::path> parse_library_folders(std::string_view vdf);

// Every Steam library below `home`: each Steam root that exists (~/.steam/steam, ~/.steam/root,
// ~/.local/share/Steam and the Flatpak Steam's), then the libraries its libraryfolders.vdf lists (in
// steamapps/ or config/), each folder once.
std::vector<std::filesystem::path> steam_libraries(const std::filesystem::path& home);

// Every existing AddOns folder of the game for the player whose profile folder is `home`: inside the
// Proton prefix of each Steam library first, then below the profile's own Documents; "Documents" and
// "My Documents", the live and the public test server, each folder once, in that order.
std::vector<std::filesystem::path> find_addon_folders(const std::filesystem::path& home);

// What a folder chosen as the AddOns folder turned out to be.
struct FolderCheck {
    enum class Outcome {
        Ready,      // an existing folder, used as it is
        UsedAddOns, // the chosen folder holds an "AddOns" folder, which is used instead
        Missing,    // nothing exists there
        NotAFolder, // something that is not a folder
    };
    Outcome outcome = Outcome::Missing;
    std::filesystem::path folder;  // the folder to store (the AddOns child for UsedAddOns)
    std::size_t addon_folders = 0; // folders in it that hold a manifest named after them
    bool usable() const { return outcome == Outcome::Ready || outcome == Outcome::UsedAddOns; }
};

FolderCheck check_addon_folder(const std::filesystem::path& chosen);

// The sentence a page shows for a check: which folder is used and what it holds, or why not.
std::string folder_check_message(const FolderCheck& check);

} // namespace velkyn::core
