// install and its task: what gets unpacked and recorded, the up-to-date shortcut, the manifest's
// DependsOn names, failures on the error list, and many installs at once on one database.
#include "core/src/service/install.h"
#include "core/src/tasks.h"
#include "tests/install/install_support.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::addon_listing;
using velkyn::testing::build_zip;
using velkyn::testing::LogCapture;
using velkyn::testing::read_text;
using velkyn::testing::TempDir;
using velkyn::testing::write_text;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test fills a dataset with listings, hands it to start() and then drives the fixture's
// service, judging the result by the files below addons(), by rows read with plain SQL and by
// captured log lines. install_addon gives its outcome or error straight back, while install
// returns a value even when it fails, so its failures have to be read from list_errors(). The
// downloads count tells a skipped install from a repeated one. The manifest tests at the end need
// no service: they call read_declared_dependencies on a temporary folder.
class Install : public velkyn::testing::InstallFixture {
protected:
    std::size_t downloads(std::int32_t id) {
        return server().request_count_prefix(fmt::format("/downloads/file{}/", id));
    }
};

TEST_F(Install, UnpacksAndRecordsTheAddonWithItsDependencies) {
    standin::Dataset dataset;
    auto listing = addon_listing(7, {"Foo", "LibFoo"}, "2.5");
    // The constraints are cut before the names are stored: "LibFoo>=3" becomes LibFoo and
    // "LibBar<=2" becomes LibBar. LibFoo is recorded although the add-on brings that folder
    // itself.
    listing.depends_on = {"LibFoo>=3", "LibStub", "LibBar<=2"};
    dataset.put_addon(listing);
    start(std::move(dataset));
    // This row goes in before the install, so the check below can tell adding from replacing: four
    // names are expected, not the three of the new manifest.
    exec(R"(INSERT INTO "addon_dependency" VALUES (7, 'FromAnOlderVersion'))");

    LogCapture log;
    auto done = install_addon(service(), 7, false);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    EXPECT_EQ(done->outcome, InstallOutcome::Installed);
    EXPECT_TRUE(log.contains("info Installing addon: 7"));
    EXPECT_TRUE(fs::exists(addons() / "Foo" / "Foo.txt"));
    EXPECT_TRUE(fs::exists(addons() / "LibFoo" / "LibFoo.lua"));
    EXPECT_EQ(rows(R"(SELECT "addon_id", "version", "date" FROM "installed_addon")"),
              (std::vector<std::string>{"7|2.5|2023-11-14 22:13:20 UTC"}));
    // Earlier rows stay until the next scan replaces them.
    EXPECT_EQ(rows(R"(SELECT "dependency_dir" FROM "addon_dependency" WHERE "addon_id" = 7 ORDER BY 1)"),
              (std::vector<std::string>{"FromAnOlderVersion", "LibBar", "LibFoo", "LibStub"}));
    // The details were refreshed first: the download data came from the catalogue.
    EXPECT_EQ(rows(R"(SELECT "download" IS NOT NULL, "md5" IS NOT NULL FROM "addon" WHERE "id" = 7)"),
              (std::vector<std::string>{"1|1"}));
    expect_outside_untouched();
}

TEST_F(Install, UpToDateSkipsUnlessAnUpdateIsAsked) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo"}, "1.0"));
    start(std::move(dataset));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    ASSERT_EQ(downloads(7), 1u);
    // The file goes but the installed row and the folder stay. If the next install unpacked
    // anything, Foo.lua would come back, so its absence shows that the shortcut was taken.
    fs::remove(addons() / "Foo" / "Foo.lua");

    LogCapture log;
    EXPECT_EQ(install_addon(service(), 7, false).value().outcome, InstallOutcome::UpToDate);
    EXPECT_TRUE(log.contains("info Addon Addon7 is already installed and up to date"));
    EXPECT_EQ(downloads(7), 1u);
    EXPECT_FALSE(fs::exists(addons() / "Foo" / "Foo.lua"));

    // The last argument asks for an update and bypasses the shortcut even though the versions are
    // equal: the download count goes from 1 to 2 and the deleted file returns.
    EXPECT_EQ(install_addon(service(), 7, true).value().outcome, InstallOutcome::Installed);
    EXPECT_TRUE(log.contains("info Updating addon: 7"));
    EXPECT_EQ(downloads(7), 2u);
    EXPECT_TRUE(fs::exists(addons() / "Foo" / "Foo.lua"));

    // A catalogue version that differs in any way is installed again, and the row follows it.
    exec(R"(UPDATE "installed_addon" SET "version" = '0')");
    // No update is asked for here. The mismatch alone, '0' in the row against 1.0 in the
    // catalogue, is enough to leave the shortcut.
    EXPECT_EQ(install_addon(service(), 7, false).value().outcome, InstallOutcome::Installed);
    EXPECT_EQ(rows(R"(SELECT "version" FROM "installed_addon")"), (std::vector<std::string>{"1.0"}));
}

TEST_F(Install, TopLevelFileFirstGivesNoDependencies) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo"}));
    start(std::move(dataset));
    // The order of the entries matters: README.txt comes first and lies in no folder. Both files
    // carry a DependsOn line, so the empty table below shows that neither LibX nor LibFoo was
    // taken, while the install itself still succeeds.
    serve_archive(
        7, build_zip({{"README.txt", "## DependsOn: LibX\n"}, {"Foo/Foo.txt", "## DependsOn: LibFoo\n"}},
                     root()));
    ASSERT_TRUE(install_addon(service(), 7, false).has_value());
    EXPECT_TRUE(fs::exists(addons() / "README.txt"));
    EXPECT_TRUE(rows(R"(SELECT * FROM "addon_dependency")").empty());
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon")"), (std::vector<std::string>{"7"}));
}

TEST_F(Install, FailuresGoToTheErrorListUnderTheDisplayName) {
    standin::Dataset dataset;
    dataset.put_addon(addon_listing(7, {"Foo"}));
    dataset.put_addon(addon_listing(8, {"Bar"}));
    start(std::move(dataset));
    // The prefix confines the fault to add-on 8, so add-on 7 installs normally beside it.
    server().add_fault({.path_prefix = "/downloads/file8/", .close_after = 10});
    // All four calls return a value although three of them fail, so these lines prove nothing
    // about success. The error list and the rows below do.
    EXPECT_TRUE(install(service(), 7, false).has_value());
    EXPECT_TRUE(install(service(), 8, false).has_value());
    EXPECT_TRUE(install(service(), 8, true).has_value());
    EXPECT_TRUE(install(service(), 123, false).has_value());
    const auto errors = service().list_errors();
    // This has to be an ASSERT, because the indexes below would read past the end of a shorter
    // list. The entries stand in the order of the failed calls.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].title, "Error installing Addon8 (#8)");
    EXPECT_TRUE(errors[0].message.starts_with("Error parsing response from url ")) << errors[0].message;
    EXPECT_EQ(errors[1].title, "Error updating Addon8 (#8)");
    // The dataset has no add-on 123 and so no display name for it; the title falls back to the
    // bare id.
    EXPECT_EQ(errors[2].title, "Error installing addon 123");
    EXPECT_FALSE(fs::exists(addons() / "Bar"));
    EXPECT_EQ(rows(R"(SELECT "addon_id" FROM "installed_addon")"), (std::vector<std::string>{"7"}));
}

TEST_F(Install, ManyAddonsAtOnceShareTheDatabaseWithoutLockFailures) {
    standin::Dataset dataset;
    constexpr int kAddons = 24;
    for (int id = 100; id < 100 + kAddons; ++id) {
        auto listing = addon_listing(id, {fmt::format("Folder{}", id)});
        // LibShared is the same for all add-ons and Lib100 to Lib123 are unique, so the table must
        // hold one name many times, once for each add-on.
        listing.depends_on = {"LibShared", fmt::format("Lib{}", id)};
        dataset.put_addon(listing);
    }
    start(std::move(dataset));
    // Slow downloads keep every install in flight together, so their writes meet.
    server().add_fault({.path_prefix = "/downloads/", .latency = 150ms});
    server().clear_requests();

    TaskRuntime runtime;
    std::vector<TaskHandle<ServiceResult<void>>> tasks;
    for (int id = 100; id < 100 + kAddons; ++id) {
        // Each task holds its own copy of the service and of the id. A reference to id would
        // dangle, since the loop variable may be gone before the task runs.
        tasks.push_back(runtime.spawn([copy = service(), id]() { return install(copy, id, false); }));
    }
    // Every task has to finish before the error list and the tables are read. A value is returned
    // on failure too, so the loop over list_errors() is what reports a failed install.
    for (auto& task : tasks) {
        EXPECT_TRUE(task.wait().has_value());
    }
    for (const auto& error : service().list_errors()) {
        ADD_FAILURE() << error.title << ": " << error.message;
    }
    EXPECT_EQ(rows(R"(SELECT count(*) FROM "installed_addon")"),
              (std::vector<std::string>{std::to_string(kAddons)}));
    // Two names for each of the 24 add-ons make 48 rows; a lost write would show as a smaller
    // count.
    EXPECT_EQ(rows(R"(SELECT count(*) FROM "addon_dependency")"),
              (std::vector<std::string>{std::to_string(2 * kAddons)}));
    // The per-host limit of the HTTP client, reached: downloads did run side by side.
    EXPECT_GE(server().peak_concurrency(), static_cast<std::size_t>(kMaxRequestsPerHost));
    expect_outside_untouched();
}

// The small manifest reader of a just-unpacked add-on.
TEST(DeclaredDependencies, LastDependsOnLineWinsAndConstraintsAreCut) {
    struct Case {
        std::string what;
        std::string file; // relative to AddOns
        std::string text;
        std::vector<std::string> expected;
    };
    // A token that begins with an operator is not dropped: ">=3" comes out as ">". In "X: LibA"
    // only the text after the last colon counts. A manifest without a usable line gives an empty
    // list, not an error.
    const std::vector<Case> cases = {
        {"plain", "Foo/Foo.txt", "## Title: Foo\n## DependsOn: LibA>=3 LibB\n", {"LibA", "LibB"}},
        {"lower-case manifest", "Foo/foo.txt", "## DependsOn: LibA\n", {"LibA"}},
        {"last line wins", "Foo/Foo.txt", "## DependsOn: LibA\n## DependsOn: LibB LibC\n", {"LibB", "LibC"}},
        {"double spaces", "Foo/Foo.txt", "## DependsOn: LibA  LibB \n", {"LibA", "LibB"}},
        {"CRLF", "Foo/Foo.txt", "## DependsOn: LibA\r\n", {"LibA"}},
        {"value after the last colon", "Foo/Foo.txt", "## DependsOn: X: LibA\n", {"LibA"}},
        {"operator first", "Foo/Foo.txt", "## DependsOn: >=3 LibA<2\n", {">", "LibA"}},
        {"invalid UTF-8 stops reading",
         "Foo/Foo.txt",
         "## DependsOn: LibA\n\xff\xfe\n## DependsOn: LibB\n",
         {"LibA"}},
        {"no colon-space", "Foo/Foo.txt", "## DependsOn:LibA\n", {}},
        {"other directives", "Foo/Foo.txt", "## OptionalDependsOn: LibA\n#DependsOn: LibB\n", {}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps an earlier Foo.txt from answering for the next one,
        // which matters most for the lower-case foo.txt.
        TempDir dir;
        write_text(dir / c.file, c.text);
        auto names = read_declared_dependencies(dir.path(), "Foo");
        ASSERT_TRUE(names.has_value()) << c.what << ": " << names.error().to_string();
        EXPECT_EQ(*names, c.expected) << c.what;
    }
}

TEST(DeclaredDependencies, MissingManifest) {
    TempDir dir;
    // The folder exists but is empty, so the error is about the manifest. A manifest that merely
    // lacks a DependsOn line is no error, as the cases above show.
    fs::create_directories(dir / "Foo");
    auto missing = read_declared_dependencies(dir.path(), "Foo");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::AddonMetadataFileMissing);
}

} // namespace
} // namespace velkyn::core
