/*
 * Checks the plain and debug text of service errors, how database failures become such errors, and
 * MD5 digests. The text tests build errors through their factory functions and compare whole
 * strings. The database test works on a real SQLite file in a temporary folder and runs in stages
 * that share one table: a failing statement under four wrappers, a rollback, a refused nested
 * transaction, then a commit. Each transaction stage is judged by the row count, so every stage
 * relies on the ones before it having left the table empty.
 */
#include "core/src/service/db_access.h"
#include "core/src/service/error.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

TEST(ServiceError, MessagesFillTheirFields) {
    struct Case {
        ServiceError error;
        std::string message;
    };
    // The two api_get_url rows differ in the optional status: without one the text says 'Unknown',
    // with 404 it says '404'.
    const Case cases[] = {
        {ServiceError::config_load("denied", "/data/config.json"),
         "Unable to load config at /data/config.json: denied"},
        {ServiceError::config_write("disk full", "/c.json"), "Unable to write config at /c.json: disk full"},
        {ServiceError::db_get("no such table: addon"), "DbGet error: no such table: addon"},
        {ServiceError::non_record_not_inserted(), "DbPut error but not NonRecordNotInserted"},
        {ServiceError::api_get_url("Connection refused", "http://x/a.json"),
         "Error 'Unknown' getting url http://x/a.json: Connection refused"},
        {ServiceError::api_get_url("HTTP status client error", "http://x/a.json", 404),
         "Error '404' getting url http://x/a.json: HTTP status client error"},
        {ServiceError::api_empty_response("http://x/1.json"), "Empty response from url http://x/1.json"},
        {ServiceError::api_upstream("http://x/f.json", "No such file"),
         "AddOn site returned error 'No such file' for url http://x/f.json"},
        {ServiceError::addon_metadata_file_missing("Foo"), "Missing metadata file for addon: Foo"},
        {ServiceError::addon_download_zip_read("bad entry", 0), "Error reading zip file at 0: bad entry"},
        {ServiceError::addon_download_hash("a.zip", "abc", "def"),
         "Error with file hash for: a.zip -> Expected: abc Actual: def"},
        {ServiceError::harvestmap_data_not_installed(),
         "HarvestMap-Data needs to be installed before updating pin data"},
        {ServiceError::addon_not_found(123), "Addon 123 not found"},
        {ServiceError::addon_missing_download_url(-5), "Addon -5 has no download URL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.message) << kind_name(c.error.kind);
    }
}

TEST(ServiceError, DbPutShowsTheTraceOnlyInTheDebugForm) {
    const auto error = ServiceError::db_put("UNIQUE constraint failed: addon.id");
    EXPECT_EQ(error.to_string(), "DbPut error: UNIQUE constraint failed: addon.id");
    EXPECT_FALSE(error.backtrace.empty());
    // Only the start is compared, because the backtrace that follows depends on the build and the
    // machine.
    EXPECT_TRUE(error.debug().starts_with(
        "DbPutError { source: \"UNIQUE constraint failed: addon.id\", backtrace: "));
}

TEST(ServiceError, DebugFormNamesKindAndFields) {
    EXPECT_EQ(ServiceError::addon_delete("busy", "/a/Foo").debug(),
              "AddonDelete { source: \"busy\", dir: \"/a/Foo\" }");
    // Quotes inside a field are escaped, so say "no" is printed as say \"no\" and the field's end
    // stays clear. A kind without fields prints its name alone, with no braces.
    EXPECT_EQ(ServiceError::api_upstream("u", "say \"no\"").debug(),
              "ApiUpstream { url: \"u\", message: \"say \\\"no\\\"\" }");
    EXPECT_EQ(ServiceError::harvestmap_data_not_installed().debug(), "HarvestMapDataNotInstalled");
}

// Every query reports a database failure as the kind its caller asked for, with SQLite's own text, and a
// transaction keeps all of its body or none of it.
TEST(DbAccess, FailuresTakeTheAskedKindAndATransactionKeepsAllOrNothing) {
    velkyn::testing::TempDir dir;
    // The file exists before it is opened; SQLite takes a zero-length file as an empty database.
    std::ofstream(dir / "t.db").close();
    auto opened = db::Connection::open(dir / "t.db");
    ASSERT_TRUE(opened) << opened.error().message;
    db::Connection& connection = *opened;
    // The primary key makes ids unique, so inserting the same id twice is a sure way to fail
    // inside a transaction.
    ASSERT_TRUE(connection.exec(R"(CREATE TABLE "t" ("id" integer PRIMARY KEY))"));
    // No table named missing is ever created, so each call gives a fresh failure for the next
    // wrapper to convert.
    const auto failing = [&] {
        return db::execute(connection, R"(INSERT INTO "missing" VALUES (1))");
    };

    const std::pair<std::function<ServiceResult<int>()>, ErrorKind> kinds[] = {
        {[&] { return as_get(failing()); }, ErrorKind::DbGet},
        {[&] { return as_put(failing()); }, ErrorKind::DbPutError},
        {[&] { return as_delete(failing()); }, ErrorKind::DbDelete},
        {[&] { return as_bare(failing()); }, ErrorKind::Bare},
    };
    for (const auto& [convert, kind] : kinds) {
        const auto result = convert();
        // Stops the test here on success, since error() may only be read from a failed result.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, kind);
        EXPECT_EQ(result.error().source, "no such table: missing") << kind_name(kind);
    }

    // Reads through the same connection that inserts, which would also see its own uncommitted
    // rows, so a count of 0 means that the row is really gone.
    const auto count = [&] {
        return db::query_value<int>(connection, R"(SELECT count(*) FROM "t")")->value();
    };
    const auto insert = [&](int id) {
        return run_statement(connection, &ServiceError::db_put, R"(INSERT INTO "t" VALUES (?))", id);
    };
    // The first insert of id 1 succeeds and the second breaks the primary key. The body returns
    // that error, and in_transaction has to undo the first row before passing it on.
    auto refused = in_transaction(connection, &ServiceError::db_put, [&]() -> ServiceResult<void> {
        if (auto first = insert(1); !first) {
            return first;
        }
        return insert(1);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::DbPutError);
    EXPECT_EQ(count(), 0) << "the row before the failure is rolled back";

    // A transaction cannot begin inside another: the inner one fails with the kind it was given.
    auto nested = in_transaction(connection, &ServiceError::db_put, [&]() -> ServiceResult<void> {
        if (auto first = insert(2); !first) {
            return first;
        }
        // The inner body does nothing and succeeds, so the failure can only come from starting the
        // transaction. DbDelete in the outer result shows that the inner error passes through
        // unchanged, and row 2 is rolled back with it.
        return in_transaction(connection, &ServiceError::db_delete, [] { return ServiceResult<void>{}; });
    });
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind, ErrorKind::DbDelete);
    EXPECT_EQ(count(), 0);

    // Committing here also shows that neither failure above left a transaction open on the
    // connection.
    ASSERT_TRUE(in_transaction(connection, &ServiceError::db_put, [&] { return insert(3); }));
    EXPECT_EQ(count(), 1);
}

} // namespace
} // namespace velkyn::core

#include "core/src/md5.h"

namespace velkyn::core {
namespace {

TEST(Md5, KnownDigestsWholeAndInBlocks) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    // The pieces are 20 and 23 bytes, together less than one 64-byte MD5 block, so the first must
    // be kept until the second arrives for the digest to match.
    Md5 blocks;
    blocks.update("The quick brown fox ");
    blocks.update("jumps over the lazy dog");
    EXPECT_EQ(blocks.hex_digest(), "9e107d9d372bb6826bd81d3542a419d6");
}

} // namespace
} // namespace velkyn::core
