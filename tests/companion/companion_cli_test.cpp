// The companion operations end to end through velkyn-cli against the stand-in.
#include "core/src/config.h"
#include "tests/support/process.h"
#include "tests/support/standin_config.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/generator.h"
#include "tools/standin/server.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace velkyn {
namespace {

using velkyn::testing::TempDir;

// Runs the real executable as a separate process for each command. What one run remembers can
// reach the next only through the files under the home folder, while the server's request counts
// add up over the whole test. Each test gets its own server and home.
class CompanionCli : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = standin::Server::start(standin::generate(40, 7));
        ASSERT_TRUE(started.has_value()) << started.error();
        m_server = std::move(*started);
        // Has to follow the server start, because the configuration is built from the running
        // server.
        prepare_home(m_home);
    }

    // Writes the configuration before the first run, so the program finds its add-on folder inside
    // the given home. It also serves a test that needs a second, empty home on the same server.
    void prepare_home(const TempDir& home) {
        core::Config config = velkyn::testing::stand_in_config(*m_server);
        config.version = "0.1.2";
        config.addon_dir = home / "live" / "AddOns";
        // Asks for both regions, which is why the price-table test expects one NA and one EU
        // download.
        config.ttc_region = core::TtcRegion::ALL;
        std::filesystem::create_directories(config.addon_dir);
        std::filesystem::create_directories(home / "xdg" / "velkyn");
        ASSERT_TRUE(config.save(home / "xdg" / "velkyn" / "config.json").has_value());
    }

    velkyn::testing::ProcessResult cli(const TempDir& home, std::vector<std::string> args) {
        std::vector<std::string> all = {
            "--api-base", m_server->api_base(),    "--ttc-na",     m_server->ttc_url("na"),
            "--ttc-eu",   m_server->ttc_url("eu"), "--harvestmap", m_server->harvestmap_url()};
        all.insert(all.end(), args.begin(), args.end());
        // HOME and XDG_CONFIG_HOME both lie under the test's folder, which keeps the user's own
        // settings out of the run. The last argument is where the run's output files go.
        return velkyn::testing::run_process(
            VELKYN_CLI_PATH, all,
            {{"HOME", (home / "home").string()}, {"XDG_CONFIG_HOME", (home / "xdg").string()}}, home.path());
    }

    std::unique_ptr<standin::Server> m_server;
    TempDir m_home;
};

TEST_F(CompanionCli, PriceTablesOnceThenSkipped) {
    auto first = cli(m_home, {"pricetable"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(
        std::filesystem::exists(m_home / "live" / "AddOns" / "TamrielTradeCentre" / "PriceTableNA.lua"));
    EXPECT_TRUE(
        std::filesystem::exists(m_home / "live" / "AddOns" / "TamrielTradeCentre" / "PriceTableEU.lua"));
    EXPECT_EQ(m_server->request_count_prefix("/ttc/na/download"), 1u);
    EXPECT_EQ(m_server->request_count_prefix("/ttc/eu/download"), 1u);
    const auto saved = core::Config::load(m_home / "xdg" / "velkyn");
    ASSERT_TRUE(saved.has_value());
    // The next process has only this saved state to tell it that the tables are current.
    EXPECT_TRUE(saved->ttc_na_version && saved->ttc_eu_version && saved->ttc_download_last);

    auto second = cli(m_home, {"pricetable"});
    ASSERT_EQ(second.status, 0) << second.err;
    // The counts include the first run, so a total still at one means that nothing was downloaded
    // again.
    EXPECT_EQ(m_server->request_count_prefix("/ttc/na/download"), 1u);
    EXPECT_EQ(m_server->request_count_prefix("/ttc/eu/download"), 1u);
}

TEST_F(CompanionCli, HarvestMapFiveZonesOnceThenSkippedWithinTheDay) {
    // The sync fills the catalogue so that 3034 can be installed, and the exchange refuses to run
    // until that add-on is installed.
    ASSERT_EQ(cli(m_home, {"sync"}).status, 0);
    auto installed = cli(m_home, {"install", "3034"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    auto first = cli(m_home, {"harvestmap"});
    ASSERT_EQ(first.status, 0) << first.err;
    // One request for each of the five zones.
    EXPECT_EQ(m_server->request_count_prefix("/harvestmap"), 5u);
    auto second = cli(m_home, {"harvestmap"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(m_server->request_count_prefix("/harvestmap"), 5u);
    const auto saved = core::Config::load(m_home / "xdg" / "velkyn");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->hm_zone_hashes.size(), 5u);
    EXPECT_TRUE(saved->hm_last_sync.has_value());
}

TEST_F(CompanionCli, BackupRestoredIntoAFreshDataFolderAndMinionImport) {
    ASSERT_EQ(cli(m_home, {"sync"}).status, 0);
    auto minion_file = m_home / "minion-addons.txt";
    // Splits into "3034", " 1245 " and "abc\n". The first two are imported after trimming and the
    // third is reported.
    std::ofstream(minion_file) << "3034, 1245 ,abc\n";
    auto imported = cli(m_home, {"import-minion", minion_file.string()});
    // The status is 1 although the two good ids were taken. The backup made next contains them, as
    // the list at the end shows.
    EXPECT_EQ(imported.status, 1) << "a bad piece is reported";
    EXPECT_NE(imported.err.find("Skipping non-integer addon id \"abc\\n\""), std::string::npos)
        << imported.err;

    const auto file = m_home / "backup.json";
    ASSERT_EQ(cli(m_home, {"backup", file.string()}).status, 0);

    TempDir fresh;
    prepare_home(fresh);
    // Before the first sync the catalogue copy cannot take the add-ons, and the player is told what to do.
    auto too_early = cli(fresh, {"restore", file.string()});
    EXPECT_EQ(too_early.status, 1);
    // The failure comes with advice on what to run, not just the database's foreign key message.
    EXPECT_NE(too_early.err.find("run 'velkyn-cli sync' first"), std::string::npos) << too_early.err;
    ASSERT_EQ(cli(fresh, {"sync"}).status, 0);
    auto restored = cli(fresh, {"restore", file.string()});
    ASSERT_EQ(restored.status, 0) << restored.err;
    auto listed = cli(fresh, {"list", "installed", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto list = nlohmann::json::parse(listed.out);
    ASSERT_EQ(list.size(), 2u) << listed.out;
    for (const auto& addon : list) {
        // A backup holds no versions, so restored add-ons carry "0" while the catalogue supplies
        // the current one.
        EXPECT_EQ(addon["installed_version"], "0");
        EXPECT_NE(addon["version"], "0");
    }
}

// A price-table refresh that ends while a HarvestMap exchange on the same data folder is still under way:
// the exchange, saving last, keeps the price tables' versions the other run stored.
TEST_F(CompanionCli, TwoRunsAtOnceKeepEachOthersRememberedData) {
    ASSERT_EQ(cli(m_home, {"sync"}).status, 0);
    ASSERT_EQ(cli(m_home, {"install", "3034"}).status, 0);
    // Delays just the first HarvestMap request by two seconds, which leaves time for the whole
    // price-table run to finish in between.
    m_server->add_fault({.path_prefix = "/harvestmap", .latency = std::chrono::seconds(2), .times = 1});
    velkyn::testing::ProcessResult exchange;
    std::thread running([&] { exchange = cli(m_home, {"harvestmap"}); });
    // Waits until the server has seen the exchange's request. Started earlier, the price run could
    // finish before the exchange had read the configuration, and nothing would overlap.
    while (m_server->request_count_prefix("/harvestmap") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TempDir elsewhere; // the run's own output files
    // Does not go through cli(), which would put both runs' output files in the same folder. The
    // environment is the same, so both runs save to one configuration file.
    const auto prices = velkyn::testing::run_process(
        VELKYN_CLI_PATH,
        {"--ttc-na", m_server->ttc_url("na"), "--ttc-eu", m_server->ttc_url("eu"), "pricetable"},
        {{"HOME", (m_home / "home").string()}, {"XDG_CONFIG_HOME", (m_home / "xdg").string()}},
        elsewhere.path());
    // The thread writes exchange, so it must be joined before the result is read.
    running.join();
    ASSERT_EQ(prices.status, 0) << prices.err;
    ASSERT_EQ(exchange.status, 0) << exchange.err;

    const auto saved = core::Config::load(m_home / "xdg" / "velkyn");
    ASSERT_TRUE(saved.has_value());
    // These values would be lost if the exchange wrote back the whole configuration it had loaded
    // at its start.
    EXPECT_TRUE(saved->ttc_na_version && saved->ttc_eu_version && saved->ttc_download_last);
    EXPECT_TRUE(saved->hm_last_sync.has_value());
    EXPECT_EQ(saved->addon_dir, m_home / "live" / "AddOns");
}

} // namespace
} // namespace velkyn
