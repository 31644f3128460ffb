/*
 * Checks AddonService::assemble against real temporary folders: it sets up addons.db, migrates it,
 * and asks the network for feed addresses only when the configuration has none. Failure comes back
 * as text for the player instead of a service. The later tests take an assembled service and check
 * what it offers afterwards: a shared error list, separate configuration per copy, display names
 * and saving. Tests that start from stored_feeds need no server, while those with an empty Config
 * go through discovery.
 */
#include "core/src/service/service.h"
#include "tests/support/local_server.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::LocalServer;
using velkyn::testing::TempDir;

// Fills in all four feed addresses, which leaves assembly nothing to discover. They point at port
// 1 of the local machine, where normally nothing listens, so an unexpected request would fail
// instead of reaching a real server.
Config stored_feeds() {
    Config config;
    config.version = "0.1.2";
    config.file_list = "http://127.0.0.1:1/filelist.json";
    config.file_details = "http://127.0.0.1:1/filedetails/";
    config.list_files = "http://127.0.0.1:1/listfiles.json";
    config.category_list = "http://127.0.0.1:1/categorylist.json";
    return config;
}

// Expects a query that yields a row and returns its first column. A step error and an empty result
// both fail the same check through value_or(false). The statement is declared after the
// connection, so it is destroyed first, as it must be.
std::int64_t count(AddonService& service, std::string_view sql) {
    auto connection = service.db->acquire();
    auto statement = (*connection)->prepare(sql);
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->column_int64(0);
}

TEST(AddonService, StoredFeedsMeanNoRequestAndAFullyMigratedDatabase) {
    TempDir dir;
    LocalServer local;
    // The server could answer discovery, so a count of 0 below means that no request was made, not
    // that one failed.
    velkyn::testing::serve_discovery(local);
    local.start();
    auto service = AddonService::assemble(stored_feeds(), dir.path(), Endpoints{local.url("/v3")});
    ASSERT_TRUE(service.has_value()) << service.error();
    EXPECT_EQ(local.requests(), 0);
    EXPECT_EQ(service->api.file_list, "http://127.0.0.1:1/filelist.json");
    EXPECT_TRUE(std::filesystem::exists(dir / "addons.db"));
    EXPECT_EQ(count(*service, "SELECT count(*) FROM seaql_migrations"), 8);
    // Nothing was downloaded, so these five categories are put there by assembly itself.
    EXPECT_EQ(count(*service, "SELECT count(*) FROM category"), 5);
}

TEST(AddonService, FirstRunDiscoversFeedsAndSavesThem) {
    TempDir dir;
    LocalServer local;
    velkyn::testing::serve_discovery(local);
    local.start();
    auto service = AddonService::assemble(Config{}, dir.path(), Endpoints{local.url("/v3")});
    ASSERT_TRUE(service.has_value()) << service.error();
    EXPECT_EQ(service->config.file_list, local.url("/v3/game/ESO/filelist.json"));
    EXPECT_EQ(service->config.file_details, local.url("/v3/game/ESO/filedetails/"));

    // Reading the folder again proves that the addresses reached the disk and not just the service
    // in memory. Two are checked on each side, which covers all four.
    auto reloaded = Config::load(dir.path());
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->category_list, local.url("/v3/game/ESO/categorylist.json"));
    EXPECT_EQ(reloaded->list_files, local.url("/v3/game/ESO/listfiles.json"));
}

TEST(AddonService, FailedDiscoveryStopsAssemblyWithTheErrorsMessage) {
    TempDir dir;
    // Only the start of the message is compared below, because the rest depends on how the
    // connection fails.
    auto service = AddonService::assemble(Config{}, dir.path(), Endpoints{"http://127.0.0.1:9/v3"});
    ASSERT_FALSE(service.has_value());
    // The player reads this: the message, never the kind's name and fields.
    EXPECT_TRUE(service.error().starts_with("Error 'Unknown' getting url http://127.0.0.1:9/v3/"))
        << service.error();
    EXPECT_EQ(service.error().find("ApiGetUrl"), std::string::npos);
}

TEST(AddonService, EmptyDatabaseLeftByAnInterruptedRunIsMigrated) {
    TempDir dir;
    // Leaves a file of zero bytes, which SQLite accepts as a database without tables. That the
    // file exists must therefore not be taken to mean that the schema does.
    std::ofstream(dir / "addons.db").close();
    auto service = AddonService::assemble(stored_feeds(), dir.path());
    ASSERT_TRUE(service.has_value()) << service.error();
    // The twelve tables include the migrations' own record, seaql_migrations.
    EXPECT_EQ(count(*service, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 12);
}

TEST(AddonService, CopiesShareErrorsButNotConfiguration) {
    TempDir dir;
    auto service = AddonService::assemble(stored_feeds(), dir.path());
    ASSERT_TRUE(service.has_value()) << service.error();
    AddonService task_copy = *service;
    // Flipping the value instead of setting it makes the copies differ whatever the default is.
    task_copy.config.update_on_launch = !service->config.update_on_launch;
    EXPECT_NE(task_copy.config.update_on_launch, service->config.update_on_launch);

    // Identical reports are not merged: two from the copy and one from the original make three, in
    // the order they were reported.
    task_copy.report_error("Checking for addon updates", "boom");
    task_copy.report_error("Checking for addon updates", "boom");
    // An error object is stored as its readable message, here "Addon 123 not found", next to plain
    // strings.
    service->report_error("Error installing addon 123", ServiceError::addon_not_found(123));
    const auto errors = service->list_errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].title, "Checking for addon updates");
    EXPECT_EQ(errors[1].message, "boom");
    EXPECT_EQ(errors[2].message, "Addon 123 not found");
    // Reports made in quick succession may carry the same time, so equality has to be allowed.
    EXPECT_LE(errors[0].time, errors[2].time);

    task_copy.clear_errors();
    EXPECT_TRUE(service->list_errors().empty());
}

TEST(AddonService, DisplayNameUsesTheCatalogueCopy) {
    TempDir dir;
    auto service = AddonService::assemble(stored_feeds(), dir.path());
    ASSERT_TRUE(service.has_value()) << service.error();
    auto connection = service->db->acquire();
    ASSERT_TRUE((*connection)
                    ->exec(R"(INSERT INTO "addon" ("id","category_id","version","date","name")
                              VALUES (123, '23', '1', '2024-01-01 00:00:00 UTC', 'Foo'))")
                    .has_value());
    EXPECT_EQ(service->display_name(123), "Foo (#123)");
    // An id that the catalogue does not know gives a generic name instead of an error, so messages
    // can be built for it all the same.
    EXPECT_EQ(service->display_name(124), "addon 124");
}

TEST(AddonService, FailedSaveIsReportedAndKeepsTheChange) {
    TempDir dir;
    auto service = AddonService::assemble(stored_feeds(), dir.path());
    ASSERT_TRUE(service.has_value()) << service.error();
    // A folder where the file should be makes every save fail, even for root.
    std::filesystem::create_directory(dir / "config.json");
    // Taken before the change, because save_config is given both the old and the new state.
    const auto base = service->config;
    service->config.update_hm_data = true;
    EXPECT_FALSE(service->save_config(base, service->config));
    const auto errors = service->list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Saving config");
    EXPECT_TRUE(errors[0].message.starts_with("Unable to write config at ")) << errors[0].message;
    // The caller learns of the failure from the false result and the error list; the setting in
    // memory is not rolled back.
    EXPECT_TRUE(service->config.update_hm_data);
}

} // namespace
} // namespace velkyn::core
