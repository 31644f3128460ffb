// Kept versions: an update or removal keeps what it replaces with the add-on's saved settings, a
// rollback puts it back whole, and the history stays within its limits. Real archives, folders and
// SQLite against the in-process stand-in.
#include "core/src/service/history.h"
#include "core/src/service/install.h"
#include "tests/install/install_support.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::addon_listing;
using velkyn::testing::read_text;
using velkyn::testing::tree;
using velkyn::testing::write_text;
namespace fs = std::filesystem;

class History : public velkyn::testing::InstallFixture {
protected:
    // Makes the catalogue offer `version` of add-on 7 (folders Foo and LibFoo) and copies it into the
    // catalogue copy.
    void offer(const std::string& version) {
        server().modify_dataset([&](standin::Dataset& dataset) {
            dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}, version));
        });
        seed();
    }
    fs::path settings_file() const { return root() / "SavedVariables" / "Foo.lua"; }
    std::vector<std::string> kept_versions() {
        std::vector<std::string> out;
        const auto kept = list_history(service(), 7);
        for (const auto& entry : kept.value()) {
            out.push_back(entry.version);
        }
        return out;
    }
};

TEST_F(History, RollbackPutsTheKeptVersionBackWithItsSettingsAndOffersTheUpdateAgain) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    write_text(addons() / "Foo" / "Local.txt", "a file the player added");
    write_text(settings_file(), "Foo_Saved = { version = 1 }");
    const auto first = tree(addons());

    offer("2.0");
    ASSERT_EQ(install_addon(service(), 7, true).value().outcome, InstallOutcome::Installed);
    ASSERT_NE(tree(addons()), first);
    write_text(settings_file(), "Foo_Saved = { version = 2 }");
    EXPECT_EQ(kept_versions(), (std::vector<std::string>{"1.0"}));

    auto back = rollback(service(), 7, std::nullopt, true);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->version, "1.0");
    EXPECT_EQ(tree(addons()), first);
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { version = 1 }");
    // Recorded at the kept version, so the catalogue's 2.0 is an update again.
    EXPECT_EQ(
        rows(
            R"(SELECT i."version", a."version" FROM "installed_addon" i JOIN "addon" a ON a."id" = i."addon_id")"),
        (std::vector<std::string>{"1.0|2.0"}));
    // The version the rollback replaced is kept too: the player can go forward again.
    EXPECT_EQ(kept_versions(), (std::vector<std::string>{"2.0", "1.0"}));
    auto forward = rollback(service(), 7, std::string("2.0"), false);
    ASSERT_TRUE(forward.has_value()) << forward.error().to_string();
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { version = 1 }") << "settings stay unless asked for";
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon")"), (std::vector<std::string>{"2.0"}));
    expect_outside_untouched();
}

TEST_F(History, RemovalKeepsTheSettingsForALaterInstall) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    write_text(settings_file(), "Foo_Saved = { kept = true }");
    const auto installed = tree(addons());

    ASSERT_TRUE(remove(service(), 7).has_value());
    EXPECT_FALSE(fs::exists(addons() / "Foo"));
    fs::remove(settings_file());

    // A rollback undoes the removal whole: files, settings and the installed row.
    auto undone = rollback(service(), 7, std::nullopt, true);
    ASSERT_TRUE(undone.has_value()) << undone.error().to_string();
    EXPECT_EQ(tree(addons()), installed);
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { kept = true }");
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon")"), (std::vector<std::string>{"1.0"}));

    // Removed again and installed anew: the settings come back when asked for.
    ASSERT_TRUE(remove(service(), 7).has_value());
    fs::remove(settings_file());
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    auto restored = restore_settings(service(), 7);
    ASSERT_TRUE(restored.has_value()) << restored.error().to_string();
    EXPECT_EQ(restored->reason, "remove");
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { kept = true }");
}

TEST_F(History, PuttingSettingsBackKeepsTheOnesItReplaces) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    write_text(settings_file(), "Foo_Saved = { old = true }");
    offer("2.0");
    ASSERT_EQ(install_addon(service(), 7, true).value().outcome, InstallOutcome::Installed);
    write_text(settings_file(), "Foo_Saved = { new = true }");

    ASSERT_TRUE(restore_settings(service(), 7).has_value());
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { old = true }");
    // The settings it replaced went into the history: once more puts them back, and again the old ones.
    ASSERT_TRUE(restore_settings(service(), 7).has_value());
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { new = true }");
    ASSERT_TRUE(restore_settings(service(), 7).has_value());
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { old = true }");
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon")"), (std::vector<std::string>{"2.0"}));
}

TEST_F(History, ARollbackToTheInstalledVersionWithSettingsKeepsTheSettingsItOverwrites) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    write_text(settings_file(), "Foo_Saved = { kept = true }");
    ASSERT_TRUE(remove(service(), 7).has_value());
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    write_text(settings_file(), "Foo_Saved = { now = true }");

    ASSERT_TRUE(rollback(service(), 7, std::string("1.0"), true).has_value());
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { kept = true }");
    auto again = rollback(service(), 7, std::string("1.0"), true);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(read_text(settings_file()), "Foo_Saved = { now = true }");
}

TEST_F(History, NothingToRollBackToIsAClearError) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    const auto before = tree(addons());

    auto none = rollback(service(), 7, std::nullopt, false);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().to_string(), "No kept version of Addon7 (#7) to roll back to");
    auto unknown = rollback(service(), 7, std::string("0.5"), false);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().to_string(), "No kept version 0.5 of Addon7 (#7)");
    EXPECT_EQ(tree(addons()), before);
    EXPECT_FALSE(restore_settings(service(), 7).has_value());
}

TEST_F(History, KeepsTheNewestVersionsOfEachAddonWithinTheTotalSize) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());

    // A copy is labelled by what its files say; the record alone does not name it.
    const auto files_at = [&](const std::string& version) {
        write_text(addons() / "Foo" / "Foo.txt", "## Title: Foo\n## Version: " + version + "\n");
    };
    const HistoryLimits two{2, 1024ull * 1024 * 1024};
    for (const std::string version : {"1", "2", "3"}) {
        files_at(version);
        ASSERT_TRUE(keep_installed(service(), 7, "update", two).value().has_value());
    }
    // The oldest copy goes when a third comes.
    EXPECT_EQ(kept_versions(), (std::vector<std::string>{"3", "2"}));
    // A second copy of 3 is a copy of its own: it may hold other files and settings.
    write_text(addons() / "Foo" / "extra.lua", "changed since");
    ASSERT_TRUE(keep_installed(service(), 7, "update", two).value().has_value());
    EXPECT_EQ(kept_versions(), (std::vector<std::string>{"3", "3"}));

    const auto size = list_history(service(), 7).value().front().size;
    files_at("4");
    ASSERT_TRUE(keep_installed(service(), 7, "update", HistoryLimits{2, size + size / 2}).has_value());
    EXPECT_EQ(kept_versions(), (std::vector<std::string>{"4"})) << "the oldest go first when over the size";
    EXPECT_GT(history_size(service()), 0u);

    ASSERT_TRUE(clear_history(service()).has_value());
    EXPECT_TRUE(kept_versions().empty());
}

TEST_F(History, AKeepKilledMidwayLeavesNothingBehindOnceOld) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo", "LibFoo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    ASSERT_TRUE(keep_installed(service(), 7, "update").value().has_value());
    const fs::path folder = list_history(service(), 7).value().front().archive.parent_path();

    // An archive, libzip's temporary file and a settings folder without their description: one set from a
    // keep killed long ago, one from a keep another process is running now.
    const auto leave = [&](const std::string& stamp, fs::file_time_type when) {
        for (const auto& name : {stamp + ".zip", stamp + ".zip.a1b2c3", stamp + ".settings/Foo.lua"}) {
            write_text(folder / name, "partial");
            fs::last_write_time(folder / name, when);
        }
        fs::last_write_time(folder / (stamp + ".settings"), when);
    };
    leave("00000000000000000001", fs::file_time_type::clock::now() - std::chrono::hours(2));
    leave("99999999999999999999", fs::file_time_type::clock::now());
    // Looking at the history is enough for the old set to go: no later keep is needed.
    ASSERT_TRUE(list_history(service(), 7).has_value());
    EXPECT_FALSE(fs::exists(folder / "00000000000000000001.zip.a1b2c3"));
    EXPECT_TRUE(fs::exists(folder / "99999999999999999999.zip.a1b2c3"));

    write_text(addons() / "Foo" / "Foo.txt", "## Title: Foo\n## Version: 2\n");
    ASSERT_TRUE(keep_installed(service(), 7, "update").value().has_value());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
    }
    std::ranges::sort(left);
    ASSERT_EQ(left.size(), 7u) << "two kept versions (archive and description), the running keep's three";
    EXPECT_TRUE(left[4].starts_with("99999999999999999999"));
    EXPECT_EQ(kept_versions(), (std::vector<std::string>{"2", "1.0"}));
}

TEST_F(History, NotInstalledNoFolderOrUnknownVersionKeepsNothing) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo"}, "1.0"));
    start(std::move(dataset));
    EXPECT_FALSE(keep_installed(service(), 7, "update").value().has_value());
    exec(R"(INSERT INTO "installed_addon" VALUES (7, '1.0', 'x'))");
    EXPECT_FALSE(keep_installed(service(), 7, "update").value().has_value()) << "no folder on disk";
    // An empty version is what an interrupted rollback leaves; its files have no honest name.
    write_text(addons() / "Foo" / "Foo.txt", "## Title: Foo");
    exec(R"(UPDATE "installed_addon" SET "version" = '')");
    EXPECT_FALSE(keep_installed(service(), 7, "update").value().has_value());
    EXPECT_TRUE(kept_versions().empty());
}

} // namespace
} // namespace velkyn::core
