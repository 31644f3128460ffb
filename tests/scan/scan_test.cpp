/*
 * Exercises the add-on scan in layers: the walk that finds manifests, the rule that chooses
 * between two version strings, and the reconcile step that records the result in the database. The
 * walk tests build real folder trees and compare whole lists, so the order of results is checked
 * too. The Scan tests seed catalogue rows with put, write files with manifest, run
 * reconcile_installed or get_installed_addons, and read the tables back as text. Rows and files
 * have to be in place before the scan runs, because it only sees what exists at that moment. Later
 * scans in the same test start from the rows the earlier ones left behind.
 */
#include "core/src/service/scan.h"
#include "tests/scan/scan_fixture.h"
#include "tests/support/permissions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace velkyn::core {
namespace {

using velkyn::testing::CatalogueAddon;
using velkyn::testing::LogCapture;
using velkyn::testing::ScanFixture;
using velkyn::testing::write_file;
using Strings = std::vector<std::string>;

// Flattens each result to "path top own", so one string comparison covers the path, the folder
// directly under the root and the folder holding the manifest. For example, LibBar inside Foo
// gives "Foo/Libs/LibBar/LibBar.txt Foo LibBar". The list is deliberately not sorted here: the
// order of find_manifests reaches the assertions unchanged.
std::vector<std::string> relative_manifests(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& found : find_manifests(root)) {
        out.push_back(std::filesystem::relative(found.path, root).generic_string() + " " + found.top_folder +
                      " " + found.own_folder);
    }
    return out;
}

TEST(ManifestWalk, WhichFilesAreManifests) {
    velkyn::testing::TempDir dir;
    const auto root = dir / "AddOns";
    // Depth counts path parts below the root, so Foo/Foo.txt is at depth 2. Names that differ only
    // in case are separate files only on a case-sensitive file system. Only the last extension is
    // cut off, which is why Odd.name.txt matches the folder Odd.name, while ".txt" has nothing in
    // front of its ending and "Dot." has no ending to match.
    for (const char* file : {
             "Foo/Foo.txt",
             "Foo/Foo.addon", // both are read
             "Foo/Foo.TXT",
             "Foo/foo.txt",
             "Foo/Foo.lua",
             "Foo/Foo.txt.bak",
             "Foo/Bar.txt",
             "foo2/Foo2.txt",                     // the stem must equal the folder byte for byte
             "Foo/Libs/LibBar/LibBar.txt",        // depth 4
             "Foo/Libs/LibBar/Deeper/Deeper.txt", // depth 5: never entered
             "Foo/Sub/Sub.addon",                 // depth 3
             "Top.txt",                           // depth 1
             "Odd.name/Odd.name.txt",
             ".txt/.txt",
             "Dot/Dot.",
         }) {
        write_file(root / file, "## Version: 1\n");
    }
    std::filesystem::create_directories(root / "Foo/Dir.txt"); // a folder is no manifest
    std::filesystem::create_directories(root / "Empty");
    // A folder's own manifests come before those nested in it, and sibling folders follow in byte
    // order: Libs before Sub, Foo before Odd.name.
    EXPECT_EQ(relative_manifests(root), (Strings{
                                            "Foo/Foo.txt Foo Foo",
                                            "Foo/Foo.addon Foo Foo", // .addon after .txt of the same folder
                                            "Foo/Libs/LibBar/LibBar.txt Foo LibBar",
                                            "Foo/Sub/Sub.addon Foo Sub",
                                            "Odd.name/Odd.name.txt Odd.name Odd.name",
                                        }));
    // This list is looser than the walk: a direct subfolder counts even when it is empty or has no
    // valid manifest, but the plain file Top.txt does not. Sorting is by byte, so "foo2" comes
    // after the names in capitals.
    EXPECT_EQ(list_addon_folders(root), (Strings{".txt", "Dot", "Empty", "Foo", "Odd.name", "foo2"}));
    // A root that does not exist gives empty results, not an error or an exception.
    EXPECT_TRUE(find_manifests(dir / "missing").empty());
    EXPECT_TRUE(list_addon_folders(dir / "missing").empty());
}

TEST(ManifestWalk, LinksAreNeverFollowedAndNonUtf8NamesAreSkipped) {
    velkyn::testing::TempDir dir;
    const auto root = dir / "AddOns";
    write_file(dir / "elsewhere/Linked/Linked.txt", "## Version: 1\n");
    write_file(root / "Real/Real.txt", "## Version: 1\n");
    write_file(dir / "target.txt", "## Version: 1\n");
    // Each link would produce a manifest if it were followed: Linked/Linked.txt at the top,
    // Real/Libs/Linked/Linked.txt at depth 4, and Real/Real.addon as a linked file. Their absence
    // from the result therefore proves that folder links and file links are both ignored.
    std::filesystem::create_directory_symlink(dir / "elsewhere/Linked", root / "Linked");
    std::filesystem::create_directory_symlink(dir / "elsewhere", root / "Real/Libs");
    std::filesystem::create_symlink(dir / "target.txt", root / "Real/Real.addon");
    // The byte 0xFF can never occur in valid UTF-8, so these names cannot be taken for text.
    write_file(root / "Bad\xFF/Bad\xFF.txt", "## Version: 1\n");
    write_file(root / "Good/Bad\xFF/Bad\xFF.txt", "## Version: 1\n");
    write_file(root / "Good/Bad\xFF/Lib/Lib.txt", "## Version: 1\n"); // its own names are fine

    // Only the top folder and the manifest's own folder need valid names. A bad folder between
    // them is still walked, and its raw byte stays in the returned path.
    EXPECT_EQ(relative_manifests(root),
              (Strings{"Good/Bad\xFF/Lib/Lib.txt Good Lib", "Real/Real.txt Real Real"}));
    EXPECT_EQ(list_addon_folders(root), (Strings{"Good", "Real"}));
}

TEST(ManifestWalk, UnreadableFoldersAreSkipped) {
    // Mode bits do not hold back a privileged user such as root, so the folder closed below would
    // be read and the expected list would be wrong.
    if (const auto why = velkyn::testing::permissions_do_not_apply()) {
        GTEST_SKIP() << *why;
    }
    velkyn::testing::TempDir dir;
    const auto root = dir / "AddOns";
    write_file(root / "Open/Open.txt", "## Version: 1\n");
    write_file(root / "Closed/Closed.txt", "## Version: 1\n");
    write_file(root / "Secret/Secret.txt", "## Version: 1\n");
    // Removing all permissions from a folder hides its contents, but doing so to a file leaves its
    // name visible in the parent. The walk reports Secret.txt because it lists names without
    // opening the files.
    std::filesystem::permissions(root / "Closed", std::filesystem::perms::none);
    std::filesystem::permissions(root / "Secret/Secret.txt",
                                 std::filesystem::perms::none); // found, but cannot be opened
    EXPECT_EQ(relative_manifests(root),
              (Strings{"Open/Open.txt Open Open", "Secret/Secret.txt Secret Secret"}));
    // A non-empty folder that cannot be listed cannot be deleted recursively either, so access is
    // given back before the test ends.
    std::filesystem::permissions(root / "Closed", std::filesystem::perms(0755));
}

// Folders at this level are the last that may hold a manifest, and looking there by name must
// follow the same rules as listing them: exact spelling, .txt before .addon, regular files only.
TEST(ManifestWalk, TheDeepestFoldersAreAskedForTheirManifestsByNameWithoutFollowingLinks) {
    velkyn::testing::TempDir dir;
    const auto root = dir / "AddOns";
    write_file(root / "Foo/Foo.txt", "");
    write_file(root / "Foo/Libs/LibA/LibA.txt", "");
    write_file(root / "Foo/Libs/LibA/LibA.addon", "");
    write_file(root / "Foo/Libs/LibA/liba.txt", ""); // not named after the folder byte for byte
    write_file(dir / "elsewhere/LibB/LibB.txt", "");
    std::filesystem::create_directories(root / "Foo/Libs/LibB");
    // A plain existence check would follow this link and accept LibB, and would accept the folder
    // LibD.txt below as well. The lookup has to test the type of the entry itself.
    std::filesystem::create_symlink(dir / "elsewhere/LibB/LibB.txt", root / "Foo/Libs/LibB/LibB.txt");
    std::filesystem::create_directory_symlink(dir / "elsewhere/LibB", root / "Foo/Libs/LibC");
    std::filesystem::create_directories(root / "Foo/Libs/LibD/LibD.txt"); // a folder is no manifest
    write_file(root / "Foo/Libs/LibE/LibE.addon", "");
    write_file(root / "Foo/Libs/Bad\xFF/Bad\xFF.txt", "");
    EXPECT_EQ(relative_manifests(root), (Strings{
                                            "Foo/Foo.txt Foo Foo",
                                            "Foo/Libs/LibA/LibA.txt Foo LibA",
                                            "Foo/Libs/LibA/LibA.addon Foo LibA",
                                            "Foo/Libs/LibE/LibE.addon Foo LibE",
                                        }));
}

TEST(VersionChoice, Rule) {
    struct Case {
        std::string_view current;
        std::string_view candidate;
        bool replaces;
    };
    // "0" stands for no known version. Parts compare as numbers, so 1.10 beats 1.9 although it
    // sorts lower as text. A real version replaces text that is not one, but such text replaces
    // only "0", and a blank candidate replaces nothing. Equal values keep the current one, so the
    // first manifest read wins a tie.
    const Case cases[] = {
        {"0", "1.2", true},
        {"0", "0", false},
        {"0", "  ", false},
        {"0", "", false},
        {"0", "abc", true},
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"1.2", "1.2", false},
        {"1.2", "abc", false},
        {"abc", "1.2", true},
        {"abc", "def", false},
        {"1.2", "0", false},
        {"r34", "r35", false}, // no digit-led part: neither is a version, the first stays
        {"{VERSION_NUMBER}", "3.1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_replaces(c.current, c.candidate), c.replaces) << c.current << " <- " << c.candidate;
    }
}

// Adds nothing to the fixture; it only makes the tests below run and report under the name Scan.
class Scan : public ScanFixture {};

TEST_F(Scan, HandCopiedAddonsBecomeInstalledWithTheirBestManifestVersion) {
    // Each add-on covers one case: two manifests in one folder, a manifest without a version, two
    // folders for one add-on, and a catalogue folder that is not on disk.
    put({1, "Foo", {"Foo"}});
    put({2, "NoVersion", {"NoVersion"}});
    put({3, "Bundle", {"BundleA", "BundleB"}});
    put({4, "NotOnDisk", {"Elsewhere"}});
    manifest("Foo/Foo.txt", "## Version: 1.2\n");
    manifest("Foo/Foo.addon", "## Version: 1.10\n");
    manifest("NoVersion/NoVersion.txt", "## Title: x\n");
    manifest("BundleA/BundleA.txt", "## Version: 2.0\n");
    manifest("BundleB/BundleB.txt", "## Version: 2.5\n");
    manifest("Unknown/Unknown.txt", "## Version: 9\n"); // no catalogue add-on provides it

    LogCapture log;
    const auto installed = get_installed_addons(service());
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    // Columns are joined with "|". Foo takes 1.10 over 1.2, Bundle takes the higher version of its
    // two folders, NoVersion falls back to 0, and add-on 4 gets no row because its folder
    // Elsewhere does not exist.
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version" FROM "installed_addon" ORDER BY 1)"),
              (Strings{"1|1.10", "2|0", "3|2.5"}));
    ASSERT_EQ(installed->size(), 3u);
    EXPECT_TRUE(log.contains("info Checking for untracked addons"));
    EXPECT_TRUE(log.contains("info Adding 3 untracked addons"));
    EXPECT_TRUE(log.contains("info Getting installed addons"));
    EXPECT_TRUE(log.contains("info Done getting addons!"));

    // DISTINCT must leave one row, so the three add-ons found by one scan share a single
    // timestamp.
    const auto dates = rows(R"(SELECT DISTINCT "date" FROM "installed_addon")");
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_TRUE(std::regex_match(dates[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)"))) << dates[0];

    // Nothing is untracked any more, and the stored versions are left alone.
    manifest("Foo/Foo.txt", "## Version: 7\n");
    LogCapture again;
    ASSERT_TRUE(get_installed_addons(service()).has_value());
    EXPECT_FALSE(std::ranges::any_of(
        again.lines(), [](const std::string& line) { return line.starts_with("info Adding"); }));
    // By the version rule 7 would replace 1.10, so the unchanged value shows that the rule is not
    // applied to add-ons that are already installed.
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = 1)"), Strings{"1.10"});
}

TEST_F(Scan, AFolderSharedByTwoAddonsGoesToTheOneWithMoreMonthlyDownloads) {
    // Shared goes to add-on 1, since 500 is more than 20. The twins tie at 7, and a tie is not
    // broken: both are recorded as installed.
    put({1, "Popular", {"Shared"}, "500"});
    put({2, "Fork", {"Shared"}, "20"});
    put({3, "TwinA", {"Twin"}, "7"});
    put({4, "TwinB", {"Twin"}, "7"});
    put({5, "Empty", {"NoCount"}, ""});
    manifest("Shared/Shared.txt", "## Version: 1\n");
    manifest("Twin/Twin.txt", "## Version: 2\n");
    manifest("NoCount/NoCount.txt", "## Version: 2\n");
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    // An empty count never equals the cast maximum 0, so that add-on is not recognised.
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon" ORDER BY 1)"), (Strings{"1", "3", "4"}));
}

TEST_F(Scan, FoldersOfInstalledAddonsAreNotClaimedAgain) {
    put({1, "Mine", {"Lib"}});
    put({2, "Other", {"Lib"}, "999"});
    // Add-on 2 has the higher download count, yet popularity is never weighed here: Lib already
    // belongs to an installed add-on, so it is not up for claiming. The recorded 3.0 also survives
    // the manifest's 4.
    mark_installed(1, "3.0");
    manifest("Lib/Lib.txt", "## Version: 4\n");
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version" FROM "installed_addon")"), Strings{"1|3.0"});
}

TEST_F(Scan, NestedLibraryFoldersAreLinkedToTheOwnerOnce) {
    put({1, "Foo", {"Foo"}});
    put({2, "Loose", {"Loose"}});
    mark_installed(1);
    manifest("Foo/Foo.txt", "## Version: 1\n");
    manifest("Foo/Libs/LibBar/LibBar.txt", "## Version: 99\n## DependsOn: Ignored\n");
    manifest("Foo/LibOT/LibOT.txt", "## Version: 2\n");
    manifest("Foo/LibOT/LibOT.addon", "## Version: 3\n");
    manifest("Stray/Libs/LibStray/LibStray.txt", ""); // nobody installed owns Stray
    // The second pass meets the rows written by the first and must neither add duplicates nor fail
    // on them. LibOT also gets one row despite its two manifests. "2|Loose" comes from put, not
    // from the scan, since that folder is not on disk, and the scan leaves it alone.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(reconcile_installed(service()).has_value());
        EXPECT_EQ(rows(R"(SELECT "addon_id", "dir" FROM "addon_dir" ORDER BY 1, 2)"),
                  (Strings{"1|Foo", "1|LibBar", "1|LibOT", "2|Loose"}));
    }
    // Only the top folder's own manifest declares dependencies.
    EXPECT_TRUE(rows(R"(SELECT * FROM "addon_dependency")").empty());
}

TEST_F(Scan, NestedLibraryFoldersAreLinkedWithoutReadingTheirManifests) {
    if (const auto why = velkyn::testing::permissions_do_not_apply()) {
        GTEST_SKIP() << *why;
    }
    put({1, "Foo", {"Foo"}});
    mark_installed(1);
    manifest("Foo/Foo.txt", "## Version: 1\n");
    manifest("Foo/Libs/LibLocked/LibLocked.txt", "## Version: 2\n");
    // Opening this file would log a warning, as it does for an unreadable top-level manifest. The
    // missing warning is therefore the proof that a nested manifest is linked by its folder name
    // alone.
    std::filesystem::permissions(addons() / "Foo/Libs/LibLocked/LibLocked.txt", std::filesystem::perms::none);
    LogCapture log;
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    EXPECT_EQ(rows(R"(SELECT "addon_id", "dir" FROM "addon_dir" ORDER BY 1, 2)"),
              (Strings{"1|Foo", "1|LibLocked"}));
    EXPECT_FALSE(std::ranges::any_of(log.lines(),
                                     [](const std::string& line) { return line.starts_with("warning"); }));
}

TEST_F(Scan, AScanThatFindsNothingNewWritesNothing) {
    put({1, "Foo", {"Foo"}});
    put({2, "Bar", {"Bar"}});
    mark_installed(1);
    manifest("Foo/Foo.txt", "## DependsOn: LibA LibB\n");
    manifest("Foo/Libs/LibC/LibC.txt", "");
    manifest("Bar/Bar.txt", "## Version: 2\n");
    // The first scan has work for each of the three tables: Bar becomes installed, LibC is linked
    // to Foo, and LibA and LibB are stored as dependencies. Without that, the second scan would
    // have little to repeat.
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    // Any write from here on fails, so a second scan of the same folder must not make one.
    for (const char* table : {"installed_addon", "addon_dir", "addon_dependency"}) {
        for (const char* event : {"INSERT", "DELETE", "UPDATE"}) {
            // {0} is the table and {1} the event, giving names such as
            // "no_INSERT_installed_addon". SQLite triggers fire once per affected row, so a
            // statement that matches no row still passes, while rewriting a row with the same
            // values fails.
            exec(fmt::format(
                R"(CREATE TRIGGER "no_{1}_{0}" BEFORE {1} ON "{0}" BEGIN SELECT RAISE(ABORT, 'x'); END)",
                table, event));
        }
    }
    const auto second = reconcile_installed(service());
    EXPECT_TRUE(second.has_value()) << second.error().to_string();
}

TEST_F(Scan, DeclaredDependenciesAreReplacedButNeverCleared) {
    put({1, "Foo", {"Foo", "FooExtra"}});
    mark_installed(1);
    manifest("Foo/Foo.txt", "## DependsOn: LibA>=3 LibB\n");
    manifest("FooExtra/FooExtra.txt", "## DependsOn: LibC\n");
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    const auto dependencies = [&] {
        return rows(R"(SELECT "addon_id", "dependency_dir" FROM "addon_dependency" ORDER BY 2)");
    };
    // The lists of both folders are merged into one set for the add-on, and the condition ">=3" is
    // cut off, leaving just the folder name.
    EXPECT_EQ(dependencies(), (Strings{"1|LibA", "1|LibB", "1|LibC"}));

    manifest("Foo/Foo.txt", "## DependsOn: LibD\n");
    manifest("FooExtra/FooExtra.txt", "## Version: 1\n");
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    // The whole set is replaced, not extended: LibA, LibB and also LibC go, although FooExtra
    // merely stopped declaring anything.
    EXPECT_EQ(dependencies(), (Strings{"1|LibD"}));

    manifest("Foo/Foo.txt", "## Version: 2\n");
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    // When no manifest of the add-on declares dependencies, the stored set is kept. An empty
    // result is not taken as an instruction to delete.
    EXPECT_EQ(dependencies(), (Strings{"1|LibD"}));
}

// Two manifests in the same folder are not merged the way two folders of one add-on are: the
// .addon list takes the place of the .txt list.
TEST_F(Scan, ADotAddonManifestsDependenciesWinOverTheTxtOnes) {
    put({1, "Foo", {"Foo"}});
    mark_installed(1);
    manifest("Foo/Foo.txt", "## DependsOn: FromTxt\n");
    manifest("Foo/Foo.addon", "## DependsOn: FromAddon\n");
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    EXPECT_EQ(rows(R"(SELECT "dependency_dir" FROM "addon_dependency")"), Strings{"FromAddon"});
}

TEST_F(Scan, EmptyOrMissingAddOnsFolderStillReturnsTheInstalledList) {
    put({1, "Foo", {"Foo"}});
    mark_installed(1);
    // Add-on 1 is marked installed but has no files. The scan only adds what it finds and does not
    // drop rows whose folders are gone, so the list still holds it, even after the AddOns folder
    // itself is removed.
    auto installed = get_installed_addons(service());
    ASSERT_TRUE(installed.has_value());
    ASSERT_EQ(installed->size(), 1u);
    EXPECT_EQ((*installed)[0].installed_version, "1.0");

    std::filesystem::remove_all(addons());
    installed = get_installed_addons(service());
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->size(), 1u);
}

TEST_F(Scan, UnreadableManifestIsLoggedAndTheScanGoesOn) {
    if (const auto why = velkyn::testing::permissions_do_not_apply()) {
        GTEST_SKIP() << *why;
    }
    put({1, "Locked", {"Locked"}});
    put({2, "Fine", {"Fine"}});
    manifest("Locked/Locked.txt", "## Version: 5\n");
    manifest("Fine/Fine.txt", "## Version: 6\n");
    std::filesystem::permissions(addons() / "Locked/Locked.txt", std::filesystem::perms::none);
    LogCapture log;
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    // The expected text is taken from the standard error code, so the test does not depend on how
    // the platform words it.
    EXPECT_TRUE(log.contains("warning " + std::make_error_code(std::errc::permission_denied).message()));
    // The folder name alone is enough to recognise Locked, so it is recorded with version 0, and
    // the failure does not keep Fine from being read.
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version" FROM "installed_addon" ORDER BY 1)"),
              (Strings{"1|0", "2|6"}));
}

TEST_F(Scan, ManifestsUnderANonUtf8PathAreSkippedWithAWarning) {
    put({1, "Foo", {"Foo"}});
    // This must come before the manifest is written, so that the file lands below the new folder.
    // The bad byte is in the root only; Foo is a valid name, so the walk still finds the manifest
    // and the refusal comes when it is to be read.
    service().config.addon_dir = m_dir / "Add\xFFOns";
    manifest("Foo/Foo.txt", "## Version: 2\n");
    LogCapture log;
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    // The log line has to be valid text, so 0xFF appears as the replacement character U+FFFD,
    // which is EF BF BD in UTF-8.
    EXPECT_TRUE(log.contains("warning Skipping non-UTF-8 manifest path " + m_dir.path().string() +
                             "/Add\xEF\xBF\xBDOns/Foo/Foo.txt"));
    // The folder itself still counts: it is recorded, without a version.
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version" FROM "installed_addon")"), Strings{"1|0"});
}

// Folders are known by the installed add-on that owns them, not by the catalogue's folder lists: C lists
// Z but is not installed, and B's list names X, which A owns.
TEST_F(Scan, InstalledDirOwners) {
    put({1, "A", {"X", "Y"}});
    put({2, "B", {"X", "Y"}});
    put({3, "C", {"Z"}});
    mark_installed(1);
    mark_installed(2);
    exec(R"(INSERT INTO "installed_folder" VALUES (1, 'X'), (1, 'Y'), (2, 'Y'))");
    // No folders asked for means an empty map, not an error.
    EXPECT_TRUE(installed_dir_owners(service(), {}).value().empty());
    const Strings dirs = {"X", "Y", "Z", "Nope"};
    const auto owners = installed_dir_owners(service(), dirs);
    ASSERT_TRUE(owners.has_value());
    // Folders without an installed owner are left out of the map instead of getting a placeholder
    // id, so callers must look them up before using them.
    EXPECT_EQ(owners->size(), 2u);
    EXPECT_EQ(owners->at("X"), 1);
    // Y has two owners in the seeded rows but a map holds one per folder. Which one wins is left
    // open.
    EXPECT_TRUE(owners->at("Y") == 1 || owners->at("Y") == 2);
}

TEST_F(Scan, DatabaseFailuresEndTheScanWithTheirKinds) {
    put({1, "Foo", {"Foo"}});
    manifest("Foo/Foo.txt", "## DependsOn: LibA\n");
    // Foo's own folder is already known from the catalogue, so this nested library is what makes
    // the scan insert into addon_dir.
    manifest("Foo/Libs/LibB/LibB.txt", "");
    // Triggers make each write fail the way a broken database would, one step at a time.
    exec(
        R"(CREATE TRIGGER "no_installed" BEFORE INSERT ON "installed_addon" BEGIN SELECT RAISE(ABORT, 'no installs'); END)");
    auto result = reconcile_installed(service());
    ASSERT_FALSE(result.has_value());
    // This step passes the database message on bare; the later ones wrap theirs in a kind that
    // names the failed operation.
    EXPECT_EQ(result.error().kind, ErrorKind::Bare);
    EXPECT_EQ(result.error().to_string(), "no installs");

    exec(R"(DROP TRIGGER "no_installed")");
    exec(
        R"(CREATE TRIGGER "no_dirs" BEFORE INSERT ON "addon_dir" BEGIN SELECT RAISE(ABORT, 'no dirs'); END)");
    result = reconcile_installed(service());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::DbPutError);
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon")"), Strings{"1"}); // the earlier step stays

    exec(R"(DROP TRIGGER "no_dirs")");
    exec(
        R"(CREATE TRIGGER "no_deps" BEFORE INSERT ON "addon_dependency" BEGIN SELECT RAISE(ABORT, 'x'); END)");
    // Each round drops the previous trigger, so the scan gets one step further: installed add-ons,
    // then folder links, then dependencies. Reordering those steps would change which error
    // appears here.
    result = reconcile_installed(service());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::DbPutError);

    exec(R"(DROP TRIGGER "no_deps")");
    // A complete run is needed first, because a delete trigger fires only for existing rows. With
    // LibA stored, the changed list below forces a delete.
    ASSERT_TRUE(reconcile_installed(service()).has_value());
    manifest("Foo/Foo.txt", "## DependsOn: LibChanged\n");
    exec(
        R"(CREATE TRIGGER "no_delete" BEFORE DELETE ON "addon_dependency" BEGIN SELECT RAISE(ABORT, 'x'); END)");
    result = reconcile_installed(service());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::DbDelete);

    exec(R"(DROP TRIGGER "no_delete")");
    // SQLite has no triggers on reads, so the read failure is made by taking the table away.
    exec(R"(ALTER TABLE "addon_dir" RENAME TO "moved")");
    result = reconcile_installed(service());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::DbGet);
}

} // namespace
} // namespace velkyn::core
