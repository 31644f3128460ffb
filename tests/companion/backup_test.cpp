/*
 * Checks that backup and restore carry the installed add-ons and the manual dependency decisions
 * through a JSON file, that clear_cache drops just the data it should, and how a Minion id list is
 * split. The database tests seed rows with SQL, call the operation, then count rows or read the
 * file back. Restore replaces both tables as one unit, so a failure at any point must leave the
 * old rows. Installed rows refer to catalogue rows by foreign key, so the catalogue has to be
 * seeded before them.
 */
#include "core/src/service/backup.h"
#include "tests/companion/fixture.h"

namespace velkyn::core {
namespace {

class BackupTest : public velkyn::testing::ServiceFixture {
protected:
    // Add-on 1 has download data and a description, add-on 2 has neither. Both must exist before a
    // test inserts an installed row or a decision that refers to them.
    void catalogue() {
        sql(R"(INSERT INTO "addon" ("id","category_id","version","date","name","download_total","md5","file_name","download")
               VALUES (1,'23','2.0','2024-01-01 00:00:00 UTC','One','100','abc','one.zip','http://x/one.zip'),
                      (2,'23','3.0','2024-01-02 00:00:00 UTC','Two','200',NULL,NULL,NULL);
               INSERT INTO "addon_detail" VALUES (1,'desc','log','2.0');)");
    }
};

TEST_F(BackupTest, EmptyDatabaseBacksUpAsTwoEmptyArraysAndRestoresToNothing) {
    const auto file = m_dir / "backup.json";
    ASSERT_TRUE(backup(service(), file).has_value());
    // Both members are written even when empty, because restore refuses a file that lacks one of
    // them.
    EXPECT_EQ(read(file), R"({"installed_addons":[],"manual_dependencies":[]})");
    ASSERT_TRUE(restore(service(), file).has_value());
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon")"), 0);
}

TEST_F(BackupTest, RoundTripRestoresVersionZeroAndTheDecisions) {
    catalogue();
    // Covers the three forms of a decision: satisfied by an add-on, ignored, and neither of the
    // two.
    sql(R"(INSERT INTO "installed_addon" VALUES (1,'2.0','2024-02-01 10:00:00 UTC');
           INSERT INTO "manual_dependency" VALUES ('LibA',2,NULL),('LibB',NULL,1),('LibC',NULL,NULL);)");
    const auto file = m_dir / "backup.json";
    ASSERT_TRUE(backup(service(), file).has_value());
    // The installed version is left out of the file. An ignore value of 1 is written as true, and
    // NULL stays null.
    EXPECT_EQ(
        read(file),
        R"({"installed_addons":[{"addon_id":1,"date":"2024-02-01 10:00:00 UTC"}],"manual_dependencies":[)"
        R"({"addon_dir":"LibA","satisfied_by":2,"ignore":null},{"addon_dir":"LibB","satisfied_by":null,"ignore":true},)"
        R"({"addon_dir":"LibC","satisfied_by":null,"ignore":null}]})");

    // Puts a different add-on in place first, so the counts below show that restore replaces the
    // rows rather than merging them.
    sql(R"(DELETE FROM "installed_addon"; DELETE FROM "manual_dependency";
           INSERT INTO "installed_addon" VALUES (2,'3.0','2024-03-01 00:00:00 UTC');)");
    ASSERT_TRUE(restore(service(), file).has_value());
    // With no version in the file, the row gets '0', which differs from the catalogue's '2.0'.
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon" WHERE "addon_id" = 1 AND "version" = '0')"), 1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon")"), 1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "manual_dependency" WHERE "ignore" = 1)"), 1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "manual_dependency")"), 3);
}

TEST_F(BackupTest, RestoreOfAnUnknownAddonFailsAndKeepsTheOldRows) {
    catalogue();
    sql(R"(INSERT INTO "installed_addon" VALUES (2,'3.0','2024-03-01 00:00:00 UTC');)");
    const auto file = m_dir / "unknown.json";
    // Add-on 1 is valid and comes first, so the failure on 999 can strike after the old rows are
    // gone and a new one is in. The whole restore has to be rolled back.
    write(
        file,
        R"({"installed_addons":[{"addon_id":1,"date":"d"},{"addon_id":999,"date":"d"}],"manual_dependencies":[]})");
    const auto result = restore(service(), file);
    ASSERT_FALSE(result.has_value());
    // The database's own reason has to reach the caller in the error text.
    EXPECT_NE(result.error().to_string().find("FOREIGN KEY"), std::string::npos)
        << result.error().to_string();
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon" WHERE "addon_id" = 2)"), 1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon")"), 1);
}

TEST_F(BackupTest, ARefusedDecisionKeepsTheInstalledListToo) {
    catalogue();
    sql(R"(INSERT INTO "installed_addon" VALUES (2,'3.0','2024-03-01 00:00:00 UTC');)");
    const auto file = m_dir / "decision.json";
    // Here the installed list is valid and only the decision breaks a foreign key, so both tables
    // must be replaced in the same transaction.
    write(file, R"({"installed_addons":[{"addon_id":1,"date":"d"}],)"
                R"("manual_dependencies":[{"addon_dir":"LibA","satisfied_by":999,"ignore":null}]})");
    ASSERT_FALSE(restore(service(), file).has_value());
    // Checks the version as well, because a row written by restore would carry '0'.
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon" WHERE "addon_id" = 2 AND "version" = '3.0')"),
              1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon")"), 1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "manual_dependency")"), 0);
}

TEST_F(BackupTest, UnreadableOrMalformedFilesChangeNothing) {
    catalogue();
    sql(R"(INSERT INTO "installed_addon" VALUES (2,'3.0','2024-03-01 00:00:00 UTC');)");
    // The id "1" as a string is not converted to a number, and the byte 0xFF makes the last text
    // invalid UTF-8.
    const std::pair<const char*, std::string> cases[] = {
        {"missing member", R"({"installed_addons":[]})"},
        {"wrong type", R"({"installed_addons":[{"addon_id":"1","date":"d"}],"manual_dependencies":[]})"},
        {"not json", "installed"},
        {"not utf-8",
         "{\"installed_addons\":[{\"addon_id\":1,\"date\":\"\xff\"}],\"manual_dependencies\":[]}"},
    };
    for (const auto& [name, text] : cases) {
        const auto file = m_dir / "bad.json";
        write(file, text);
        EXPECT_FALSE(restore(service(), file).has_value()) << name;
    }
    // A file that is not there says so, as the file system words it.
    const auto absent = restore(service(), m_dir / "absent.json");
    ASSERT_FALSE(absent.has_value());
    EXPECT_NE(absent.error().to_string().find("No such file or directory"), std::string::npos)
        << absent.error().to_string();
    // Checked once after five failed restores: the four bad files and the absent one.
    EXPECT_EQ(count(R"(SELECT count(*) FROM "installed_addon")"), 1);
}

TEST_F(BackupTest, ABackupThatCannotBeWrittenNamesTheFile) {
    // The parent folder does not exist and backup is expected to fail rather than create it. The
    // fixture's write() would create it, so it is not used here.
    const auto file = m_dir / "no such folder" / "backup.json";
    const auto result = backup(service(), file);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().to_string().starts_with(file.string() + ": ")) << result.error().to_string();
}

TEST_F(BackupTest, FailedBackupLeavesTheEarlierFile) {
    const auto file = m_dir / "keep.json";
    write(file, "earlier backup");
    // Makes reading the database fail while a good file is in place. The rows must therefore be
    // read before the target file is replaced.
    sql(R"(DROP TABLE "manual_dependency")");
    const auto result = backup(service(), file);
    ASSERT_FALSE(result.has_value());
    // This kind shows that the failure came from the database and not from the file.
    EXPECT_EQ(result.error().kind, ErrorKind::DbGet);
    EXPECT_EQ(read(file), "earlier backup");
}

TEST_F(BackupTest, ClearCacheForgetsDownloadDataAndDescriptionsOnly) {
    catalogue();
    ASSERT_TRUE(clear_cache(service()).has_value());
    // Add-on 2 had no download data to begin with, so a count of 2 means that add-on 1 was cleared
    // and both rows are still there.
    EXPECT_EQ(
        count(
            R"(SELECT count(*) FROM "addon" WHERE "md5" IS NULL AND "file_name" IS NULL AND "download" IS NULL)"),
        2);
    EXPECT_EQ(
        count(
            R"(SELECT count(*) FROM "addon" WHERE "name" = 'One' AND "version" = '2.0' AND "download_total" = '100')"),
        1);
    EXPECT_EQ(count(R"(SELECT count(*) FROM "addon_detail")"), 0);
}

TEST(MinionList, PiecesAreTrimmedEmptyOnesSkippedAndBadOnesReported) {
    struct Case {
        std::string text;
        std::vector<std::int32_t> ids;
        std::vector<std::string> skipped;
    };
    // A piece with nothing between its commas is dropped silently, but "\n" is reported: it
    // becomes empty only after trimming. Messages quote the piece untrimmed, with newlines, quotes
    // and backslashes escaped. Order and duplicates are kept. Ids are signed 32-bit, so "-5"
    // passes and 2147483648 is one too large.
    const Case cases[] = {
        {"123, 456 ,789\n", {123, 456, 789}, {}},
        {"123,456,\n",
         {123, 456},
         {R"(Skipping non-integer addon id "\n": cannot parse integer from empty string)"}},
        {"1,,2", {1, 2}, {}},
        {"7,7", {7, 7}, {}},
        {"12a,\"x\\",
         {},
         {R"(Skipping non-integer addon id "12a": invalid digit found in string)",
          R"(Skipping non-integer addon id "\"x\\": invalid digit found in string)"}},
        {"2147483648,-5",
         {-5},
         {R"(Skipping non-integer addon id "2147483648": number too large to fit in target type)"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        const auto list = parse_minion_list(c.text);
        EXPECT_EQ(list.ids, c.ids) << c.text;
        EXPECT_EQ(list.skipped, c.skipped) << c.text;
    }
}

} // namespace
} // namespace velkyn::core
