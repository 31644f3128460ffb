/*
 * Checks the health report on an AddOns folder by comparing rendered findings with exact text. A
 * table of small folder trees drives one parameterized test: each case writes its files, catalogue
 * rows and installed versions through the fixture, runs the check and compares the whole list in
 * order. Separate tests cover how the game's API version is estimated, how a number typed by the
 * player is parsed, and a shared folder of real add-ons, which is skipped on machines that lack
 * it. As the wording itself is compared, a changed sentence in the report needs the same change
 * here.
 */
#include "core/src/service/doctor.h"
#include "tests/scan/realdata_catalogue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::CatalogueAddon;
using velkyn::testing::ScanFixture;
using Strings = std::vector<std::string>;

// A finding as one block of text: severity, kind, add-on, folders, action and the two sentences.
std::string render(const Finding& finding) {
    std::string action(fix_kind_name(finding.action.kind));
    // The id and name are added only when there is something to do, so a finding without an action
    // ends in plain "none" and whatever those two fields hold then is not compared.
    if (finding.action.kind != FixKind::None) {
        action += fmt::format(" #{} {}", finding.action.addon_id, finding.action.addon_name);
    }
    // The folders are joined in the finding's own order, so a changed order fails the comparison
    // too. The mark " uncertain" stands at the end of the first line and is left out entirely for
    // a finding the check is sure of.
    return fmt::format("{} {} {} [{}] {}{}\ngame: {}\nfix: {}", severity_name(finding.severity),
                       kind_name(finding.kind), finding.addon, fmt::join(finding.folders, ", "), action,
                       finding.uncertain ? " uncertain" : "", finding.game, finding.fix);
}

Strings render_all(const HealthReport& report) {
    Strings out;
    for (const auto& finding : report.findings) {
        out.push_back(render(finding));
    }
    return out;
}

// A manifest the game's current API version (101044 in these cases) finds up to date.
std::string manifest(std::string_view extra = "") {
    return fmt::format("## Title: Test\n## APIVersion: 101044\n{}\nMain.lua\n", extra);
}

// One row of the table: what lies on disk, what the catalogue offers, what counts as installed,
// and the findings that must come out. A folder can be on disk without an installed entry, and the
// action then offered may be an install instead of an update.
struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // path below AddOns, bytes
    std::vector<CatalogueAddon> catalogue;
    // Compared with the catalogue's version: "1.0" here against the default "2.0" in the catalogue
    // means that a newer release exists, so an update can be offered.
    std::vector<std::pair<std::int32_t, std::string>> installed; // id, installed version
    // The complete list in report order. In these cases errors come before warnings and warnings
    // before infos; a finding too many fails just like a missing one.
    Strings expected;
};

// Adds to the scan fixture what the health tests share: seeding a case, and running the check on
// it. Tests that need more than one check on the same data call seed() once and then check_health
// themselves.
class HealthCheck : public ScanFixture {
protected:
    // Writes the case's files and catalogue rows.
    void seed(const Case& test) {
        for (const auto& [path, bytes] : test.files) {
            manifest_file(path, bytes);
        }
        // Several cases have no catalogue at all; their findings can then offer no add-on to
        // install, update or show, and their action is "none".
        if (!test.catalogue.empty()) {
            put_all(test.catalogue);
        }
        for (const auto& [id, version] : test.installed) {
            mark_installed(id, version);
        }
    }
    // Seeds and checks in one go, so it is meant for one call per test. A failed check is reported
    // here with its error text, and the empty report returned instead lets the caller's comparison
    // run without reading a missing value.
    HealthReport check(const Case& test, HealthOptions options) {
        seed(test);
        auto report = check_health(service(), options);
        EXPECT_TRUE(report.has_value()) << report.error().to_string();
        return report.value_or(HealthReport{});
    }
    // Inside the fixture the plain name "manifest" finds the inherited method that writes a file,
    // not the free function above that builds manifest text. This second name and the qualified
    // call keep the two apart.
    void manifest_file(const std::string& path, std::string_view bytes) {
        ScanFixture::manifest(path, bytes);
    }
};

// Fills only what the cases need and leaves the other fields at their defaults. The default
// version is higher than the "1.0" that cases use for an installed copy, so such a copy counts as
// outdated unless a case says otherwise.
CatalogueAddon addon(std::int32_t id, std::string name, std::vector<std::string> dirs,
                     std::string version = "2.0") {
    CatalogueAddon entry;
    entry.id = id;
    entry.name = std::move(name);
    entry.dirs = std::move(dirs);
    entry.version = std::move(version);
    return entry;
}

// The table is a local static, built on the first call, so the registration of the tests can read
// it during start-up without depending on the order in which globals are set up, and the reference
// stays good for the whole run. Names with bytes outside ASCII are split right after the escape,
// because a hex escape swallows every hex digit that follows: in "\x9Cber" the b and the e would
// become part of the number.
const std::vector<Case>& cases() {
    // EmbeddedCopies: of the AddOnVersions 32, 35 and 30 the highest loads, so Alpha's copy wins
    // and the standalone one gets the update. TooDeep: depth counts folders below AddOns, so
    // Gamma/a/b/LibZ is at 4. WrapperFolder: Foo/Libs/LibQ alone would be at 3 and load; the extra
    // Foo-1.2 pushes it to 4. ManifestNames: Docs holds only a readme and gives no finding.
    // WindowsNames: a device name counts in any letter case and up to the first dot, as in
    // Com3.Map.lua, while COM0.lua and CONSOLE.lua are there to stay unreported.
    static const std::vector<Case> table = {
        {"EmbeddedCopies",
         {{"LibX/LibX.txt", manifest("## AddOnVersion: 32")},
          {"Alpha/Alpha.txt", manifest()},
          {"Alpha/Libs/LibX/LibX.txt", manifest("## AddOnVersion: 35")},
          {"Beta/Beta.txt", manifest()},
          {"Beta/libs/LibX/LibX.txt", manifest("## AddOnVersion: 30")}},
         {addon(100, "LibX", {"LibX"})},
         {{100, "1.0"}},
         {"warning loaded_copy LibX [Alpha/Libs/LibX, Beta/libs/LibX, LibX] update #100 LibX\n"
          "game: The game loads LibX from Alpha/Libs/LibX (AddOnVersion 35); it ignores Beta/libs/LibX "
          "(AddOnVersion 30), LibX (AddOnVersion 32). Your standalone copy LibX is older than the one inside "
          "Alpha.\n"
          "fix: Update the standalone LibX: until its AddOnVersion is at least 35, the copy inside Alpha "
          "wins."}},
        {"CopiesWithoutAddOnVersion",
         {{"Alpha/Alpha.txt", manifest()},
          {"Alpha/Libs/LibY/LibY.txt", manifest()},
          {"Beta/Beta.txt", manifest()},
          {"Beta/Libs/LibY/LibY.txt", manifest()}},
         {addon(101, "LibY", {"LibY"})},
         {},
         {"warning unpredictable_copy LibY [Alpha/Libs/LibY, Beta/Libs/LibY] install #101 LibY\n"
          "game: 2 copies of LibY and none has an AddOnVersion: the game loads whichever it meets first on "
          "disk, which cannot be told in advance (Alpha/Libs/LibY, Beta/Libs/LibY).\n"
          "fix: Keep one copy of LibY with an AddOnVersion: install or update LibY on its own, or update the "
          "add-ons that carry an old copy."}},
        {"TooDeep",
         {{"Gamma/Gamma.txt", manifest()}, {"Gamma/a/b/LibZ/LibZ.txt", manifest()}},
         {},
         {},
         {"warning too_deep LibZ [Gamma/a/b/LibZ] none\n"
          "game: The game does not load Gamma/a/b/LibZ: it is 4 folders below AddOns, and the game looks 3 "
          "deep.\n"
          "fix: Move the folder Gamma/a/b/LibZ up so that it is at most 3 folders below AddOns."}},
        {"WrapperFolder",
         {{"Foo-1.2/Foo/Foo.txt", manifest()}, {"Foo-1.2/Foo/Libs/LibQ/LibQ.txt", manifest()}},
         {addon(102, "Foo", {"Foo", "LibQ"})},
         {},
         {"warning too_deep LibQ [Foo-1.2/Foo/Libs/LibQ] install #102 Foo\n"
          "game: The game does not load Foo-1.2/Foo/Libs/LibQ: it is 4 folders below AddOns, and the game "
          "looks 3 deep.\n"
          "fix: Install Foo (#102), which provides LibQ, so that a copy sits where the game looks; or move "
          "the folder up by hand.",
          "warning wrapper_folder Foo [Foo-1.2, Foo-1.2/Foo] show_details #102 Foo\n"
          "game: The game finds Foo one folder down, in Foo-1.2/Foo, and loads it from there; the folders "
          "Foo carries sit one level deeper than packed, and 1 of them is too deep to load. Installs and "
          "updates put Foo in AddOns/Foo, so a second copy would appear beside this one.\n"
          "fix: Move Foo-1.2/Foo to AddOns/Foo and delete the then empty folder Foo-1.2 (the archive was "
          "packed with an extra folder)."}},
        {"ManifestNames",
         {{"Bar/bar.txt", manifest()}, {"Baz/Qux.txt", manifest()}, {"Docs/readme.txt", "Read me.\n"}},
         {},
         {},
         {"warning manifest_name Bar [Bar] none uncertain\n"
          "game: Bar holds bar.txt, not Bar.txt: where file names keep letter case (Linux) the game does not "
          "find the manifest and does not load Bar; on Windows it does. Under Wine or Proton file names "
          "usually ignore case, so whether the game loads it there is not certain.\n"
          "fix: Rename bar.txt to Bar.txt so that it matches its folder exactly.",
          "warning manifest_name Baz [Baz] none\n"
          "game: Baz has no Baz.txt or Baz.addon, so the game loads nothing from it; the manifest there is "
          "Qux.txt, named for an add-on called Qux.\n"
          "fix: Rename the folder Baz to Qux: a folder and its manifest must have the same name."}},
        {"CaseOnlyClash",
         {{"LibFoo/LibFoo.txt", manifest()},
          {"libfoo/libfoo.txt", manifest()},
          {"\xC3\x9C"
           "ber/readme.txt",
           "Read me.\n"},
          {"\xC3\xBC"
           "ber/readme.txt",
           "Read me.\n"}},
         {},
         {},
         {"warning case_clash LibFoo [LibFoo, libfoo] none uncertain\n"
          "game: The names LibFoo and libfoo differ only in letter case. Whether the game takes them for one "
          "add-on is not documented. AddOns holds both as folders: Linux keeps them apart, but on Windows, "
          "or on any drive where folder names ignore case, they cannot both exist, and copying them there "
          "merges them.\n"
          "fix: Keep one spelling: remove the folder you do not use, or update the add-on that spells the "
          "name differently.",
          "warning case_clash \xC3\x9C"
          "ber [\xC3\x9C"
          "ber, \xC3\xBC"
          "ber] none uncertain\n"
          "game: The names \xC3\x9C"
          "ber and \xC3\xBC"
          "ber differ only in letter case. Whether the game takes "
          "them for one add-on is not documented. AddOns holds both as folders: Linux keeps them apart, but "
          "on Windows, or on any drive where folder names ignore case, they cannot both exist, and copying "
          "them there merges them.\n"
          "fix: Keep one spelling: remove the folder you do not use, or update the add-on that spells the "
          "name differently."}},
        {"WindowsNames",
         {{"CON/readme.txt", "Notes of my own.\n"},
          {"Gear/Gear.txt", manifest()},
          {"Gear/Data/COM0.lua", ""},
          {"Gear/Data/CONSOLE.lua", ""},
          {"Gear/Data/Com3.Map.lua", ""},
          {"Gear/Data/nul.lua", ""},
          {"Gear/Data/lpt9 .txt", ""},
          {"Gear/Maps/zone:1.lua", ""},
          {"Gear/Old./x.lua", ""},
          {"Gear/Sounds/ping .ogg", ""},
          {"Gear/Sounds/ping .ogg ", ""}},
         {addon(105, "Gear", {"Gear"})},
         {},
         {"warning windows_name CON [CON] none uncertain\n"
          "game: Windows cannot hold the name CON (CON is a device name on Windows). Linux keeps such names, "
          "but copying CON to Windows, or to a drive formatted for it, fails or changes it. Under Wine or "
          "Proton, which follow the Windows rules, the game may not reach it either; whether it does is not "
          "documented.\n"
          "fix: Rename it before CON goes to a Windows drive; if an add-on's archive brought it, tell its "
          "author.",
          "warning windows_name Gear [Gear/Old., Gear/Data/Com3.Map.lua, Gear/Data/lpt9 .txt, "
          "Gear/Data/nul.lua, Gear/Maps/zone:1.lua, Gear/Sounds/ping .ogg ] show_details #105 Gear "
          "uncertain\n"
          "game: Windows cannot hold the names Gear/Old. (Windows drops a dot or space at the end of a "
          "name), "
          "Gear/Data/Com3.Map.lua (COM3 is a device name on Windows), Gear/Data/lpt9 .txt (LPT9 is a device "
          "name on Windows), Gear/Data/nul.lua (NUL is a device name on Windows), Gear/Maps/zone:1.lua "
          "(Windows allows no \":\" in a name), Gear/Sounds/ping .ogg  (Windows drops a dot or space at the "
          "end of a name). Linux keeps such names, but copying Gear to Windows, or to a drive formatted for "
          "it, fails or changes them. Under Wine or Proton, which follow the Windows rules, the game may not "
          "reach them either; whether it does is not documented.\n"
          "fix: Rename them before Gear goes to a Windows drive; if an add-on's archive brought them, tell "
          "its "
          "author."}},
        {"Dependencies",
         {{"Alpha/Alpha.txt", manifest("## DependsOn: LibM LibV>=5")},
          {"Beta/Beta.txt", manifest("## DependsOn: Alpha")},
          {"Gamma/Gamma.txt", manifest("## DependsOn: LibV>=3\n## OptionalDependsOn: LibNowhere")},
          {"LibV/LibV.txt", manifest("## AddOnVersion: 3")}},
         {addon(103, "LibM", {"LibM"}), addon(104, "LibV", {"LibV"})},
         {{104, "1.0"}},
         {"error missing_dependency Alpha [Alpha] install #103 LibM\n"
          "game: Alpha needs LibM, which the game does not find: it lists Alpha with \"Missing\" and does "
          "not load it.\n"
          "fix: Install LibM (#103), which provides LibM.",
          "error dependency_too_old Alpha [Alpha, LibV] update #104 LibV\n"
          "game: Alpha needs LibV with AddOnVersion 5 or higher; the copy the game loads, LibV, has "
          "AddOnVersion 3. The game lists Alpha as needing a newer version and does not load it.\n"
          "fix: Update LibV (#104) to the catalogue's release 2.0.",
          "error dependency_not_loaded Beta [Beta, Alpha] none\n"
          "game: Beta needs Alpha, which the game does not load (see its own finding), so it does not load "
          "Beta either.\n"
          "fix: Fix Alpha first."}},
        {"ManifestHygiene",
         {{"Long/Long.txt", manifest("## Description: " + std::string(300, 'd'))},
          {"LongFile/LongFile.txt", manifest(std::string(300, 'f') + "/Main.lua")},
          {"Marked/Marked.txt", "\xEF\xBB\xBF## AddOnVersion: 7\n## APIVersion: 101044\n"},
          {"Marked/Libs/Marked/Marked.txt", manifest("## AddOnVersion: 2")},
          {"Cp1252/Cp1252.txt", "## Title: Caf\xE9\n## APIVersion: 101044\n; \xAE note\n"}},
         {},
         {},
         {"warning loaded_copy Marked [Marked/Libs/Marked, Marked] none\n"
          "game: The game loads Marked from Marked/Libs/Marked (AddOnVersion 2); it ignores Marked (no "
          "AddOnVersion). Your standalone copy Marked is older than the one inside Marked.\n"
          "fix: Update the standalone Marked: until its AddOnVersion is at least 2, the copy inside Marked "
          "wins.",
          "warning long_line LongFile [LongFile] none\n"
          "game: The game reads only the first 301 bytes of a line; in LongFile/LongFile.txt it cuts line 3 "
          "(309 bytes: \"ffffffffffffffffffffffffffffffffffffffff\xE2\x80\xA6"
          "\").\n"
          "fix: Update LongFile; if its newest release still has the line, tell its author.",
          "warning byte_order_mark Marked [Marked] none\n"
          "game: Marked/Marked.txt starts with a byte order mark, which hides its first line from the game: "
          "\"## AddOnVersion: 7\" is not read.\n"
          "fix: Update Marked; if its newest release still starts so, tell its author (the file should be "
          "saved as UTF-8 without byte order mark).",
          "info long_line Long [Long] none\n"
          "game: The game reads only the first 301 bytes of a line; in Long/Long.txt it cuts line 3 (316 "
          "bytes: \"## Description: dddddddddddddddddddddddd\xE2\x80\xA6"
          "\"). Only comments or descriptions are cut.\n"
          "fix: Update Long; if its newest release still has the line, tell its author.",
          "info invalid_utf8 Cp1252 [Cp1252] none uncertain\n"
          "game: Cp1252/Cp1252.txt is not UTF-8 on lines 1, 3 (likely Windows-1252 text). How the game shows "
          "those characters, or finds a file named with them, is not documented.\n"
          "fix: Nothing to do unless the title looks wrong in the game; then tell the add-on's author."}},
    };
    // Dependencies: LibV has AddOnVersion 3, which fails Alpha's >=5 but meets Gamma's >=3; the
    // absent optional LibNowhere gives no finding. ManifestHygiene: 300 letters plus "/Main.lua"
    // make 309 bytes, and "## Description: " plus 300 make 316. Both pass the limit of 301, but a
    // cut file path is a warning and a cut description only an info. In Marked the byte order mark
    // hides "AddOnVersion: 7", so the nested copy wins with its mere 2.
    return table;
}

// Joins the fixture with the case as parameter, so each case runs as its own test with its own
// fixture object, and no case sees another's files or rows.
class HealthRule : public HealthCheck, public ::testing::WithParamInterface<Case> {};

TEST_P(HealthRule, GivesTheExactFindings) {
    HealthOptions options;
    // The same number that manifest() writes, so none of these trees gives an out-of-date finding
    // and each case shows its own rule alone.
    options.api_version = 101044;
    EXPECT_EQ(render_all(check(GetParam(), options)), GetParam().expected);
}

// The case's name becomes part of the test's name. A new case therefore needs a name of its own
// made of letters, digits or underscores, or googletest rejects it.
INSTANTIATE_TEST_SUITE_P(OneTreePerRule, HealthRule, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The game's API version: the highest one declared by installed add-ons released in the catalogue in the last
// 60 days, labelled with its source; older releases only count when no recent one declares any; the
// player's number wins over both.
TEST_F(HealthCheck, ApiVersionIsEstimatedFromRecentReleasesUnlessGiven) {
    // A fixed "now" instead of the clock, so the 60-day window always begins at 2025-12-31
    // 00:00:00 and the dates below keep their meaning.
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
    // Used only to seed the data, so it lists no findings. The folders declare different API
    // versions, which makes it visible in the result whose number was taken.
    Case test{
        "estimate",
        {{"Fresh/Fresh.txt", "## APIVersion: 101045 101046\n"},
         {"Stale/Stale.txt", "## APIVersion: 101047\n"},
         {"Old/Old.txt", "## APIVersion: 101044\n"}},
        // Old's catalogue name differs from its folder: the fix names both, as its button names the first.
        {addon(1, "Fresh", {"Fresh"}), addon(2, "Stale", {"Stale"}), addon(3, "Old Times", {"Old"})},
        {{1, "2.0"}, {2, "2.0"}, {3, "1.0"}},
        {}};
    test.catalogue[0].date = "2026-02-10 12:00:00 UTC"; // 19 days before
    // One second outside the window. Stale declares the highest number of the three, so if it were
    // counted the estimate would be 101047.
    test.catalogue[1].date = "2025-12-30 23:59:59 UTC"; // 60 days and a second before
    // Right on the edge, which still counts: the source text below speaks of 2 add-ons, Fresh and
    // Old.
    test.catalogue[2].date = "2025-12-31 00:00:00 UTC"; // exactly 60 days before
    HealthOptions options;
    options.now = now;
    // Seeded by hand because the compatibility rows have to be added before the first check, and
    // because the three checks below share this data; check() would seed it again each time.
    seed(test);
    // Fresh has two entries and Old has one. The estimate's source text must pick 11.1.0, not the
    // older 11.0.0 or Old's 9.0.
    exec(
        R"(INSERT INTO "game_compatibility" VALUES (1, 0, '11.1.0', 'Update 46'), (1, 1, '11.0.0', 'Update 45'),
            (3, 0, '9.0', 'Old'))");

    auto report = check_health(service(), options);
    ASSERT_TRUE(report.has_value());
    // Fresh declares 101045 and 101046 and its higher number counts. Old's 101044 is lower, and
    // Stale's 101047 is out of the window.
    EXPECT_EQ(report->api_version.version, 101046u);
    EXPECT_TRUE(report->api_version.estimated);
    EXPECT_EQ(
        report->api_version.source,
        "estimated: the highest APIVersion of the 2 installed add-ons updated in the catalogue in the last "
        "60 days; their newest compatibility entry is game version 11.1.0 (Update 46)");
    // Old is installed as 1.0 while the catalogue has 2.0, so it can be updated. Stale already has
    // the newest version, so only its details are offered; its number is higher than the estimate
    // and it is called out of date all the same. Fresh gives no finding, since one of its two
    // declared versions matches.
    EXPECT_EQ(
        render_all(*report),
        (Strings{
            "info out_of_date Old [Old] update #3 Old Times\n"
            "game: Old declares APIVersion 101044, not the game's API version (101046, estimated): the "
            "game marks it out of date and still loads it.\n"
            "fix: Update Old Times (folder Old): the catalogue has a newer release.",
            "info out_of_date Stale [Stale] show_details #2 Stale\n"
            "game: Stale declares APIVersion 101047, not the game's API version (101046, estimated): the "
            "game marks it out of date and still loads it.\n"
            "fix: The catalogue has no newer release to install; only its author can declare the new API "
            "version. Most out-of-date add-ons keep working."}));

    // The same options are used again with only the number added. It now equals what Stale
    // declares, so Stale drops out of the findings and Fresh, at most 101046, comes in beside Old.
    options.api_version = 101047;
    report = check_health(service(), options);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->api_version.version, 101047u);
    EXPECT_FALSE(report->api_version.estimated);
    EXPECT_EQ(report->findings.size(), 2u); // Fresh and Old
    // The sentence must name where the number came from, as "given by you" here and "estimated" in
    // the check above.
    EXPECT_NE(report->findings[0].game.find("(101047, given by you)"), std::string::npos);

    // Nothing recent: the highest any installed add-on declares, said to be possibly behind.
    exec(R"(UPDATE "addon" SET "date" = '2020-01-01 00:00:00 UTC')");
    // The number has to be cleared, or it would win over the estimate again. With all dates moved
    // to 2020 no release is recent, so the highest number of all three installed add-ons is taken:
    // Stale's 101047, which the first check had to ignore.
    options.api_version.reset();
    report = check_health(service(), options);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->api_version.version, 101047u);
    EXPECT_EQ(
        report->api_version.source,
        "estimated: the highest APIVersion any installed add-on declares (none was updated in the catalogue "
        "in the last 60 days, so the game may be newer)");
}

// Needs neither files nor a database, so it runs without the fixture.
TEST(ApiVersionText, OnlyPositiveDecimalNumbers) {
    // Spaces around the number are dropped before it is read.
    EXPECT_EQ(parse_api_version(" 101044 "), 101044u);
    // Zero and anything with a sign are refused, even "+101044", and so is a number followed by
    // other characters instead of being read up to them. The last entry is more than 32 unsigned
    // bits can hold, and must give no value instead of a wrapped one.
    for (const auto* bad : {"", "0", "+101044", "10104x", "-1", "99999999999"}) {
        EXPECT_EQ(parse_api_version(bad), std::nullopt) << bad;
    }
}

// The shared real AddOns folder with the mirror's catalogue: every finding below was checked by hand against
// the manifests.
class RealAddOns : public HealthCheck {
protected:
    // The loader gets the AddOns folder and a callback that stores each catalogue entry through
    // the fixture. When it returns false the skip leaves SetUp, and googletest does not run the
    // test body either.
    void SetUp() override {
        if (!velkyn::testing::load_real_addons(addons(), [&](const auto& addon) { put(addon); })) {
            GTEST_SKIP() << "no shared real-data folder on this machine";
        }
        mark_installed(9001, "2.0 r34");
    }

    // Picks the findings that match both the kind and the add-on, in report order; there may be
    // several, as one add-on can lack more than one dependency. The pointers lead into the given
    // report, so it has to outlive them and its list must not change while they are in use.
    std::vector<const Finding*> about(const HealthReport& report, FindingKind kind, std::string_view addon) {
        std::vector<const Finding*> found;
        for (const auto& finding : report.findings) {
            if (finding.kind == kind && finding.addon == addon) {
                found.push_back(&finding);
            }
        }
        return found;
    }
};

TEST_F(RealAddOns, ReportMatchesTheManifests) {
    HealthOptions options;
    // Given instead of estimated, so the result does not depend on the day the test runs or on the
    // catalogue's dates.
    options.api_version = 101044;
    const auto report = check_health(service(), options);
    ASSERT_TRUE(report.has_value()) << report.error().to_string();
    // SnapShot/LibOT holds a .txt and an .addon: one copy, read from the .addon.
    EXPECT_EQ(report->manifest_count, 86u);

    // Only severity, kind and add-on are compared for the whole folder, which keeps the list
    // readable; the full text is checked below for selected findings.
    Strings summary;
    for (const auto& finding : report->findings) {
        // These two kinds are left out of the list, so a change in how they are found does not
        // fail this comparison.
        if (finding.kind != FindingKind::OutOfDate && finding.kind != FindingKind::InvalidUtf8) {
            summary.push_back(fmt::format("{} {} {}", severity_name(finding.severity),
                                          kind_name(finding.kind), finding.addon));
        }
    }
    // Each unmet dependency is a finding of its own, which is why names repeat: FCOItemSaver
    // stands five times under missing_dependency. One add-on can also appear under several kinds,
    // as MasterMerchant does under all three errors. The list follows the report's order:
    // severity, then kind, then name.
    EXPECT_EQ(summary, (Strings{"error missing_dependency CombatMetronome",
                                "error missing_dependency FCOItemSaver",
                                "error missing_dependency FCOItemSaver",
                                "error missing_dependency FCOItemSaver",
                                "error missing_dependency FCOItemSaver",
                                "error missing_dependency FCOItemSaver",
                                "error missing_dependency HarvestMapAD",
                                "error missing_dependency HarvestMapDC",
                                "error missing_dependency HarvestMapDLC",
                                "error missing_dependency HarvestMapEP",
                                "error missing_dependency HarvestMapNF",
                                "error missing_dependency LibGPS",
                                "error missing_dependency LibGuildStore",
                                "error missing_dependency LibGuildStore",
                                "error missing_dependency LuiExtended",
                                "error missing_dependency LuiExtended",
                                "error missing_dependency MasterMerchant",
                                "error missing_dependency MasterMerchant",
                                "error missing_dependency MasterMerchant",
                                "error missing_dependency MasterMerchant",
                                "error missing_dependency PersonalAssistant",
                                "error missing_dependency SuperStar",
                                "error missing_dependency VotansFisherman",
                                "error dependency_too_old FCOItemSaver",
                                "error dependency_too_old FCOItemSaver",
                                "error dependency_too_old FCOItemSaver",
                                "error dependency_too_old LibGuildStore",
                                "error dependency_too_old LibGuildStore",
                                "error dependency_too_old LibGuildStore",
                                "error dependency_too_old LibGuildStore",
                                "error dependency_too_old MasterMerchant",
                                "error dependency_too_old MasterMerchant",
                                "error dependency_too_old PriceTooltipGamepad",
                                "error dependency_too_old PriceTooltipGamepad",
                                "error dependency_too_old PriceTooltipNote",
                                "error dependency_too_old PriceTooltipNote",
                                "error dependency_not_loaded MasterMerchant",
                                "error dependency_not_loaded PersonalAssistantBanking",
                                "error dependency_not_loaded PersonalAssistantIntegration",
                                "error dependency_not_loaded PersonalAssistantJunk",
                                "error dependency_not_loaded PersonalAssistantLoot",
                                "error dependency_not_loaded PersonalAssistantRepair",
                                "error dependency_not_loaded VotansFisherman",
                                "error dependency_not_loaded VotansFishermanExport",
                                "warning byte_order_mark EssentialHousingCommunity",
                                "warning byte_order_mark HousingHub",
                                "info loaded_copy LibAddonMenu-2.0",
                                "info loaded_copy LibCustomMenu",
                                "info loaded_copy LibExtendedJournal",
                                "info loaded_copy LibMapPins-1.0",
                                "info byte_order_mark Cowl",
                                "info byte_order_mark DariansUtilities",
                                "info byte_order_mark LibAddonMenu-2.0",
                                "info byte_order_mark LibCombat",
                                "info byte_order_mark LuiExtended",
                                "info byte_order_mark QuestMap"}));

    // Three that show what the game does beyond what the manifests seem to say.
    const auto housing = about(*report, FindingKind::ByteOrderMark, "EssentialHousingCommunity");
    // Checked as a fatal assertion because the next step reads the first element, which must
    // exist.
    ASSERT_EQ(housing.size(), 1u);
    // The finding is about the nested add-on, but the fix names EssentialHousingTools, the top
    // folder that carries it, since that is what a player can update. The hidden line here is an
    // AddOnVersion.
    EXPECT_EQ(
        render(*housing[0]),
        "warning byte_order_mark EssentialHousingCommunity [EssentialHousingTools/EssentialHousingCommunity] "
        "none\n"
        "game: EssentialHousingTools/EssentialHousingCommunity/EssentialHousingCommunity.txt starts with a "
        "byte order mark, which hides its first line from the game: \"## AddOnVersion: 44\" is not read.\n"
        "fix: Update EssentialHousingTools; if its newest release still starts so, tell its author (the file "
        "should be saved as UTF-8 without byte order mark).");
    const auto menu = about(*report, FindingKind::LoadedCopy, "LibAddonMenu-2.0");
    ASSERT_EQ(menu.size(), 1u);
    // The standalone copy has 34 and beats the nested 31 and 26. The list above therefore has this
    // as an info, and the sentence lacks the remark about an older standalone copy that the LibX
    // case ends with.
    EXPECT_EQ(menu[0]->game, "The game loads LibAddonMenu-2.0 from LibAddonMenu-2.0 (AddOnVersion 34); it "
                             "ignores NoAccidentalStealing/libs/LibAddonMenu-2.0 (AddOnVersion 31), "
                             "QuestMap/libs/LibAddonMenu-2.0 (AddOnVersion 26).");
    const auto store = about(*report, FindingKind::DependencyTooOld, "LibGuildStore");
    // Several findings match here and only the first is looked at, so the test asks for at least
    // one before reading it.
    ASSERT_FALSE(store.empty());
    // LibHistoire's AddOnVersion is an unreplaced build placeholder.
    EXPECT_TRUE(store[0]->uncertain);
    // The folder that has the need comes first, then the copy that is too old. LibGuildStore has
    // no folder of its own at the top level here; it is loaded from inside MasterMerchant, and the
    // path says so.
    EXPECT_EQ(store[0]->folders, (Strings{"MasterMerchant/Libs/LibGuildStore", "LibHistoire"}));
}

} // namespace
} // namespace velkyn::core
