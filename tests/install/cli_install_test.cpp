// velkyn-cli install, update, update-all, remove and clear-installed as a player runs them: a real
// process on a temporary home, the stand-in catalogue in this process.
#include "core/src/config.h"
#include "db/src/database.h"
#include "tests/install/install_support.h"
#include "tests/support/db_rows.h"
#include "tests/support/permissions.h"
#include "tests/support/process.h"
#include "tests/support/standin_config.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <tuple>

namespace velkyn {
namespace {

using velkyn::testing::addon_listing;
using velkyn::testing::read_text;
using velkyn::testing::tree;
using velkyn::testing::write_text;
namespace fs = std::filesystem;

class CliInstall : public ::testing::Test {
protected:
    void SetUp() override {
        standin::Dataset dataset;
        auto foo = addon_listing(101, {"Foo", "LibFoo"}, "1.0");
        foo.depends_on = {"LibFoo>=2", "LibStub"};
        dataset.put_addon(foo);
        dataset.put_addon(addon_listing(102, {"Bar"}, "3.1"));
        dataset.put_addon(addon_listing(103, {"Baz"}, "0.9"));
        auto server = standin::Server::start(std::move(dataset));
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);

        core::Config config = velkyn::testing::stand_in_config(*m_server);
        fs::create_directories(data_dir());
        ASSERT_TRUE(config.save(data_dir() / "config.json").has_value());
        fs::create_directories(m_root / "tmp");
        fs::create_directories(addons());
        write_text(m_root / "outside" / "sentinel.txt", "keep me");

        // The first run creates and migrates the database; the catalogue copy is then filled as a
        // synchronisation would fill it.
        const auto status = cli({"status"});
        ASSERT_EQ(status.status, 0) << status.err;
        seed();
    }

    void seed() {
        auto connection = db::Connection::open(data_dir() / "addons.db");
        ASSERT_TRUE(connection.has_value());
        velkyn::testing::seed_catalogue(*connection, m_server->dataset());
    }

    velkyn::testing::ProcessResult cli(std::vector<std::string> args) { return cli_in(m_root.path(), args); }

    // The same from another working folder, where its captured output goes: for commands run at once.
    velkyn::testing::ProcessResult cli_in(const fs::path& cwd, std::vector<std::string> args) {
        args.insert(args.begin(), {"--api-base", m_server->api_base(), "--addon-dir", addons().string()});
        fs::create_directories(cwd);
        return velkyn::testing::run_process(VELKYN_CLI_PATH, args,
                                            {{"HOME", (m_root / "home").string()},
                                             {"XDG_CONFIG_HOME", (m_root / "xdg").string()},
                                             {"TMPDIR", (m_root / "tmp").string()}},
                                            cwd);
    }

    std::vector<std::string> rows(const std::string& sql) {
        auto connection = db::Connection::open(data_dir() / "addons.db");
        EXPECT_TRUE(connection.has_value());
        return connection ? velkyn::testing::rows_as_text(*connection, sql) : std::vector<std::string>{};
    }

    // Starts the command without waiting for it; its output goes nowhere.
    std::unique_ptr<velkyn::testing::ChildProcess> spawn_cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--api-base", m_server->api_base(), "--addon-dir", addons().string()});
        return std::make_unique<velkyn::testing::ChildProcess>(
            VELKYN_CLI_PATH, args,
            std::map<std::string, std::string>{{"HOME", (m_root / "home").string()},
                                               {"XDG_CONFIG_HOME", (m_root / "xdg").string()},
                                               {"TMPDIR", (m_root / "tmp").string()}});
    }

    bool has_staging_folder() const {
        for (const auto& entry : fs::directory_iterator(addons())) {
            if (entry.path().filename().string().starts_with(".velkyn-staging-")) {
                return true;
            }
        }
        return false;
    }

    // Everything below the temporary root except AddOns and the data folder, which the commands own.
    std::map<std::string, std::string> elsewhere() {
        auto all = tree(m_root.path());
        std::erase_if(all, [](const auto& entry) {
            return entry.first.starts_with("AddOns") || entry.first.starts_with("xdg/velkyn/");
        });
        return all;
    }

    fs::path data_dir() const { return m_root / "xdg" / "velkyn"; }
    fs::path addons() const { return m_root / "AddOns"; }

    velkyn::testing::TempDir m_root;
    std::unique_ptr<standin::Server> m_server;
};

TEST_F(CliInstall, InstallUpdateAllAndRemoveRoundTrip) {
    const auto untouched = elsewhere();

    auto installed = cli({"install", "101", "102"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_NE(installed.out.find("Installed Addon101 (#101)"), std::string::npos) << installed.out;
    EXPECT_NE(installed.out.find("Installed Addon102 (#102)"), std::string::npos) << installed.out;
    for (const auto* file : {"Foo/Foo.txt", "Foo/Foo.lua", "LibFoo/LibFoo.txt", "Bar/Bar.txt"}) {
        EXPECT_TRUE(fs::exists(addons() / file)) << file;
    }
    EXPECT_FALSE(fs::exists(addons() / "Baz"));
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version" FROM "installed_addon" ORDER BY 1)"),
              (std::vector<std::string>{"101|1.0", "102|3.1"}));
    EXPECT_EQ(rows(R"(SELECT "dependency_dir" FROM "addon_dependency" WHERE "addon_id" = 101 ORDER BY 1)"),
              (std::vector<std::string>{"LibFoo", "LibStub"}));

    auto again = cli({"install", "101"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Addon101 (#101) is already installed and up to date"), std::string::npos);

    // New releases in the catalogue: both installed add-ons differ (Bar's went back to an older
    // version, which is an update too), the third is not installed.
    m_server->modify_dataset([](standin::Dataset& dataset) {
        auto foo = addon_listing(101, {"Foo", "LibFoo"}, "1.1");
        foo.depends_on = {"LibFoo>=2", "LibStub"};
        foo.files = standin::default_addon_files(foo);
        foo.files.push_back({"Foo/New.lua", "-- added in 1.1"});
        dataset.put_addon(foo);
        dataset.put_addon(addon_listing(102, {"Bar"}, "3.0"));
        dataset.put_addon(addon_listing(103, {"Baz"}, "1.0"));
    });
    seed();
    auto updated = cli({"update-all"});
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_NE(updated.out.find("Updated Addon101 (#101)"), std::string::npos) << updated.out;
    EXPECT_NE(updated.out.find("Updated Addon102 (#102)"), std::string::npos) << updated.out;
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version" FROM "installed_addon" ORDER BY 1)"),
              (std::vector<std::string>{"101|1.1", "102|3.0"}));
    EXPECT_EQ(read_text(addons() / "Foo" / "New.lua"), "-- added in 1.1");
    EXPECT_NE(read_text(addons() / "Bar" / "Bar.txt").find("## Version: 3.0"), std::string::npos);
    EXPECT_FALSE(fs::exists(addons() / "Baz"));
    auto nothing_left = cli({"update-all"});
    ASSERT_EQ(nothing_left.status, 0) << nothing_left.err;
    EXPECT_NE(nothing_left.out.find("Every installed add-on is up to date"), std::string::npos);

    auto removed = cli({"remove", "101", "102"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_NE(removed.out.find("Removed Addon101 (#101)"), std::string::npos) << removed.out;
    EXPECT_TRUE(tree(addons()).empty());
    EXPECT_TRUE(fs::is_directory(addons()));
    EXPECT_TRUE(rows(R"(SELECT * FROM "installed_addon")").empty());
    EXPECT_EQ(elsewhere(), untouched);
}

// An update and a removal of one add-on started together from two processes: one of them waits for
// nothing and works, the other is turned away while the first holds the add-on, and whatever the order
// the record and the folder agree afterwards.
TEST_F(CliInstall, UpdateAndRemoveRacingFromTwoProcessesLeaveRecordAndFolderInAgreement) {
    // A slow download keeps the update inside its work long enough for the two to meet.
    m_server->add_fault({.path_prefix = "/downloads/", .latency = std::chrono::milliseconds(300)});
    int refused = 0;
    for (int round = 0; round < 6; ++round) {
        ASSERT_EQ(cli({"install", "102"}).status, 0) << round;
        velkyn::testing::ProcessResult removal;
        std::thread remover([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 == 0 ? 100 : 0));
            removal = cli_in(m_root / "remover", {"remove", "102"});
        });
        const auto update = cli({"update", "102"});
        remover.join();
        const bool recorded = !rows(R"(SELECT 1 FROM "installed_addon" WHERE "addon_id" = 102)").empty();
        const bool on_disk = fs::exists(addons() / "Bar" / "Bar.txt");
        EXPECT_EQ(recorded, on_disk) << "round " << round << "\nupdate: " << update.err
                                     << "\nremove: " << removal.err;
        EXPECT_TRUE(update.status == 0 || removal.status == 0) << round;
        for (const auto* run : std::array<const velkyn::testing::ProcessResult*, 2>{&update, &removal}) {
            if (run->err.find("is being worked on by another Velkyn; try again when it has finished") !=
                std::string::npos) {
                EXPECT_EQ(run->status, 1);
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0) << "the two commands never met";
}

TEST_F(CliInstall, FailuresReachStandardErrorAndTheExitStatus) {
    m_server->add_fault({.path_prefix = "/downloads/file102/", .corrupt_archive = true});
    auto result = cli({"install", "101", "102", "555"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Installed Addon101 (#101)"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("Error installing Addon102 (#102): Error extracting from zip file at "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Error installing addon 555: "), std::string::npos) << result.err;
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon")"), (std::vector<std::string>{"101"}));

    EXPECT_EQ(cli({"install", "abc"}).status, 2);
    EXPECT_EQ(cli({"remove"}).status, 2);
    EXPECT_EQ(fs::is_empty(m_root / "tmp"), true);
}

TEST_F(CliInstall, ClearInstalledLeavesTheFiles) {
    ASSERT_EQ(cli({"install", "103"}).status, 0);
    const auto files = tree(addons());
    auto cleared = cli({"clear-installed"});
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_TRUE(rows(R"(SELECT * FROM "installed_addon")").empty());
    EXPECT_EQ(tree(addons()), files);
}

TEST_F(CliInstall, HistoryAndRollbackPutTheKeptVersionBack) {
    ASSERT_EQ(cli({"install", "102"}).status, 0);
    const auto first = tree(addons());
    m_server->modify_dataset(
        [](standin::Dataset& dataset) { dataset.put_addon(addon_listing(102, {"Bar"}, "3.2")); });
    seed();
    ASSERT_EQ(cli({"update", "102"}).status, 0);

    auto history = cli({"history", "102"});
    ASSERT_EQ(history.status, 0) << history.err;
    EXPECT_TRUE(history.out.starts_with("3.1, kept ")) << history.out;
    auto back = cli({"rollback", "102"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out.starts_with("Rolled back Addon102 (#102) to 3.1, kept ")) << back.out;
    EXPECT_EQ(tree(addons()), first);
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon")"), (std::vector<std::string>{"3.1"}));

    auto unknown = cli({"rollback", "102", "--to", "9.9"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "No kept version 9.9 of Addon102 (#102)\n");
    EXPECT_EQ(cli({"rollback"}).status, 2);
}

// A restore records every add-on at version 0, so the next update brings each up to date; doing that
// twice keeps two copies of the files on disk. Each is kept under what its manifest says it is, with its
// own settings, and neither replaces the other.
TEST_F(CliInstall, KeptCopiesAfterRestoresAreLabelledByTheirFilesAndNeverOverwritten) {
    const fs::path settings = m_root / "SavedVariables" / "Bar.lua";
    const fs::path backup = m_root / "backup.json";
    ASSERT_EQ(cli({"install", "102"}).status, 0);
    write_text(settings, "Bar = { version = 31 }");
    const auto files_31 = tree(addons());
    ASSERT_EQ(cli({"backup", backup.string()}).status, 0);

    const auto restore_and_update = [&] {
        ASSERT_EQ(cli({"clear-installed"}).status, 0);
        ASSERT_EQ(cli({"restore", backup.string()}).status, 0);
        ASSERT_EQ(rows(R"(SELECT "version" FROM "installed_addon")"), (std::vector<std::string>{"0"}));
        auto updated = cli({"update-all"});
        ASSERT_EQ(updated.status, 0) << updated.err;
    };
    m_server->modify_dataset(
        [](standin::Dataset& dataset) { dataset.put_addon(addon_listing(102, {"Bar"}, "3.2")); });
    seed();
    restore_and_update();
    write_text(settings, "Bar = { version = 32 }");
    const auto files_32 = tree(addons());
    ASSERT_NE(files_32, files_31);
    restore_and_update();

    auto listed = cli({"history", "102", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto kept = nlohmann::json::parse(listed.out);
    ASSERT_EQ(kept.size(), 2u) << listed.out;
    EXPECT_EQ(kept[0]["version"], "3.2");
    EXPECT_EQ(kept[1]["version"], "3.1");
    // Back to each in turn, by the time it was kept: files and settings byte for byte.
    for (const auto& [entry, files, saved] : {std::tuple{kept[1], files_31, "Bar = { version = 31 }"},
                                              std::tuple{kept[0], files_32, "Bar = { version = 32 }"}}) {
        auto back = cli({"rollback", "102", "--to", entry["kept_at"].get<std::string>(), "--with-settings"});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(tree(addons()), files) << entry.dump();
        EXPECT_EQ(read_text(settings), saved) << entry.dump();
    }
}

// A program running under the game's name stands in for the game: the catalogue stand-in, which serves
// until it is ended, on every platform.
class RunningGame {
public:
    explicit RunningGame(const fs::path& folder) {
        const fs::path game = folder / "eso64.exe";
        fs::copy_file(STANDIN_EXE, game);
        m_game = std::make_unique<velkyn::testing::ChildProcess>(
            game.string(), std::vector<std::string>{"--generate", "1", "--no-realdata"},
            std::map<std::string, std::string>{});
        EXPECT_TRUE(m_game->started());
    }
    void close() { m_game.reset(); }

private:
    std::unique_ptr<velkyn::testing::ChildProcess> m_game;
};

TEST_F(CliInstall, WritingCommandsRefuseWhileTheGameRunsUnlessForced) {
    RunningGame game(m_root.path());
    for (const auto& args : {std::vector<std::string>{"install", "102"},
                             {"update", "102"},
                             {"update-all"},
                             {"remove", "102"},
                             {"rollback", "102"},
                             {"pricetable"},
                             {"harvestmap"},
                             {"import-minion", (m_root / "minion.txt").string()}}) {
        auto refused = cli(args);
        EXPECT_EQ(refused.status, 3) << args.front();
        EXPECT_TRUE(refused.err.starts_with("The game is running: close it first")) << refused.err;
    }
    EXPECT_FALSE(fs::exists(addons() / "Bar"));
    // Reading is fine while it runs.
    EXPECT_EQ(cli({"history", "102"}).status, 0);

    auto forced = cli({"--force", "install", "102"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    game.close();
    auto after = cli({"install", "103"});
    ASSERT_EQ(after.status, 0) << after.err;
}

// kill -9 of an install, update or rollback at a random moment once it has begun: the AddOns folder
// holds the old version or the new one whole, never a mix; the installed row never claims more than is
// on disk; the next start clears the staging folder and its scan agrees.
class KilledWork : public CliInstall {
protected:
    // Makes the catalogue offer `version` of add-on 101: the fixture's listing but for its version, so
    // putting 1.0 back restores the tree the first install wrote; 2.0 brings 300 more files, so its
    // download, unpacking and packing take long enough for a kill to land inside them.
    void release(const std::string& version) {
        m_server->modify_dataset([&](standin::Dataset& dataset) {
            auto foo = addon_listing(101, {"Foo", "LibFoo"}, version);
            foo.depends_on = {"LibFoo>=2", "LibStub"};
            foo.files = standin::default_addon_files(foo);
            for (int i = 0; version == "2.0" && i < 300; ++i) {
                foo.files.push_back({fmt::format("Foo/data/{:03}.lua", i),
                                     std::string(4000, static_cast<char>('a' + i % 26))});
            }
            dataset.put_addon(foo);
        });
        seed();
    }

    // Starts the command, waits until its staging folder appears, then kills it after up to
    // `max_delay_ms` more.
    void kill_after_staging(std::vector<std::string> args, unsigned max_delay_ms) {
        const auto child = spawn_cli(std::move(args));
        ASSERT_TRUE(child->started());
        for (int wait = 0; wait < 2000 && !has_staging_folder(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_random() % (max_delay_ms + 1)));
        child->kill();
    }

    // Checks that Foo is 1.0 or 2.0 whole and that a row saying 2.0 (the catalogue's version, which
    // stops the update check offering it) has 2.0 on disk; then lets the next start clean up. Returns
    // whether 2.0 is on disk.
    bool expect_whole(const std::map<std::string, std::string>& old_foo, int round) {
        const auto foo = tree(addons() / "Foo");
        const bool is_new = foo.contains("data/299.lua") && foo.size() == old_foo.size() + 301;
        EXPECT_TRUE(foo == old_foo || is_new)
            << "round " << round << ": a mix of versions, " << foo.size() << " entries";
        const auto version = rows(R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = 101)");
        EXPECT_EQ(version.size(), 1u) << "round " << round;
        if (version.size() == 1 && version[0] == "2.0") {
            EXPECT_TRUE(is_new) << "round " << round << ": the row says 2.0 over 1.0 files";
        }
        auto scanned = cli({"scan"});
        EXPECT_EQ(scanned.status, 0) << scanned.err;
        EXPECT_FALSE(has_staging_folder()) << "round " << round;
        EXPECT_TRUE(fs::is_empty(m_root / "tmp"));
        return is_new;
    }

    std::mt19937 m_random{7};
};

TEST_F(KilledWork, AKilledInstallOrUpdateLeavesNothingHalfDone) {
    ASSERT_EQ(cli({"install", "101"}).status, 0);
    const auto old_foo = tree(addons() / "Foo");
    release("2.0");
    for (int round = 0; round < 6; ++round) {
        // Half the rounds trickle the download, so the kill lands while it arrives; the others let it
        // run at full speed, so it lands while unpacking or moving.
        m_server->clear_faults();
        if (round % 2 == 0) {
            m_server->add_fault({.path_prefix = "/downloads/",
                                 .trickle_bytes = 4096,
                                 .trickle_interval = std::chrono::milliseconds(5)});
        }
        kill_after_staging({"update", "101"}, 40);
        if (expect_whole(old_foo, round)) {
            // Put the old version back for the next round.
            m_server->clear_faults();
            release("1.0");
            ASSERT_EQ(cli({"update", "101"}).status, 0);
            ASSERT_EQ(tree(addons() / "Foo"), old_foo);
            release("2.0");
        }
    }
}

TEST_F(KilledWork, AKilledRollbackLeavesOneVersionWhole) {
    ASSERT_EQ(cli({"install", "101"}).status, 0);
    const auto old_foo = tree(addons() / "Foo");
    release("2.0");
    ASSERT_EQ(cli({"update", "101"}).status, 0);
    const auto new_foo = tree(addons() / "Foo");
    for (int round = 0; round < 8; ++round) {
        // The rollback unpacks 1.0, keeps 2.0 (the long part), swaps the folders and records 1.0: delays
        // up to the whole run spread the kills over all of it.
        kill_after_staging({"rollback", "101"}, 10 + 25 * static_cast<unsigned>(round));
        const bool is_new = expect_whole(old_foo, round);
        const auto version = rows(R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = 101)");
        if (version == std::vector<std::string>{"1.0"}) {
            EXPECT_FALSE(is_new) << "round " << round << ": the row says 1.0 over 2.0 files";
        }
        if (is_new && version == std::vector<std::string>{"2.0"}) {
            continue; // killed before anything changed
        }
        // Forward again for the next round: once the rollback changed anything, 2.0 is kept.
        auto forward = cli({"rollback", "101", "--to", "2.0"});
        ASSERT_EQ(forward.status, 0) << "round " << round << ": " << forward.err;
        ASSERT_EQ(tree(addons() / "Foo"), new_foo);
        ASSERT_EQ(rows(R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = 101)"),
                  std::vector<std::string>{"2.0"});
    }
}

TEST_F(CliInstall, ANewInstallKilledBeforeItsEndIsNotRecorded) {
    m_server->add_fault({.path_prefix = "/downloads/",
                         .trickle_bytes = 64,
                         .trickle_interval = std::chrono::milliseconds(20)});
    const auto child = spawn_cli({"install", "102"});
    ASSERT_TRUE(child->started());
    for (int wait = 0; wait < 5000 && !has_staging_folder(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(has_staging_folder());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child->kill();
    EXPECT_FALSE(fs::exists(addons() / "Bar"));
    auto scanned = cli({"scan"});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    EXPECT_TRUE(rows(R"(SELECT * FROM "installed_addon")").empty());
    EXPECT_TRUE(tree(addons()).empty());
}

TEST_F(CliInstall, RemoveSaysWhyNothingWasRemoved) {
    struct Case {
        std::string id;
        std::string reason;
    };
    const std::vector<Case> cases = {{"555", "no add-on has the id 555"},
                                     {"103", "Addon103 (#103) is not installed"}};
    for (const auto& c : cases) {
        auto result = cli({"remove", c.id});
        EXPECT_EQ(result.status, 1) << c.id;
        EXPECT_EQ(result.out.find("Removed"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    ASSERT_EQ(cli({"install", "102"}).status, 0);
    // A folder that cannot be moved out of AddOns: the AddOns folder itself is read-only.
    fs::permissions(addons(), fs::perms::owner_write, fs::perm_options::remove);
    auto stuck = cli({"remove", "102"});
    fs::permissions(addons(), fs::perms::owner_write, fs::perm_options::add);
    if (!velkyn::testing::permissions_do_not_apply()) {
        EXPECT_EQ(stuck.status, 1);
        EXPECT_NE(stuck.err.find("could not be deleted"), std::string::npos) << stuck.err;
    }
}

// An AddOns folder given with a typing mistake is not made up, nor read as an empty one: nothing is
// written, and the player is told.
TEST_F(CliInstall, WritingCommandsRefuseAnAddOnsFolderThatIsNotThere) {
    ASSERT_EQ(cli({"install", "102"}).status, 0);
    const auto mistyped = m_root / "AddOn";
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--addon-dir", mistyped.string()});
        return velkyn::testing::run_process(
            VELKYN_CLI_PATH, args,
            {{"HOME", (m_root / "home").string()}, {"XDG_CONFIG_HOME", (m_root / "xdg").string()}},
            m_root.path());
    };
    for (const auto& args : std::vector<std::vector<std::string>>{{"install", "101"},
                                                                  {"update", "102"},
                                                                  {"update-all"},
                                                                  {"resolve"},
                                                                  {"pricetable"},
                                                                  {"scan"},
                                                                  {"doctor"}}) {
        const auto refused = run(args);
        EXPECT_EQ(refused.status, 1) << args[0];
        EXPECT_NE(refused.err.find("The AddOns folder " + mistyped.string() + " does not exist"),
                  std::string::npos)
            << args[0] << ": " << refused.err;
        EXPECT_FALSE(fs::exists(mistyped)) << args[0];
    }
    write_text(mistyped, "a file");
    EXPECT_NE(run({"install", "101"}).err.find("is not a folder"), std::string::npos);
    fs::remove(mistyped);
    // Taking an add-on out still works: its rows go, and nothing is there to delete.
    EXPECT_EQ(run({"remove", "102"}).status, 1);
    EXPECT_TRUE(rows(R"(SELECT "addon_id" FROM "installed_addon")").empty());
    EXPECT_TRUE(fs::exists(addons() / "Bar"));
}

// An update is for what is installed: an id typed wrong does not put a new add-on into AddOns.
TEST_F(CliInstall, UpdateOfAnAddOnNotInstalledIsRefused) {
    ASSERT_EQ(cli({"install", "102"}).status, 0);
    m_server->clear_requests();
    const auto run = cli({"update", "102", "101", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not updated: Addon101 (#101) is not installed"), std::string::npos) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)[0]["outcome"], "failed") << run.out;
    EXPECT_EQ(m_server->requests().size(), 0u);
    EXPECT_FALSE(fs::exists(addons() / "Foo"));
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon")"), std::vector<std::string>{"102"});
}

TEST_F(CliInstall, ImportOfAFolderFails) {
    fs::create_directories(m_root / "minion-folder");
    auto result = cli({"import-minion", (m_root / "minion-folder").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not a file"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("imported"), std::string::npos) << result.out;
}

TEST_F(CliInstall, AnIdGivenTwiceIsRefusedOnceAndDownloadedOnce) {
    ASSERT_EQ(cli({"install", "102"}).status, 0);
    m_server->clear_requests();
    const auto run = cli({"update", "102", "102"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("velkyn-cli: Addon102 (#102) is already being updated"), std::string::npos)
        << run.err;
    EXPECT_EQ(m_server->request_count_prefix("/downloads/file102/"), 1u);
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon")"), std::vector<std::string>{"102"});
}

} // namespace
} // namespace velkyn
