// Fault switches as a plain HTTP client observes them: latency, error replies, error pages, dropped
// connections, broken archives, wrong digests, slow trickles, expiry and combination of rules.

#include "tests/standin/test_support.h"
#include "tools/standin/server.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace velkyn::standin {
namespace {

using namespace std::chrono_literals;
using test::get;
using test::get_json;
using test::read_zip;
using Clock = std::chrono::steady_clock;

// Builds a fresh catalogue of three add-ons on each call. The tests aim their faults at add-on 7
// and use add-on 8 as the untouched neighbour.
Dataset small_catalogue() {
    Dataset ds;
    ds.put_category(53, "Libraries", {144, 154});
    for (std::int32_t id : {7, 8, 9}) {
        AddonListing listing;
        listing.id = id;
        listing.name = "Addon " + std::to_string(id);
        listing.dirs = {"Addon" + std::to_string(id)};
        listing.depends_on = {"LibAddonMenu-2.0>=30"};
        listing.description = std::string(3000, 'd'); // details big enough to trickle in many pieces
        ds.put_addon(listing);
    }
    ds.recount_categories();
    return ds;
}

// Each test gets its own fixture object and so its own server with no fault rules, which means
// rules added in one test cannot reach the next.
class StandinFaults : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = Server::start(small_catalogue());
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // server without checking it.
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        details_url = server->api_base() + "/game/ESO/filedetails/7.json";
        const Json details = get_json(details_url);
        ASSERT_EQ(details.size(), 1u);
        // The address is taken from the reply, as a client would learn it, and is fetched before
        // any fault is in place.
        download_url = details[0]["UIDownload"];
        // A copy of the undamaged bytes, which the download tests compare with what arrives.
        archive = *server->dataset().archive(7);
    }

    std::unique_ptr<Server> server;
    std::string details_url;
    std::string download_url;
    std::string archive;
};

TEST_F(StandinFaults, LatencyDelaysMatchingRequests) {
    Fault slow;
    slow.path_prefix = "/v3/";
    slow.latency = 250ms;
    server->add_fault(slow);
    // The clock starts before the request and only a lower bound is checked, so a slow machine
    // cannot fail this test.
    const auto start = Clock::now();
    auto res = get(details_url);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_GE(Clock::now() - start, 250ms);
}

TEST_F(StandinFaults, ParallelDownloadsOverlap) {
    Fault slow;
    // With no path prefix the rule matches the downloads as well.
    slow.latency = 300ms;
    server->add_fault(slow);
    constexpr int kClients = 50;
    std::vector<std::thread> clients;
    std::atomic<int> complete{0};
    const auto start = Clock::now();
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            // The threads only read download_url and archive. Their one shared write is the atomic
            // counter, and a failed or altered download simply leaves it short of kClients.
            auto res = get(download_url);
            if (res && res->status == 200 && res->body == archive)
                ++complete;
        });
    // All threads must end before the count is read, and before the locals they captured by
    // reference go away.
    for (auto& c : clients)
        c.join();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(complete.load(), kClients);
    // One after the other would take 15 s.
    EXPECT_LT(elapsed, 5s);
    // The bound is well under kClients because the threads need not all have a request open at the
    // same moment.
    EXPECT_GE(server->peak_concurrency(), 20u);
}

TEST_F(StandinFaults, ApiErrorReplacesTheReply) {
    Fault down;
    down.path_prefix = "/v3/game/ESO/filelist.json";
    down.api_error = "Service temporarily unavailable";
    server->add_fault(down);
    auto res = get(server->api_base() + "/game/ESO/filelist.json");
    ASSERT_TRUE(res);
    // The error comes with status 200, so a client has to look for the ERROR key in the body to
    // notice it.
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body), Json({{"ERROR", "Service temporarily unavailable"}}));
    EXPECT_TRUE(get_json(details_url).is_array()) << "other paths are untouched";
}

TEST_F(StandinFaults, HttpErrorPages) {
    for (int status : {404, 500, 503}) {
        // The rule list is replaced on each pass. If the 404 rule stayed in place it would win
        // over the later 500 and 503, since the first rule that sets a status decides.
        server->set_faults({Fault{.path_prefix = "/v3/", .http_status = status}});
        auto res = get(details_url);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status);
        EXPECT_NE(res->body.find("<html>"), std::string::npos);
        // With exceptions switched off, parse reports invalid JSON as a discarded value instead of
        // throwing.
        EXPECT_TRUE(Json::parse(res->body, nullptr, false).is_discarded()) << "an HTML page, not JSON";
    }
    // The normal body under an error status: a client that ignores the status still gets the record.
    server->set_faults({Fault{.http_status = 404, .keep_body = true}});
    auto res = get(details_url);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(Json::parse(res->body)[0]["UID"], "7");
}

TEST_F(StandinFaults, ConnectionClosedInTheMiddleOfTheBody) {
    server->add_fault(Fault{.path_prefix = "/downloads/", .close_after = 100});
    // There is no assertion on res itself, because a request that fails outright is one of the two
    // accepted outcomes. The check tests !res first, so the body is read only when there is one.
    auto res = get(download_url);
    // The declared length promises more than arrives: the client sees a failed read, never the archive.
    EXPECT_TRUE(!res || res->body.size() < archive.size());
    // Fetching the same address again without the rule shows that only the reply was cut, not the
    // stored archive.
    server->clear_faults();
    auto whole = get(download_url);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, archive);
}

TEST_F(StandinFaults, FaultsCanTargetOneAddonsDownloads) {
    // Checks the premise of the test: if the link lay elsewhere, the rule below would not match
    // it.
    ASSERT_TRUE(download_url.starts_with(server->base_url() + "/downloads/file7/")) << download_url;
    // The closing slash keeps the prefix from also matching ids that merely begin with 7, such as
    // file70.
    server->add_fault(Fault{.path_prefix = "/downloads/file7/", .http_status = 500});
    EXPECT_EQ(get(download_url)->status, 500);
    const std::string other = get_json(server->api_base() + "/game/ESO/filedetails/8.json")[0]["UIDownload"];
    auto res = get(other);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, *server->dataset().archive(8));
    // The catalogue's other download form reaches the same archives.
    auto alias = get(server->base_url() + "/downloads/getfile.php?id=8&minion");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->body, res->body);
}

TEST_F(StandinFaults, TruncatedAndCorruptArchives) {
    server->set_faults({Fault{.truncate_archive = true}});
    auto cut = get(download_url);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 200);
    // Integer division rounds down, so an archive of 1001 bytes would arrive as 500.
    EXPECT_EQ(cut->body.size(), archive.size() / 2);
    // A zip keeps its central directory at the end of the file, so the first half alone cannot be
    // opened.
    EXPECT_FALSE(read_zip(cut->body).opened);
    EXPECT_TRUE(get_json(details_url).is_array()) << "archive faults leave JSON replies alone";

    server->set_faults({Fault{.corrupt_archive = true}});
    auto bad = get(download_url);
    ASSERT_TRUE(bad);
    // The length is unchanged, so a size check cannot find this damage. The archive still opens,
    // and the fault shows only in the digest and when the entries are read.
    EXPECT_EQ(bad->body.size(), archive.size());
    EXPECT_NE(md5_hex(bad->body), md5_hex(archive));
    const auto zip = read_zip(bad->body);
    EXPECT_TRUE(zip.opened);
    EXPECT_FALSE(zip.intact);

    server->set_faults({Fault{.corrupt_archive = true}});
    auto table = get(server->ttc_url("na") + "/download/PriceTable");
    ASSERT_TRUE(table);
    EXPECT_FALSE(read_zip(table->body).intact) << "price tables are archives too";
}

TEST_F(StandinFaults, WrongMd5InFileDetails) {
    // Taken before the rule is added. Without this check, a digest that was wrong all along would
    // also pass the comparison below.
    EXPECT_EQ(get_json(details_url)[0]["UIMD5"], md5_hex(archive));
    server->add_fault(Fault{.wrong_md5 = true});
    const Json details = get_json(details_url);
    ASSERT_EQ(details.size(), 1u);
    const std::string digest = details[0]["UIMD5"];
    // The wrong digest keeps the length of a real one, so a client must compare it to notice.
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_NE(digest, md5_hex(archive));
    auto res = get(download_url);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, archive) << "the archive itself is unchanged";
}

TEST_F(StandinFaults, SlowTrickleDeliversTheWholeBodySlowly) {
    const std::string expected = get(details_url)->body;
    // Makes sure the body needs several pieces. At 3001 bytes it would already take six.
    ASSERT_GT(expected.size(), 3000u);
    server->add_fault(Fault{.trickle_bytes = 512, .trickle_interval = 40ms});
    const auto start = Clock::now();
    auto res = get(details_url);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, expected);
    // Division rounded up, with the same 512 as trickle_bytes: 3001 bytes give 3512 / 512 = 6
    // pieces and a lower bound of 240 ms. The bound expects one interval for each piece, including
    // a short last one.
    const auto pieces = (expected.size() + 511) / 512;
    EXPECT_GE(Clock::now() - start, 40ms * pieces);
}

TEST_F(StandinFaults, RulesExpireAfterTheirCount) {
    // The count belongs to the rule and not to a path: one details request and one download use it
    // up, and the third request is answered normally.
    server->add_fault(Fault{.http_status = 500, .times = 2});
    EXPECT_EQ(get(details_url)->status, 500);
    EXPECT_EQ(get(download_url)->status, 500);
    EXPECT_EQ(get(details_url)->status, 200);
}

TEST_F(StandinFaults, MatchingRulesCombine) {
    // The details address matches all three rules. The first two add 100 ms each, and the 502 of
    // the second is set before the 404 of the third.
    server->set_faults({
        Fault{.latency = 100ms},
        Fault{.path_prefix = "/v3/", .latency = 100ms, .http_status = 502},
        Fault{.path_prefix = "/v3/game/", .http_status = 404},
    });
    auto start = Clock::now();
    auto res = get(details_url);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502) << "the first rule that sets a status wins";
    EXPECT_GE(Clock::now() - start, 200ms) << "latencies add up";

    // Only the rule without a prefix applies to this address, and it sets no status, so the reply
    // is late but normal.
    auto other = get(server->ttc_url("na") + "/api/GetTradeClientVersion");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);

    server->clear_faults();
    EXPECT_EQ(get(details_url)->status, 200);
}

TEST_F(StandinFaults, StopDoesNotWaitForLongLatency) {
    server->add_fault(Fault{.latency = 60s});
    std::thread client([&] { (void)get(details_url); });
    // Waits until the server has counted the request. Otherwise stop could run before anything was
    // pending and the test would prove nothing.
    while (server->request_count() == 0)
        std::this_thread::sleep_for(5ms);
    const auto start = Clock::now();
    server->stop();
    // Ten seconds is below both the 60 s latency and the 30 s read timeout in get, so neither of
    // them running out can explain a pass.
    EXPECT_LT(Clock::now() - start, 10s);
    // The thread must be joined before it is destroyed, or the program terminates. It also uses
    // details_url, which belongs to the fixture.
    client.join();
    server->stop(); // a second stop is harmless
}

} // namespace
} // namespace velkyn::standin
