// The command-line companion's catalogue commands end to end: the real executable against the stand-in
// serving a generated catalogue, checked against the dataset itself.

#include "core/src/db/database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/generator.h"
#include "tools/standin/server.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace velkyn {
namespace {

using standin::Json;
using velkyn::testing::TempDir;

std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

class CatalogueCli : public ::testing::Test {
protected:
    // Small enough for the sanitizer build, large enough for nested categories, forks and bundles.
    static void SetUpTestSuite() {
        s_dataset = new standin::Dataset(standin::generate({300, 7, std::nullopt}));
    }
    static void TearDownTestSuite() {
        delete s_dataset;
        s_dataset = nullptr;
    }

    void SetUp() override {
        auto server = standin::Server::start(*s_dataset);
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);
    }

    velkyn::testing::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--api-base", m_server->api_base()});
        return velkyn::testing::run_process(
            VELKYN_CLI_PATH, args,
            {{"HOME", (m_dir / "home").string()}, {"XDG_CONFIG_HOME", (m_dir / "xdg").string()}},
            m_dir.path());
    }

    // A served text as the client sees it: the dataset's placeholder replaced by the server's address.
    std::string served(std::string text) const {
        const std::string base = m_server->base_url();
        for (auto at = text.find(standin::kBasePlaceholder); at != std::string::npos;
             at = text.find(standin::kBasePlaceholder, at + base.size())) {
            text.replace(at, standin::kBasePlaceholder.size(), base);
        }
        return text;
    }

    std::vector<std::string> table(const std::string& sql) {
        std::vector<std::string> out;
        auto connection = db::Connection::open(m_dir / "xdg" / "velkyn" / "addons.db");
        EXPECT_TRUE(connection.has_value());
        if (!connection) {
            return out;
        }
        auto statement = connection->prepare(sql);
        EXPECT_TRUE(statement.has_value()) << sql;
        while (statement && statement->step().value_or(false)) {
            std::string row;
            for (int i = 0; i < statement->column_count(); ++i) {
                row += (i == 0 ? "" : "|") + statement->column_optional_text(i).value_or("∅");
            }
            out.push_back(std::move(row));
        }
        return sorted(std::move(out));
    }

    static standin::Dataset* s_dataset;
    TempDir m_dir;
    std::unique_ptr<standin::Server> m_server;
};

standin::Dataset* CatalogueCli::s_dataset = nullptr;

TEST_F(CatalogueCli, SyncCopiesTheWholeCatalogueAndASecondSyncChangesNothing) {
    const auto first = cli({"sync", "--json"});
    ASSERT_EQ(first.status, 0) << first.err;

    std::vector<std::string> addons, folders, compatibility, images;
    for (const Json& item : s_dataset->file_list) {
        const auto id = item["UID"].get<std::string>();
        addons.push_back(id + "|" + item["UICATID"].get<std::string>() + "|" +
                         item["UIVersion"].get<std::string>() + "|" + item["UIName"].get<std::string>() +
                         "|" + item["UIAuthorName"].get<std::string>());
        for (const Json& dir : item["UIDir"]) {
            folders.push_back(id + "|" + dir.get<std::string>());
        }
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
            const auto count = std::min(item["UIIMG_Thumbs"].size(), item["UIIMGs"].size());
            for (std::size_t i = 0; i < count; ++i) {
                images.push_back(id + "|" + std::to_string(i) + "|" +
                                 served(item["UIIMG_Thumbs"][i].get<std::string>()) + "|" +
                                 served(item["UIIMGs"][i].get<std::string>()));
            }
        }
    }
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(table(R"(SELECT "id", "category_id", "version", "name", "author_name" FROM "addon")"),
              sorted(addons));
    EXPECT_EQ(table(R"(SELECT * FROM "addon_dir")"), sorted(folders));
    EXPECT_EQ(table(R"(SELECT * FROM "game_compatibility")"), sorted(compatibility));
    EXPECT_EQ(table(R"(SELECT * FROM "addon_image")"), sorted(images));
    const auto counts = nlohmann::json::parse(first.out);
    EXPECT_EQ(counts["addons"], s_dataset->file_list.size());
    EXPECT_EQ(counts["images"], images.size());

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
    m_server->clear_requests();

    // Add-ons of category 0: those whose category lies directly under it (or is it).
    std::map<std::string, std::set<std::string>> parents;
    for (const Json& category : s_dataset->categories) {
        for (const Json& parent : category["UICATParentIDs"]) {
            parents[category["UICATID"].get<std::string>()].insert(parent.get<std::string>());
        }
    }
    std::set<std::int64_t> expected;
    for (const Json& item : s_dataset->file_list) {
        const auto& up = parents[item["UICATID"].get<std::string>()];
        if (!up.empty() && (item["UICATID"] == "0" || up.contains("0"))) {
            expected.insert(std::stoll(item["UID"].get<std::string>()));
        }
    }
    ASSERT_FALSE(expected.empty());
    const auto listed = cli({"list", "category", "0", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::set<std::int64_t> ids;
    for (const auto& addon : nlohmann::json::parse(listed.out)) {
        ids.insert(addon["id"].get<std::int64_t>());
        EXPECT_FALSE(addon["installed"].get<bool>());
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(m_server->request_count(), 0u);

    const Json& item = s_dataset->file_list.front();
    const auto id = item["UID"].get<std::string>();
    const Json& published = s_dataset->file_details.at(id);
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
    if (description.find("[/") != std::string::npos) {
        EXPECT_EQ(text.out.find(description), std::string::npos) << "tags are read, not printed";
    }

    EXPECT_EQ(cli({"details", "nine"}).status, 2);
    EXPECT_EQ(cli({"list", "shelf"}).status, 2);
}

} // namespace
} // namespace velkyn
