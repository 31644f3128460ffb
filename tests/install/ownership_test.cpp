// Every top-level folder of AddOns has an owner: what an archive, a careless catalogue entry or a forged
// clean-up record asks for, install, remove and the scan's recovery touch only what Velkyn put there, and
// each refusal says what was kept and why. Real archives from the stand-in, real folders, real SQLite.
#include "core/src/service/history.h"
#include "core/src/service/install.h"
#include "core/src/service/scan.h"
#include "core/src/service/staging.h"
#include "tests/install/install_support.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::addon_listing;
using velkyn::testing::LogCapture;
using velkyn::testing::read_text;
using velkyn::testing::tree;
using velkyn::testing::write_text;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The catalogue built in SetUp holds add-ons whose listed folders and real archive contents often
// disagree, and the tests run install, remove and scan over them in different orders. An install
// records in installed_folder which top-level folders the add-on brought, and later removals and
// installs go by those rows; where there are none, the catalogue's folder lists have to serve.
// Results are judged by the notes in the reports, the folders on disk, the ownership rows and the
// log. Copies that an install replaces are followed into the history, and forged clean-up records
// are put before the scan, which runs the recovery.
constexpr std::int32_t kLibAlpha = 30;
constexpr std::int32_t kBee = 40;       // lists LibAlpha among its folders, brings only Bee
constexpr std::int32_t kOlderCopy = 50; // brings LibAlpha at AddOnVersion 1
constexpr std::int32_t kNewerCopy = 51; // brings LibAlpha at AddOnVersion 31
constexpr std::int32_t kCon = 60;       // lists CON, brings ConAddon
constexpr std::int32_t kForger = 70;    // brings a folder dressed up as a staging area
constexpr std::int32_t kBeta = 101;     // carries LibNested inside its own folder

// One number feeds both the Version and the AddOnVersion line: manifest("LibAlpha", 30) says 30 in
// both, which is why the history label and the older-or-newer notes show the same figure. Without
// a number, Version is 0 and the AddOnVersion line is left out.
std::string manifest(std::string_view title, std::optional<int> addon_version = std::nullopt) {
    std::string text = fmt::format("## Title: {}\n## Version: {}\n", title, addon_version.value_or(0));
    if (addon_version) {
        text += fmt::format("## AddOnVersion: {}\n", *addon_version);
    }
    return text;
}

// The loop variable is unsigned so that bytes above 0x7f format as two digits and not as negative
// numbers. "dev" becomes 646576.
std::string hex(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        out += fmt::format("{:02x}", c);
    }
    return out;
}

// A journal as the staging code writes one: undo the replacement of `entry` in the folder `target`.
std::string journal(std::string_view target, std::string_view entry) {
    return fmt::format("velkyn-staging 1\ntarget {}\nentry {}\n", hex(target), hex(entry));
}

// The dirs go into the catalogue entry and the files become the archive, and nothing here makes
// them agree. Tests use that gap to tell what an add-on claims from what it brings.
standin::AddonListing listing(std::int32_t id, Strings dirs, std::vector<standin::ZipEntry> files) {
    auto addon = addon_listing(id, std::move(dirs));
    addon.files = std::move(files);
    return addon;
}

// The members install and remove hide the free functions of the same names inside the tests. A
// test that needs the plain result, or must see a failure itself, calls install_addon or
// remove_addon.
class Ownership : public velkyn::testing::InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        standin::Dataset dataset;
        dataset.put_addon(
            listing(kLibAlpha, {"LibAlpha"}, {{"LibAlpha/LibAlpha.txt", manifest("LibAlpha", 30)}}));
        dataset.put_addon(listing(kBee, {"Bee", "LibAlpha"}, {{"Bee/Bee.txt", manifest("Bee")}}));
        // Only AddonX is listed, though the archive brings LibAlpha as well. The file old.lua
        // exists in no other archive, so finding it later would show that this copy was unpacked.
        dataset.put_addon(listing(kOlderCopy, {"AddonX"},
                                  {{"AddonX/AddonX.txt", manifest("AddonX")},
                                   {"LibAlpha/LibAlpha.txt", manifest("LibAlpha", 1)},
                                   {"LibAlpha/old.lua", "old"}}));
        dataset.put_addon(listing(kNewerCopy, {"AddonY"},
                                  {{"AddonY/AddonY.txt", manifest("AddonY")},
                                   {"LibAlpha/LibAlpha.txt", manifest("LibAlpha", 31)}}));
        dataset.put_addon(listing(kCon, {"CON"}, {{"ConAddon/ConAddon.txt", manifest("ConAddon")}}));
        // The archive carries a lock, a journal and a tree but no owner file.
        dataset.put_addon(listing(kForger, {"Forger"},
                                  {{"Forger/Forger.txt", manifest("Forger")},
                                   {".velkyn-staging-evil/lock", ""},
                                   {".velkyn-staging-evil/journal", journal("", "LibAlpha")},
                                   {".velkyn-staging-evil/tree/", ""}}));
        dataset.put_addon(listing(kBeta, {"AddonBeta"},
                                  {{"AddonBeta/AddonBeta.txt", manifest("AddonBeta")},
                                   {"AddonBeta/Libs/LibNested/LibNested.txt", manifest("LibNested", 5)}}));
        // The dataset is moved away here, so every listing has to be added above.
        start(std::move(dataset));
    }

    // A failure is recorded without stopping the test, and the caller then gets an empty report.
    // An add-on that is already up to date counts as success too, so a test that cares has to look
    // at the outcome.
    InstallReport install(std::int32_t id) {
        auto done = install_addon(service(), id, false);
        EXPECT_TRUE(done.has_value()) << id << ": " << done.error().to_string();
        return done.value_or(InstallReport{});
    }

    RemoveReport remove(std::int32_t id) {
        auto done = remove_addon(service(), id);
        EXPECT_TRUE(done.has_value()) << id << ": " << done.error().to_string();
        return done.value_or(RemoveReport{});
    }

    // The ASSERT leaves only this helper. After a failed scan the calling test is marked as failed
    // but runs on.
    void scan() {
        auto scanned = get_installed_addons(service());
        ASSERT_TRUE(scanned.has_value()) << scanned.error().to_string();
    }

    Strings installed() { return rows(R"(SELECT "addon_id" FROM "installed_addon" ORDER BY 1)"); }
    // The joined column is text, so the rows sort as text: "101 AddonBeta" comes before "30
    // LibAlpha". Expected lists have to follow that order.
    Strings owned() {
        return rows(R"(SELECT "addon_id" || ' ' || "dir" FROM "installed_folder" ORDER BY 1)");
    }
    // Directory iteration has no fixed order, hence the sort, which set_difference below relies on
    // too. Files, links and staging folders are listed as well, so a leftover of any kind fails
    // the comparisons.
    Strings top_folders() {
        Strings names;
        for (const auto& entry : fs::directory_iterator(addons())) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }
    std::string lib_alpha() { return read_text(addons() / "LibAlpha" / "LibAlpha.txt"); }
};

TEST_F(Ownership, RemoveDeletesOnlyWhatTheAddonBroughtAndSaysWhatItKept) {
    install(kLibAlpha);
    install(kBee);
    install(kBeta);
    install(kCon);
    // The catalogue lists CON for add-on 60, whose archive brings ConAddon. A removal that
    // followed the list would delete this file.
    write_text(addons() / "CON" / "mine.txt", "the player's own");
    write_text(addons() / "LibNested" / "LibNested.txt", manifest("LibNested", 9)); // copied by hand
    scan(); // links AddonBeta's nested LibNested to it
    // Being listed or linked does not make an owner: 40 has no row for LibAlpha, 60 none for CON
    // and 101 none for LibNested.
    EXPECT_EQ(owned(), (Strings{"101 AddonBeta", "30 LibAlpha", "40 Bee", "60 ConAddon"}));

    struct Case {
        std::int32_t id;
        Strings gone;  // top-level folders the removal takes
        Strings notes; // what it says it kept
    };
    // The order counts. Bee goes while LibAlpha is still installed, so a wrongly deleted LibAlpha
    // would show at once; LibAlpha itself goes last. The notes stay empty even for Bee, since a
    // folder it never owned is not reported as kept.
    const std::vector<Case> cases = {
        {kBee, {"Bee"}, {}},           // LibAlpha is listed by the catalogue, but not Bee's
        {kCon, {"ConAddon"}, {}},      // CON is the player's folder
        {kBeta, {"AddonBeta"}, {}},    // the standalone LibNested is not the nested copy
        {kLibAlpha, {"LibAlpha"}, {}}, // nobody else owns it any more
    };
    for (const auto& c : cases) {
        const Strings before = top_folders();
        LogCapture log;
        const auto report = remove(c.id);
        EXPECT_EQ(report.outcome, RemoveOutcome::Removed) << c.id;
        EXPECT_EQ(report.notes, c.notes) << c.id;
        Strings expected;
        // Both inputs must be sorted. In the first round AddonBeta, Bee, CON, ConAddon, LibAlpha
        // and LibNested lose only Bee, and the other five have to remain.
        std::ranges::set_difference(before, c.gone, std::back_inserter(expected));
        EXPECT_EQ(top_folders(), expected) << c.id;
        EXPECT_FALSE(log.contains_prefix("warning Error deleting")) << c.id;
    }
    EXPECT_TRUE(installed().empty());
    EXPECT_TRUE(owned().empty());
    EXPECT_EQ(read_text(addons() / "CON" / "mine.txt"), "the player's own");
    EXPECT_EQ(read_text(addons() / "LibNested" / "LibNested.txt"), manifest("LibNested", 9));
    expect_outside_untouched();
}

TEST_F(Ownership, AFolderTwoAddonsOwnStaysUntilTheLastGoes) {
    install(kLibAlpha);
    install(kNewerCopy); // replaces LibAlpha with its newer copy: both own it now
    const auto first = remove(kLibAlpha);
    EXPECT_EQ(first.notes, (Strings{"LibAlpha kept: Addon51 (#51) uses it too"}));
    EXPECT_TRUE(fs::exists(addons() / "LibAlpha"));
    // With no owner left the folder goes without a note, and nothing remains in AddOns.
    EXPECT_EQ(remove(kNewerCopy).notes, Strings{});
    EXPECT_EQ(top_folders(), Strings{});
}

TEST_F(Ownership, AddonsRecordedBeforeOwnershipWasKeptStillOnlyLoseTheirOwnFolders) {
    // As an older release left them: installed rows, catalogue folder lists, no ownership rows.
    for (const auto* dir : {"Bee", "LibAlpha", "AddonBeta/Libs/LibNested", "LibNested"}) {
        // For the nested path this gives LibNested, so its manifest lands at
        // AddonBeta/Libs/LibNested/LibNested.txt, beside the separate top-level LibNested.
        const std::string name = fs::path(dir).filename().string();
        write_text(addons() / dir / (name + ".txt"), manifest(name));
    }
    // The rows are written by hand because a real install would record ownership too, which is
    // what must be absent here.
    exec(R"(INSERT INTO "installed_addon" VALUES (40, '1.0', 'd'), (101, '1.0', 'd'), (30, '1.0', 'd'))");
    exec(R"(INSERT INTO "addon_dir" VALUES (101, 'LibNested'))"); // the scan's nested link
    // Without ownership rows the catalogue lists decide: Bee's list names LibAlpha, and so does
    // that of add-on 30, which is still installed. That is why a note appears here but not when
    // ownership is known.
    EXPECT_EQ(remove(kBee).notes, (Strings{"LibAlpha kept: Addon30 (#30) uses it too"}));
    EXPECT_EQ(remove(kBeta).outcome, RemoveOutcome::Removed);
    // The nested LibNested went with AddonBeta, while the top-level one stays although the folder
    // list of 101 now names it.
    EXPECT_EQ(top_folders(), (Strings{"LibAlpha", "LibNested"}));
}

TEST_F(Ownership, AnArchiveNeverReplacesAnotherAddonsFolderWithAnOlderCopy) {
    install(kLibAlpha);
    const std::string ours = lib_alpha();

    LogCapture log;
    const auto older = install(kOlderCopy);
    // A refused folder does not fail the install: AddonX is still unpacked, and the refusal comes
    // back as a note.
    EXPECT_EQ(older.notes, (Strings{"LibAlpha kept: Addon50 brings an older copy (1 < 30)"}));
    EXPECT_TRUE(log.contains("warning LibAlpha kept: Addon50 brings an older copy (1 < 30)"));
    EXPECT_EQ(lib_alpha(), ours);
    EXPECT_FALSE(fs::exists(addons() / "LibAlpha" / "old.lua"));
    EXPECT_TRUE(fs::exists(addons() / "AddonX" / "AddonX.txt"));
    // Add-on 50 gets no row for LibAlpha, so removing it later cannot take the folder along.
    EXPECT_EQ(owned(), (Strings{"30 LibAlpha", "50 AddonX"}));

    const auto newer = install(kNewerCopy);
    EXPECT_EQ(
        newer.notes,
        (Strings{"LibAlpha replaced: Addon51 brings a newer copy (31 > 30); Addon30 (#30)'s copy is kept"}));
    EXPECT_EQ(lib_alpha(), manifest("LibAlpha", 31));
    // The replaced copy is filed under add-on 30, whose folder it was, and not under 51, whose
    // install replaced it.
    auto kept = list_history(service(), kLibAlpha);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().folders, Strings{"LibAlpha"});
    // Going back to it is the library's own rollback.
    EXPECT_EQ(kept->front().version, "30") << "labelled by its manifest";
    // The kept copy is chosen by its label, "30". The text saved in ours then has to be back in
    // place of the copy with version 31.
    ASSERT_TRUE(rollback(service(), kLibAlpha, std::string("30"), false).has_value());
    EXPECT_EQ(lib_alpha(), ours);
    expect_outside_untouched();
}

TEST_F(Ownership, AFolderNobodyOwnsIsKeptInHistoryBeforeAnInstallReplacesIt) {
    // No row names an owner for this folder. The version 7.7 occurs nowhere else, so finding it in
    // the history proves that this very copy was kept.
    write_text(addons() / "LibAlpha" / "LibAlpha.txt", "## Title: my own edit\n## Version: 7.7\n");
    install(kLibAlpha);
    EXPECT_EQ(lib_alpha(), manifest("LibAlpha", 30));
    auto kept = list_history(service(), kLibAlpha);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().version, "7.7");
    EXPECT_EQ(kept->front().reason, "install");
}

TEST_F(Ownership, ALinkInAddOnsIsNeverReplacedByAnArchive) {
    write_text(root() / "outside" / "LibAlpha" / "LibAlpha.txt",
               "## Title: LibAlpha, the player's working copy\n");
    fs::create_directory_symlink(root() / "outside" / "LibAlpha", addons() / "LibAlpha");
    // The test has just written below outside itself, so the picture to compare with has to be
    // taken again; the old one would count the new file as a change.
    m_outside_before = tree(root() / "outside");
    EXPECT_EQ(install(kLibAlpha).notes, (Strings{"LibAlpha kept: it is a link Velkyn did not make"}));
    EXPECT_TRUE(fs::is_symlink(addons() / "LibAlpha"));
    expect_outside_untouched();
}

TEST_F(Ownership, ForgedCleanUpRecordsAreNeitherUnpackedNorObeyed) {
    install(kLibAlpha);
    // The picture is taken after LibAlpha is installed and before anything forged exists, so
    // obeying the first journal would show as a difference.
    const auto before = tree(addons() / "LibAlpha");
    LogCapture log;
    install(kForger);
    EXPECT_TRUE(
        log.contains("warning Skipping archive entry .velkyn-staging-evil/journal: the name is reserved "
                     "for Velkyn's own files"));
    EXPECT_EQ(top_folders(), (Strings{"Forger", "LibAlpha"}));

    // What an older release could have unpacked, or another program made: an area with a lock, a
    // journal naming another add-on's folder, and one aimed through a link at a tree outside AddOns.
    const fs::path forged = addons() / ".velkyn-staging-evil";
    // This area has a lock, a journal and a tree but no owner file, so nothing in it carries the
    // installation's key.
    write_text(forged / "lock", "");
    write_text(forged / "journal", journal("", "LibAlpha"));
    fs::create_directories(forged / "tree");
    write_text(root() / "outside" / "dev" / "work.lua", "unsaved work");
    fs::create_directory_symlink(root() / "outside" / "dev", addons() / "dev");
    const fs::path linked = addons() / ".velkyn-staging-link";
    // This one does carry the right key, so its owner file gives no ground for refusing it. What
    // remains to stop it is the target, which is a link.
    write_text(linked / "owner", staging_key(service().data_dir()));
    write_text(linked / "lock", "");
    write_text(linked / "journal", journal("dev", "work.lua"));
    fs::create_directories(linked / "tree");

    // The scan sets off the recovery that meets both areas. Undoing the second journal would act
    // on work.lua through the link, outside AddOns.
    scan();
    EXPECT_EQ(tree(addons() / "LibAlpha"), before);
    EXPECT_EQ(read_text(root() / "outside" / "dev" / "work.lua"), "unsaved work");
    EXPECT_TRUE(fs::exists(forged / "journal")) << "not Velkyn's: left as it is";
    EXPECT_TRUE(log.contains_prefix(fmt::format("warning Leaving {} alone", forged.string())));
    EXPECT_TRUE(log.contains_prefix(fmt::format("warning Leaving {} alone: its target", linked.string())));
}

TEST_F(Ownership, AnAddonWhoseFoldersWereDeletedByHandIsInstalledAgain) {
    install(kLibAlpha);
    fs::remove_all(addons() / "LibAlpha");
    {
        LogCapture log;
        scan();
        EXPECT_TRUE(log.contains(
            "warning Addon Addon30 is recorded as installed, but none of its folders is in AddOns"));
    }
    // No update is asked for, yet the add-on is installed again because its whole folder is gone.
    // Once the folder is back, the same call below reports UpToDate.
    const auto again = install_addon(service(), kLibAlpha, false);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(again->outcome, InstallOutcome::Installed);
    EXPECT_EQ(lib_alpha(), manifest("LibAlpha", 30));
    EXPECT_EQ(install_addon(service(), kLibAlpha, false).value().outcome, InstallOutcome::UpToDate);
}

TEST_F(Ownership, AnUnknownVersionLeftByAKilledRollbackIsReadFromTheDisk) {
    install(kLibAlpha);
    exec(R"(UPDATE "installed_addon" SET "version" = '' WHERE "addon_id" = 30)");
    scan();
    // The 30 comes from the Version line of the manifest that the install put into LibAlpha.
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = 30)"), Strings{"30"});
}

TEST_F(Ownership, FoldersFoundOnDiskAreOwnedByTheAddonTheScanRecords) {
    // Nothing is installed through the service here. The catalogue also lists LibAlpha for add-on
    // 40, but it is not on disk, so only Bee gets an ownership row.
    write_text(addons() / "Bee" / "Bee.txt", manifest("Bee"));
    scan();
    EXPECT_EQ(installed(), Strings{"40"});
    EXPECT_EQ(owned(), Strings{"40 Bee"});
}

} // namespace
} // namespace velkyn::core
