// remove and clear_installed: rows first, then only the add-on's own real folders below AddOns, links
// left alone, problems logged but never returned.
#include "core/src/service/install.h"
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

// SetUp records two add-ons as installed with plain SQL and writes their folders by hand, so no
// archive is unpacked and no folder ownership is recorded; removals here go by the catalogue's
// folder list. The tests call remove, which succeeds even when there is nothing to remove and
// leaves the reason in the log, or remove_addon where the outcome matters. They then compare the
// rows and the whole folder tree with what should be left.
class Remove : public velkyn::testing::InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        standin::Dataset dataset;
        dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}));
        dataset.put_addon(addon_listing(8, {"Bar"}));
        start(std::move(dataset));
        exec(R"(INSERT INTO "installed_addon" VALUES (7, '1.0', 'd'), (8, '1.0', 'd'))");
        // One row belongs to each add-on and one to none. Removing add-on 7 may take only LibX;
        // the row with NULL has to survive.
        exec(R"(INSERT INTO "manual_dependency" VALUES ('LibX', 7, 0), ('LibY', 8, 0), ('LibZ', NULL, 1))");
        exec(R"(INSERT INTO "addon_dependency" VALUES (7, 'LibX'))");
        for (const auto* dir : {"Foo", "LibFoo", "Bar"}) {
            write_text(addons() / dir / (std::string(dir) + ".txt"), "## Title: x\n");
        }
    }

    std::vector<std::string> installed() {
        return rows(R"(SELECT "addon_id" FROM "installed_addon" ORDER BY 1)");
    }
};

TEST_F(Remove, DeletesRowsAndFoldersOfThatAddonOnly) {
    LogCapture log;
    ASSERT_TRUE(remove(service(), 7).has_value());
    EXPECT_TRUE(log.contains("info Removing addon with id: 7"));
    EXPECT_TRUE(log.contains("info Removed addon Addon7"));
    EXPECT_EQ(installed(), (std::vector<std::string>{"8"}));
    EXPECT_EQ(rows(R"(SELECT "addon_dir" FROM "manual_dependency" ORDER BY 1)"),
              (std::vector<std::string>{"LibY", "LibZ"}));
    // The declared dependencies are not cleared with the add-on: its row is still there after the
    // removal.
    EXPECT_EQ(rows(R"(SELECT * FROM "addon_dependency")"), (std::vector<std::string>{"7|LibX"}));
    // The whole tree is compared, so any leftover in AddOns would fail the test, not just a
    // surviving Foo or LibFoo.
    EXPECT_EQ(tree(addons()),
              (std::map<std::string, std::string>{{"Bar", "<dir>"}, {"Bar/Bar.txt", "## Title: x\n"}}));
    expect_outside_untouched();
}

TEST_F(Remove, UnknownOrNotInstalledChangesNothing) {
    const auto before = tree(addons());
    {
        LogCapture log;
        ASSERT_TRUE(remove(service(), 999).has_value());
        EXPECT_TRUE(log.contains("warning Not a valid addon ID!"));
    }
    // Only the installed row goes; the folder Bar and the LibY row stay. Add-on 8 is thus known to
    // the catalogue but not installed, which gives a different warning from the unknown id 999.
    exec(R"(DELETE FROM "installed_addon" WHERE "addon_id" = 8)");
    {
        LogCapture log;
        ASSERT_TRUE(remove(service(), 8).has_value());
        EXPECT_TRUE(log.contains("warning Addon not installed!"));
    }
    EXPECT_EQ(tree(addons()), before);
    EXPECT_EQ(installed(), (std::vector<std::string>{"7"}));
    // All three rows are still there, among them LibY of the add-on that is no longer recorded.
    EXPECT_EQ(rows(R"(SELECT count(*) FROM "manual_dependency")"), (std::vector<std::string>{"3"}));
}

// A folder the player already deleted is simply gone: the add-on's other folders still go, and the
// removal is whole.
TEST_F(Remove, AFolderAlreadyGoneIsNoFailure) {
    fs::remove_all(addons() / "Foo"); // the catalogue lists Foo before LibFoo
    LogCapture log;
    // remove_addon is used because its outcome tells a whole removal from other results, which the
    // plain remove does not show.
    auto removed = remove_addon(service(), 7);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->outcome, RemoveOutcome::Removed);
    EXPECT_TRUE(log.contains("info Removed addon Addon7"));
    EXPECT_FALSE(fs::exists(addons() / "LibFoo"));
    EXPECT_EQ(installed(), (std::vector<std::string>{"8"}));
}

TEST_F(Remove, CatalogueFolderNamesThatAreNotPlainNamesDeleteNothingOutside) {
    // These two files lie where the names "a/b" and "../Foo" lead when joined to AddOns.
    write_text(addons() / "a" / "b" / "keep.txt", "nested");
    write_text(root() / "Foo" / "keep.txt", "beside AddOns");
    // Joining an absolute name to a path drops the base altogether, so the full path of outside
    // would lead straight there. A backslash separates folders on Windows but is an ordinary
    // character elsewhere, so both spellings are listed.
    const std::vector<std::string> hostile = {"",           ".",           "..",
                                              "../outside", "../Foo",      "a/b",
                                              "a\\b",       "/",           (root() / "outside").string(),
                                              "C:",         "C:\\outside", "..\\outside"};
    for (const auto& dir : hostile) {
        // The connection is taken anew in each round and given up at its end, so none is held when
        // remove runs.
        auto connection = service().db->acquire();
        ASSERT_TRUE(connection.has_value());
        auto insert = (*connection)->prepare(R"(INSERT INTO "addon_dir" VALUES (7, ?))");
        ASSERT_TRUE(insert.has_value());
        insert->bind(1, dir);
        ASSERT_TRUE(insert->execute().has_value()) << dir;
    }
    ASSERT_TRUE(remove(service(), 7).has_value());
    // The add-on's real folders still go.
    EXPECT_FALSE(fs::exists(addons() / "Foo"));
    EXPECT_FALSE(fs::exists(addons() / "LibFoo"));
    EXPECT_EQ(read_text(addons() / "a" / "b" / "keep.txt"), "nested");
    EXPECT_EQ(read_text(root() / "Foo" / "keep.txt"), "beside AddOns");
    // Had "." been followed, all of AddOns would be gone, Bar included; ".." would have taken the
    // database checked next.
    EXPECT_TRUE(fs::exists(addons() / "Bar" / "Bar.txt"));
    EXPECT_TRUE(fs::exists(root() / "data" / "addons.db"));
    expect_outside_untouched();
}

// A link in the place of one of its folders (a development copy, say) is the player's: neither it nor
// what it points at goes.
TEST_F(Remove, ALinkInPlaceOfAFolderIsLeftAlone) {
    fs::remove_all(addons() / "Foo");
    fs::create_directory_symlink(root() / "outside", addons() / "Foo");
    ASSERT_TRUE(remove(service(), 7).has_value());
    // symlink_status looks at the link itself and does not follow it, so this holds only if the
    // link is still there.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(addons() / "Foo")));
    // Leaving the link alone does not end the removal: the add-on's other folder still goes.
    EXPECT_FALSE(fs::exists(addons() / "LibFoo"));
    expect_outside_untouched();
}

TEST_F(Remove, ClearInstalledForgetsEverythingAndKeepsTheFiles) {
    const auto before = tree(addons());
    ASSERT_TRUE(clear_installed(service()).has_value());
    EXPECT_TRUE(installed().empty());
    EXPECT_EQ(tree(addons()), before);
    // The three catalogue folders, Foo, LibFoo and Bar, stay listed; only the record of what is
    // installed is forgotten.
    EXPECT_EQ(rows(R"(SELECT count(*) FROM "addon_dir")"), (std::vector<std::string>{"3"}));
}

} // namespace
} // namespace velkyn::core
