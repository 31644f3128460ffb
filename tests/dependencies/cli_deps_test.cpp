#include "core/src/config.h"
#include "tests/support/process.h"
#include "tests/support/standin_config.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/server.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velkyn {
namespace {

using Json = nlohmann::json;
using velkyn::testing::TempDir;
namespace fs = std::filesystem;

// Fills in only what these tests look at. The monthly downloads are text, as in the listing's own
// field.
standin::AddonListing catalogue_addon(std::int32_t id, std::string name, std::vector<std::string> dirs,
                                      std::string monthly) {
    standin::AddonListing addon;
    addon.id = id;
    addon.name = std::move(name);
    addon.dirs = std::move(dirs);
    addon.download_monthly = std::move(monthly);
    return addon;
}

// Binary mode keeps the byte order mark and the CRLF line ends exactly as given.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The command-line companion against the stand-in catalogue, with an AddOns folder holding an add-on
// copied there by hand, with a library folder inside it.
class CliDependencies : public ::testing::Test {
protected:
    void SetUp() override {
        standin::Dataset dataset;
        dataset.put_category(23, "Stand-Alone Addons");
        dataset.put_addon(catalogue_addon(10, "Main", {"Main"}, "10"));
        dataset.put_addon(catalogue_addon(11, "LibA", {"LibA"}, "10"));
        // Two add-ons provide the folder LibB. Number 13 has more downloads, but 12 is named like
        // the folder, so the tests can tell which of the two counts for more.
        dataset.put_addon(catalogue_addon(12, "LibB", {"LibB"}, "1"));
        dataset.put_addon(catalogue_addon(13, "LibB Plus", {"LibB"}, "50"));
        auto server = standin::Server::start(std::move(dataset));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // server.
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);

        // Built from the running server, so this has to come after the start. It is saved below
        // the folder that cli() passes as XDG_CONFIG_HOME.
        core::Config config = velkyn::testing::stand_in_config(*m_server);
        fs::create_directories(m_dir / "xdg" / "velkyn");
        ASSERT_TRUE(config.save(m_dir / "xdg" / "velkyn" / "config.json").has_value());

        // The manifest has a byte order mark, colour codes in the title, CRLF line ends and a
        // version condition on LibA. NoSuchLib is in no listing, so it never has a candidate.
        write_file(addons() / "Main" / "Main.txt",
                   "\xEF\xBB\xBF## Title: |c00FF00Main|r\r\n## Version: 2.0\r\n"
                   "## DependsOn: LibA>=2 LibB LibNested NoSuchLib\r\n");
        write_file(addons() / "Main" / "Libs" / "LibNested" / "LibNested.txt", "## Version: 1\r\n");
    }

    // The options go in front of the command. Home and configuration folder are redirected so that
    // a run neither reads nor changes the user's own files there.
    velkyn::testing::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--api-base", m_server->api_base(), "--addon-dir", addons().string()});
        return velkyn::testing::run_process(
            VELKYN_CLI_PATH, args,
            {{"HOME", (m_dir / "home").string()}, {"XDG_CONFIG_HOME", (m_dir / "xdg").string()}},
            m_dir.path());
    }

    // Runs a command that must succeed and print JSON.
    Json json(std::vector<std::string> args) {
        // cli() receives a copy of the arguments, so front() in the failure message is still the
        // command name.
        args.push_back("--json");
        const auto result = cli(args);
        EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
        // Parsing without exceptions gives a discarded value for malformed output instead of
        // throwing.
        return Json::parse(result.out, nullptr, false);
    }

    // "dir|option" per missing-dependency row, "-" for no candidate.
    std::vector<std::string> missing() {
        std::vector<std::string> out;
        // A folder with two candidates appears as two rows, for example "LibB|12" and "LibB|13".
        for (const auto& row : json({"missing"})) {
            out.push_back(row["missing_dir"].get<std::string>() + "|" +
                          (row["option_id"].is_null() ? "-" : std::to_string(row["option_id"].get<int>())));
        }
        return out;
    }

    fs::path addons() const { return m_dir / "AddOns"; }

    TempDir m_dir;
    std::unique_ptr<standin::Server> m_server;
};

TEST_F(CliDependencies, ScanMissingResolveAndDecisions) {
    ASSERT_EQ(cli({"sync"}).status, 0);

    // The hand-copied add-on is recognised with its manifest version; its library folder is linked to it.
    const auto installed = json({"scan"});
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0]["id"], 10);
    EXPECT_EQ(installed[0]["installed_version"], "2.0");

    auto report = json({"deps", "10"});
    // The entries follow the order in the manifest: LibA, LibB, LibNested, NoSuchLib. The indexes
    // used below rely on that.
    ASSERT_EQ(report["dependencies"].size(), 4u);
    EXPECT_EQ(report["dependencies"][2]["dir"], "LibNested");
    EXPECT_EQ(report["dependencies"][2]["state"], "Installed");
    // LibNested lies inside Main's own folder, so the add-on that provides it is Main itself.
    EXPECT_EQ(report["dependencies"][2]["addon"]["id"], 10);
    EXPECT_EQ(report["dependencies"][1]["candidates"][0]["name"], "LibB"); // named like the folder

    EXPECT_EQ(missing(), (std::vector<std::string>{"LibA|11", "LibB|12", "LibB|13", "NoSuchLib|-"}));
    const auto table = cli({"missing"});
    EXPECT_NE(table.out.find("LibB Plus (#13)"), std::string::npos) << table.out;

    // Every folder with a candidate gets its best one; the other is left for the player.
    const auto resolved = json({"resolve"});
    // LibA and LibB were installed. NoSuchLib stays unresolved, yet the command succeeds, since
    // json() expects status 0.
    EXPECT_EQ(resolved["resolved"].size(), 2u);
    EXPECT_EQ(resolved["resolved"][1]["selected"], 12);
    EXPECT_EQ(resolved["unresolved"], Json::array({"NoSuchLib"}));
    EXPECT_TRUE(fs::exists(addons() / "LibA" / "LibA.txt"));
    // Main plus the two new libraries; LibNested still does not count as an add-on of its own.
    EXPECT_EQ(json({"scan"}).size(), 3u);
    EXPECT_EQ(missing(), std::vector<std::string>{"NoSuchLib|-"});

    ASSERT_EQ(cli({"ignore", "NoSuchLib"}).status, 0);
    EXPECT_TRUE(missing().empty());
    ASSERT_EQ(cli({"revoke", "NoSuchLib"}).status, 0);
    EXPECT_EQ(missing(), std::vector<std::string>{"NoSuchLib|-"});
    // Number 13 was never installed here, so a decision may name an add-on that is only in the
    // catalogue.
    ASSERT_EQ(cli({"satisfy", "NoSuchLib", "13"}).status, 0);
    EXPECT_TRUE(missing().empty());
    report = json({"deps", "10"});
    EXPECT_EQ(report["dependencies"][3]["state"], "SatisfiedBy");
    EXPECT_EQ(report["dependencies"][3]["addon"]["name"], "LibB Plus");

    // Status 1 is for a well-formed command that could not be carried out, 2 for missing or
    // malformed arguments.
    EXPECT_EQ(cli({"satisfy", "NoSuchLib", "999"}).status, 1); // no such add-on
    EXPECT_EQ(cli({"deps"}).status, 2);
    EXPECT_EQ(cli({"satisfy", "NoSuchLib", "x"}).status, 2);
}

// A library that needs a library of its own is followed in one resolve; a suggestion whose download fails
// is reported as failed and its folder stays missing.
TEST_F(CliDependencies, ResolveFollowsNewLibrariesAndReportsWhatDidNotInstall) {
    // Changed before the sync, so the program learns of LibA's new need for LibC from the
    // catalogue.
    m_server->modify_dataset([](standin::Dataset& dataset) {
        auto lib_a = catalogue_addon(11, "LibA", {"LibA"}, "10");
        lib_a.depends_on = {"LibC>=3"};
        dataset.put_addon(lib_a);
        dataset.put_addon(catalogue_addon(14, "LibC", {"LibC"}, "10"));
    });
    // Only the download of number 12 fails; its listing remains available, so it is still
    // suggested.
    m_server->add_fault({.path_prefix = "/downloads/file12/", .http_status = 500});
    ASSERT_EQ(cli({"sync"}).status, 0);
    ASSERT_EQ(cli({"scan"}).status, 0);

    // Called directly because json() expects status 0, and a failed install makes this 1 while the
    // report is still printed.
    const auto run = cli({"resolve", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Error installing LibB (#12)"), std::string::npos) << run.err;
    const auto report = Json::parse(run.out);
    std::vector<std::string> resolved;
    for (const auto& entry : report["resolved"]) {
        resolved.push_back(entry["dir"]);
    }
    // Main does not ask for LibC, so it can only be here because resolve looked again after
    // choosing LibA.
    EXPECT_EQ(resolved, (std::vector<std::string>{"LibA", "LibC"}));
    ASSERT_EQ(report["failed"].size(), 1u) << run.out;
    EXPECT_EQ(report["failed"][0]["dir"], "LibB");
    EXPECT_EQ(report["unresolved"], Json::array({"NoSuchLib"}));
    EXPECT_TRUE(fs::exists(addons() / "LibC" / "LibC.txt"));
    EXPECT_EQ(missing(), (std::vector<std::string>{"LibB|12", "LibB|13", "NoSuchLib|-"}));

    // The fault is still in place, so a second run fails on LibB again and shows the plain-text
    // wording.
    const auto text = cli({"resolve"});
    EXPECT_NE(text.out.find("LibB: LibB (#12) did not install"), std::string::npos) << text.out;
}

} // namespace
} // namespace velkyn
