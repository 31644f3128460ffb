/*
 * Exercises the list of missing folders, the dependency report of one add-on and the user's
 * decisions, all against the database behind the fixture's service. Most tests fill the catalogue
 * first, then mark add-ons installed and declare the folders they need, and compare the service's
 * answer with exact rows or states. Decisions live in the "manual_dependency" table, which some
 * tests write with plain SQL to set up a state directly. Failures are forced with triggers and a
 * renamed table, so in the last test each step depends on the database the step before it left.
 */
#include "core/src/service/dependencies.h"
#include "tests/dependencies/printers.h"
#include "tests/scan/scan_fixture.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::CatalogueAddon;
using velkyn::testing::LogCapture;
using velkyn::testing::ScanFixture;
using Strings = std::vector<std::string>;
using Refs = std::vector<AddonRef>;

// Rows as "dir|option_id|option_name" with "-" for an absent option.
Strings missing_rows(const AddonService& service) {
    // The rows keep the order the service gave them, so a comparison with this result checks the
    // ranking as well as the content.
    const auto rows = missing_dependencies(service);
    EXPECT_TRUE(rows.has_value()) << rows.error().to_string();
    Strings out;
    // A failed result was already reported above; the empty list lets the test go on to its own
    // comparison instead of reading a value that is not there.
    for (const auto& row : rows.value_or(std::vector<MissingDependency>{})) {
        // A folder with two candidates gives two rows, such as "LibY|4|LibY" and "LibY|3|Other"; a
        // folder without any still gives one, "LibZ|-|-".
        out.push_back(fmt::format("{}|{}|{}", row.missing_dir,
                                  row.option_id ? std::to_string(*row.option_id) : "-",
                                  row.option_name.value_or("-")));
    }
    return out;
}

// The error kind of a failed result, nothing for a success.
template <class T> std::optional<ErrorKind> kind_of(const ServiceResult<T>& result) {
    // Because a success gives an empty optional, comparing the result with an ErrorKind fails both
    // for a success and for a different kind.
    return result ? std::nullopt : std::optional<ErrorKind>(result.error().kind);
}

class Dependencies : public ScanFixture {};

TEST_F(Dependencies, MissingFoldersWithRankedCandidates) {
    put_all({
        {1, "Alpha", {"Alpha"}},
        {2, "Provider", {"LibX"}},
        {3, "Other", {"LibY"}, "100"},
        {4, "LibY", {"LibY", "Extra1", "Extra2"}, "1"}, // named like the folder: first despite the rest
        {5, "Beta", {"Beta"}},
        {6, "NotInstalled", {"NotInstalled"}},
    });
    // Add-ons 3 and 4 stay uninstalled so that LibY is missing and has two candidates to rank.
    for (const auto id : {1, 2, 5}) {
        mark_installed(id);
    }
    declare(1, "LibX"); // provided by installed 2: not missing
    declare(1, "LibY");
    declare(1, "LibZ"); // nobody provides it
    declare(1, "libx"); // differs from an installed folder in letter case only
    declare(5, "LibY");
    declare(6, "Ghost"); // declared by an add-on that is not installed: never listed
    LogCapture log;
    // LibY appears once for each candidate, not once for each add-on that declares it. Capital
    // letters sort before small ones, so "libx" comes last, and it gets no candidate although LibX
    // differs from it only in case.
    EXPECT_EQ(missing_rows(service()), (Strings{"LibY|4|LibY", "LibY|3|Other", "LibZ|-|-", "libx|-|-"}));
    EXPECT_TRUE(log.contains("info Checking for missing dependencies"));

    const auto rows = missing_dependencies(service()).value();
    const auto& required_by = rows[0].required_by;
    // The order of the joined names is left open here, but both LibY rows must carry the same
    // text, which the next line checks.
    EXPECT_TRUE(required_by == "Alpha, Beta" || required_by == "Beta, Alpha") << required_by;
    EXPECT_EQ(rows[1].required_by, required_by);
    EXPECT_EQ(rows[2].required_by, "Alpha");
}

TEST_F(Dependencies, CandidateRanking) {
    // Each rule in turn decides: the name, then fewer folders, then monthly downloads (empty is 0), then
    // the release year only.
    put_all({
        {1, "Needs", {"Needs"}},
        {10, "Lib", {"Lib", "a", "b"}, "1"},
        {11, "Zero2024", {"Lib"}, "", "2024-05-01 00:00:00 UTC"},
        {12, "Five", {"Lib"}, "5", "2020-01-01 00:00:00 UTC"},
        {13, "TwoFolders", {"Lib", "c"}, "999"},
        {14, "Zero2023", {"Lib"}, std::nullopt, "2023-12-31 23:59:59 UTC"},
        {15, "Zero2025", {"Lib"}, "0", "2025-01-01 00:00:00 UTC"},
    });
    mark_installed(1);
    declare(1, "Lib");
    // Lib comes first by name in spite of its three folders. Of the one-folder add-ons, Five leads
    // with 5 downloads; the other three all count as 0 and fall back to the years 2025, 2024 and
    // 2023. TwoFolders comes last, as its 999 downloads are compared only after the folder count.
    const Strings expected = {"Lib|10|Lib",      "Lib|12|Five",     "Lib|15|Zero2025",
                              "Lib|11|Zero2024", "Lib|14|Zero2023", "Lib|13|TwoFolders"};
    EXPECT_EQ(missing_rows(service()), expected);

    // The dependency report ranks its candidates the same way.
    const auto report = addon_dependencies(service(), 1);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->dependencies.size(), 1u);
    // get_if gives null when the entry holds another state, so the pointer is checked before its
    // candidates are read.
    const auto* missing = std::get_if<DependencyEntry::Missing>(&report->dependencies[0].state);
    ASSERT_NE(missing, nullptr);
    Strings ranked;
    for (const auto& candidate : missing->candidates) {
        // The fixed "Lib" prefix gives these rows the shape of missing_rows, so one expected list
        // serves both calls.
        ranked.push_back(fmt::format("Lib|{}|{}", candidate.id, candidate.name));
    }
    EXPECT_EQ(ranked, expected);
}

TEST_F(Dependencies, DecisionsHideFoldersUntilRevoked) {
    // LibA can be had from add-on 2, LibB from nobody. Elsewhere provides neither folder, yet it
    // can be chosen to satisfy one.
    put_all({{1, "Main", {"Main"}}, {2, "LibA", {"LibA"}}, {3, "Elsewhere", {"Elsewhere"}}});
    mark_installed(1);
    declare(1, "LibA");
    declare(1, "LibB");
    // Asks for a new report at each call, so the state reflects the latest decision, and returns a
    // copy because the report ends with the call. ADD_FAILURE is used since a fatal assertion
    // cannot return from a lambda that gives back a value.
    const auto state_of = [&](std::string_view dir) -> DependencyEntry {
        const auto report = addon_dependencies(service(), 1).value();
        for (const auto& entry : report.dependencies) {
            if (entry.dir == dir) {
                return entry;
            }
        }
        ADD_FAILURE() << dir;
        return {};
    };

    ASSERT_TRUE(ignore_dependency(service(), "LibA").has_value());
    EXPECT_EQ(missing_rows(service()), Strings{"LibB|-|-"});
    EXPECT_EQ(state_of("LibA").state, (DependencyEntry::State{DependencyEntry::Ignored{}}));

    // A new decision replaces the old one whole: satisfied, no longer ignored.
    ASSERT_TRUE(satisfy_dependency(service(), "LibA", 3).has_value());
    // The columns are folder, chosen add-on and ignore flag. A single row with flag 0 shows that
    // the earlier ignore was overwritten, not kept beside the new decision.
    EXPECT_EQ(rows(R"(SELECT * FROM "manual_dependency")"), Strings{"LibA|3|0"});
    EXPECT_EQ(state_of("LibA").state,
              (DependencyEntry::State{DependencyEntry::SatisfiedBy{{3, "Elsewhere"}}}));
    EXPECT_EQ(missing_rows(service()), Strings{"LibB|-|-"}); // hidden though Elsewhere is not installed

    ASSERT_TRUE(revoke_dependency(service(), "LibA").has_value());
    ASSERT_TRUE(revoke_dependency(service(), "NeverDecided").has_value());
    EXPECT_EQ(missing_rows(service()), (Strings{"LibA|2|LibA", "LibB|-|-"}));
    EXPECT_EQ(state_of("LibA").state, (DependencyEntry::State{DependencyEntry::Missing{{{2, "LibA"}}}}));

    // Neither ignored nor satisfied: hidden from the list, still missing in the report.
    exec(R"(INSERT INTO "manual_dependency" VALUES ('LibA', NULL, 0))");
    EXPECT_EQ(missing_rows(service()), Strings{"LibB|-|-"});
    EXPECT_EQ(state_of("LibA").state, (DependencyEntry::State{DependencyEntry::Missing{{{2, "LibA"}}}}));

    // An installed provider wins over any decision.
    mark_installed(2);
    // Turns the row inserted above into an ignore, so that the installed provider is tested
    // against a real decision.
    exec(R"(UPDATE "manual_dependency" SET "ignore" = 1)");
    EXPECT_EQ(state_of("LibA").state, (DependencyEntry::State{DependencyEntry::Installed{{2, "LibA"}}}));
}

TEST_F(Dependencies, ReportListsDependentsAndTheInstalledAddons) {
    put_all({
        {1, "Library", {"LibCore", "LibExtra"}},
        {2, "Zed", {"Zed"}},
        {3, "Ada", {"Ada"}},
        {4, "Uninstalled", {"Uninstalled"}},
    });
    for (const auto id : {1, 2, 3}) {
        mark_installed(id);
    }
    declare(2, "LibCore");
    declare(3, "LibExtra");
    declare(3, "LibCore");
    declare(4, "LibCore"); // not installed: no dependent
    declare(1, "LibCore"); // itself: no dependent

    const auto library = addon_dependencies(service(), 1);
    ASSERT_TRUE(library.has_value());
    // Sorted by name, not by id: Ada (3) comes before Zed (2). Ada declares two of Library's
    // folders and is still listed once.
    EXPECT_EQ(library->dependents, (Refs{{3, "Ada"}, {2, "Zed"}}));
    EXPECT_EQ(library->installed_list, (Refs{{3, "Ada"}, {1, "Library"}, {2, "Zed"}}));
    ASSERT_EQ(library->dependencies.size(), 1u);
    // Library's declaration of its own folder is answered by Library itself, although it does not
    // count as its own dependent.
    EXPECT_EQ(library->dependencies[0].state,
              (DependencyEntry::State{DependencyEntry::Installed{{1, "Library"}}}));

    const auto ada = addon_dependencies(service(), 3);
    ASSERT_TRUE(ada.has_value());
    EXPECT_EQ(ada->dependencies.size(), 2u);
    EXPECT_TRUE(ada->dependents.empty());

    // Nothing declared: the two lists all the same.
    const auto zed = addon_dependencies(service(), 4242);
    ASSERT_TRUE(zed.has_value());
    EXPECT_TRUE(zed->dependencies.empty());
    EXPECT_EQ(zed->installed_list.size(), 3u);
}

// More declared names than SQLite binds in one statement: the report is read in pieces.
TEST_F(Dependencies, AManifestDeclaringTensOfThousandsOfNamesIsReported) {
    put_all({{1, "Huge", {"Huge"}}, {2, "Provider", {"Dep00007"}}});
    mark_installed(1);
    mark_installed(2);
    // One statement counts from 0 to 39999 and writes 40000 declarations for add-on 1. The padding
    // turns 7 into Dep00007, the folder that Provider has.
    exec(R"(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39999)
            INSERT INTO "addon_dependency" SELECT 1, printf('Dep%05d', i) FROM n)");
    exec(R"(INSERT INTO "manual_dependency" VALUES ('Dep39999', NULL, 1))");
    const auto report = addon_dependencies(service(), 1);
    ASSERT_TRUE(report.has_value()) << report.error().to_string();
    ASSERT_EQ(report->dependencies.size(), 40000u);
    // Keyed by folder so that the two checks below do not rely on the order of the report. One
    // name lies near the start and one at the very end, so both ends of the split reads are
    // covered.
    std::map<std::string, DependencyEntry::State> states;
    for (const auto& entry : report->dependencies) {
        states.emplace(entry.dir, entry.state);
    }
    EXPECT_EQ(states["Dep00007"], (DependencyEntry::State{DependencyEntry::Installed{{2, "Provider"}}}));
    EXPECT_EQ(states["Dep39999"], (DependencyEntry::State{DependencyEntry::Ignored{}}));
}

TEST_F(Dependencies, FailuresGiveTheirKinds) {
    put_all({{1, "Main", {"Main"}}});
    mark_installed(1);
    declare(1, "LibA");

    EXPECT_EQ(kind_of(satisfy_dependency(service(), "LibA", 999)), ErrorKind::DbPutError); // foreign key

    // From here until the trigger is dropped, each insert of a decision aborts with the text
    // "full". The same failure surfaces in two ways: ignore_dependency wraps it as DbPutError,
    // while resolve_dependencies passes the bare message on.
    exec(
        R"(CREATE TRIGGER "no_decisions" BEFORE INSERT ON "manual_dependency" BEGIN SELECT RAISE(ABORT, 'full'); END)");
    EXPECT_EQ(kind_of(ignore_dependency(service(), "LibA")), ErrorKind::DbPutError);
    // No add-on is chosen and the ignore flag is set, so there is nothing to install and the call
    // gets as far as writing the decision.
    const DependencyChoice choice{"LibA", "Main", std::nullopt, {}, true};
    const auto resolved = resolve_dependencies(service(), std::span(&choice, 1));
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, ErrorKind::Bare);
    EXPECT_EQ(resolved.error().to_string(), "full");
    EXPECT_TRUE(resolve_dependencies(service(), {}).has_value()); // nothing to write, no statement

    exec(
        R"(CREATE TRIGGER "no_revoke" BEFORE DELETE ON "manual_dependency" BEGIN SELECT RAISE(ABORT, 'x'); END)");
    // The insert trigger has to go first: the delete trigger fires only for a row that exists, and
    // the next ignore writes that row.
    exec(R"(DROP TRIGGER "no_decisions")");
    ASSERT_TRUE(ignore_dependency(service(), "LibA").has_value());
    EXPECT_EQ(kind_of(revoke_dependency(service(), "LibA")), ErrorKind::DbDelete);

    // Comes last because both reads below need this table, and nothing renames it back.
    exec(R"(ALTER TABLE "addon_dependency" RENAME TO "elsewhere")");
    EXPECT_EQ(kind_of(missing_dependencies(service())), ErrorKind::DbGet);
    EXPECT_EQ(kind_of(addon_dependencies(service(), 1)), ErrorKind::DbGet);
}

} // namespace
} // namespace velkyn::core
