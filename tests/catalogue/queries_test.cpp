// The catalogue queries over a synchronised copy, and the details cache against the stand-in catalogue.

#include "core/src/service/queries.h"
#include "core/src/service/sync.h"
#include "tests/catalogue/catalogue_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using standin::AddonListing;
using standin::Dataset;
using velkyn::testing::LogCapture;

// Sorted so that tests compare which add-ons came back and not their order. Repeated ids are kept
// and would fail a comparison.
std::vector<std::int32_t> ids(const std::vector<AddonInfo>& addons) {
    std::vector<std::int32_t> out;
    for (const auto& addon : addons) {
        out.push_back(addon.id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every field not set here keeps the listing's default, and some tests depend on those defaults,
// such as the version "1.0.0" and the download total "1000" checked for Solo.
AddonListing addon(std::int32_t id, std::string name, std::string category, std::string author) {
    AddonListing addon;
    addon.id = id;
    addon.name = std::move(name);
    addon.category_id = std::move(category);
    addon.author = std::move(author);
    // Has to come after the name is set, as the single folder takes the same name.
    addon.dirs = {addon.name};
    return addon;
}

// Category 53 sits under 0 and 23, category 70 under nothing; authors differ only in letter case.
Dataset small_catalogue() {
    Dataset ds;
    ds.put_category(23, "Stand-Alone Addons", {0});
    ds.put_category(53, "Libraries", {0, 23});
    ds.put_category(70, "Orphans", {});
    AddonListing solo = addon(2001, "Solo", "23", "Ann");
    // The order matters: the details are expected to show the first entry, "10.0.0", and not the
    // newer one.
    solo.compatibility = {{{"10.0.0", "Scions"}, {"10.1.0", "Gold Road"}}};
    solo.thumbs = {{"http://img/t0", "http://img/t1"}};
    solo.images = {{"http://img/i0", "http://img/i1"}};
    solo.description = "[B]Solo[/B] v1";
    ds.put_addon(solo);
    AddonListing lib = addon(2002, "LibShared", "53", "ann");
    lib.compatibility = std::nullopt;
    ds.put_addon(lib);
    ds.put_addon(addon(2003, "Orphaned", "70", "Ann"));
    return ds;
}

// Serves both for counting requests and as a fault's path prefix, so it has to match the path the
// service asks for when it opens add-on 2001.
constexpr std::string_view kSoloDetails = "/v3/game/ESO/filedetails/2001.json";

// Each test starts with the small catalogue already copied into a new database, no details fetched
// and an empty request log.
class Queries : public velkyn::testing::CatalogueFixture {
protected:
    void SetUp() override {
        start(small_catalogue());
        auto synced = update_addon_list(service());
        ASSERT_TRUE(synced.has_value()) << synced.error().to_string();
        // Drops the requests of the first synchronisation, so a count of 1 in a test means one
        // request made by that test.
        server().clear_requests();
    }

    // Publishes a new release of Solo and synchronises, which makes its stored details stale.
    void release_solo(const std::string& version, const std::string& description) {
        // The listing is built from scratch and replaces the old one under the same id. Nothing
        // carries over from small_catalogue(): the images and the second compatibility entry are
        // not set again.
        server().modify_dataset([&](Dataset& ds) {
            AddonListing solo = addon(2001, "Solo", "23", "Ann");
            solo.version = version;
            solo.description = description;
            solo.compatibility = {{{"10.0.0", "Scions"}}};
            ds.put_addon(solo);
        });
        // The synchronisation moves the version in "addon" on, while "addon_detail" still holds
        // the version the texts were fetched for. That difference is what triggers the next fetch.
        ASSERT_TRUE(update_addon_list(service()).has_value());
    }
};

// No synchronisation runs here, so the categories can only come from the creation of the database.
// They have no count yet, which is reported as nullopt and not as 0.
TEST(QueriesFresh, CategoriesOfANewDatabaseAreTheSeeds) {
    velkyn::testing::TempDir dir;
    Config config;
    config.version = std::string(kConfigVersion);
    config.file_list = "http://127.0.0.1:1/filelist.json";
    auto service = AddonService::assemble(config, dir.path());
    ASSERT_TRUE(service.has_value()) << service.error();
    auto categories = list_categories(*service);
    ASSERT_TRUE(categories.has_value()) << categories.error().to_string();
    EXPECT_EQ(*categories, (std::vector<CategoryEntry>{{0, "All", std::nullopt},
                                                       {23, "Stand-Alone Addons", std::nullopt},
                                                       {39, "Class & Role Specific", std::nullopt},
                                                       {144, "Utilities", std::nullopt},
                                                       {154, "Optional", std::nullopt}}));
}

TEST_F(Queries, CategoriesAreOrderedByIdWithTheirCounts) {
    auto categories = list_categories(service());
    ASSERT_TRUE(categories.has_value());
    std::vector<std::int32_t> order;
    for (const auto& category : *categories) {
        order.push_back(category.id);
    }
    // 39, 144 and 154 are not in the small catalogue and come from the seeds, while 53 and 70 come
    // from the synchronisation. 23 is in both and appears once.
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 23, 39, 53, 70, 144, 154}));
    // Position 3 is category 53 in the order just checked. LibShared is in it and the count is
    // still 0: the number is the one the catalogue publishes, not a count of the stored add-ons.
    EXPECT_EQ((*categories)[3], (CategoryEntry{53, "Libraries", 0}));
}

TEST_F(Queries, CategoryAddonsReachEveryCategoryBelowAndAllIsTheWholeCatalogue) {
    struct Case {
        std::int32_t category;
        std::vector<std::int32_t> addons;
    };
    // 2002's category has two parent edges and still comes once; 2003's category has no edge at all and
    // is still part of "All" and of its own category. 2004 sits two levels below 23.
    server().modify_dataset([](Dataset& ds) {
        // Add-on 2004 is reached from 23 only by way of 53 and then 80, so a query that stops at
        // direct children would miss it.
        ds.put_category(80, "Deep", {53});
        ds.put_addon(addon(2004, "Deeper", "80", "Bo"));
    });
    // The queries read the stored copy, so the change on the server shows only after another
    // synchronisation.
    ASSERT_TRUE(update_addon_list(service()).has_value());
    // The last case is an id that no category has: it gives an empty list, not an error.
    const Case cases[] = {{0, {2001, 2002, 2003, 2004}},
                          {23, {2001, 2002, 2004}},
                          {53, {2002, 2004}},
                          {80, {2004}},
                          {70, {2003}},
                          {999, {}}};
    for (const auto& [category, expected] : cases) {
        auto addons = get_category_addons(service(), category);
        ASSERT_TRUE(addons.has_value()) << addons.error().to_string();
        EXPECT_EQ(ids(*addons), expected) << "category " << category;
    }

    auto all = get_category_addons(service(), 0);
    ASSERT_TRUE(all.has_value());
    // Looked up by id because the order of the list is not part of what is tested here.
    const auto solo = std::find_if(all->begin(), all->end(), [](const AddonInfo& a) { return a.id == 2001; });
    ASSERT_NE(solo, all->end());
    EXPECT_EQ(solo->name, "Solo");
    EXPECT_EQ(solo->author_name, "Ann");
    EXPECT_EQ(solo->category, "Stand-Alone Addons");
    EXPECT_EQ(solo->category_icon, server().base_url() + "/images/icons/cat23.png");
    EXPECT_EQ(solo->version, "1.0.0");
    EXPECT_EQ(solo->date, "2023-11-14 22:13:20 UTC");
    EXPECT_EQ(solo->download_total, "1000");
    EXPECT_EQ(solo->file_info_url, "https://www.esoui.com/downloads/info2001-Solo.html");
    EXPECT_FALSE(solo->installed);
    EXPECT_EQ(solo->installed_version, std::nullopt);
    // Lists never carry the long texts, the compatibility or the download data not yet loaded.
    EXPECT_EQ(solo->description, std::nullopt);
    EXPECT_EQ(solo->game_compat_version, std::nullopt);
    EXPECT_EQ(solo->download, std::nullopt);
}

TEST_F(Queries, AuthorAddonsMatchTheNameExactly) {
    struct Case {
        std::string author;
        std::vector<std::int32_t> addons;
    };
    // Neither letter case nor a trailing space is ignored: "Ann" and "ann" are two authors, and
    // "ANN" and "Ann " match nobody. An unknown author gives an empty list and not an error.
    const Case cases[] = {{"Ann", {2001, 2003}}, {"ann", {2002}}, {"ANN", {}}, {"Ann ", {}}};
    for (const auto& [author, expected] : cases) {
        auto addons = get_author_addons(service(), author);
        ASSERT_TRUE(addons.has_value()) << addons.error().to_string();
        EXPECT_EQ(ids(*addons), expected) << '"' << author << '"';
    }
}

TEST_F(Queries, RowCountsTakeOnlyPlainTableNames) {
    EXPECT_EQ(count_rows(service(), "addon").value(), 3);
    // A known table without rows gives 0, which callers can tell apart from a refused name.
    EXPECT_EQ(count_rows(service(), "installed_addon").value(), 0);
    // A table name cannot be bound as an SQL parameter, so the name itself has to be checked.
    // Refused here are an empty name, one that closes the quotes and adds a statement, one with a
    // capital letter and one with a space.
    for (const std::string_view name : {"", "addon\"; DELETE FROM \"addon", "Addon", "addon dir"}) {
        EXPECT_FALSE(count_rows(service(), name).has_value()) << name;
    }
    // Still 3, so the DELETE inside the refused name never ran.
    EXPECT_EQ(count_rows(service(), "addon").value(), 3);
}

TEST_F(Queries, InstalledStateShowsInEveryList) {
    // The installed version differs from the catalogue's 1.0.0, so a mix-up of the two columns
    // would show.
    exec(R"(INSERT INTO "installed_addon" VALUES (2001, '0.9', '2024-01-01 00:00:00 UTC'))");
    auto installed = query_installed_addons(service());
    ASSERT_TRUE(installed.has_value());
    ASSERT_EQ(ids(*installed), (std::vector<std::int32_t>{2001}));
    EXPECT_TRUE(installed->front().installed);
    EXPECT_EQ(installed->front().installed_version, "0.9");
    EXPECT_EQ(installed->front().version, "1.0.0");

    // Both lists also contain add-on 2003, which is not installed, so each of them checks the two
    // outcomes.
    for (auto list : {get_category_addons(service(), 0), get_author_addons(service(), "Ann")}) {
        ASSERT_TRUE(list.has_value());
        for (const auto& addon : *list) {
            EXPECT_EQ(addon.installed, addon.id == 2001) << addon.id;
            EXPECT_EQ(addon.installed_version,
                      addon.id == 2001 ? std::optional<std::string>("0.9") : std::nullopt);
        }
    }
}

TEST_F(Queries, AddonWithoutAuthorCannotBeReadAsAListRow) {
    // Leaves "author_name" NULL. A list row needs an author, and one row without it fails the
    // whole list with DbGet instead of being left out.
    exec(R"(INSERT INTO "addon" ("id", "category_id", "version", "date", "name", "file_info_url")
            VALUES (2009, '23', '1', '2024-01-01 00:00:00 UTC', 'Nameless', 'http://x'))");
    auto addons = get_category_addons(service(), 0);
    ASSERT_FALSE(addons.has_value());
    EXPECT_EQ(addons.error().kind, ErrorKind::DbGet);
}

TEST_F(Queries, DetailsCarryTheTextsDownloadDataAndFirstCompatibilityEntry) {
    auto solo = get_addon_details(service(), 2001);
    ASSERT_TRUE(solo.has_value()) << solo.error().to_string();
    ASSERT_TRUE(solo->has_value());
    // Kept in a named local because the details are read through a pointer further down.
    Dataset published = server().dataset();
    const auto* details = published.details(2001);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ((*solo)->description, "[B]Solo[/B] v1");
    EXPECT_EQ((*solo)->change_log, "[LIST][*]First release[/LIST]");
    EXPECT_EQ((*solo)->game_compat_version, "10.0.0");
    EXPECT_EQ((*solo)->game_compat_name, "Scions");
    EXPECT_EQ((*solo)->md5, (*details)["UIMD5"].get<std::string>());
    EXPECT_EQ((*solo)->file_name, (*details)["UIFileName"].get<std::string>());
    // The published address begins with the placeholder, so swapping that prefix for the server's
    // address gives the text the service should have stored.
    std::string download = (*details)["UIDownload"].get<std::string>();
    download.replace(0, standin::kBasePlaceholder.size(), server().base_url());
    EXPECT_EQ((*solo)->download, download);
    // The version is stored beside the texts, and a later call compares it with the catalogue's
    // version to decide whether to fetch again.
    EXPECT_EQ(one(R"(SELECT "version" FROM "addon_detail" WHERE "id" = 2001)"), "1.0.0");

    auto lib = get_addon_details(service(), 2002);
    ASSERT_TRUE(lib.has_value());
    ASSERT_TRUE(lib->has_value());
    // An add-on without compatibility entries has both fields empty, and this is not recorded as
    // an error.
    EXPECT_EQ((*lib)->game_compat_version, std::nullopt);
    EXPECT_EQ((*lib)->game_compat_name, std::nullopt);
    EXPECT_TRUE(service().list_errors().empty());
}

TEST_F(Queries, DetailsAreFetchedOncePerCatalogueVersion) {
    ASSERT_TRUE(get_addon_details(service(), 2001).has_value());
    // The first call stored the details for version 1.0.0, so this one is answered without a
    // request and the count stays at 1.
    ASSERT_TRUE(get_addon_details(service(), 2001).has_value());
    EXPECT_EQ(server().request_count(kSoloDetails), 1u);

    release_solo("2.0.0", "[B]Solo[/B] v2");
    auto reopened = get_addon_details(service(), 2001);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(server().request_count(kSoloDetails), 2u);
    EXPECT_EQ((*reopened)->description, "[B]Solo[/B] v2");
    // The stored version moves along with the texts; if it stayed at 1.0.0, every later opening
    // would fetch again.
    EXPECT_EQ(one(R"(SELECT "version" FROM "addon_detail" WHERE "id" = 2001)"), "2.0.0");

    // The digest plays no part in the cache, the archive's name and address do (a cleared cache).
    exec(R"(UPDATE "addon" SET "md5" = NULL WHERE "id" = 2001)");
    ASSERT_TRUE(refresh_details(service(), 2001).has_value());
    EXPECT_EQ(server().request_count(kSoloDetails), 2u);
    // With the archive's name and address gone, the stored texts no longer suffice although their
    // version is current, and the third request follows. Clearing only the digest, as above, left
    // the count at 2.
    exec(R"(UPDATE "addon" SET "md5" = NULL, "file_name" = NULL, "download" = NULL)");
    ASSERT_TRUE(refresh_details(service(), 2001).has_value());
    EXPECT_EQ(server().request_count(kSoloDetails), 3u);
    EXPECT_NE(one(R"(SELECT "file_name" FROM "addon" WHERE "id" = 2001)"), "∅");
}

TEST_F(Queries, StoredDetailsStillShowWhenTheCatalogueIsUnreachable) {
    // Stores the texts of v1. The release that follows makes them stale, so the next opening has
    // to attempt a request.
    ASSERT_TRUE(get_addon_details(service(), 2001).has_value());
    release_solo("2.0.0", "[B]Solo[/B] v2");
    // Nothing listens on the discard port: the request cannot be sent.
    const std::string unreachable = "http://127.0.0.1:9/v3/game/ESO/filedetails/";
    service().api.file_details = unreachable;

    auto solo = get_addon_details(service(), 2001);
    ASSERT_TRUE(solo.has_value()) << solo.error().to_string();
    ASSERT_TRUE(solo->has_value());
    // The result is mixed on purpose: the version comes from the catalogue row, which the
    // synchronisation updated, and the description from the older stored details.
    EXPECT_EQ((*solo)->version, "2.0.0");
    EXPECT_EQ((*solo)->description, "[B]Solo[/B] v1");
    auto errors = service().list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Error updating details for Solo (#2001)");
    // Only the beginning is compared, because the text after it comes from the failed connection
    // and can differ between systems.
    EXPECT_TRUE(errors[0].message.starts_with("Error 'Unknown' getting url " + unreachable + "2001.json: "))
        << errors[0].message;

    // Never opened before: nothing stored to fall back on.
    LogCapture log;
    auto lib = get_addon_details(service(), 2002);
    // The call itself succeeds and holds an empty optional: having nothing to show is not a
    // failure of the query. The failed request is added to the error list, where the earlier one
    // still stands.
    ASSERT_TRUE(lib.has_value());
    EXPECT_FALSE(lib->has_value());
    EXPECT_EQ(service().list_errors().size(), 2u);
    EXPECT_TRUE(log.contains("warning No details found for addon: 2002"));
}

// Unlike get_addon_details, which notes a failed fetch in the error list and falls back on stored
// data, refresh_details hands the error to its caller.
TEST_F(Queries, DetailsRefreshFailuresAreTheCataloguesErrors) {
    server().add_fault(standin::Fault{.path_prefix = std::string(kSoloDetails), .api_error = "No such file"});
    auto refreshed = refresh_details(service(), 2001);
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().kind, ErrorKind::ApiUpstream);
    EXPECT_EQ(one(R"(SELECT count(*) FROM "addon_detail")"), "0");

    server().clear_faults();
    // The add-on stays in the file list and only its details go, which gives a different error
    // kind from a refusal with a message.
    server().modify_dataset([](Dataset& ds) { ds.file_details.erase("2001"); });
    refreshed = refresh_details(service(), 2001);
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().kind, ErrorKind::ApiEmptyResponse);
}

TEST_F(Queries, RefreshOfAnAddonOutsideTheCopyAsksOnceAndWritesNothing) {
    // Published after the last synchronisation, so the copy does not know it yet.
    server().modify_dataset([](Dataset& ds) { ds.put_addon(addon(2010, "Unlisted", "23", "Bo")); });
    LogCapture log;
    auto refreshed = refresh_details(service(), 2010);
    // An id the copy does not know counts as success with a warning. The details were fetched, but
    // no row was there to take them.
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().to_string();
    EXPECT_EQ(server().request_count("/v3/game/ESO/filedetails/2010.json"), 1u);
    EXPECT_EQ(one(R"(SELECT count(*) FROM "addon_detail")"), "0");
    // Also shows that the fetched digest did not end up on another add-on's row.
    EXPECT_EQ(one(R"(SELECT count(*) FROM "addon" WHERE "md5" IS NOT NULL)"), "0");
    EXPECT_TRUE(log.contains("warning No addon found with id 2010 when updating details"));
}

TEST_F(Queries, ImagesComeByIndex) {
    auto images = get_addon_images(service(), 2001);
    ASSERT_TRUE(images.has_value());
    EXPECT_EQ(*images, (std::vector<AddonImage>{{0, "http://img/t0", "http://img/i0"},
                                                {1, "http://img/t1", "http://img/i1"}}));
    // LibShared has no images: the result is an empty list and not an error.
    auto none = get_addon_images(service(), 2002);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace velkyn::core
