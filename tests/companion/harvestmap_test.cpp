/*
 * Checks the HarvestMap exchange. update_harvestmap_data posts the data of each zone that is due,
 * writes the answer as that zone's module file, and returns digests and a sync time.
 * apply_harvestmap_update then puts these into the configuration, which the next run consults to
 * skip fresh zones. The tests make zones due by changing the stored times or deleting a module,
 * and count the server's requests to see what was sent. A failed run must leave the modules as
 * they were.
 */
#include "core/src/service/harvestmap.h"
#include "tests/companion/fixture.h"
#include "tools/standin/dataset.h"

namespace velkyn::core {
namespace {

class HarvestMapTest : public velkyn::testing::ServiceFixture {
protected:
    // Supplies both things the update requires: the installed row for 3034 and the empty table
    // that stands in for missing saved variables. The catalogue row goes in first because the
    // installed row refers to it.
    void install_data_addon() {
        sql(R"(INSERT INTO "addon" ("id","category_id","version","date","name")
               VALUES (3034,'23','1','2024-01-01 00:00:00 UTC','HarvestMap-Data');
               INSERT INTO "installed_addon" VALUES (3034,'1','2024-01-01 00:00:00 UTC');)");
        write(addons() / "HarvestMapData" / "Main" / "emptyTable.lua", standin::harvestmap_empty_table());
    }
    // For zone "DC" this is Modules/HarvestMapDC/HarvestMapDC.lua below HarvestMapData.
    std::filesystem::path module_file(std::string_view zone) const {
        const std::string name = "HarvestMap" + std::string(zone);
        return addons() / "HarvestMapData" / "Modules" / name / (name + ".lua");
    }
    // Counts from the server's start, so tests compare it with an earlier total.
    std::size_t posts() const { return m_server->request_count_prefix("/harvestmap"); }
};

TEST_F(HarvestMapTest, NotInstalledSendsNothing) {
    const auto result = update_harvestmap_data(service());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "HarvestMap-Data needs to be installed before updating pin data");
    EXPECT_EQ(posts(), 0u);
}

TEST_F(HarvestMapTest, MissingEmptyTableFailsBeforeAnyExchange) {
    install_data_addon();
    // The add-on counts as installed but its empty table is gone. That has to be noticed before
    // the first request, or some zones could be exchanged and others not.
    std::filesystem::remove(addons() / "HarvestMapData" / "Main" / "emptyTable.lua");
    const auto result = update_harvestmap_data(service());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Bare);
    EXPECT_EQ(posts(), 0u);
}

TEST_F(HarvestMapTest, ExchangesEveryZoneOnceThenSkipsFreshOnesUntilAModuleIsDeleted) {
    install_data_addon();
    const std::string saved_ad = "HarvestAD_SavedVars = { [\"nodes\"] = 3 }";
    // SavedVariables lies beside AddOns. Only AD gets a file here, so this run covers both real
    // data and the fallback.
    write(m_dir / "live" / "SavedVariables" / "HarvestMapAD.lua", saved_ad);

    auto first = update_harvestmap_data(service());
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(first->zone_hashes.size(), 5u);
    ASSERT_TRUE(first->synced_at.has_value());
    EXPECT_EQ(posts(), 5u);
    // A zone without saved variables sends the empty table under its own name.
    const auto ep = m_server->last_request();
    const auto requests = m_server->requests();
    bool saw_fallback = false;
    for (const auto& request : requests) {
        // The zone's variable name is followed directly by the table text, with nothing in
        // between.
        if (request.body == "HarvestEP_SavedVars" + standin::harvestmap_empty_table()) {
            saw_fallback = true;
        }
        if (request.body.starts_with("HarvestAD")) {
            // Saved variables go out byte for byte.
            EXPECT_EQ(request.body, saved_ad);
        }
    }
    EXPECT_TRUE(saw_fallback);
    for (const auto zone : kHarvestMapZones) {
        // The variable name at the start shows that each zone's answer went to that zone's own
        // file.
        EXPECT_TRUE(read(module_file(zone)).starts_with("Harvest" + std::string(zone) + "_SavedVars"))
            << zone;
    }

    // The update only returns its results. This step stores them in the configuration, and the
    // second run depends on it to find the zones fresh.
    apply_harvestmap_update(service().config, *first);
    EXPECT_EQ(service().config.hm_last_sync, first->synced_at);
    const auto second = update_harvestmap_data(service());
    ASSERT_TRUE(second.has_value());
    // With nothing due, the result has neither digests nor a sync time.
    EXPECT_TRUE(second->zone_hashes.empty());
    EXPECT_FALSE(second->synced_at.has_value());
    EXPECT_EQ(posts(), 5u);

    // A missing module makes its zone due again although its sync time is fresh. Only DC is sent,
    // which takes the total from five to six.
    std::filesystem::remove(module_file("DC"));
    const auto third = update_harvestmap_data(service());
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->zone_hashes.size(), 1u);
    EXPECT_TRUE(third->zone_hashes.contains("DC"));
    EXPECT_TRUE(std::filesystem::exists(module_file("DC")));
    EXPECT_EQ(posts(), 6u);
}

TEST_F(HarvestMapTest, StaleZonesAreSentAgainAfterADay) {
    install_data_addon();
    auto first = update_harvestmap_data(service());
    ASSERT_TRUE(first.has_value());
    apply_harvestmap_update(service().config, *first);
    // Moves one zone 25 hours back, just past the one-day limit. The other four stay fresh, so a
    // single digest is expected.
    service().config.hm_zone_synced["NF"] -= std::chrono::hours(25);
    const auto again = update_harvestmap_data(service());
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->zone_hashes.size(), 1u);
    EXPECT_TRUE(again->zone_hashes.contains("NF"));
}

TEST_F(HarvestMapTest, AnErrorStatusKeepsTheModulesAndStoresNoDigest) {
    install_data_addon();
    auto first = update_harvestmap_data(service());
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    apply_harvestmap_update(service().config, *first);
    const std::string module = read(module_file("AD"));
    const auto hashes = service().config.hm_zone_hashes;
    // Stale, so every zone is sent again, and the server answers with its error page.
    service().config.hm_zone_synced.clear();
    m_server->set_faults({{.path_prefix = "/harvestmap", .http_status = 500}});
    const auto failed = update_harvestmap_data(service());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ErrorKind::ApiGetUrl);
    EXPECT_EQ(read(module_file("AD")), module);
    EXPECT_EQ(service().config.hm_zone_hashes, hashes);
}

// A network that wants a sign-in first, a proxy or a broken server can answer 200 with something that is
// not a module. None of it is written or remembered, so the next run asks again.
TEST_F(HarvestMapTest, ASuccessStatusWithoutModuleDataWritesAndStoresNothing) {
    install_data_addon();
    // The name labels a failing case, and the reason is text that the error message must contain.
    struct Case {
        std::string name;
        std::string content_type;
        std::string body;
        std::string reason;
    };
    const std::string portal = "<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi</title></head>"
                               "<body><form>Accept the terms to continue</form></body></html>\n";
    // The answer is judged by its type and its body together. A page is recognised without a type,
    // under a wrong one, or after leading white space, and the sign-in note has no markup, so its
    // type alone gives it away. A byte order mark followed by line breaks counts as empty. The
    // message for unknown text quotes just the first line.
    const std::vector<Case> cases = {
        {"sign-in page", "text/html; charset=utf-8", portal, "a web page"},
        {"page sent as plain text", "text/plain", "\r\n  " + portal, "a web page"},
        {"page without a type", "", portal, "a web page"},
        {"sign-in note", "text/html", "Please sign in to use the guest network.", "a web page"},
        {"server error in words", "text/plain", "Error: database offline\nTry again later",
         "not map data: it starts with \"Error: database offline\""},
        {"empty answer", "application/octet-stream", "", "an empty answer"},
        {"only line breaks", "text/plain", "\xEF\xBB\xBF\r\n\r\n", "an empty answer"},
        {"another format", "application/json; charset=utf-8", R"({"status":"maintenance"})",
         "application/json data"},
        {"an image", "image/gif", "GIF89a\x01\x00\x01\x00", "image/gif data"},
    };
    // Drops the previous reply first, so one fixed answer is in force at a time.
    const auto answer_with = [&](const standin::FixedReply& reply) {
        m_server->modify_dataset([&](standin::Dataset& ds) {
            ds.fixed_replies.clear();
            ds.fixed_replies["/harvestmap/"] = reply;
        });
    };
    // Needs AD to be due, since a skipped zone would send nothing. It holds both before the first
    // exchange and after one, as the two loops below use it.
    const auto check_refused = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        answer_with({200, c.content_type, c.body});
        const auto posted = posts();
        const auto result = update_harvestmap_data(service());
        ASSERT_FALSE(result.has_value());
        // AD is the first zone sent. A refused answer stops the run there, and the other four
        // zones are not posted.
        EXPECT_EQ(posts(), posted + 1) << "the first zone's answer ends the run";
        EXPECT_EQ(result.error().kind, ErrorKind::ApiParseResponse);
        const std::string message = result.error().to_string();
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find("the HarvestMap AD module was left as it was"), std::string::npos) << message;
    };

    // Before any exchange: no module file appears.
    for (const auto& c : cases) {
        check_refused(c);
        // Even the folder must be absent, so it may be created only after an answer has been
        // accepted.
        EXPECT_FALSE(std::filesystem::exists(addons() / "HarvestMapData" / "Modules")) << c.name;
    }

    // The server's own answers are taken; afterwards a bad answer leaves the modules as they are.
    m_server->modify_dataset([](standin::Dataset& ds) { ds.fixed_replies.clear(); });
    auto synced = update_harvestmap_data(service());
    ASSERT_TRUE(synced.has_value()) << synced.error().to_string();
    ASSERT_EQ(synced->zone_hashes.size(), 5u);
    apply_harvestmap_update(service().config, *synced);
    const std::string module = read(module_file("AD"));
    // Without this the zones would count as fresh, and the checks below would see no request at
    // all.
    service().config.hm_zone_synced.clear(); // stale: every zone is sent again
    for (const auto& c : cases) {
        check_refused(c);
        EXPECT_EQ(read(module_file("AD")), module) << c.name;
    }

    // Lua labelled as a web page (a server script's default type) is still a module.
    const std::string labelled = "-- merged\nHarvestAD_SavedVars =\n{\n\t[\"dataVersion\"] = 17,\n}\n";
    // AD is still due, because the refused runs stored no sync time. The body opens with a Lua
    // comment, so the check has to look past the first line to find the assignment.
    answer_with({200, "text/html; charset=UTF-8", labelled});
    const auto taken = update_harvestmap_data(service());
    ASSERT_TRUE(taken.has_value()) << taken.error().to_string();
    // The fixed reply goes to every zone, so all five accept the same body.
    EXPECT_EQ(taken->zone_hashes.size(), 5u);
    // The module is written exactly as received, with its leading comment.
    EXPECT_EQ(read(module_file("AD")), labelled);
}

} // namespace
} // namespace velkyn::core
