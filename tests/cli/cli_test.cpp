/*
 * Runs the built command-line program as a child process and judges it from outside, by its exit
 * status, its two output streams and the files it leaves. HOME and XDG_CONFIG_HOME point into a
 * temp directory, so a config.json that a test writes there before a run is the one the program
 * starts from. A config with its feed addresses filled in lets a run start without the network.
 * Without one, the program has to ask the address given as --api-base first.
 */
#include "core/src/config.h"
#include "core/src/log.h"
#include "tests/support/local_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace velkyn {
namespace {

using velkyn::testing::LocalServer;
using velkyn::testing::TempDir;

// Each run gets a fresh home, so nothing touches the real data folder.
class CliTest : public ::testing::Test {
protected:
    // Calls within one test share the same home, so a later run finds the config, database and log
    // of an earlier one.
    velkyn::testing::ProcessResult cli(const std::vector<std::string>& args) {
        return velkyn::testing::run_process(
            VELKYN_CLI_PATH, args,
            {{"HOME", (m_dir / "home").string()}, {"XDG_CONFIG_HOME", (m_dir / "xdg").string()}},
            m_dir.path());
    }
    // Has to be the folder the program itself derives from XDG_CONFIG_HOME, or the tests would
    // prepare and inspect a place it does not use.
    std::filesystem::path data_dir() const { return m_dir / "xdg" / "velkyn"; }

    TempDir m_dir;
};

TEST_F(CliTest, StatusWithStoredFeedsCreatesTheDataFolderWithoutANetworkRequest) {
    LocalServer local;
    velkyn::testing::serve_discovery(local);
    local.start();
    // All four feeds are filled in, so start-up has nothing to discover. Short strings such as
    // "fd/" will do because nothing is fetched from them.
    core::Config config;
    config.version = "0.1.2";
    config.file_list = local.url("/v3/game/ESO/filelist.json");
    config.file_details = "fd/";
    config.list_files = "lf";
    config.category_list = "cl";
    std::filesystem::create_directories(data_dir());
    ASSERT_TRUE(config.save(data_dir() / "config.json").has_value());

    const auto result = cli({"--api-base", local.url("/v3"), "status", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The server could have answered discovery, so zero means the stored feeds were used and not
    // that a request went astray.
    EXPECT_EQ(local.requests(), 0);
    const auto status = nlohmann::json::parse(result.out);
    EXPECT_EQ(status["file_list"], config.file_list);
    // Nothing has been synced, so the five categories cannot come from a feed, while the add-on
    // counts are still zero.
    EXPECT_EQ(status["categories"], 5);
    EXPECT_EQ(status["addons"], 0);
    EXPECT_EQ(status["installed"], 0);
    EXPECT_TRUE(status["addon_dir"].is_null());
    const auto given = cli({"--addon-dir", "/games/AddOns", "status"});
    EXPECT_NE(given.out.find("AddOns folder:     /games/AddOns\n"), std::string::npos) << given.out;

    // Two runs have ended by now and both log to the same file, so one is expected, not two.
    int logs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        logs += entry.path().filename().string().starts_with("velkyn.log.") ? 1 : 0;
    }
    EXPECT_EQ(logs, 1);
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "addons.db"));
}

TEST_F(CliTest, FirstStartDiscoversAndSavesTheFeeds) {
    LocalServer local;
    velkyn::testing::serve_discovery(local);
    local.start();
    const auto result = cli({"--api-base", local.url("/v3"), "status"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(local.url("/v3/game/ESO/categorylist.json")), std::string::npos) << result.out;
    // load takes the folder, while save takes the full path of the file.
    const auto saved = core::Config::load(data_dir());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->file_details, local.url("/v3/game/ESO/filedetails/"));
    EXPECT_TRUE(saved->onboard);
}

TEST_F(CliTest, FailedStartsPrintTheErrorsMessage) {
    // There is no config yet, so this run must use the network, and nothing normally listens on
    // port 9 of the loopback address.
    const auto offline = cli({"--api-base", "http://127.0.0.1:9/v3", "status"});
    EXPECT_EQ(offline.status, 1);
    EXPECT_TRUE(offline.err.starts_with("Error 'Unknown' getting url http://127.0.0.1:9/v3/")) << offline.err;
    EXPECT_EQ(offline.err.find("ApiGetUrl"), std::string::npos) << "the message, not the debug form";

    std::filesystem::create_directories(data_dir());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // program reads it.
    std::ofstream(data_dir() / "config.json") << "{ broken";
    const auto unreadable = cli({"status"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_TRUE(
        unreadable.err.starts_with("Unable to parse config at " + (data_dir() / "config.json").string()))
        << unreadable.err;
}

// Start-ups that meet on a new data folder take turns preparing its database: none fails on a table or
// column another one has just made.
TEST_F(CliTest, StartsAtOnceOnANewDataFolderAllSucceed) {
    // A clash between start-ups shows only with some timings, so it gets six tries, each with a
    // new folder because only the first start-ups prepare the database.
    for (int round = 0; round < 6; ++round) {
        TempDir home;
        const auto data = home / "xdg" / "velkyn";
        std::filesystem::create_directories(data);
        core::Config config;
        config.version = "0.1.2";
        config.file_list = "http://127.0.0.1:9/v3/game/ESO/filelist.json";
        config.file_details = "fd/";
        config.list_files = "lf";
        config.category_list = "cl";
        ASSERT_TRUE(config.save(data / "config.json").has_value());
        const std::map<std::string, std::string> env = {{"HOME", (home / "home").string()},
                                                        {"XDG_CONFIG_HOME", (home / "xdg").string()}};
        std::vector<std::unique_ptr<velkyn::testing::ChildProcess>> children;
        // All four are started before the first wait, otherwise they would run one after another
        // and never meet.
        for (int i = 0; i < 4; ++i) {
            children.push_back(std::make_unique<velkyn::testing::ChildProcess>(
                VELKYN_CLI_PATH, std::vector<std::string>{"status"}, env, std::filesystem::path(),
                std::filesystem::path(), home / ("err" + std::to_string(i))));
            EXPECT_TRUE(children.back()->started());
        }
        for (std::size_t i = 0; i < children.size(); ++i) {
            // The error file is read only after its process has ended, when its text is complete.
            const int status = children[i]->wait();
            std::ifstream err(home / ("err" + std::to_string(i)));
            const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
            EXPECT_EQ(status, 0) << "round " << round << ": " << text;
        }
    }
}

// The log file on a device that refuses every write with "No space left on device", as a full data disk
// does: the log's writer thread meets the failure, yet the commands run to their end as usual and say
// once that the log is not written.
TEST_F(CliTest, ALogThatCannotBeWrittenEndsNoCommand) {
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(m_dir / "AddOns");
    core::Config config;
    config.version = "0.1.2";
    config.file_list = "http://127.0.0.1:9/v3/game/ESO/filelist.json";
    config.file_details = "fd/";
    config.list_files = "lf";
    config.category_list = "cl";
    config.addon_dir = m_dir / "AddOns";
    ASSERT_TRUE(config.save(data_dir() / "config.json").has_value());
    // The link bears the name the program will choose for its log, so opening the log follows it
    // to the device. The test and the program must compute the same name for this to work.
    std::filesystem::create_symlink("/dev/full",
                                    data_dir() / log::log_file_name(std::chrono::system_clock::now()));

    const std::vector<std::vector<std::string>> commands = {
        {"list", "installed"}, {"scan"}, {"backup", (m_dir / "backup.json").string()}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const auto result = cli(args);
        EXPECT_EQ(result.status, 0) << result.err;
        std::size_t said = 0;
        // Counts the occurrences by searching on from one character past the last find. Zero would
        // mean the failure was kept silent, two that it was repeated.
        for (auto at = result.err.find("The log cannot be written"); at != std::string::npos;
             at = result.err.find("The log cannot be written", at + 1)) {
            ++said;
        }
        EXPECT_EQ(said, 1u) << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    }
    // Status 0 alone would not show that the backup was really written.
    EXPECT_TRUE(std::filesystem::exists(m_dir / "backup.json"));
}

TEST_F(CliTest, UsageErrorsAndHelp) {
    EXPECT_EQ(cli({}).status, 2);
    EXPECT_EQ(cli({"no-such-command"}).status, 2);
    // The option is last on the line and so lacks its value.
    EXPECT_EQ(cli({"status", "--api-base"}).status, 2);
    // "1" is taken as the id, which leaves 2 and 3 over. Both are named in a single message.
    const auto extra = cli({"details", "1", "2", "3"});
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("not expected: 2 3\n"), std::string::npos)
        << "in the order given: " << extra.err;
    const auto help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("status"), std::string::npos);
}

} // namespace
} // namespace velkyn
