// The catalogue synchronisation against the stand-in catalogue on a real database: what is stored, what
// is skipped, what a later run rewrites or keeps, and what each failure leaves behind.

#include "core/src/service/sync.h"
#include "tests/catalogue/catalogue_support.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using standin::AddonListing;
using standin::Dataset;
using standin::Json;
using velkyn::testing::LogCapture;

TEST(CatalogueText, IdsParseAsSigned32BitDecimals) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> value;
    };
    // One optional sign and leading zeros are accepted, and both ends of the 32-bit range parse
    // while the next value beyond each end does not. A sign alone, two signs, spaces on either
    // side and any other character are refused, so a number followed by text is not cut short to
    // its digits. The smallest value is written as a subtraction because 2147483648 does not fit
    // an int before the minus is applied.
    const Case cases[] = {
        {"0", 0},
        {"23", 23},
        {"+5", 5},
        {"-0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"0x1F", std::nullopt},
        {"12a", std::nullopt},
        {"\xd9\xa1", std::nullopt}, // ARABIC-INDIC DIGIT ONE is not a decimal digit here
    };
    for (const auto& [text, value] : cases) {
        const auto parsed = parse_catalogue_int(text);
        if (value) {
            EXPECT_EQ(parsed, *value) << '"' << text << '"';
        } else {
            // The message reads *parsed only when the assertion fails, which is when there is a
            // value to print.
            ASSERT_FALSE(parsed.has_value()) << '"' << text << "\" parsed as " << *parsed;
            // The reason must not be empty because the synchronisation logs it after the id, as in
            // "12a: invalid digit found in string".
            EXPECT_FALSE(parsed.error().empty()) << text;
        }
    }
}

TEST(CatalogueText, DatesAreUtcWithMillisecondsOnlyWhenThereAreAny) {
    struct Case {
        std::int64_t ms;
        std::string_view text;
    };
    // The fraction has three digits or is left out: 5 ms become ".005" and 0 ms add nothing. The
    // other cases cover the leap day of 2000, a century year divisible by 400, and the last
    // millisecond of year 9999.
    const Case cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {1708370669000, "2024-02-19 19:24:29 UTC"},
        {1708370669123, "2024-02-19 19:24:29.123 UTC"},
        {1708370669005, "2024-02-19 19:24:29.005 UTC"},
        {1708370669999, "2024-02-19 19:24:29.999 UTC"},
        {951782400000, "2000-02-29 00:00:00 UTC"},
        {253402300799999, "9999-12-31 23:59:59.999 UTC"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(format_catalogue_date(Millis{std::chrono::milliseconds{ms}}), text) << ms;
    }
}

// Version, date and author keep the listing's defaults unless a test sets them. They appear in the
// expected rows as "1.0.0", "2023-11-14 22:13:20 UTC" and "StandinAuthor".
AddonListing addon(std::int32_t id, std::string name, std::string category, std::vector<std::string> dirs) {
    AddonListing listing;
    listing.id = id;
    listing.name = std::move(name);
    listing.category_id = std::move(category);
    listing.dirs = std::move(dirs);
    return listing;
}

// Categories and add-ons with every shape the synchronisation treats specially.
Dataset awkward_catalogue() {
    Dataset ds;
    ds.put_category(23, "Stand-Alone Addons", {0});
    ds.put_category(53, "Libraries", {0, 23});
    ds.put_category(60, "Plug-ins", {0});
    ds.put_category(61, "Misc", {23});

    // The regular case with rows in every child table, except that its third thumbnail has no full
    // image: only the pairs 0 and 1 are expected to be stored.
    AddonListing alpha = addon(1001, "Alpha", "23", {"Alpha", "Alpha_Data"});
    alpha.version = "1.2.3";
    alpha.date_ms = 1708370669123;
    alpha.author = "Ann";
    alpha.compatibility = {{{"10.0.0", "Scions"}, {"10.1.0", "Gold Road"}}};
    alpha.thumbs = {{"http://img/t0", "http://img/t1", "http://img/t2"}};
    alpha.images = {{"http://img/i0", "http://img/i1"}};
    ds.put_addon(alpha);

    // Lists the same folder twice, which must give one row and a warning, and has a thumbnail
    // without any full image, which must give no image row.
    AddonListing beta = addon(1002, "Beta", "53", {"LibBeta", "LibBeta"});
    beta.date_ms = 1708370669000;
    beta.compatibility = std::nullopt;
    beta.thumbs = {{"http://img/only-a-thumb"}};
    ds.put_addon(beta);

    // The category is spelled "+60". It must be matched to category 60 by its number, while the
    // add-on row keeps the text as published.
    AddonListing gamma = addon(1003, "Gamma", "+60", {"Gamma"});
    Json& gamma_item = ds.append_addon(gamma);
    // The three fields are present but null, which has to be read like a missing field: no child
    // rows and no failure.
    gamma_item["UICompatibility"] = nullptr;
    gamma_item["UIIMG_Thumbs"] = nullptr;
    gamma_item["UIIMGs"] = nullptr;

    // The id starts with digits but is not a number, so the whole add-on is skipped instead of
    // being stored as 12.
    Json& broken = ds.append_addon(addon(1004, "Broken id", "23", {"Broken"}));
    broken["UID"] = "12a";

    // Alpha's id once more, spelled with a leading zero, with rows of its own in every child table.
    AddonListing again = addon(1005, "Alpha again", "61", {"Alpha", "AlphaAgain"});
    again.compatibility = {{{"9.0.0", "Old"}}};
    again.thumbs = {{"http://img/again"}};
    again.images = {{"http://img/again-full"}};
    // "01001" and "1001" differ as text and are equal as numbers, so the repeat is found only if
    // ids are compared after parsing.
    ds.append_addon(again)["UID"] = "01001";

    // Copies the last category, so everything except the id is well formed and the id alone is the
    // reason for skipping it.
    Json bad_id = ds.categories.back();
    bad_id["UICATID"] = "abc";
    ds.categories.push_back(bad_id);
    for (auto& category : ds.categories) {
        const auto id = category["UICATID"].get<std::string>();
        // "n/a" is not a number, and category 61 is expected to be stored with a NULL count rather
        // than skipped.
        category["UICATFileCount"] = id == "23" ? "2" : id == "61" ? "n/a" : "1";
        if (id == "60") {
            // Only the parent "x" is unusable: the edge from 60 to 0 must still be stored.
            category["UICATParentIDs"] = Json::array({"0", "x"});
        }
    }
    return ds;
}

class Sync : public velkyn::testing::CatalogueFixture {};

TEST_F(Sync, FirstRunStoresTheCatalogueAndSkipsWhatItCannotStore) {
    start(awkward_catalogue());
    // Must exist before the synchronisation starts, since it sees only what is logged while it
    // lives.
    LogCapture log;
    auto updated = update_addon_list(service());
    ASSERT_TRUE(updated.has_value()) << updated.error().to_string();
    EXPECT_TRUE(updated->empty());

    const std::string icon = server().base_url() + "/images/icons/cat";
    // The seeds 39, 144 and 154 are not in the published list and keep their empty icon and count.
    // Category 61 has no count because "n/a" did not parse, and "abc" left no row.
    EXPECT_EQ(rows(R"(SELECT "id", "title", "icon", "file_count" FROM "category" ORDER BY "id")"),
              (std::vector<std::string>{"0|All|∅|∅", "23|Stand-Alone Addons|" + icon + "23.png|2",
                                        "39|Class & Role Specific|∅|∅", "53|Libraries|" + icon + "53.png|1",
                                        "60|Plug-ins|" + icon + "60.png|1", "61|Misc|" + icon + "61.png|∅",
                                        "144|Utilities|∅|∅", "154|Optional|∅|∅"}));
    EXPECT_EQ(rows(R"(SELECT "id", "parent_id" FROM "category_parent" ORDER BY "id", "parent_id")"),
              (std::vector<std::string>{"23|0", "53|0", "53|23", "60|0", "61|23"}));

    // The digest, file name and download address stay NULL, because the file list does not supply
    // them; a details refresh fills them in later. Gamma's category is stored as "+60", exactly as
    // published.
    EXPECT_EQ(
        rows(R"(SELECT "id", "category_id", "version", "date", "name", "author_name", "md5", "file_name",
                             "download" FROM "addon" ORDER BY "id")"),
        (std::vector<std::string>{"1001|23|1.2.3|2024-02-19 19:24:29.123 UTC|Alpha|Ann|∅|∅|∅",
                                  "1002|53|1.0.0|2024-02-19 19:24:29 UTC|Beta|StandinAuthor|∅|∅|∅",
                                  "1003|+60|1.0.0|2023-11-14 22:13:20 UTC|Gamma|StandinAuthor|∅|∅|∅"}));
    EXPECT_EQ(one(R"(SELECT "file_info_url", "download_total", "download_monthly", "favorite_total"
                     FROM "addon" WHERE "id" = 1001)"),
              "https://www.esoui.com/downloads/info1001-Alpha.html|1000|10|5");
    // No "AlphaAgain" appears: the repeated add-on is skipped together with its child rows, not
    // merged into Alpha.
    EXPECT_EQ(rows(R"(SELECT * FROM "addon_dir" ORDER BY "addon_id", "dir")"),
              (std::vector<std::string>{"1001|Alpha", "1001|Alpha_Data", "1002|LibBeta", "1003|Gamma"}));
    // The second column is the position in the published list, starting at 0 for each add-on.
    EXPECT_EQ(rows(R"(SELECT * FROM "game_compatibility" ORDER BY "addon_id", "id")"),
              (std::vector<std::string>{"1001|0|10.0.0|Scions", "1001|1|10.1.0|Gold Road"}));
    EXPECT_EQ(rows(R"(SELECT * FROM "addon_image" ORDER BY "addon_id", "index")"),
              (std::vector<std::string>{"1001|0|http://img/t0|http://img/i0",
                                        "1001|1|http://img/t1|http://img/i1"}));

    EXPECT_TRUE(log.contains("info Updating categories"));
    EXPECT_TRUE(log.contains("warning Skipping category with non-integer id abc"));
    EXPECT_TRUE(log.contains("warning Skipping non-integer parent id x for category 60"));
    EXPECT_TRUE(
        log.contains("warning Skipping addon with non-integer id 12a: invalid digit found in string"));
    // The entry that comes first in the list wins. The id is logged in its parsed form, 1001,
    // although the second entry spells it "01001".
    EXPECT_TRUE(log.contains(
        "warning Skipping addon listed twice with id 1001: \"Alpha\" is kept, \"Alpha again\" skipped"));
    EXPECT_TRUE(log.contains("warning Skipping folder LibBeta listed twice for addon 1002"));
}

TEST_F(Sync, SecondRunWithTheSameRepliesChangesNothing) {
    start(awkward_catalogue());
    ASSERT_TRUE(update_addon_list(service()).has_value());
    const auto first = catalogue_snapshot();
    // Every child row the run deletes, even one it inserts again as it was, is noted.
    exec(R"(CREATE TABLE "rewritten" ("addon_id" integer);
            CREATE TRIGGER "dir_gone" AFTER DELETE ON "addon_dir"
                BEGIN INSERT INTO "rewritten" VALUES (old."addon_id"); END;
            CREATE TRIGGER "compat_gone" AFTER DELETE ON "game_compatibility"
                BEGIN INSERT INTO "rewritten" VALUES (old."addon_id"); END;
            CREATE TRIGGER "image_gone" AFTER DELETE ON "addon_image"
                BEGIN INSERT INTO "rewritten" VALUES (old."addon_id"); END;)");
    auto again = update_addon_list(service());
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    // Equal snapshots alone would also result from deleting the child rows and inserting them
    // again. The count of noted deletions tells the two apart, so both checks are needed.
    EXPECT_EQ(catalogue_snapshot(), first);
    EXPECT_EQ(one(R"(SELECT count(*) FROM "rewritten")"), "0") << "unchanged child rows are left alone";
}

TEST_F(Sync, LaterRunRewritesChildRowsAndKeepsWhatTheCatalogueDropped) {
    start(awkward_catalogue());
    ASSERT_TRUE(update_addon_list(service()).has_value());
    // What the details refresh and the installed scan stored in between.
    exec(
        R"(UPDATE "addon" SET "md5" = 'abc', "file_name" = 'Alpha.zip', "download" = 'http://dl' WHERE "id" = 1001;
            INSERT INTO "installed_addon" VALUES (1001, '1.2.3', '2024-01-01 00:00:00 UTC');
            INSERT INTO "addon_dir" VALUES (1001, 'AlphaNested'))");
    const auto beta = rows(R"(SELECT * FROM "addon" WHERE "id" = 1002)");
    const auto beta_dirs = rows(R"(SELECT * FROM "addon_dir" WHERE "addon_id" = 1002)");
    // Guards the comparison at the end, which would also pass if Beta had no folder rows before
    // and after.
    ASSERT_EQ(beta_dirs.size(), 1u);

    server().modify_dataset([](Dataset& ds) {
        // Built from scratch, so the date falls back to the default, and "Alpha_Data" and the two
        // old compatibility entries are no longer listed.
        AddonListing alpha = addon(1001, "Alpha", "23", {"Alpha"});
        alpha.version = "1.3.0";
        alpha.author = "Ann";
        alpha.compatibility = {{{"10.2.0", "U43"}}};
        alpha.thumbs = {{"http://img/t9"}};
        // The reverse of the first catalogue: one thumbnail and two full images. Again only the
        // complete pair is stored, as row 0.
        alpha.images = {{"http://img/i9", "http://img/i10"}};
        ds.put_addon(alpha);
        // Removes Beta first and then its category 53 from the published lists, while the database
        // still holds both.
        ds.remove_addon(1002);
        ds.put_category(23, "Standalone", {0});
        ds.categories.erase(std::remove_if(ds.categories.begin(), ds.categories.end(),
                                           [](const Json& c) { return c["UICATID"] == "53"; }),
                            ds.categories.end());
    });
    auto updated = update_addon_list(service());
    ASSERT_TRUE(updated.has_value()) << updated.error().to_string();

    // The version follows the catalogue while the other three values survive. An update that
    // replaced the whole row would set them back to NULL and force the details to be fetched
    // again.
    EXPECT_EQ(one(R"(SELECT "version", "md5", "file_name", "download" FROM "addon" WHERE "id" = 1001)"),
              "1.3.0|abc|Alpha.zip|http://dl");
    // The folder rows are replaced by the published set: "Alpha_Data" goes because the catalogue
    // dropped it, "AlphaNested" because it was never in the list.
    EXPECT_EQ(rows(R"(SELECT "dir" FROM "addon_dir" WHERE "addon_id" = 1001 ORDER BY "dir")"),
              (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(rows(R"(SELECT * FROM "game_compatibility" WHERE "addon_id" = 1001)"),
              (std::vector<std::string>{"1001|0|10.2.0|U43"}));
    EXPECT_EQ(rows(R"(SELECT * FROM "addon_image" WHERE "addon_id" = 1001)"),
              (std::vector<std::string>{"1001|0|http://img/t9|http://img/i9"}));
    // The installed state is no part of the catalogue copy, and rewriting the add-on's row must
    // not remove or change it.
    EXPECT_EQ(one(R"(SELECT * FROM "installed_addon")"), "1001|1.2.3|2024-01-01 00:00:00 UTC");

    // Beta left the file list and category 53 the category list: both stay as they were.
    EXPECT_EQ(rows(R"(SELECT * FROM "addon" WHERE "id" = 1002)"), beta);
    EXPECT_EQ(rows(R"(SELECT * FROM "addon_dir" WHERE "addon_id" = 1002)"), beta_dirs);
    EXPECT_EQ(one(R"(SELECT "title" FROM "category" WHERE "id" = 53)"), "Libraries");
    EXPECT_EQ(one(R"(SELECT count(*) FROM "category_parent" WHERE "id" = 53)"), "2");
    EXPECT_EQ(one(R"(SELECT "title" FROM "category" WHERE "id" = 23)"), "Standalone");
}

TEST_F(Sync, FileListFailureKeepsTheCommittedCategoryPhase) {
    start(awkward_catalogue());
    ASSERT_TRUE(update_addon_list(service()).has_value());
    const auto before = catalogue_snapshot();

    server().modify_dataset([](Dataset& ds) {
        ds.put_category(62, "New", {0});
        ds.put_addon(addon(1005, "Delta", "62", {"Delta"}));
    });
    // The fault matches the file list's path only. The category list is still served, so the first
    // phase can finish before the second one fails.
    server().add_fault(
        standin::Fault{.path_prefix = "/v3/game/ESO/filelist.json", .api_error = "Maintenance"});
    auto updated = update_addon_list(service());
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().kind, ErrorKind::ApiUpstream);
    EXPECT_EQ(updated.error().message, "Maintenance");

    // The categories are committed before the file list is asked for, so the new category and its
    // edge remain although the call as a whole reports an error.
    EXPECT_EQ(one(R"(SELECT "title" FROM "category" WHERE "id" = 62)"), "New");
    EXPECT_EQ(one(R"(SELECT "parent_id" FROM "category_parent" WHERE "id" = 62)"), "0");
    auto after = catalogue_snapshot();
    // Takes out the two rows the category phase was right to add. What is left must equal the
    // earlier state, which also shows that Delta was not stored. The bar after 62 keeps the prefix
    // from matching a longer id.
    std::erase_if(
        after, [](const std::string& row) { return row.starts_with("category|62|") || row == "edge|62|0"; });
    EXPECT_EQ(after, before);
}

// Each broken reply fails its phase as a whole; the snapshot shows nothing of that phase was kept.
TEST_F(Sync, FailuresRollBackTheirPhase) {
    struct Case {
        std::string name;
        std::function<void(Dataset&)> change;
        ErrorKind kind;
        bool categories_written; // the category phase committed before the failure
    };
    // Each change also retitles category 23. The title serves as a marker: it reads "Retitled"
    // afterwards only if the category phase was committed before the failure.
    const std::vector<Case> cases = {
        {"edge to an unknown parent",
         [](Dataset& ds) {
             ds.put_category(23, "Retitled", {0});
             // No category has the id 999, so storing the edge fails, and the new title of 23,
             // written in the same phase, must be undone with it.
             ds.put_category(70, "Stray", {999});
         },
         ErrorKind::DbPutError, false},
        {"category list not JSON",
         [](Dataset& ds) {
             ds.put_category(23, "Retitled", {0});
             // The body is what decides the kind of error here: HTML instead of JSON gives
             // ApiDeserialize, although the status is 500 as well.
             ds.fixed_replies["/v3/game/ESO/categorylist.json"] =
                 standin::FixedReply{500, "text/html", "<h1>"};
         },
         ErrorKind::ApiDeserialize, false},
        {"add-on in an unknown category",
         [](Dataset& ds) {
             ds.put_category(23, "Retitled", {0});
             // A valid change in the same phase as the failing add-on 1006. If the phase were not
             // undone as a whole, the new name would be left behind.
             AddonListing renamed = addon(1001, "Alpha renamed", "23", {"Alpha"});
             ds.put_addon(renamed);
             ds.put_addon(addon(1006, "Lost", "777", {"Lost"}));
         },
         ErrorKind::DbPutError, true},
    };
    start(awkward_catalogue());
    // Taken before any case changes the server's dataset, so that every case can start from the
    // same one.
    const Dataset original = server().dataset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().set_dataset(original);
        // Brings the database back to the original as well, since a case that commits its category
        // phase leaves the changed title behind. The snapshot is taken only after this run.
        ASSERT_TRUE(update_addon_list(service()).has_value());
        const auto before = catalogue_snapshot();
        server().modify_dataset(c.change);

        auto updated = update_addon_list(service());
        ASSERT_FALSE(updated.has_value());
        EXPECT_EQ(updated.error().kind, c.kind) << updated.error().to_string();
        if (c.kind == ErrorKind::DbPutError) {
            EXPECT_TRUE(updated.error().to_string().starts_with("DbPut error: "))
                << updated.error().to_string();
        }
        // The title tells how far the run got: in the first two cases the category phase itself
        // failed, in the third only the file list phase did.
        EXPECT_EQ(one(R"(SELECT "title" FROM "category" WHERE "id" = 23)"),
                  c.categories_written ? "Retitled" : "Stand-Alone Addons");
        EXPECT_EQ(one(R"(SELECT "name" FROM "addon" WHERE "id" = 1001)"), "Alpha");
        auto after = catalogue_snapshot();
        // The row of category 23 is taken out of both lists because its title was checked just
        // above and may rightly differ. All other rows of the six tables must be as they were
        // before the failed run.
        std::erase_if(after, [](const std::string& row) { return row.starts_with("category|23|"); });
        auto expected = before;
        std::erase_if(expected, [](const std::string& row) { return row.starts_with("category|23|"); });
        EXPECT_EQ(after, expected);
    }
}

} // namespace
} // namespace velkyn::core
