// velkyn-cli install, update, update-all, remove and clear-installed as a player runs them: a real
// process on a temporary home, the stand-in catalogue in this process.
#include "core/src/config.h"
#include "core/src/db/database.h"
#include "tests/install/install_support.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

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

        core::Config config;
        config.version = std::string(core::kConfigVersion);
        config.file_list = m_server->file_list_url();
        config.file_details = m_server->file_details_prefix();
        config.list_files = m_server->list_files_url();
        config.category_list = m_server->category_list_url();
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

    velkyn::testing::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--api-base", m_server->api_base(), "--addon-dir", addons().string()});
        return velkyn::testing::run_process(VELKYN_CLI_PATH, args,
                                            {{"HOME", (m_root / "home").string()},
                                             {"XDG_CONFIG_HOME", (m_root / "xdg").string()},
                                             {"TMPDIR", (m_root / "tmp").string()}},
                                            m_root.path());
    }

    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        auto connection = db::Connection::open(data_dir() / "addons.db");
        EXPECT_TRUE(connection.has_value());
        auto statement = connection->prepare(sql);
        EXPECT_TRUE(statement.has_value()) << sql;
        while (statement && statement->step().value_or(false)) {
            std::string row;
            for (int i = 0; i < statement->column_count(); ++i) {
                row += (i == 0 ? "" : "|") + statement->column_optional_text(i).value_or("-");
            }
            out.push_back(std::move(row));
        }
        return out;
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

    // New releases in the catalogue: both installed add-ons differ, the third is not installed.
    m_server->modify_dataset([](standin::Dataset& dataset) {
        auto foo = addon_listing(101, {"Foo", "LibFoo"}, "1.1");
        foo.depends_on = {"LibFoo>=2", "LibStub"};
        foo.files = standin::default_addon_files(foo);
        foo.files.push_back({"Foo/New.lua", "-- added in 1.1"});
        dataset.put_addon(foo);
        dataset.put_addon(addon_listing(102, {"Bar"}, "3.2"));
        dataset.put_addon(addon_listing(103, {"Baz"}, "1.0"));
    });
    seed();
    auto updated = cli({"update-all"});
    ASSERT_EQ(updated.status, 0) << updated.err;
    EXPECT_NE(updated.out.find("Updated Addon101 (#101)"), std::string::npos) << updated.out;
    EXPECT_NE(updated.out.find("Updated Addon102 (#102)"), std::string::npos) << updated.out;
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version" FROM "installed_addon" ORDER BY 1)"),
              (std::vector<std::string>{"101|1.1", "102|3.2"}));
    EXPECT_EQ(read_text(addons() / "Foo" / "New.lua"), "-- added in 1.1");
    EXPECT_NE(read_text(addons() / "Bar" / "Bar.txt").find("## Version: 3.2"), std::string::npos);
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

TEST_F(CliInstall, AnIdGivenTwiceIsRefusedOnceAndDownloadedOnce) {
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
