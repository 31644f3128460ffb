/*
 * Runs the schema migrations against temporary SQLite files and checks the schema, rows,
 * bookkeeping records and log lines they leave behind. The constants near the top hold the
 * expected schema and migration names, and the helper functions read the same facts back from a
 * live connection as strings or row structs, so a test can compare them with a plain equality. The
 * fixture supplies the database, the pool and the log capture. A test starts from a fresh file, a
 * hand-made first-release file or a file prepared to make the run fail, calls apply_all, and then
 * inspects what is stored.
 */
#include "migration/src/migrator.h"
#include "tests/db/test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace db = velkyn::db;
using velkyn::db::testing::LogCapture;
using velkyn::db::testing::ok;
using velkyn::db::testing::query_int;
using velkyn::db::testing::query_text;
using velkyn::db::testing::TempDatabase;
using velkyn::migration::apply_all;
using velkyn::migration::migrations;

namespace {

// One row of "addon" and of "category", every column as stored, to compare a table before and after a
// migration.
struct AddonRow {
    // The members stand in the column order of the "addon" table. The designated initialisers in
    // read_addons and sample_addon must follow the same order, or C++ rejects them.
    int32_t id{};
    std::string category_id; // decimal text, as the catalogue sends it
    std::string version;
    std::string date;
    std::string name;
    std::optional<std::string> author_name;
    std::optional<std::string> file_info_url;
    std::optional<std::string> download_total;
    std::optional<std::string> download_monthly;
    std::optional<std::string> favorite_total;
    std::optional<std::string> md5;
    std::optional<std::string> file_name;
    std::optional<std::string> download;

    // Compares member by member. An empty optional equals only another empty optional, so a NULL
    // that a migration turned into an empty string makes two rows differ.
    bool operator==(const AddonRow&) const = default;
};

// The tests build these rows with positional braces, such as {0, "All", std::nullopt,
// std::nullopt}, so changing the member order changes what those lists mean.
struct CategoryRow {
    int32_t id{};
    std::string title;
    std::optional<std::string> icon;
    // Empty stands for NULL, which is not the same as a count of 0. The seeded categories are
    // expected to have no count at all.
    std::optional<int32_t> file_count;

    bool operator==(const CategoryRow&) const = default;
};

// The stored table definitions. They are part of the file format: a file written by this build must read
// exactly like one written by every earlier release.
const std::map<std::string, std::string> expected_tables = {
    {"seaql_migrations",
     R"(CREATE TABLE "seaql_migrations" ( "version" varchar NOT NULL PRIMARY KEY, "applied_at" bigint NOT NULL ))"},
    {"addon",
     R"(CREATE TABLE "addon" ( "id" integer NOT NULL PRIMARY KEY, "category_id" varchar NOT NULL, )"
     R"("version" varchar NOT NULL, "date" varchar NOT NULL, "name" varchar NOT NULL, "author_name" varchar, )"
     R"("file_info_url" varchar, "download_total" varchar, "download_monthly" varchar, "favorite_total" varchar, )"
     R"("md5" varchar, "file_name" varchar, "download" varchar, CONSTRAINT "FK_addon_category" FOREIGN KEY )"
     R"(("category_id") REFERENCES "category" ("id") ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
    {"installed_addon",
     R"(CREATE TABLE "installed_addon" ( "addon_id" integer NOT NULL PRIMARY KEY, "version" varchar NOT NULL, )"
     R"("date" varchar NOT NULL, CONSTRAINT "FK_installed_addon" FOREIGN KEY ("addon_id") REFERENCES "addon" )"
     R"(("id") ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
    {"addon_dir",
     R"(CREATE TABLE "addon_dir" ( "addon_id" integer NOT NULL, "dir" varchar NOT NULL, PRIMARY KEY )"
     R"(("addon_id", "dir"), CONSTRAINT "FK_addon_dir" FOREIGN KEY ("addon_id") REFERENCES "addon" ("id") )"
     R"(ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
    {"addon_dependency",
     R"(CREATE TABLE "addon_dependency" ( "addon_id" integer NOT NULL, "dependency_dir" varchar NOT NULL, )"
     R"(PRIMARY KEY ("addon_id", "dependency_dir"), CONSTRAINT "FK_addon_dependency_addon" FOREIGN KEY )"
     R"(("addon_id") REFERENCES "addon" ("id") ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
    {"addon_detail",
     R"(CREATE TABLE "addon_detail" ( "id" integer NOT NULL PRIMARY KEY, "description" varchar, )"
     R"("change_log" varchar, "version" varchar, CONSTRAINT "FK_addon_detail_addon" FOREIGN KEY ("id") )"
     R"(REFERENCES "addon" ("id") ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
    {"category", R"(CREATE TABLE "category" ( "id" integer NOT NULL PRIMARY KEY, "title" varchar NOT NULL, )"
                 R"("icon" varchar, "file_count" integer ))"},
    {"category_parent",
     R"(CREATE TABLE "category_parent" ( "id" integer NOT NULL, "parent_id" integer NOT NULL, PRIMARY KEY )"
     R"(("id", "parent_id"), CONSTRAINT "FK_category_parent_id" FOREIGN KEY ("id") REFERENCES "category" )"
     R"(("id") ON DELETE NO ACTION ON UPDATE NO ACTION, CONSTRAINT "FK_category_parent_parent_id" FOREIGN )"
     R"(KEY ("parent_id") REFERENCES "category" ("id") ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
    {"manual_dependency",
     R"(CREATE TABLE "manual_dependency" ( "addon_dir" varchar NOT NULL PRIMARY KEY, "satisfied_by" integer, )"
     R"("ignore" boolean, CONSTRAINT "FK_manual_dependency_addon" FOREIGN KEY ("satisfied_by") REFERENCES )"
     R"("addon" ("id") ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
    {"game_compatibility",
     R"(CREATE TABLE "game_compatibility" ( "addon_id" integer NOT NULL, "id" integer NOT NULL, )"
     R"("version" varchar NOT NULL, "name" varchar NOT NULL, PRIMARY KEY ("addon_id", "id"), CONSTRAINT )"
     R"("FK_addon_game_compat" FOREIGN KEY ("addon_id") REFERENCES "addon" ("id") ON DELETE NO ACTION ON )"
     R"(UPDATE NO ACTION ))"},
    {"addon_image",
     R"(CREATE TABLE "addon_image" ( "addon_id" integer NOT NULL, "index" integer NOT NULL, )"
     R"("thumbnail" varchar NOT NULL, "image" varchar NOT NULL, PRIMARY KEY ("addon_id", "index"), )"
     R"(CONSTRAINT "FK_addon_image" FOREIGN KEY ("addon_id") REFERENCES "addon" ("id") ON DELETE NO ACTION )"
     R"(ON UPDATE NO ACTION ))"},
    {"installed_folder",
     R"(CREATE TABLE "installed_folder" ( "addon_id" integer NOT NULL, "dir" varchar NOT NULL, PRIMARY KEY )"
     R"(("addon_id", "dir"), CONSTRAINT "FK_installed_folder" FOREIGN KEY ("addon_id") REFERENCES "addon" )"
     R"(("id") ON DELETE NO ACTION ON UPDATE NO ACTION ))"},
};

// Columns as PRAGMA table_info lists them: name, declared type, NOT NULL, position in the primary key.
// SQLite reports the integer type in capitals although the definitions above spell it in lower case.
const std::map<std::string, std::vector<std::string>> expected_columns = {
    {"seaql_migrations", {"version varchar notnull pk1", "applied_at bigint notnull"}},
    {"addon",
     {"id INTEGER notnull pk1", "category_id varchar notnull", "version varchar notnull",
      "date varchar notnull", "name varchar notnull", "author_name varchar", "file_info_url varchar",
      "download_total varchar", "download_monthly varchar", "favorite_total varchar", "md5 varchar",
      "file_name varchar", "download varchar"}},
    {"installed_addon", {"addon_id INTEGER notnull pk1", "version varchar notnull", "date varchar notnull"}},
    {"addon_dir", {"addon_id INTEGER notnull pk1", "dir varchar notnull pk2"}},
    {"addon_dependency", {"addon_id INTEGER notnull pk1", "dependency_dir varchar notnull pk2"}},
    {"addon_detail",
     {"id INTEGER notnull pk1", "description varchar", "change_log varchar", "version varchar"}},
    {"category", {"id INTEGER notnull pk1", "title varchar notnull", "icon varchar", "file_count INTEGER"}},
    {"category_parent", {"id INTEGER notnull pk1", "parent_id INTEGER notnull pk2"}},
    {"manual_dependency", {"addon_dir varchar notnull pk1", "satisfied_by INTEGER", "ignore boolean"}},
    {"game_compatibility",
     {"addon_id INTEGER notnull pk1", "id INTEGER notnull pk2", "version varchar notnull",
      "name varchar notnull"}},
    {"addon_image",
     {"addon_id INTEGER notnull pk1", "index INTEGER notnull pk2", "thumbnail varchar notnull",
      "image varchar notnull"}},
    {"installed_folder", {"addon_id INTEGER notnull pk1", "dir varchar notnull pk2"}},
};

// Foreign keys as PRAGMA foreign_key_list lists them (in reverse declaration order).
const std::map<std::string, std::vector<std::string>> expected_foreign_keys = {
    {"seaql_migrations", {}},
    {"addon", {"category_id -> category.id NO ACTION/NO ACTION"}},
    {"installed_addon", {"addon_id -> addon.id NO ACTION/NO ACTION"}},
    {"addon_dir", {"addon_id -> addon.id NO ACTION/NO ACTION"}},
    {"addon_dependency", {"addon_id -> addon.id NO ACTION/NO ACTION"}},
    {"addon_detail", {"id -> addon.id NO ACTION/NO ACTION"}},
    {"category", {}},
    {"category_parent",
     {"parent_id -> category.id NO ACTION/NO ACTION", "id -> category.id NO ACTION/NO ACTION"}},
    {"manual_dependency", {"satisfied_by -> addon.id NO ACTION/NO ACTION"}},
    {"game_compatibility", {"addon_id -> addon.id NO ACTION/NO ACTION"}},
    {"addon_image", {"addon_id -> addon.id NO ACTION/NO ACTION"}},
    {"installed_folder", {"addon_id -> addon.id NO ACTION/NO ACTION"}},
};

// The names in the order they must be applied and recorded. Positions matter as well as spelling:
// the tests pair entry 0 with migrations()[0], which the first-release file already has, and treat
// the entries from 1 on as pending for such a file.
const std::vector<std::string> all_names = {
    "m20220101_000001_create_table",         "m20230208_165547_add_categories",
    "m20230302_100852_addon_detail_version", "m20230519_153409_manual_deps",
    "m20240212_164739_update_0_category",    "m20240214_174800_add_game_version",
    "m20240219_192429_add_addon_images",     "m20261215_000001_installed_folder",
};

// Builds the full log of a successful run that applies exactly these names: one opening line, then
// two lines for each name, so eight names give 17 lines. It does not produce the "No pending
// migrations" line, so a run with nothing to do has to be spelled out by its test.
std::vector<std::string> applying_lines(const std::vector<std::string>& names) {
    std::vector<std::string> lines{"info Applying all pending migrations"};
    for (const std::string& name : names) {
        lines.push_back("info Applying migration '" + name + "'");
        lines.push_back("info Migration '" + name + "' has been applied");
    }
    return lines;
}

// Collects the first column of every row as text. Callers that want several columns join them with
// || in the query, giving values such as "1 1.2.1". Rows keep the order the query returns them in,
// so a query needs ORDER BY where the order is part of the check.
std::vector<std::string> strings(db::Connection& connection, std::string_view sql) {
    db::Statement statement = ok(connection.prepare(sql));
    std::vector<std::string> values;
    while (ok(statement.step())) {
        values.push_back(statement.column_text(0));
    }
    return values;
}

// Reads the CREATE TABLE text that SQLite keeps for each table, keyed by table name. The type
// filter leaves out indexes, including the automatic ones SQLite makes for text or composite
// primary keys. A table that should not be there, such as a leftover from a rebuild, appears as an
// extra key and makes the comparison with expected_tables fail.
std::map<std::string, std::string> table_definitions(db::Connection& connection) {
    db::Statement statement =
        ok(connection.prepare("SELECT \"name\", \"sql\" FROM \"sqlite_master\" WHERE \"type\" = 'table'"));
    std::map<std::string, std::string> tables;
    while (ok(statement.step())) {
        tables[statement.column_text("name")] = statement.column_text("sql");
    }
    return tables;
}

// Describes each column of a table in the form used by expected_columns. For "addon_dir" the
// second entry comes out as "dir varchar notnull pk2".
std::vector<std::string> column_listing(db::Connection& connection, const std::string& table) {
    db::Statement statement = ok(connection.prepare("SELECT * FROM pragma_table_info(?)"));
    statement.bind(1, table);
    std::vector<std::string> columns;
    while (ok(statement.step())) {
        std::string column = statement.column_text("name") + " " + statement.column_text("type");
        if (statement.column_bool("notnull")) {
            column += " notnull";
        }
        // SQLite reports 0 for a column outside the primary key and otherwise its position in the
        // key, counting from 1, so a composite key shows both its members and their order.
        if (const int pk = statement.column_int("pk"); pk != 0) {
            column += " pk" + std::to_string(pk);
        }
        columns.push_back(column);
    }
    return columns;
}

// Describes each foreign key as "from -> table.to delete/update", for example "id -> addon.id NO
// ACTION/NO ACTION". An empty list means the table has no foreign keys, or that no such table
// exists.
std::vector<std::string> foreign_key_listing(db::Connection& connection, const std::string& table) {
    db::Statement statement = ok(connection.prepare("SELECT * FROM pragma_foreign_key_list(?)"));
    statement.bind(1, table);
    std::vector<std::string> keys;
    while (ok(statement.step())) {
        keys.push_back(statement.column_text("from") + " -> " + statement.column_text("table") + "." +
                       statement.column_text("to") + " " + statement.column_text("on_delete") + "/" +
                       statement.column_text("on_update"));
    }
    return keys;
}

// Checks the schema in two ways: the stored definition text must match exactly, and the columns
// and keys must be what SQLite itself understands from that text. The table name is attached to
// the second kind of check so that a failure inside the loop can be placed.
void expect_current_schema(db::Connection& connection) {
    EXPECT_EQ(table_definitions(connection), expected_tables);
    for (const auto& [table, columns] : expected_columns) {
        EXPECT_EQ(column_listing(connection, table), columns) << table;
        // at() throws for an absent key, so each table in expected_columns needs an entry in
        // expected_foreign_keys, even an empty one like that of "category".
        EXPECT_EQ(foreign_key_listing(connection, table), expected_foreign_keys.at(table)) << table;
    }
}

// Reads the whole table by column name, so the struct is filled correctly whatever the column
// order. Sorting by id lets a test compare the result directly with a vector it wrote in ascending
// id order.
std::vector<AddonRow> read_addons(db::Connection& connection) {
    db::Statement statement = ok(connection.prepare(R"(SELECT * FROM "addon" ORDER BY "id")"));
    std::vector<AddonRow> addons;
    while (ok(statement.step())) {
        addons.push_back(AddonRow{
            .id = statement.column_int("id"),
            .category_id = statement.column_text("category_id"),
            .version = statement.column_text("version"),
            .date = statement.column_text("date"),
            .name = statement.column_text("name"),
            .author_name = statement.column_optional_text("author_name"),
            .file_info_url = statement.column_optional_text("file_info_url"),
            .download_total = statement.column_optional_text("download_total"),
            .download_monthly = statement.column_optional_text("download_monthly"),
            .favorite_total = statement.column_optional_text("favorite_total"),
            .md5 = statement.column_optional_text("md5"),
            .file_name = statement.column_optional_text("file_name"),
            .download = statement.column_optional_text("download"),
        });
    }
    return addons;
}

std::vector<CategoryRow> read_categories(db::Connection& connection) {
    db::Statement statement = ok(connection.prepare(R"(SELECT * FROM "category" ORDER BY "id")"));
    std::vector<CategoryRow> categories;
    while (ok(statement.step())) {
        categories.push_back(CategoryRow{
            .id = statement.column_int("id"),
            .title = statement.column_text("title"),
            .icon = statement.column_optional_text("icon"),
            .file_count = statement.column_optional_int("file_count"),
        });
    }
    return categories;
}

// The INSERT names no columns, so the 13 values go in by position and the table must have exactly
// the 13 columns of AddonRow in that order. The helper is used both on the first-release table and
// on the fully migrated one, and the layout has to suit both.
void insert_addon(db::Connection& connection, const AddonRow& addon) {
    db::Statement insert =
        ok(connection.prepare(R"(INSERT INTO "addon" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))"));
    insert.bind(1, addon.id)
        .bind(2, addon.category_id)
        .bind(3, addon.version)
        .bind(4, addon.date)
        .bind(5, addon.name)
        .bind(6, addon.author_name)
        .bind(7, addon.file_info_url)
        .bind(8, addon.download_total)
        .bind(9, addon.download_monthly)
        .bind(10, addon.favorite_total)
        .bind(11, addon.md5)
        .bind(12, addon.file_name)
        .bind(13, addon.download);
    ok(insert.execute());
}

// Makes a row that differs by id, so swapped rows are noticed: id 2 gives version "1.2.2" and name
// "Addon 2". Some optional columns are filled and others left empty on purpose to exercise both
// cases when a table is copied. The category id is taken as given, and need not exist.
AddonRow sample_addon(int32_t id, std::string category_id) {
    return AddonRow{
        .id = id,
        .category_id = std::move(category_id),
        .version = "1.2." + std::to_string(id),
        .date = "2023-01-05 10:11:12.5 UTC",
        .name = "Addon " + std::to_string(id),
        .author_name = "author",
        .file_info_url = std::nullopt,
        .download_total = "12345",
        .download_monthly = std::nullopt,
        .favorite_total = "7",
        .md5 = std::nullopt,
        .file_name = std::nullopt,
        .download = std::nullopt,
    };
}

// Members are destroyed in reverse order of declaration, so the pool member is released before the
// TempDatabase it was opened on, and the log capture goes last. Keep that order when adding
// members.
class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One connection, so every check sees the very connection the migrations ran on.
        pool = ok(db::Pool::open(db.path(), 1));
    }
    // Hands over the captured lines and starts again from empty, which lets a test discard the log
    // of its preparation and check only what follows.
    std::vector<std::string> take_log() { return log.take(); }

    // A file as the first release left it: the first migration applied and recorded, nothing else.
    void create_first_release_file() {
        // Uses a connection of its own, closed on return, instead of the pooled one. Calling up()
        // directly creates the tables but records nothing, so the bookkeeping table is written by
        // hand. Its text must equal the entry in expected_tables, because expect_current_schema
        // compares it after the upgrade.
        db::Connection connection = ok(db::Connection::open(db.path()));
        ok(migrations()[0].up(connection));
        ok(connection.exec(R"(CREATE TABLE "seaql_migrations" ( "version" varchar NOT NULL PRIMARY KEY, )"
                           R"("applied_at" bigint NOT NULL );
            INSERT INTO "seaql_migrations" VALUES ('m20220101_000001_create_table', 1650000000))"));
    }

    LogCapture log{spdlog::level::info};
    // This member shares its name with the namespace alias. Before :: the compiler looks only for
    // namespaces and types, so db::Pool still means the namespace, while db.path() means this
    // object.
    TempDatabase db;
    std::shared_ptr<db::Pool> pool;
};

} // namespace

TEST_F(MigrationTest, FreshFileGetsTheWholeSchemaSeedsAndBookkeeping) {
    const auto seconds_now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Clock readings on both sides of the run bracket the recorded times. Checking the smallest
    // against the first reading and the largest against the second covers every row without
    // relying on one exact second.
    const int64_t before = seconds_now();
    ok(apply_all(*pool));
    const int64_t after = seconds_now();

    auto connection = ok(pool->acquire());
    expect_current_schema(*connection);
    // A fresh file has a category 0 titled "All" and no category 1, so the retitling of category 1
    // leaves no trace here.
    EXPECT_EQ(read_categories(*connection), (std::vector<CategoryRow>{
                                                {0, "All", std::nullopt, std::nullopt},
                                                {23, "Stand-Alone Addons", std::nullopt, std::nullopt},
                                                {39, "Class & Role Specific", std::nullopt, std::nullopt},
                                                {144, "Utilities", std::nullopt, std::nullopt},
                                                {154, "Optional", std::nullopt, std::nullopt},
                                            }));
    // Ordering by rowid shows the order in which the rows were inserted. Ordering by "version"
    // would sort the names and hide migrations applied in the wrong order.
    EXPECT_EQ(strings(*connection, R"(SELECT "version" FROM "seaql_migrations" ORDER BY rowid)"), all_names);
    EXPECT_GE(query_int(*connection, R"(SELECT min("applied_at") FROM "seaql_migrations")"), before);
    EXPECT_LE(query_int(*connection, R"(SELECT max("applied_at") FROM "seaql_migrations")"), after);
    // Foreign key enforcement is a setting of the connection and is not stored in the file, so it
    // has to be read on the connection that ran the migrations. It must be on again for whoever
    // takes that connection next.
    EXPECT_EQ(query_int(*connection, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(take_log(), applying_lines(all_names));
}

TEST_F(MigrationTest, SecondRunAppliesNothing) {
    ok(apply_all(*pool));
    auto connection = ok(pool->acquire());
    // Marks every record with a value the clock would not give. If the second run rewrote or added
    // a record, that row would no longer hold 42.
    ok(connection->exec(R"(UPDATE "seaql_migrations" SET "applied_at" = 42)"));
    take_log();

    // The test still holds the pool's only connection, so it passes that connection directly
    // instead of asking the pool for another.
    ok(apply_all(*connection));

    EXPECT_EQ(take_log(), (std::vector<std::string>{"info Applying all pending migrations",
                                                    "info No pending migrations"}));
    EXPECT_EQ(
        strings(*connection, R"(SELECT "version" || ' ' || "applied_at" FROM "seaql_migrations")").size(),
        all_names.size());
    EXPECT_EQ(query_int(*connection, R"(SELECT count(*) FROM "seaql_migrations" WHERE "applied_at" != 42)"),
              0);
    expect_current_schema(*connection);
}

TEST_F(MigrationTest, UpgradeKeepsAddonsWhoseCategoriesDoNotExist) {
    create_first_release_file();
    // Category 23 is among the seeds, while 999 and 1 are not. After the upgrade the first and
    // third add-ons therefore break the new foreign key and the second satisfies it, yet all three
    // must survive unchanged. The key check later reports them as "addon 1" and "addon 3", because
    // an integer primary key is also the rowid.
    const std::vector<AddonRow> addons{sample_addon(1, "999"), sample_addon(2, "23"), sample_addon(3, "1")};
    {
        // The inner scope closes this connection before the migrations run on the pooled one. The
        // inserts succeed because the first-release "addon" table has no foreign key to a category
        // table yet.
        db::Connection connection = ok(db::Connection::open(db.path()));
        for (const auto& addon : addons) {
            insert_addon(connection, addon);
        }
        ok(connection.exec(R"(INSERT INTO "installed_addon" VALUES (1, '1.2.1', '2023-02-01 00:00:00 UTC');
                              INSERT INTO "addon_dir" VALUES (1, 'FirstDir'), (2, 'SecondDir');
                              INSERT INTO "addon_dependency" VALUES (1, 'LibAddonMenu-2.0'))"));
    }

    ok(apply_all(*pool));

    auto connection = ok(pool->acquire());
    expect_current_schema(*connection);
    EXPECT_EQ(read_addons(*connection), addons);
    EXPECT_EQ(strings(*connection, R"(SELECT "addon_id" || ' ' || "version" FROM "installed_addon")"),
              std::vector<std::string>{"1 1.2.1"});
    EXPECT_EQ(strings(*connection, R"(SELECT "dir" FROM "addon_dir" ORDER BY "addon_id")"),
              (std::vector<std::string>{"FirstDir", "SecondDir"}));
    EXPECT_EQ(query_text(*connection, R"(SELECT "dependency_dir" FROM "addon_dependency")"),
              "LibAddonMenu-2.0");
    // The kept rows still name missing categories; nothing else is out of place.
    EXPECT_EQ(strings(*connection, R"(SELECT "table" || ' ' || "rowid" FROM pragma_foreign_key_check)"),
              (std::vector<std::string>{"addon 1", "addon 3"}));
    // Category 1 does not exist, so the retitling changed nothing and still counted.
    EXPECT_EQ(query_int(*connection, R"(SELECT count(*) FROM "category" WHERE "id" = 1 OR "title" = 'Any')"),
              0);
    // The first migration was already recorded, so its original time must still be there. A new
    // time would mean it had been recorded again.
    EXPECT_EQ(strings(*connection, R"(SELECT "version" || ' ' || "applied_at" FROM "seaql_migrations" )"
                                   R"(WHERE "version" LIKE 'm2022%')"),
              std::vector<std::string>{"m20220101_000001_create_table 1650000000"});
    EXPECT_EQ(strings(*connection, R"(SELECT "version" FROM "seaql_migrations" ORDER BY rowid)"), all_names);
    EXPECT_EQ(query_int(*connection, "PRAGMA foreign_keys"), 1);
    // Only the seven later migrations may be logged, which makes 15 lines: the opening one and two
    // for each name.
    EXPECT_EQ(take_log(), applying_lines({all_names.begin() + 1, all_names.end()}));
}

TEST_F(MigrationTest, RetitlesCategoryOneWhenItExists) {
    create_first_release_file();
    auto connection = ok(pool->acquire());
    // Index 0 is already done by create_first_release_file, so this runs the migrations at 1, 2
    // and 3 and stops just before 'm20240212_164739_update_0_category', leaving the file as it was
    // before that step.
    for (size_t i = 1; i < 4; ++i) {
        ok(migrations()[i].up(*connection));
    }
    // up() records nothing, so the three names are added by hand and must match entries 1 to 3 of
    // all_names. Without them apply_all would treat those migrations as pending and run them
    // again. Category 1 is inserted now because the title change needs an existing row to act on.
    ok(connection->exec(R"(INSERT INTO "category" ("id", "title") VALUES (1, 'All');
        INSERT INTO "seaql_migrations" VALUES ('m20230208_165547_add_categories', 1),
            ('m20230302_100852_addon_detail_version', 1), ('m20230519_153409_manual_deps', 1))"));

    ok(apply_all(*connection));

    EXPECT_EQ(strings(*connection, R"(SELECT "id" || ' ' || "title" FROM "category" WHERE "id" IN (0, 1))"),
              (std::vector<std::string>{"0 All", "1 Any"}));
}

TEST_F(MigrationTest, UnknownRecordedNameFailsAndAppliesNothing) {
    {
        // The first migration is recorded here without its tables being created. Any table other
        // than the bookkeeping one that shows up later must then come from the run itself.
        db::Connection connection = ok(db::Connection::open(db.path()));
        ok(connection.exec(R"(CREATE TABLE "seaql_migrations" ( "version" varchar NOT NULL PRIMARY KEY, )"
                           R"("applied_at" bigint NOT NULL );
            INSERT INTO "seaql_migrations" VALUES ('m20220101_000001_create_table', 1),
                ('m20990101_000000_from_a_newer_release', 2))"));
    }

    auto result = apply_all(*pool);

    // Stops the test if the run succeeded, since there would be no error to read on the following
    // line.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Migration file of version 'm20990101_000000_from_a_newer_release' is "
                                      "missing, this migration has been applied but its file is missing");
    // The query lists every schema object, not just tables, so it also returns the index SQLite
    // makes for the text primary key. Nothing else may exist, which shows that no migration ran.
    auto connection = ok(pool->acquire());
    EXPECT_EQ(strings(*connection, R"(SELECT "name" FROM "sqlite_master")"),
              (std::vector<std::string>{"seaql_migrations", "sqlite_autoindex_seaql_migrations_1"}));
    // Both records stay: the unknown name is neither removed nor joined by new ones.
    EXPECT_EQ(query_int(*connection, R"(SELECT count(*) FROM "seaql_migrations")"), 2);
    // Not even the opening line is logged, so the check of recorded names has to come before the
    // run announces itself.
    EXPECT_EQ(take_log(), std::vector<std::string>{});
}

TEST_F(MigrationTest, FailedMigrationStaysPendingAndARerunFinishes) {
    create_first_release_file();
    auto connection = ok(pool->acquire());
    // Left behind by an interrupted rebuild: the copy step cannot create it again.
    ok(connection->exec("CREATE TABLE addon_tmp (x)"));

    auto failed = apply_all(*connection);

    ASSERT_FALSE(failed);
    // This is SQLite's own message, handed through without added context.
    EXPECT_EQ(failed.error().message, "table addon_tmp already exists");
    EXPECT_EQ(strings(*connection, R"(SELECT "version" FROM "seaql_migrations")"),
              std::vector<std::string>{"m20220101_000001_create_table"});
    // Statements before the failure stay applied; the ones after it never ran.
    EXPECT_EQ(query_int(*connection, R"(SELECT count(*) FROM "sqlite_master" WHERE "name" IN )"
                                     R"(('addon_detail', 'category', 'category_parent'))"),
              3);
    // An empty list shows that "addon" is still the first-release table, not yet replaced by the
    // one that refers to "category".
    EXPECT_EQ(foreign_key_listing(*connection, "addon"), std::vector<std::string>{});
    // The table exists but holds no rows, because the seeds are added only after the step that
    // failed.
    EXPECT_EQ(query_int(*connection, R"(SELECT count(*) FROM "category")"), 0);
    // The line "has been applied" must be absent, as it may follow only a migration that
    // completed.
    EXPECT_EQ(take_log(), (std::vector<std::string>{
                              "info Applying all pending migrations",
                              "info Applying migration 'm20230208_165547_add_categories'",
                          }));

    // With the obstacle gone, the unrecorded migration starts again from its first statement. It
    // meets the three tables left by the failed attempt and has to cope with them, ending with the
    // same schema and the same five categories as a fresh file.
    ok(connection->exec("DROP TABLE addon_tmp"));
    ok(apply_all(*connection));
    expect_current_schema(*connection);
    EXPECT_EQ(read_categories(*connection).size(), 5u);
}

TEST_F(MigrationTest, SchemaEnforcesItsKeys) {
    ok(apply_all(*pool));
    auto connection = ok(pool->acquire());
    // The result code alone is too broad, since SQLITE_CONSTRAINT also covers unique and NOT NULL
    // violations. The message narrows it to foreign keys, so a test row refused for some other
    // reason does not pass.
    const auto fails_on_foreign_key = [&](db::DbResult<int> result) {
        return !result && result.error().code == SQLITE_CONSTRAINT &&
               result.error().message == "FOREIGN KEY constraint failed";
    };

    // Text category id 23 matches the integer key of category 23, in the key check and in joins.
    insert_addon(*connection, sample_addon(1, "23"));
    // SQLite converts the text side to a number when it compares a varchar column with an integer
    // one, so '23' equals 23 and the join finds the title.
    EXPECT_EQ(query_text(*connection, R"(SELECT "category"."title" FROM "addon" JOIN "category" )"
                                      R"(ON "category"."id" = "addon"."category_id")"),
              "Stand-Alone Addons");
    db::Statement unknown_category =
        ok(connection->prepare(R"(INSERT INTO "addon" ("id", "category_id", )"
                               R"("version", "date", "name") VALUES (2, ?, '1', 'd', 'n'))"));
    EXPECT_TRUE(fails_on_foreign_key(unknown_category.bind(1, "24").execute()));
    // Category 23 exists and 5 does not, so it is the key on "parent_id" that refuses this row.
    EXPECT_TRUE(fails_on_foreign_key(
        ok(connection->prepare(R"(INSERT INTO "category_parent" VALUES (23, 5))")).execute()));

    // Every child table refuses rows for a missing add-on and keeps a referenced add-on from being deleted.
    const std::vector<std::string> child_inserts = {
        R"(INSERT INTO "installed_addon" VALUES (?, '1', '2024-01-01 00:00:00 UTC'))",
        R"(INSERT INTO "addon_dir" VALUES (?, 'Dir'))",
        R"(INSERT INTO "addon_dependency" VALUES (?, 'LibStub'))",
        R"(INSERT INTO "addon_detail" ("id") VALUES (?))",
        R"(INSERT INTO "manual_dependency" VALUES ('Dir', ?, NULL))",
        R"(INSERT INTO "game_compatibility" VALUES (?, 0, '10.0.0', 'Update 40'))",
        R"(INSERT INTO "addon_image" ("addon_id", "index", "thumbnail", "image") VALUES (?, 0, 't', 'i'))",
    };
    // Prepared once and executed after every child insert. With NO ACTION the child rows are left
    // alone, so deleting an add-on that is still referenced fails instead of cascading.
    db::Statement delete_addon = ok(connection->prepare(R"(DELETE FROM "addon" WHERE "id" = 1)"));
    // Each statement has one placeholder, for the add-on id. It is tried first with 99, which does
    // not exist, and then with 1, which does.
    for (const std::string& sql : child_inserts) {
        SCOPED_TRACE(sql);
        db::Statement insert = ok(connection->prepare(sql));
        EXPECT_TRUE(fails_on_foreign_key(insert.bind(1, 99).execute()));
        // SQLite refuses new bindings on a statement that has run and not been reset, so this must
        // come before binding the second id.
        insert.reset();
        // execute() yields the number of changed rows, so 1 confirms that the row was really
        // stored before the delete is tried.
        EXPECT_EQ(ok(insert.bind(1, 1).execute()), 1);
        EXPECT_TRUE(fails_on_foreign_key(delete_addon.execute()));
        // Clear the child again so the next case fails only because of its own row.
        ok(connection->exec(R"(DELETE FROM "installed_addon"; DELETE FROM "addon_dir";
            DELETE FROM "addon_dependency"; DELETE FROM "addon_detail"; DELETE FROM "manual_dependency";
            DELETE FROM "game_compatibility"; DELETE FROM "addon_image")"));
    }
    // The same delete succeeds once no child row refers to the add-on, which shows that the
    // earlier refusals came from those rows.
    EXPECT_EQ(ok(delete_addon.execute()), 1);

    // A decision with neither an add-on nor the ignore flag is still a valid row.
    ok(connection->exec(R"(INSERT INTO "manual_dependency" VALUES ('LibStub', NULL, NULL))"));
    // The loop above emptied this table, so the row just inserted is the only one and the query
    // needs no filter.
    db::Statement decision = ok(connection->prepare(R"(SELECT * FROM "manual_dependency")"));
    ASSERT_TRUE(ok(decision.step()));
    EXPECT_EQ(decision.column_text("addon_dir"), "LibStub");
    // A NULL in a foreign key column is exempt from the key check, which is why this row is
    // accepted without an add-on.
    EXPECT_TRUE(decision.column_is_null("satisfied_by"));
    // NULL must come back as an empty optional and not as false, so that an undecided flag stays
    // distinct from one set to off.
    EXPECT_EQ(decision.column_optional_bool("ignore"), std::nullopt);
}
