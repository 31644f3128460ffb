// The command-line companion's catalogue commands end to end: the real executable against the stand-in
// serving a generated catalogue, checked against the dataset itself.

#include "db/src/database.h"
#include "tests/support/db_rows.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/generator.h"
#include "tools/standin/server.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace velkyn {
namespace {

using standin::Json;
using velkyn::testing::TempDir;

// Orders the rows bytewise so that two lists match whenever they hold the same rows, whatever
// order each was built in. Duplicates are kept, so a row stored twice still shows up as a
// difference.
std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The dataset is generated once and shared by the suite, so tests must treat it as read-only. The
// temporary folder and the server belong to the fixture object, which gtest builds anew for each
// test: no test sees another's database, and each has to run "sync" before it can list or search.
class CatalogueCli : public ::testing::Test {
protected:
    // Small enough for the sanitizer build, large enough for nested categories, forks and bundles.
    static void SetUpTestSuite() {
        // The first test expects "300 add-ons" in the output of a sync, so changing the 300 here
        // means changing that text too.
        s_dataset = new standin::Dataset(standin::generate({300, 7, std::nullopt}));
    }
    static void TearDownTestSuite() {
        delete s_dataset;
        s_dataset = nullptr;
    }

    // A failed ASSERT in SetUp keeps the test body from running, so the bodies and cli() can use
    // m_server without checking it.
    void SetUp() override {
        auto server = standin::Server::start(*s_dataset);
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);
    }

    // Runs the executable as a separate process with both home variables inside m_dir. Nothing
    // survives between two calls but what the first left on disk, which is what lets the tests
    // tell a stored answer from a fetched one. table() relies on the same "xdg" folder to find the
    // database.
    velkyn::testing::ProcessResult cli(std::vector<std::string> args) {
        // The server's address goes before the subcommand: cli({"sync", "--json"}) runs with the
        // arguments --api-base, the address, sync, --json.
        args.insert(args.begin(), {"--api-base", m_server->api_base()});
        return velkyn::testing::run_process(
            VELKYN_CLI_PATH, args,
            {{"HOME", (m_dir / "home").string()}, {"XDG_CONFIG_HOME", (m_dir / "xdg").string()}},
            m_dir.path());
    }

    // A served text as the client sees it: the dataset's placeholder replaced by the server's address.
    std::string served(std::string text) const {
        const std::string base = m_server->base_url();
        // Each search resumes behind the address just inserted, so replaced text is not scanned
        // again and the loop ends even if the address were to contain the placeholder.
        for (auto at = text.find(standin::kBasePlaceholder); at != std::string::npos;
             at = text.find(standin::kBasePlaceholder, at + base.size())) {
            text.replace(at, standin::kBasePlaceholder.size(), base);
        }
        return text;
    }

    // Opens the database from the test process, after the command that wrote it has exited. The
    // rows are sorted here, so queries need no ORDER BY, but the expected list must be sorted as
    // well. If the database cannot be opened, the failure is recorded and an empty list is
    // returned, so the caller's comparison still runs.
    std::vector<std::string> table(const std::string& sql) {
        auto connection = db::Connection::open(m_dir / "xdg" / "velkyn" / "addons.db");
        EXPECT_TRUE(connection.has_value());
        return connection ? sorted(velkyn::testing::rows_as_text(*connection, sql))
                          : std::vector<std::string>{};
    }

    static standin::Dataset* s_dataset;
    TempDir m_dir;
    std::unique_ptr<standin::Server> m_server;
};

standin::Dataset* CatalogueCli::s_dataset = nullptr;

TEST_F(CatalogueCli, SyncCopiesTheWholeCatalogueAndASecondSyncChangesNothing) {
    const auto first = cli({"sync", "--json"});
    ASSERT_EQ(first.status, 0) << first.err;

    // The expected rows are rebuilt from the raw JSON in the "a|b|c" form that the table helper
    // returns, with the fields in the column order of the queries below.
    std::vector<std::string> addons, folders, compatibility, images;
    for (const Json& item : s_dataset->file_list) {
        const auto id = item["UID"].get<std::string>();
        addons.push_back(id + "|" + item["UICATID"].get<std::string>() + "|" +
                         item["UIVersion"].get<std::string>() + "|" + item["UIName"].get<std::string>() +
                         "|" + item["UIAuthorName"].get<std::string>());
        for (const Json& dir : item["UIDir"]) {
            folders.push_back(id + "|" + dir.get<std::string>());
        }
        // The field may be missing or not an array; either way the add-on is expected to have no
        // compatibility rows. The index restarts at 0 for each add-on, so two entries give
        // "id|0|..." and "id|1|...".
        if (item.contains("UICompatibility") && item["UICompatibility"].is_array()) {
            int index = 0;
            for (const Json& entry : item["UICompatibility"]) {
                compatibility.push_back(id + "|" + std::to_string(index++) + "|" +
                                        entry["version"].get<std::string>() + "|" +
                                        entry["name"].get<std::string>());
            }
        }
        if (item.contains("UIIMG_Thumbs") && item["UIIMG_Thumbs"].is_array() && item.contains("UIIMGs") &&
            item["UIIMGs"].is_array()) {
            // Thumbnails and full images are paired by position, and whatever has no partner is
            // dropped: three thumbnails with two images give rows 0 and 1 only.
            const auto count = std::min(item["UIIMG_Thumbs"].size(), item["UIIMGs"].size());
            for (std::size_t i = 0; i < count; ++i) {
                images.push_back(id + "|" + std::to_string(i) + "|" +
                                 served(item["UIIMG_Thumbs"][i].get<std::string>()) + "|" +
                                 served(item["UIIMGs"][i].get<std::string>()));
            }
        }
    }
    // With no images in the dataset, the comparison of "addon_image" further down would pass on
    // two empty lists and prove nothing.
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(table(R"(SELECT "id", "category_id", "version", "name", "author_name" FROM "addon")"),
              sorted(addons));
    EXPECT_EQ(table(R"(SELECT * FROM "addon_dir")"), sorted(folders));
    EXPECT_EQ(table(R"(SELECT * FROM "game_compatibility")"), sorted(compatibility));
    EXPECT_EQ(table(R"(SELECT * FROM "addon_image")"), sorted(images));
    const auto counts = nlohmann::json::parse(first.out);
    EXPECT_EQ(counts["addons"], s_dataset->file_list.size());
    EXPECT_EQ(counts["images"], images.size());

    // One entry per table, in the order of the names in the loop. The loop after the second sync
    // reads them back by position, so both name lists must stay in the same order.
    std::vector<std::vector<std::string>> before;
    for (const char* name :
         {"category", "category_parent", "addon", "addon_dir", "game_compatibility", "addon_image"}) {
        before.push_back(table(std::string(R"(SELECT * FROM ")") + name + "\""));
    }
    const auto second = cli({"sync"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(second.out.starts_with("Updated addon list: 300 add-ons")) << second.out;
    std::size_t i = 0;
    for (const char* name :
         {"category", "category_parent", "addon", "addon_dir", "game_compatibility", "addon_image"}) {
        EXPECT_EQ(table(std::string(R"(SELECT * FROM ")") + name + "\""), before[i++]) << name;
    }
}

TEST_F(CatalogueCli, ListsAndDetailsAnswerFromTheCopy) {
    ASSERT_EQ(cli({"sync"}).status, 0);
    // Forgets the requests made by the sync, so the counts below cover the list and details
    // commands alone.
    m_server->clear_requests();

    // "All" lists the whole catalogue; any other category its own add-ons and those of every category
    // below it, however deep, each once.
    std::map<std::string, std::set<std::string>> children;
    // Turns the child-to-parent edges round into parent-to-children. A category with the parents 0
    // and 23 is entered under both, so it can be reached by more than one path.
    for (const Json& category : s_dataset->categories) {
        for (const Json& parent : category["UICATParentIDs"]) {
            children[parent.get<std::string>()].insert(category["UICATID"].get<std::string>());
        }
    }
    // The ids are sorted but not made unique, so an add-on that is listed twice fails the
    // comparison. Nothing was installed in this test's folder, hence the check on "installed".
    const auto listed_ids = [this](const std::string& category) {
        const auto listed = cli({"list", "category", category, "--json"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        std::vector<std::int64_t> ids;
        for (const auto& addon : nlohmann::json::parse(listed.out)) {
            ids.push_back(addon["id"].get<std::int64_t>());
            EXPECT_FALSE(addon["installed"].get<bool>());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    for (const std::string category : {"0", "23", "39", "20", "53"}) {
        std::set<std::string> below{category};
        // Walks down the tree with a stack of categories still to visit. A category is pushed only
        // when it is new to the set, so one reached by two paths is visited once and a cycle could
        // not keep the loop going. A leaf gets an empty set from operator[] and ends its branch.
        for (std::vector<std::string> open{category}; !open.empty();) {
            const std::string next = open.back();
            open.pop_back();
            for (const auto& child : children[next]) {
                if (below.insert(child).second) {
                    open.push_back(child);
                }
            }
        }
        std::vector<std::int64_t> expected;
        for (const Json& item : s_dataset->file_list) {
            // Category 0 takes every item without looking at the edges, because an add-on whose
            // category has no path up to 0 still belongs to "All".
            if (category == "0" || below.contains(item["UICATID"].get<std::string>())) {
                expected.push_back(std::stoll(item["UID"].get<std::string>()));
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed_ids(category), expected) << "category " << category;
        if (category == "0") {
            EXPECT_EQ(expected.size(), s_dataset->file_list.size());
        }
    }
    // Lists are answered from the database alone, without a single request.
    EXPECT_EQ(m_server->request_count(), 0u);

    const Json& item = s_dataset->file_list.front();
    const auto id = item["UID"].get<std::string>();
    const Json& published = s_dataset->file_details.at(id);
    // The two rounds are separate processes: the first has to fetch the details, the second has to
    // find them on disk and give the same answer. The two counts after the loop show one request
    // for this path and none for anything else.
    for (int opening = 0; opening < 2; ++opening) {
        const auto details = cli({"details", id, "--json"});
        ASSERT_EQ(details.status, 0) << details.err;
        const auto addon = nlohmann::json::parse(details.out);
        EXPECT_EQ(addon["name"].get<std::string>(), item["UIName"].get<std::string>());
        EXPECT_EQ(addon["description"].get<std::string>(),
                  served(published["UIDescription"].get<std::string>()));
        EXPECT_EQ(addon["md5"].get<std::string>(), published["UIMD5"].get<std::string>());
    }
    EXPECT_EQ(m_server->request_count("/v3/game/ESO/filedetails/" + id + ".json"), 1u);
    EXPECT_EQ(m_server->request_count(), 1u);

    const auto text = cli({"details", id});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with(item["UIName"].get<std::string>() + " (#" + id + ")\n")) << text.out;
    // The texts read as text; --raw gives their source as stored.
    const std::string description = served(published["UIDescription"].get<std::string>());
    const auto raw = cli({"details", id, "--raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_NE(raw.out.find(description), std::string::npos) << raw.out;
    // Only a description with a closing tag must differ between the two outputs; a plain one may
    // rightly appear unchanged in both, so it is not checked.
    if (description.find("[/") != std::string::npos) {
        EXPECT_EQ(text.out.find(description), std::string::npos) << "tags are read, not printed";
    }

    // A non-numeric id and an unknown kind of list both end with status 2.
    EXPECT_EQ(cli({"details", "nine"}).status, 2);
    EXPECT_EQ(cli({"list", "shelf"}).status, 2);
}

TEST_F(CatalogueCli, SearchFindsNamesInAnyCaseMostDownloadedFirst) {
    ASSERT_EQ(cli({"sync"}).status, 0);
    const auto ascii_lower = [](std::string text) {
        // tolower is undefined for negative values, hence the unsigned char. In the default C
        // locale it changes only A to Z, so the bytes of Japanese and Korean names are compared as
        // they are.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const auto search = [this](std::vector<std::string> args) {
        args.insert(args.begin(), "search");
        args.push_back("--json");
        const auto found = cli(args);
        EXPECT_EQ(found.status, 0) << found.err;
        return nlohmann::json::parse(found.out);
    };
    // Taken from the list command, so a search narrowed to 23 is expected to reach the categories
    // below it as well.
    std::set<std::int64_t> in_23;
    for (const auto& addon : nlohmann::json::parse(cli({"list", "category", "23", "--json"}).out)) {
        in_23.insert(addon["id"].get<std::int64_t>());
    }
    // The needles cover mixed case and two scripts outside ASCII. Where no name matches, the
    // expected set is empty and the command must still succeed and print JSON.
    for (const std::string needle : {"MaP", "クラフト", "퀘스트", "zzz-nothing"}) {
        std::set<std::int64_t> expected, expected_in_23;
        for (const Json& item : s_dataset->file_list) {
            const std::string name = ascii_lower(item["UIName"].get<std::string>());
            if (name.find(ascii_lower(needle)) != std::string::npos) {
                const auto id = std::stoll(item["UID"].get<std::string>());
                expected.insert(id);
                if (in_23.contains(id)) {
                    expected_in_23.insert(id);
                }
            }
        }
        for (const bool narrowed : {false, true}) {
            const auto found = narrowed ? search({needle, "--category", "23"}) : search({needle});
            std::set<std::int64_t> ids;
            // Starting at the largest value lets the first result pass, and equal totals may
            // follow each other. The totals arrive as text and are compared as numbers, since as
            // text "900" would sort above "1000".
            std::int64_t previous = INT64_MAX;
            for (const auto& addon : found) {
                ids.insert(addon["id"].get<std::int64_t>());
                const std::int64_t downloads = std::stoll(addon["download_total"].get<std::string>());
                EXPECT_LE(downloads, previous) << needle << ": most downloaded first";
                previous = downloads;
            }
            EXPECT_EQ(ids, narrowed ? expected_in_23 : expected) << needle << (narrowed ? " in 23" : "");
        }
        // Makes sure this needle tests the narrowing: some matches lie outside category 23 and
        // some inside.
        if (needle == "MaP") {
            EXPECT_GT(expected.size(), expected_in_23.size());
            EXPECT_FALSE(expected_in_23.empty());
        }
    }
    EXPECT_EQ(cli({"search"}).status, 2);
    EXPECT_EQ(cli({"search", "map", "--category", "x"}).status, 2);
    const auto text = cli({"search", "map"});
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.out.starts_with("ID  ")) << text.out;
}

} // namespace
} // namespace velkyn
