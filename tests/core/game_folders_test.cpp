// Finding the game's AddOns folders in a fake home (Steam libraries, the Flatpak Steam, Documents), the
// two shapes of Steam's library list, and what a chosen folder turns out to be.
#include "core/src/game_folders.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace velkyn;
namespace fs = std::filesystem;

// Creates missing parent folders first, because an ofstream does not. The temporary stream closes
// at the end of its statement, so the text is in the file when the function returns.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Builds the path inside a library's prefix for the game. For example, "Documents" and "pts" give
// a path that ends in steamuser/Documents/Elder Scrolls Online/pts/AddOns.
fs::path prefix_addons(const fs::path& library, std::string_view documents, std::string_view server) {
    return library / "steamapps/compatdata/306130/pfx/drive_c/users/steamuser" / documents /
           "Elder Scrolls Online" / server / "AddOns";
}

TEST(GameFolders, LibraryListInBothShapes) {
    const auto current = core::parse_library_folders(R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/player/.local/share/Steam"
		"label"		""
		"apps"
		{
			"228980"		"403832298"
		}
	}
	// a comment
	"1"
	{
		"label"		"Games disk"
		"path"		"/mnt/games/SteamLibrary"
		"apps" { "306130" "95834722304" }
	}
})");
    // Only the path of each numbered block counts, wherever it stands in the block. The numeric
    // keys inside "apps" look like the older shape's entries, yet "95834722304" must not be taken
    // for a folder.
    EXPECT_EQ(current, (std::vector<fs::path>{"/home/player/.local/share/Steam", "/mnt/games/SteamLibrary"}));

    const auto older = core::parse_library_folders(R"("LibraryFolders"
{
	"TimeNextStatsReport"		"1633960000"
	"ContentStatsID"		"-4312873921734521870"
	"1"		"D:\\SteamLibrary"
	"2"		"/media/player/Second Drive/SteamLibrary"
})");
    // In this shape a numbered key holds the path itself, and keys that are not numbers are passed
    // over. The raw string has two backslashes after D:, which the parser must reduce to the
    // single one expected here.
    EXPECT_EQ(older, (std::vector<fs::path>{"D:\\SteamLibrary", "/media/player/Second Drive/SteamLibrary"}));

    // Text that is empty, cut off at various depths or not in this format gives an empty list, not
    // an error.
    for (const auto* broken :
         {"", "{", "\"libraryfolders\"", "\"libraryfolders\" { \"0\" { \"path\"", "[]"}) {
        EXPECT_TRUE(core::parse_library_folders(broken).empty()) << broken;
    }

    const auto realdata = velkyn::testing::realdata_dir();
    // The made-up lists above have been checked by now, so a machine without the real files skips
    // only the last part.
    if (!realdata || !fs::exists(*realdata / "steam")) {
        GTEST_SKIP() << "no real Steam library lists on this machine";
    }
    for (const auto* name : {"libraryfolders-current.vdf", "libraryfolders-older.vdf"}) {
        std::ifstream in(*realdata / "steam" / name);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(core::parse_library_folders(text).size(), 2u) << name;
    }
}

TEST(GameFolders, EveryAddOnsFolderOfEveryLibraryAndTheProfile) {
#ifdef _WIN32
    // The skip returns from the test at run time; the rest is still compiled on Windows.
    GTEST_SKIP() << "the Linux Steam layout it builds needs symbolic links";
#endif
    velkyn::testing::TempDir home;
    const fs::path native = home / ".local/share/Steam";
    const fs::path second = home / "disks/Second Drive/SteamLibrary";
    const fs::path flatpak = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    const fs::path flatpak_library = home / "disks/flatpak-games";
    // The native Steam lists itself and the second library (current shape, in steamapps/); the Flatpak
    // Steam has its list in config/, in the older shape; ~/.steam/steam links to the native root.
    write(native / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"" +
                                                       native.string() + "\" } \"1\" { \"path\" \"" +
                                                       second.string() + "\" } }");
    // The value of ContentStatsID is "1" but its key is no number, so it is not a library. Entry
    // "2" names a folder that is never created and must be dropped. The list leaves out the
    // Flatpak root itself, which is still expected among the libraries.
    write(flatpak / "config/libraryfolders.vdf", "\"LibraryFolders\" { \"ContentStatsID\" \"1\" \"1\" \"" +
                                                     flatpak_library.string() + "\" \"2\" \"" +
                                                     (home / "gone").string() + "\" }");
    fs::create_directories(home / ".steam");
    // The link makes the native root reachable by two paths, and its own list names it again by
    // the direct one; it must still count once.
    fs::create_directory_symlink(native, home / ".steam/steam");

    // The order matters, as the results are compared by index: libraries in the order they are
    // found, live before pts within one, and the home's own Documents last.
    const std::vector<fs::path> expected{
        prefix_addons(native, "My Documents", "live"),
        prefix_addons(second, "Documents", "live"),
        prefix_addons(second, "Documents", "pts"),
        prefix_addons(flatpak_library, "My Documents", "pts"),
        home / "Documents/Elder Scrolls Online/live/AddOns",
    };
    for (const auto& folder : expected) {
        fs::create_directories(folder);
    }
    // A prefix without the game's folders and another game's prefix offer nothing.
    fs::create_directories(flatpak / "steamapps/compatdata/306130/pfx/drive_c/users/steamuser/Documents");
    // The folders below this prefix have the right names, so only the number 22380 in place of
    // 306130 keeps them out of the result.
    fs::create_directories(native / "steamapps/compatdata/22380/pfx/drive_c/users/steamuser/Documents/"
                                    "Elder Scrolls Online/live/AddOns");

    // The Flatpak root is listed although it yields no AddOns folder, while the direct native path
    // and the "gone" folder are absent.
    EXPECT_EQ(core::steam_libraries(home.path()),
              (std::vector<fs::path>{home / ".steam/steam", second, flatpak, flatpak_library}));
    auto found = core::find_addon_folders(home.path());
    // ~/.steam/steam comes first and stands for the native root it links to.
    ASSERT_EQ(found.size(), expected.size());
    // This result runs through the link and the expected path does not, so both are resolved
    // before comparing. The others must match as written, hence the loop from 1.
    EXPECT_EQ(fs::canonical(found[0]), fs::canonical(expected[0]));
    for (std::size_t i = 1; i < expected.size(); ++i) {
        EXPECT_EQ(found[i], expected[i]);
    }

    velkyn::testing::TempDir empty;
    EXPECT_TRUE(core::find_addon_folders(empty.path()).empty());
}

TEST(GameFolders, ChosenFolderChecks) {
    velkyn::testing::TempDir dir;
    const fs::path live = dir / "live";
    for (const auto* name : {"Alpha", "Beta"}) {
        write(live / "AddOns" / name / (std::string(name) + ".txt"), "## Title: x\n");
    }
    // A manifest may end in .addon as well as .txt, so Gamma counts too. NoManifest and loose.txt
    // do not, which leaves 3 add-on folders.
    write(live / "AddOns/Gamma/Gamma.addon", "## Title: x\n");
    fs::create_directories(live / "AddOns/NoManifest");
    write(live / "AddOns/loose.txt", "x");
    write(dir / "file.txt", "x");
    fs::create_directories(dir / "empty");

    using Outcome = core::FolderCheck::Outcome;
    // Here used is the folder the check settles on, which differs from chosen when an AddOns
    // folder inside is taken instead.
    struct Case {
        fs::path chosen;
        Outcome outcome;
        fs::path used;
        std::size_t count;
        std::string message;
    };
    // Choosing Alpha itself shows that the check does not climb to the parent: the folder is
    // accepted as it is, with a count of 0.
    const std::vector<Case> cases{
        {live / "AddOns", Outcome::Ready, live / "AddOns", 3, "It holds 3 add-on folders."},
        {live, Outcome::UsedAddOns, live / "AddOns", 3,
         "The chosen folder holds an AddOns folder; using " + (live / "AddOns").string() +
             ". It holds 3 add-on folders."},
        {live / "AddOns/Alpha", Outcome::Ready, live / "AddOns/Alpha", 0, "It holds 0 add-on folders."},
        {dir / "empty", Outcome::Ready, dir / "empty", 0, "It holds 0 add-on folders."},
        {dir / "missing", Outcome::Missing, dir / "missing", 0,
         "The folder " + (dir / "missing").string() + " does not exist."},
        {dir / "file.txt", Outcome::NotAFolder, dir / "file.txt", 0,
         (dir / "file.txt").string() + " is not a folder."},
    };
    for (const auto& c : cases) {
        const auto check = core::check_addon_folder(c.chosen);
        EXPECT_EQ(check.outcome, c.outcome) << c.chosen;
        EXPECT_EQ(check.folder, c.used) << c.chosen;
        EXPECT_EQ(check.addon_folders, c.count) << c.chosen;
        // An existing folder is usable even with no add-ons in it; a missing path or a plain file
        // is not.
        EXPECT_EQ(check.usable(), c.outcome == Outcome::Ready || c.outcome == Outcome::UsedAddOns);
        EXPECT_EQ(core::folder_check_message(check), c.message);
    }
}

} // namespace
