// The served catalogue as a client sees it: discovery, record shapes and value types, download URLs and
// archives, the price-table and HarvestMap servers, live dataset changes and the request log.

#include "tests/standin/test_support.h"
#include "tools/standin/generator.h"
#include "tools/standin/server.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace velkyn::standin {
namespace {

using test::get;
using test::get_json;
using test::post;
using test::read_zip;
using test::split_url;
using test::top_folders;

// Checks the JSON type as well as the digits: the string "42" passes, while the number 42, an
// empty string, "-1" and "1.5" fail.
bool is_decimal(const Json& value) {
    if (!value.is_string())
        return false;
    const auto text = value.get<std::string>();
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Shares one dataset and one running server between the tests of the suite. Tests change the
// server's dataset through modify_dataset and set_dataset, while s_dataset stays as generated, so
// dataset() remains the baseline to compare replies with. SetUp puts that baseline back, which is
// why a test may leave the server in an altered state.
class StandinCatalogue : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. An ASSERT in here returns from this function
    // only, so s_server keeps its null value when the start fails.
    static void SetUpTestSuite() {
        s_dataset = new Dataset(generate(GeneratorOptions{160, 11, find_realdata()}));
        auto server = Server::start(*s_dataset);
        ASSERT_TRUE(server) << server.error();
        // Takes the server out of its owning pointer, which would otherwise destroy it at the end
        // of this function. From here on TearDownTestSuite has to delete it.
        s_server = server->release();
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when the start failed and
        // s_server was never set.
        delete s_server;
        delete s_dataset;
        s_server = nullptr;
        s_dataset = nullptr;
    }
    void SetUp() override {
        // Undoes the edits of the previous test. Without it a switch such as php_escaping = false,
        // or the empty dataset that one test leaves behind, would carry over into the next.
        s_server->set_dataset(*s_dataset);
        s_server->clear_faults();
        // The request log test counts from zero, so requests of earlier tests must be gone before
        // it begins.
        s_server->clear_requests();
    }

    static Server& server() { return *s_server; }
    // Const, since expected values are taken from here: a test that added an add-on to the server
    // compares against addon_count() + 1.
    static const Dataset& dataset() { return *s_dataset; }

    static Dataset* s_dataset;
    static Server* s_server;
};

Dataset* StandinCatalogue::s_dataset = nullptr;
Server* StandinCatalogue::s_server = nullptr;

TEST_F(StandinCatalogue, UrlsNameTheServersOwnPort) {
    const std::string port = std::to_string(server().port());
    EXPECT_NE(server().port(), 0);
    EXPECT_EQ(server().base_url(), "http://127.0.0.1:" + port);
    EXPECT_EQ(server().api_base(), "http://127.0.0.1:" + port + "/v3");
    // The region is accepted in either case and comes out in lower case in the path, so "NA" gives
    // /ttc/na. ttc_host builds the same address without the scheme.
    EXPECT_EQ(server().ttc_url("NA"), "http://127.0.0.1:" + port + "/ttc/na");
    EXPECT_EQ(server().ttc_host("eu"), "127.0.0.1:" + port + "/ttc/eu");
    EXPECT_EQ(server().harvestmap_url(), "http://127.0.0.1:" + port + "/harvestmap/");
}

// Walks the addresses as a client does, taking each from the reply before it: global config, game
// config, feed list, then the feeds. The addresses found on the way are also compared with the
// server's own accessors, so tests that use the accessors reach the same places.
TEST_F(StandinCatalogue, DiscoveryChainLeadsToEveryFeed) {
    const Json global = get_json(server().api_base() + "/" + "globalconfig.json");
    ASSERT_TRUE(global.is_object());
    ASSERT_TRUE(global["GAMES"].is_array());
    std::string game_config;
    for (const auto& game : global["GAMES"])
        if (game["GameID"] == "ESO") {
            game_config = game["GameConfig"].get<std::string>();
            break;
        }
    // With no ESO entry game_config is still empty, and the test stops here instead of requesting
    // an empty URL.
    ASSERT_TRUE(game_config.starts_with(server().base_url() + "/")) << game_config;

    const Json feeds = get_json(game_config);
    ASSERT_TRUE(feeds["APIFeeds"].is_object());
    for (const char* key : {"FileList", "FileDetails", "ListFiles", "CategoryList"}) {
        // The type is asserted first because get<std::string>() throws on any other JSON type,
        // which would end the test without naming the key.
        ASSERT_TRUE(feeds["APIFeeds"][key].is_string()) << key;
        EXPECT_TRUE(feeds["APIFeeds"][key].get<std::string>().starts_with(server().base_url() + "/")) << key;
    }
    const std::string details_prefix = feeds["APIFeeds"]["FileDetails"];
    EXPECT_TRUE(details_prefix.ends_with("filedetails/")) << "the id is appended without a separator";
    EXPECT_EQ(feeds["APIFeeds"]["FileList"], server().file_list_url());
    EXPECT_EQ(details_prefix, server().file_details_prefix());
    EXPECT_EQ(feeds["APIFeeds"]["CategoryList"], server().category_list_url());
    EXPECT_EQ(feeds["APIFeeds"]["ListFiles"], server().list_files_url());

    const Json list = get_json(feeds["APIFeeds"]["FileList"]);
    const Json categories = get_json(feeds["APIFeeds"]["CategoryList"]);
    const Json list_files = get_json(feeds["APIFeeds"]["ListFiles"]);
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), dataset().addon_count());
    EXPECT_TRUE(categories.is_array());
    EXPECT_FALSE(categories.empty());
    EXPECT_TRUE(list_files.is_array());
    EXPECT_EQ(list_files.size(), list.size());

    const std::string id = list[0]["UID"];
    // The prefix already ends in a slash, so an id of 7 gives .../filedetails/7.json.
    const Json details = get_json(details_prefix + id + ".json");
    ASSERT_TRUE(details.is_array());
    ASSERT_EQ(details.size(), 1u) << "file details are a one-element array";
    EXPECT_EQ(details[0]["UID"], id);
}

// Pins the JSON type of each field, not just its presence. Ids and counters travel as strings of
// digits, whereas UIDate is a real integer, and a client that parses strictly depends on the
// difference.
TEST_F(StandinCatalogue, RecordsCarryTheCataloguesValueTypes) {
    const Json list = get_json(server().api_base() + "/game/ESO/filelist.json");
    ASSERT_TRUE(list.is_array());
    for (const auto& item : list) {
        SCOPED_TRACE(item.dump().substr(0, 200));
        for (const char* key : {"UID", "UICATID", "UIDownloadTotal", "UIDownloadMonthly", "UIFavoriteTotal"})
            EXPECT_TRUE(is_decimal(item[key])) << key;
        for (const char* key : {"UIVersion", "UIName", "UIAuthorName", "UIFileInfoURL"})
            EXPECT_TRUE(item[key].is_string()) << key;
        ASSERT_TRUE(item["UIDate"].is_number_integer());
        // A time in seconds such as 1760000000 is far below this limit, while the same moment in
        // milliseconds, 1760000000000, is above it.
        EXPECT_GT(item["UIDate"].get<std::int64_t>(), 1300000000000) << "milliseconds, not seconds";
        ASSERT_TRUE(item["UIDir"].is_array());
        EXPECT_FALSE(item["UIDir"].empty());
        for (const auto& dir : item["UIDir"])
            EXPECT_TRUE(dir.is_string());
        // These fields may be absent, null or an array, and all three forms are accepted. Any
        // other type fails.
        for (const char* key : {"UICompatibility", "UIIMG_Thumbs", "UIIMGs"}) {
            if (item.contains(key)) {
                EXPECT_TRUE(item[key].is_array() || item[key].is_null()) << key;
            }
        }
        // Both conditions are needed: contains keeps the const lookup from being given a missing
        // key, and is_array leaves out the null form.
        if (item.contains("UICompatibility") && item["UICompatibility"].is_array()) {
            for (const auto& c : item["UICompatibility"])
                EXPECT_TRUE(c["version"].is_string() && c["name"].is_string());
        }
    }
    const Json categories = get_json(server().api_base() + "/game/ESO/categorylist.json");
    for (const auto& cat : categories) {
        EXPECT_TRUE(is_decimal(cat["UICATID"]));
        EXPECT_TRUE(cat["UICATTitle"].is_string());
        EXPECT_TRUE(cat["UICATICON"].is_string());
        EXPECT_TRUE(is_decimal(cat["UICATFileCount"]));
        ASSERT_TRUE(cat["UICATParentIDs"].is_array());
        for (const auto& parent : cat["UICATParentIDs"])
            EXPECT_TRUE(is_decimal(parent));
    }
    const Json details = get_json(server().api_base() + "/game/ESO/filedetails/" +
                                  list[3]["UID"].get<std::string>() + ".json");
    ASSERT_EQ(details.size(), 1u);
    const Json& d = details[0];
    // The fourteen string fields checked below plus UIDate make fifteen, so a field added to the
    // details record fails here until this list is brought up to date.
    EXPECT_EQ(d.size(), 15u);
    for (const char* key : {"UID", "UICATID", "UIVersion", "UIMD5", "UIFileName", "UIDownload", "UIPending",
                            "UIName", "UIAuthorName", "UIDescription", "UIChangeLog", "UIHitCount",
                            "UIHitCountMonthly", "UIFavoriteTotal"})
        EXPECT_TRUE(d[key].is_string()) << key;
    EXPECT_TRUE(d["UIDate"].is_number_integer());
    // An MD5 digest has 16 bytes, written as 32 hexadecimal digits.
    EXPECT_EQ(d["UIMD5"].get<std::string>().size(), 32u);
}

TEST_F(StandinCatalogue, RawRepliesAreEscapedLikeTheRealService) {
    auto res = get(server().api_base() + "/game/ESO/filelist.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Stored records carry a placeholder host where the server's address belongs. It has to be
    // replaced in the reply, as the port is known only once the server runs.
    EXPECT_EQ(res->body.find("standin.invalid"), std::string::npos);
    EXPECT_NE(res->body.find("\"http:\\/\\/127.0.0.1:" + std::to_string(server().port()) + "\\/"),
              std::string::npos);
    // The loop variable is unsigned because plain char may be signed: a byte such as 0xC3 would
    // then be negative and pass the comparison. ASSERT ends the test at the first such byte
    // instead of reporting each one.
    for (unsigned char c : res->body)
        ASSERT_LT(c, 0x80) << "non-ASCII text goes out as \\u escapes";
    // Needs at least one escape in the reply, since a list made up of plain ASCII would pass the
    // loop above without exercising it.
    EXPECT_NE(res->body.find("\\u"), std::string::npos);

    server().modify_dataset([](Dataset& ds) { ds.php_escaping = false; });
    res = get(server().api_base() + "/game/ESO/filelist.json");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("\"http://127.0.0.1:" + std::to_string(server().port()) + "/"),
              std::string::npos);
    EXPECT_EQ(Json::parse(res->body), get_json(server().api_base() + "/game/ESO/filelist.json"));
}

// Follows every listed add-on through its details to its archive, and checks that the three agree:
// the digest in the details matches the bytes served, and the folders in the archive match UIDir
// of the list entry.
TEST_F(StandinCatalogue, DownloadUrlsServeTheArchiveOfTheDetails) {
    const Json list = get_json(server().api_base() + "/game/ESO/filelist.json");
    ASSERT_TRUE(list.is_array());
    std::size_t checked = 0;
    for (const auto& item : list) {
        const std::string id = item["UID"];
        SCOPED_TRACE("add-on " + id);
        const Json details = get_json(server().api_base() + "/game/ESO/filedetails/" + id + ".json");
        ASSERT_EQ(details.size(), 1u);
        const std::string url = details[0]["UIDownload"];
        const auto target = split_url(url);
        EXPECT_EQ(target.host, "127.0.0.1");
        EXPECT_EQ(target.port, server().port());
        auto res = get(url);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        // The digest is taken over the downloaded bytes, so an archive rebuilt without renewing
        // its details record shows up here.
        EXPECT_EQ(md5_hex(res->body), details[0]["UIMD5"]);
        const auto zip = read_zip(res->body);
        ASSERT_TRUE(zip.opened);
        EXPECT_TRUE(zip.intact);
        const auto dirs = item["UIDir"].get<std::vector<std::string>>();
        auto tops = top_folders(zip);
        ASSERT_FALSE(tops.empty());
        EXPECT_EQ(tops.front(), dirs.front()) << "the first entry belongs to the add-on's main folder";
        // Compared as sets, because beyond the first folder neither the order nor repeats matter.
        EXPECT_EQ(std::set<std::string>(tops.begin(), tops.end()),
                  std::set<std::string>(dirs.begin(), dirs.end()));
        ++checked;
    }
    // Guards against a list that is empty or too short, which the loop would pass without a
    // failure.
    EXPECT_EQ(checked, dataset().addon_count());
}

// The two kinds of miss differ. Details of an unknown id answer 200 with an empty array, so a
// client cannot go by the status, while downloads and unknown paths answer 404 with an HTML page.
TEST_F(StandinCatalogue, UnknownIdsAndPaths) {
    auto details = get(server().api_base() + "/game/ESO/filedetails/99999999.json");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->status, 200);
    EXPECT_EQ(details->body, "[]");

    // Covers an unknown id in both URL forms, a request with no id, an unknown file below /v3, an
    // unknown region and an unknown call in a known region.
    for (const std::string path :
         {"/downloads/getfile.php?id=99999999", "/downloads/getfile.php", "/downloads/file99999999/x.zip",
          "/v3/nothing.json", "/ttc/xx/api/GetTradeClientVersion", "/ttc/na/api/Other"}) {
        auto res = get(server().base_url() + path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_NE(res->body.find("<html>"), std::string::npos) << path;
    }
}

// A fixed reply is looked up by path and wins over the one built from the dataset, which lets
// tests serve shapes that the catalogue itself does not produce, such as a details array with two
// elements.
TEST_F(StandinCatalogue, FixedRepliesTakePrecedence) {
    server().modify_dataset([](Dataset& ds) {
        ds.fixed_replies["/v3/game/ESO/filedetails/7.json"] =
            FixedReply{200, "application/json", "[{\"UID\":\"x\"},{}]"};
        ds.fixed_replies["/v3/game/ESO/filelist.json"] =
            FixedReply{404, "application/json", "[{\"UIFileInfoURL\":\"http://standin.invalid/x\"}]"};
    });
    auto details = get(server().api_base() + "/game/ESO/filedetails/7.json");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->body, "[{\"UID\":\"x\"},{}]");
    auto list = get(server().api_base() + "/game/ESO/filelist.json");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 404);
    // The placeholder host is replaced in fixed bodies too, but the slashes stay as written
    // although php_escaping is on in the baseline. The 404 also keeps its JSON body instead of the
    // usual HTML page.
    EXPECT_EQ(list->body, "[{\"UIFileInfoURL\":\"" + server().base_url() + "/x\"}]");
}

// Id 3034 has to exist in the generated dataset, as the test compares its record before and after
// the change.
TEST_F(StandinCatalogue, DatasetChangesShowInTheNextReply) {
    const std::string details_url = server().api_base() + "/game/ESO/filedetails/3034.json";
    const Json before = get_json(details_url);
    ASSERT_EQ(before.size(), 1u);

    AddonListing listing;
    listing.id = 3034;
    listing.name = "HarvestMap-Data";
    listing.version = "9.9.9";
    listing.dirs = {"HarvestMapData"};
    listing.date_ms = 1760000000123;
    AddonListing fresh;
    fresh.id = 999001;
    fresh.name = "Brand New";
    fresh.dirs = {"BrandNew"};
    // One add-on replaces an existing id and the other is new, so the list grows by one and not by
    // two.
    server().modify_dataset([&](Dataset& ds) {
        ds.put_addon(listing);
        ds.put_addon(fresh);
    });

    const Json after = get_json(details_url);
    EXPECT_EQ(after[0]["UIVersion"], "9.9.9");
    // A changed listing gets a new archive, so both its digest and its download URL have to move.
    // A client that caches by either one then notices the update.
    EXPECT_NE(after[0]["UIMD5"], before[0]["UIMD5"]);
    EXPECT_NE(after[0]["UIDownload"], before[0]["UIDownload"]);
    const Json list = get_json(server().api_base() + "/game/ESO/filelist.json");
    EXPECT_EQ(list.size(), dataset().addon_count() + 1);
    bool found_old = false, found_new = false;
    for (const auto& item : list) {
        // Both conditions are tested on the same record, so the new version on some other add-on
        // would not count.
        found_old = found_old || (item["UID"] == "3034" && item["UIVersion"] == "9.9.9");
        found_new = found_new || item["UID"] == "999001";
    }
    EXPECT_TRUE(found_old);
    EXPECT_TRUE(found_new);
    auto zip = get(after[0]["UIDownload"].get<std::string>());
    ASSERT_TRUE(zip);
    EXPECT_EQ(top_folders(read_zip(zip->body)), std::vector<std::string>{"HarvestMapData"});

    // An empty catalogue is still a valid reply, an empty array and not an error. SetUp restores
    // the baseline for the next test.
    server().set_dataset(Dataset{});
    EXPECT_EQ(get_json(server().api_base() + "/game/ESO/filelist.json"), Json::array());
}

TEST_F(StandinCatalogue, RequestLogRecordsWhatClientsSent) {
    EXPECT_EQ(server().request_count(), 0u);
    EXPECT_FALSE(server().last_request());

    ASSERT_TRUE(get(server().ttc_url("na") + "/api/GetTradeClientVersion",
                    {{"User-Agent", "TamrielTradeCentreClient/1.0.0"}}));
    ASSERT_TRUE(get(server().api_base() + "/game/ESO/filedetails/7.json?cache=no"));
    ASSERT_TRUE(get(server().api_base() + "/game/ESO/filedetails/7.json"));
    ASSERT_TRUE(post(server().harvestmap_url(), "HarvestAD_SavedVars = {}"));

    EXPECT_EQ(server().request_count(), 4u);
    // Counted by path without the query string, so the request with ?cache=no and the one without
    // it make two.
    EXPECT_EQ(server().request_count("/v3/game/ESO/filedetails/7.json"), 2u);
    // Only the two details requests lie below /v3/. The price-table and HarvestMap requests have
    // prefixes of their own.
    EXPECT_EQ(server().request_count_prefix("/v3/"), 2u);
    EXPECT_EQ(server().request_count("/v3/game/ESO/filelist.json"), 0u);

    const auto ttc = server().last_request("/ttc/na/api/GetTradeClientVersion");
    ASSERT_TRUE(ttc);
    EXPECT_EQ(ttc->method, "GET");
    // Sent as User-Agent and looked up in lower case, so the lookup must ignore case.
    EXPECT_EQ(ttc->header("user-agent"), "TamrielTradeCentreClient/1.0.0");
    EXPECT_TRUE(ttc->header("REMOTE_ADDR").empty()) << "only headers the client sent";

    const auto log = server().requests();
    ASSERT_EQ(log.size(), 4u);
    // The log keeps the order of arrival, so index 1 is the second request sent. target holds the
    // request as it was sent, and path is the same without the query.
    EXPECT_EQ(log[1].target, "/v3/game/ESO/filedetails/7.json?cache=no");
    EXPECT_EQ(log[1].path, "/v3/game/ESO/filedetails/7.json");
    const auto last = server().last_request();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->method, "POST");
    EXPECT_EQ(last->path, "/harvestmap/");
    EXPECT_EQ(last->body, "HarvestAD_SavedVars = {}");

    server().clear_requests();
    EXPECT_EQ(server().request_count(), 0u);
}

TEST_F(StandinCatalogue, PriceTableServersAnswerPerRegion) {
    for (const std::string region : {"na", "eu"}) {
        SCOPED_TRACE(region);
        const PriceTable& table = dataset().price_tables.at(region);
        const Json version = get_json(server().ttc_url(region) + "/api/GetTradeClientVersion");
        ASSERT_TRUE(version.is_object());
        ASSERT_TRUE(version["PriceTableVersion"].is_number_unsigned());
        EXPECT_EQ(version["PriceTableVersion"].get<std::uint64_t>(), table.version);
        // Both spellings of the path have to work, although they differ only in the case of one
        // letter.
        for (const char* path : {"/download/PriceTable", "/Download/PriceTable"}) {
            auto res = get(server().ttc_url(region) + path);
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200);
            const auto zip = read_zip(res->body);
            ASSERT_TRUE(zip.intact);
            const std::string upper = region == "na" ? "NA" : "EU";
            ASSERT_FALSE(zip.entries.empty());
            EXPECT_EQ(zip.entries[0].first, "PriceTable" + upper + ".lua")
                << "entries unpack at the archive root";
            // The table repeats its version in a Lua comment on its first line. For version 12 the
            // file starts with "--Version = 12", and this must agree with the number from the
            // version call.
            EXPECT_TRUE(
                zip.entries[0].second.starts_with("--Version = " + std::to_string(table.version) + "\n"));
        }
    }
    // Changes the number alone and leaves the archive as it is, which shows that the version call
    // reads the live dataset. The upper-case EU also has to lead to the entry stored as "eu".
    server().modify_dataset([](Dataset& ds) { ds.price_tables["eu"].version = 99; });
    EXPECT_EQ(get_json(server().ttc_url("EU") + "/api/GetTradeClientVersion")["PriceTableVersion"], 99);
}

TEST_F(StandinCatalogue, HarvestMapAnswersUploadsAtBothAddresses) {
    const std::string body = "HarvestDLC_SavedVars" + harvestmap_empty_table();
    // The expected text comes from calling harvestmap_answer directly with the same settings, so
    // the loop checks that both addresses lead to that function, not what it computes.
    const auto expected = harvestmap_answer(dataset().harvestmap, body);
    for (const std::string& url : {server().harvestmap_url(), server().base_url() + "/"}) {
        auto res = post(url, body);
        ASSERT_TRUE(res) << url;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, expected.body);
    }
    auto bad = post(server().harvestmap_url(), "not saved variables");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_TRUE(bad->body.starts_with("Error:"));
}

// Collects one category icon, then the first image and its thumbnail from the first add-on that
// has images.
TEST_F(StandinCatalogue, ScreenshotsAndIconsAreImages) {
    const Json categories = get_json(server().api_base() + "/game/ESO/categorylist.json");
    std::vector<std::string> urls = {categories[0]["UICATICON"].get<std::string>()};
    for (const auto& item : get_json(server().api_base() + "/game/ESO/filelist.json"))
        if (item.contains("UIIMGs") && item["UIIMGs"].is_array() && !item["UIIMGs"].empty()) {
            urls.push_back(item["UIIMGs"][0]);
            urls.push_back(item["UIIMG_Thumbs"][0]);
            break;
        }
    // Fails when no add-on in the dataset has images, as only the icon would then be checked.
    ASSERT_EQ(urls.size(), 3u);
    for (const auto& url : urls) {
        ASSERT_TRUE(url.starts_with(server().base_url())) << url;
        auto res = get(url);
        ASSERT_TRUE(res) << url;
        EXPECT_EQ(res->status, 200);
        // These eight bytes are the signature that begins every PNG file.
        EXPECT_TRUE(res->body.starts_with("\x89PNG\r\n\x1a\n")) << url;
    }
}

TEST_F(StandinCatalogue, EveryReplySeesAWholeDataset) {
    // Readers race a writer that keeps replacing the catalogue; each reply must be one consistent version.
    server().modify_dataset([](Dataset& ds) {
        for (auto& item : ds.file_list)
            item["UIVersion"] = "start";
    });
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!done) {
                const Json list = get_json(server().api_base() + "/game/ESO/filelist.json");
                // An empty list counts as a failure, and the continue keeps front() from being
                // called on it.
                if (!list.is_array() || list.empty()) {
                    ++bad;
                    continue;
                }
                const auto version = list.front()["UIVersion"];
                for (const auto& item : list)
                    if (item["UIVersion"] != version)
                        ++bad;
            }
        });
    // Each round writes one version into all records. A reader that finds both "round-3" and
    // "round-4" in one list has seen a half-finished change.
    for (int round = 0; round < 20; ++round) {
        server().modify_dataset([round](Dataset& ds) {
            for (auto& item : ds.file_list)
                item["UIVersion"] = "round-" + std::to_string(round);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Must come before the joins, since the readers loop until they see it. No ASSERT may stand
    // between starting the threads and joining them: an early return would destroy joinable
    // threads, which ends the whole process.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
} // namespace velkyn::standin
