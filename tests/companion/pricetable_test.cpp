/*
 * Runs update_price_table against the fixture's server and checks which regional tables it
 * fetches, what it reports and what lies in the add-on folder afterwards. A test publishes
 * versions, sets the region and the stored versions in service().config, runs the update, then
 * reads the server's request counts and the unpacked Lua files. apply_price_table_update carries a
 * result into the configuration, and the next run compares the published versions with what is
 * stored there.
 */
#include "core/src/service/pricetable.h"
#include "tests/companion/fixture.h"
#include "tools/standin/dataset.h"

namespace velkyn::core {
namespace {

class PriceTableTest : public velkyn::testing::ServiceFixture {
protected:
    // Sets both regions at once, so a test about one region still has to name a version for the
    // other. Calling it again within a test publishes a new release.
    void versions(std::uint64_t na, std::uint64_t eu) {
        m_server->modify_dataset([&](standin::Dataset& dataset) {
            dataset.price_tables["na"] = {na, standin::make_price_table_archive("NA", na, 5)};
            dataset.price_tables["eu"] = {eu, standin::make_price_table_archive("EU", eu, 5)};
        });
    }
    // Takes the region in lower case, as in the server's paths, while table() needs it in upper
    // case for the file name. The count runs on through a whole test, so an unchanged 1 after a
    // second update means that nothing more was fetched.
    std::size_t downloads(std::string_view region) const {
        return m_server->request_count("/ttc/" + std::string(region) + "/download/PriceTable");
    }
    std::string table(std::string_view region) const {
        return read(addons() / "TamrielTradeCentre" / ("PriceTable" + std::string(region) + ".lua"));
    }
};

TEST_F(PriceTableTest, AllRegionsDownloadOnlyWhatChanged) {
    versions(10, 20);
    service().config.ttc_region = TtcRegion::ALL;
    // NA is stored as 10 and published as 10, so it is skipped; EU is stored as 19 against 20, so
    // it is fetched.
    service().config.ttc_na_version = 10;
    service().config.ttc_eu_version = 19;
    const auto update = update_price_table(service());
    ASSERT_TRUE(update.has_value()) << update.error().to_string();
    EXPECT_FALSE(update->na_version.has_value());
    EXPECT_EQ(update->eu_version, std::optional<std::uint64_t>(20));
    EXPECT_TRUE(update->downloaded_at.has_value());
    EXPECT_EQ(downloads("na"), 0u);
    EXPECT_EQ(downloads("eu"), 1u);
    EXPECT_TRUE(table("EU").starts_with("--Version = 20"));
    EXPECT_EQ(m_server->last_request("/ttc/eu/api/GetTradeClientVersion")->header("User-Agent"),
              "TamrielTradeCentreClient/1.0.0");

    // The update has no NA version because nothing changed there. Applying it must leave the
    // stored 10 alone: an erased version would make the next run download NA again.
    apply_price_table_update(service().config, *update);
    EXPECT_EQ(service().config.ttc_na_version, std::optional<std::uint64_t>(10));
    EXPECT_EQ(service().config.ttc_eu_version, std::optional<std::uint64_t>(20));
    const auto again = update_price_table(service());
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->na_version || again->eu_version || again->downloaded_at);
    EXPECT_EQ(downloads("eu"), 1u);
}

TEST_F(PriceTableTest, NoStoredVersionDownloadsAndAFailedVersionRequestDownloadsAnyway) {
    versions(7, 8);
    service().config.ttc_region = TtcRegion::NA;
    auto update = update_price_table(service());
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->na_version, std::optional<std::uint64_t>(7));
    EXPECT_EQ(downloads("eu"), 0u);

    // The prefix covers the version request but not the download path. The stored 8 equals the
    // published 8, so a version that could be read would have prevented the download; the one
    // counted below shows that a failed request is treated as a change.
    m_server->add_fault({.path_prefix = "/ttc/eu/api", .http_status = 500});
    service().config.ttc_region = TtcRegion::EU;
    service().config.ttc_eu_version = 8;
    update = update_price_table(service());
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(downloads("eu"), 1u);
    EXPECT_FALSE(update->eu_version.has_value()) << "an unknown version is not remembered";
    EXPECT_TRUE(update->downloaded_at.has_value());
}

TEST_F(PriceTableTest, FailedEuDownloadAfterNaFailsTheRun) {
    versions(3, 4);
    service().config.ttc_region = TtcRegion::ALL;
    // Only EU's download fails. NA's table is already unpacked and is not rolled back, yet the
    // result is an error and so carries no NA version to record.
    m_server->add_fault({.path_prefix = "/ttc/eu/download", .http_status = 500});
    const auto update = update_price_table(service());
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(downloads("na"), 1u);
    EXPECT_TRUE(table("NA").starts_with("--Version = 3")) << "what was unpacked stays";
}

TEST_F(PriceTableTest, ABrokenDownloadKeepsThePreviousTableAndRecordsNothing) {
    versions(5, 6);
    service().config.ttc_region = TtcRegion::NA;
    ASSERT_TRUE(update_price_table(service()).has_value());
    const std::string good = table("NA");
    ASSERT_TRUE(good.starts_with("--Version = 5"));

    // Version 9 would change the table's first line, so a table replaced by mistake differs from
    // the kept text.
    versions(9, 6);
    const std::vector<standin::Fault> faults = {
        {.path_prefix = "/ttc/na/download", .corrupt_archive = true},
        {.path_prefix = "/ttc/na/download", .truncate_archive = true},
        {.path_prefix = "/ttc/na/download", .http_status = 500},
        {.path_prefix = "/ttc/na/download", .close_after = 100},
    };
    for (const auto& fault : faults) {
        // Each fault is set alone, so one that the update wrongly survives cannot hide behind
        // another.
        m_server->set_faults({fault});
        const auto update = update_price_table(service());
        EXPECT_FALSE(update.has_value());
        EXPECT_EQ(table("NA"), good);
    }
    m_server->clear_faults();
    const auto update = update_price_table(service());
    ASSERT_TRUE(update.has_value());
    ASSERT_EQ(update->regions.size(), 1u);
    EXPECT_EQ(update->regions[0].region, "NA");
    EXPECT_TRUE(update->regions[0].downloaded);
    EXPECT_EQ(update->regions[0].version, std::optional<std::uint64_t>(9));
    EXPECT_TRUE(table("NA").starts_with("--Version = 9"));
}

} // namespace
} // namespace velkyn::core
