/*
 * Checks how the configuration is loaded, upgraded, rewritten and saved, together with the
 * date-time and version helpers. The fixture's tests put raw text into a private config.json, call
 * load, save or save_config_changes, and compare the returned object as well as the exact bytes on
 * disk, because a successful load may rewrite the file. Failures are told apart by kind:
 * ConfigLoad for files, folders and a missing home, ConfigParse for content, ConfigWriteFormat for
 * text that cannot be serialized and ConfigWrite for the disk. The remaining tests need no folder
 * and run tables of cases through the helpers.
 */
#include "core/src/config.h"
#include "tests/config/test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// The exact bytes of a fresh configuration: key order, two-space indent, null for unset numbers
// and times, and no line break at the end. A key that is added or moved in the writer has to
// change here too, and the test of the old file with only addon_dir builds its expectation from
// this text.
constexpr std::string_view kNewFile = R"({
  "version": "0.1.2",
  "addon_dir": "",
  "file_list": "",
  "file_details": "",
  "list_files": "",
  "category_list": "",
  "update_ttc_pricetable": false,
  "ttc_na_version": null,
  "ttc_eu_version": null,
  "ttc_download_last": null,
  "update_on_launch": true,
  "onboard": true,
  "update_hm_data": false,
  "hm_zone_hashes": {},
  "hm_zone_synced": {},
  "hm_last_sync": null,
  "style": "System",
  "ttc_region": "NA"
})";

// Taking nanoseconds lets values such as 120ms and 1ns convert without loss.
UtcTime utc(std::chrono::sys_days day, std::chrono::nanoseconds since_midnight) {
    return day + since_midnight;
}

// A home and a data folder of its own for every test, so nothing reaches the real ones.
class ConfigTest : public ::testing::Test {
protected:
    // The order of these members matters. The paths are built from temp and the overrides from the
    // paths, so temp has to come first; destruction runs the other way, which ends the overrides
    // before the folder object goes.
    test::TempDir temp;
    fs::path home = temp.path() / "home";
    // This is the folder that load() and save() use when they get no path, given the
    // XDG_CONFIG_HOME set below. Tests that pass data_dir or file therefore work on the same place
    // as those that pass nothing.
    fs::path data_dir = temp.path() / "xdg" / "velkyn";
    fs::path file = data_dir / "config.json";
    test::EnvOverride home_env{"HOME", home.string()};
    test::EnvOverride xdg_env{"XDG_CONFIG_HOME", (temp.path() / "xdg").string()};

    // Makes the data folder itself, so a test of how load creates that folder must not call it
    // first.
    void write_config(std::string_view text) {
        fs::create_directories(data_dir);
        write_file(file, text);
    }
};

TEST_F(ConfigTest, FirstLoadCreatesFolderAndWritesTheNewConfiguration) {
    // The capture has to exist before load runs, or the lines about the new folder and file would
    // be missed.
    test::LogCapture log(velkyn::log::kConfig);

    const auto config = Config::load();

    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(read_file(file), kNewFile);
    EXPECT_EQ(config->version, "0.1.2");
    EXPECT_TRUE(config->addon_dir.empty());
    EXPECT_TRUE(config->onboard);
    EXPECT_TRUE(config->update_on_launch);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info velkyn_core::config: Creating config directory: " + data_dir.string(),
                               "info velkyn_core::config: No config file, creating at: " + file.string(),
                           }));
}

TEST_F(ConfigTest, EmptyFileIsANewConfiguration) {
    // A file of zero bytes counts as a new configuration and gets the defaults. A file of spaces
    // does not: it is among the invalid cases further down and is refused.
    write_config("");
    test::LogCapture log(velkyn::log::kConfig);

    const auto config = Config::load(data_dir);

    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(read_file(file), kNewFile);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info velkyn_core::config: Empty config data, loading "
                                                     "defaults to: " +
                                                     file.string()}));
}

TEST_F(ConfigTest, EveryFieldIsWrittenInOrderAndReadBack) {
    Config config;
    config.version = "0.1.2";
    config.addon_dir = "C:\\Users\\Zoë\\Documents/Elder Scrolls Online/live/AddOns";
    config.file_list = "https://example.org/filelist.json";
    config.file_details = "https://example.org/details/";
    config.list_files = "https://example.org/list/";
    config.category_list = "https://example.org/categories.json";
    config.update_ttc_pricetable = true;
    // The largest unsigned 64-bit number: a detour through a signed or floating-point type would
    // change it. The 0 in the next field must come out as 0 and not as null, which stands for an
    // unset version.
    config.ttc_na_version = 18446744073709551615ULL;
    config.ttc_eu_version = 0;
    config.ttc_download_last = utc(std::chrono::sys_days{2024y / 2 / 18}, 10h + 120ms);
    config.update_on_launch = false;
    config.onboard = false;
    config.update_hm_data = true;
    config.hm_zone_hashes = {{"DLC\"1", "abc"}, {"zone", "tab\there"}};
    // One nanosecond needs all nine fraction digits, while the 120ms above is written with three.
    config.hm_zone_synced = {{"zone", utc(std::chrono::sys_days{2024y / 2 / 17}, 23h + 59min + 59s + 1ns)}};
    // One millisecond before 1970, so the count since the epoch is negative. The second has to be
    // rounded down and not towards zero: -1 ms is 23:59:59 plus 999 ms on the day before.
    config.hm_last_sync = utc(std::chrono::sys_days{1969y / 12 / 31}, 23h + 59min + 59s + 999ms);
    config.style = Style::Dark;
    config.ttc_region = TtcRegion::ALL;
    fs::create_directories(data_dir);

    ASSERT_TRUE(config.save(file));

    EXPECT_EQ(read_file(file), R"({
  "version": "0.1.2",
  "addon_dir": "C:\\Users\\Zoë\\Documents/Elder Scrolls Online/live/AddOns",
  "file_list": "https://example.org/filelist.json",
  "file_details": "https://example.org/details/",
  "list_files": "https://example.org/list/",
  "category_list": "https://example.org/categories.json",
  "update_ttc_pricetable": true,
  "ttc_na_version": 18446744073709551615,
  "ttc_eu_version": 0,
  "ttc_download_last": "2024-02-18T10:00:00.120Z",
  "update_on_launch": false,
  "onboard": false,
  "update_hm_data": true,
  "hm_zone_hashes": {
    "DLC\"1": "abc",
    "zone": "tab\there"
  },
  "hm_zone_synced": {
    "zone": "2024-02-17T23:59:59.000000001Z"
  },
  "hm_last_sync": "1969-12-31T23:59:59.999Z",
  "style": "Dark",
  "ttc_region": "ALL"
})");
    const auto loaded = Config::load(data_dir);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(*loaded, config);
}

TEST_F(ConfigTest, LoadAcceptsAnyKeyOrderDropsUnknownKeysAndRewritesTimesInUtc) {
    // The offsets are resolved on loading: 12:30:00.5 at +02:00 becomes 10:30:00.500Z, and 00:15
    // at -01:00 becomes 01:15Z. The lower-case t is accepted but written back as T. Keys that are
    // absent appear in the rewritten file with their defaults, and the unknown one is gone
    // together with its nested value.
    write_config(R"({"ttc_region": "EU", "unknown": [1, {"a": 2}], "style": "Light",
        "ttc_download_last": "2024-02-18t12:30:00.5+02:00", "version": "0.1.2", "addon_dir": "/games/AddOns",
        "hm_zone_synced": {"z": "2024-02-18T00:15:00-01:00"}, "update_on_launch": false})");

    const auto config = Config::load(data_dir);

    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(read_file(file), R"({
  "version": "0.1.2",
  "addon_dir": "/games/AddOns",
  "file_list": "",
  "file_details": "",
  "list_files": "",
  "category_list": "",
  "update_ttc_pricetable": false,
  "ttc_na_version": null,
  "ttc_eu_version": null,
  "ttc_download_last": "2024-02-18T10:30:00.500Z",
  "update_on_launch": false,
  "onboard": true,
  "update_hm_data": false,
  "hm_zone_hashes": {},
  "hm_zone_synced": {
    "z": "2024-02-18T01:15:00Z"
  },
  "hm_last_sync": null,
  "style": "Light",
  "ttc_region": "EU"
})");
}

// The last two fields are what load must return for the text, whether the text names them or not.
struct UpgradeCase {
    std::string_view name;
    std::string_view text;
    std::string_view version;
    bool update_on_launch;
};

TEST_F(ConfigTest, UpgradeRaisesOlderVersionsOnly) {
    // Raising an older version to 0.1.2 also switches update_on_launch back on, so a stored false
    // survives only where the version is the same or newer. 0.1.10 counts as newer because 10 is
    // greater than 2, although plain text order would say the opposite. An empty version and a
    // pre-release of 0.1.2 both rank below 0.1.2 and are raised.
    const UpgradeCase cases[] = {
        {"only addon_dir", R"({"addon_dir": "/games/AddOns"})", "0.1.2", true},
        {"current, switched off", R"({"version": "0.1.2", "update_on_launch": false})", "0.1.2", false},
        {"older, switched off", R"({"version": "0.1.1", "update_on_launch": false})", "0.1.2", true},
        {"0.1.10 is newer", R"({"version": "0.1.10", "update_on_launch": false})", "0.1.10", false},
        {"empty version", R"({"version": "", "update_on_launch": false})", "0.1.2", true},
        {"pre-release", R"({"version": "0.1.2-rc1", "update_on_launch": false})", "0.1.2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(c.text);

        const auto config = Config::load(data_dir);

        ASSERT_TRUE(config) << config.error().to_string();
        EXPECT_EQ(config->version, c.version);
        EXPECT_EQ(config->update_on_launch, c.update_on_launch);
        // The second load finds the raised version and must change nothing. If the new version
        // were not stored, each start would upgrade again and override a player who had switched
        // the update off.
        const auto stored = Config::load(data_dir);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, *config) << "the rewritten file must hold what load returned";
    }
}

TEST_F(ConfigTest, OldFileWithOnlyAddonDirIsRewrittenWithEveryKey) {
    write_config(R"({"addon_dir": "/games/AddOns"})");

    ASSERT_TRUE(Config::load(data_dir));

    auto expected = std::string(kNewFile);
    // 15 is the length of the searched text, quotes, colon and space included. Both have to change
    // together, or the replacement would cut into the neighbouring text.
    expected.replace(expected.find(R"("addon_dir": "")"), 15, R"("addon_dir": "/games/AddOns")");
    EXPECT_EQ(read_file(file), expected);
}

TEST_F(ConfigTest, MissingAddonDirTakesTheDocumentsFolder) {
    // A file that lacks addon_dir is not treated like a new one: a new configuration leaves the
    // folder empty, while here load works it out from the home folder.
    write_config(R"({"version": "0.1.2"})");

    const auto config = Config::load(data_dir);

    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->addon_dir.string(), home.string() + "/Documents/Elder Scrolls Online/live/AddOns");
    EXPECT_TRUE(config->onboard);
    EXPECT_EQ(config->style, Style::System);
    EXPECT_EQ(config->ttc_region, TtcRegion::NA);
}

TEST_F(ConfigTest, MissingAddonDirWithoutAHomeFolderStopsLoading) {
    write_config(R"({"version": "0.1.2"})");
    // Removes HOME on top of the fixture's own override. The same text loads in the test above, so
    // the missing home folder alone causes the failure, and the kind is ConfigLoad because the
    // JSON itself is valid.
    test::EnvOverride no_home("HOME", std::nullopt);

    const auto config = Config::load(data_dir);

    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind, ErrorKind::ConfigLoad);
}

// Has no field for the expected error, since these cases share one kind.
struct InvalidCase {
    std::string_view name;
    std::string_view text;
};

TEST_F(ConfigTest, InvalidFilesStopLoadingWithConfigParseAndStayUntouched) {
    // 18446744073709551616 is one more than an unsigned 64-bit number can hold and must not wrap
    // to 0. Region names are matched exactly, so "All" is refused where "ALL" is valid. Duplicate
    // keys are refused at any depth, even when both values agree or the surrounding key is
    // ignored; that has to be noticed during parsing, as a finished map would hold just one of
    // them.
    const InvalidCase cases[] = {
        {"spaces only", "   "},
        {"broken JSON", R"({"version": "0.1.2",})"},
        {"not an object", R"(["version"])"},
        {"text where a flag belongs", R"({"onboard": "yes"})"},
        {"null where text belongs", R"({"version": null})"},
        {"negative table version", R"({"ttc_na_version": -1})"},
        {"fractional table version", R"({"ttc_eu_version": 1.5})"},
        {"table version beyond 64 bits", R"({"ttc_eu_version": 18446744073709551616})"},
        {"menu label as region", R"({"ttc_region": "All"})"},
        {"unknown style", R"({"style": "Bright"})"},
        {"style by number", R"({"style": 1})"},
        {"date-time without offset", R"({"hm_last_sync": "2024-02-18T10:00:00"})"},
        {"map value of the wrong type", R"({"hm_zone_hashes": {"zone": 5}})"},
        {"map date-time that is no date", R"({"hm_zone_synced": {"zone": "yesterday"}})"},
        {"duplicate key", R"({"version": "0.1.2", "onboard": true, "version": "0.1.2"})"},
        {"duplicate key in a map", R"({"hm_zone_hashes": {"a": "1", "b": "2", "a": "3"}})"},
        {"duplicate key in an ignored value", R"({"unknown": {"x": 1, "x": 2}})"},
        {"version without a number", R"({"version": "abc"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(c.text);

        const auto config = Config::load(data_dir);

        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind, ErrorKind::ConfigParse) << config.error().to_string();
        EXPECT_EQ(config.error().path, file.string());
        // Since load rewrites files that it accepts, this guards the opposite case: defaults
        // written over a broken file would destroy settings that the player could still repair by
        // hand.
        EXPECT_EQ(read_file(file), c.text);
    }
}

TEST_F(ConfigTest, ParseErrorsNameTheCause) {
    // The message is made of the path and then the cause, whether the cause comes from reading the
    // JSON or from checking the version.
    write_config(R"({"hm_zone_hashes": {"a": "1", "a": "2"}})");
    EXPECT_EQ(Config::load(data_dir).error().to_string(),
              "Unable to parse config at " + file.string() + ": duplicate key \"a\"");

    write_config(R"({"version": "abc"})");
    EXPECT_EQ(Config::load(data_dir).error().to_string(),
              "Unable to parse config at " + file.string() + ": version \"abc\" has no numeric part");
}

TEST_F(ConfigTest, UnreadableFileOrFolderGivesConfigLoad) {
    fs::create_directories(file); // a folder where the file belongs cannot be read as text
    auto config = Config::load(data_dir);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind, ErrorKind::ConfigLoad);
    EXPECT_EQ(config.error().to_string(), "Unable to load config at " + file.string() + ": Is a directory");

    // A plain file used as a parent folder stops the creation for every user. Permission bits
    // would not do, because root ignores them.
    write_file(temp.path() / "plain", "");
    config = Config::load(temp.path() / "plain" / "velkyn"); // a folder below a file cannot be made
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind, ErrorKind::ConfigLoad);
}

TEST_F(ConfigTest, TextThatIsNotUnicodeGivesConfigWriteFormat) {
    Config config;
    // The bytes ff and fe never occur in UTF-8, yet a POSIX path may contain them, and JSON text
    // cannot carry them. The failure has to come before the target is touched, so that "previous"
    // is still there afterwards.
    config.addon_dir = fs::path("/games/\xff\xfe/AddOns");
    fs::create_directories(data_dir);
    write_file(file, "previous");

    const auto saved = config.save();

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::ConfigWriteFormat);
    EXPECT_EQ(saved.error().to_string(),
              "Unable to serialize config at " + file.string() + ": path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(file), "previous");

    // With the path cleared, the error can come only from the plain text field, which shows that
    // ordinary strings are checked as well as paths.
    config.addon_dir.clear();
    config.file_list = "https://example.org/\xff";
    const auto other_text = config.save();
    ASSERT_FALSE(other_text);
    EXPECT_EQ(other_text.error().kind, ErrorKind::ConfigWriteFormat);
    EXPECT_EQ(read_file(file), "previous");
}

TEST_F(ConfigTest, FailedWriteGivesConfigWriteAndKeepsThePreviousFile) {
    Config config = Config{};
    // A folder in the place of config.json makes the write fail whoever runs the test.
    fs::create_directories(file);
    auto saved = config.save(file);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::ConfigWrite);

#ifdef _WIN32
    GTEST_SKIP() << "a full disk is made with a file size limit, which Windows does not have";
#else
    // A disk that fills up part-way: the size limit stops the write after a few bytes, as root too.
    fs::remove(file);
    write_file(file, kNewFile);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error code that save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // 16 bytes are far less than the configuration needs, so the write cannot finish. Only the
    // soft limit is lowered; raising it again up to the untouched hard limit needs no privilege.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    config.version = "0.1.2";
    saved = config.save(file);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    // The old limit is back before the first assertion on purpose: a failing ASSERT leaves the
    // test at once and would keep the tests after it under the 16-byte limit.
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::ConfigWrite);
    EXPECT_EQ(read_file(file), kNewFile);
    // The folder may hold nothing but the configuration, so a temporary file left by the failed
    // write would show here.
    EXPECT_EQ(test::folder_entries(data_dir), std::vector<std::string>{"config.json"});
#endif
}

struct TimeCase {
    std::string_view text;
    std::string_view written; // empty: the text must be refused
};

// Saving changes merges them onto the stored file when it holds a configuration; with none to merge onto,
// the changed configuration is written whole, a broken file included (so the player's settings survive).
TEST_F(ConfigTest, SavedChangesGoOntoTheStoredFileOrReplaceOneThatHoldsNoConfiguration) {
    // base stands for the configuration before the edit and changed for the one after it. They
    // differ in style alone, so that is the only change to be carried onto a stored file.
    Config base;
    base.version = "0.1.2";
    base.hm_zone_hashes = {{"AD", "a"}};
    Config changed = base;
    changed.style = Style::Dark;

    struct Case {
        std::string name;
        std::optional<std::string> stored; // nothing: no file
        std::optional<std::uint64_t> na_version;
    };
    // The stored file has a version 9 that neither base nor changed knows. Writing changed as a
    // whole would lose it, so finding 9 afterwards proves a merge; in the other cases there is
    // nothing to take it from and the version stays unset.
    auto other_text = R"({"version": "0.1.2", "ttc_na_version": 9, "hm_zone_hashes": {"AD": "a"}})";
    const std::vector<Case> cases = {
        {"stored configuration", std::string(other_text), 9},
        {"no file", std::nullopt, std::nullopt},
        {"empty file", std::string(), std::nullopt},
        {"broken file", std::string("{ \"version\": "), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the result of the case before, without which "no file" would find a configuration
        // to merge onto.
        fs::remove_all(data_dir);
        fs::create_directories(data_dir);
        if (c.stored) {
            write_file(file, *c.stored);
        }
        ASSERT_TRUE(save_config_changes(file, base, changed).has_value());
        const auto stored = parse_config(read_file(file), file);
        ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
        EXPECT_EQ(stored->style, Style::Dark);
        EXPECT_EQ(stored->ttc_na_version, c.na_version);
        EXPECT_EQ(stored->hm_zone_hashes, base.hm_zone_hashes);
    }
}

TEST(Rfc3339, ReadsAnyOffsetAndWritesUtcWithTheShortestExactFraction) {
    // The fraction is written in groups of three digits, as few as hold the value: .5 gives .500,
    // .1234 gives .123400 and zero gives none. An offset may move the date: 23:00 at -03:30 is
    // 02:30 on the next day. Among the refused texts, 29 February exists in 2024 but not in 2023,
    // ten fraction digits are finer than a nanosecond, and the years 1 and 9999 are well formed
    // but out of range: a 64-bit count of nanoseconds from 1970 reaches only from 1677 to 2262.
    const TimeCase cases[] = {
        {"2024-02-18T10:00:00Z", "2024-02-18T10:00:00Z"},
        {"2024-02-18T10:00:00.000000000Z", "2024-02-18T10:00:00Z"},
        {"2024-02-18T10:00:00.5Z", "2024-02-18T10:00:00.500Z"},
        {"2024-02-18T10:00:00.123Z", "2024-02-18T10:00:00.123Z"},
        {"2024-02-18T10:00:00.1234Z", "2024-02-18T10:00:00.123400Z"},
        {"2024-02-18T10:00:00.123456Z", "2024-02-18T10:00:00.123456Z"},
        {"2024-02-18T10:00:00.000000001Z", "2024-02-18T10:00:00.000000001Z"},
        {"2024-02-18T10:00:00.123456789Z", "2024-02-18T10:00:00.123456789Z"},
        {"2024-02-18T12:00:00+02:00", "2024-02-18T10:00:00Z"},
        {"2024-02-17t23:00:00.25-03:30", "2024-02-18T02:30:00.250Z"},
        {"2024-02-18T10:00:00z", "2024-02-18T10:00:00Z"},
        {"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00Z"},
        {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
        {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
        {"2024-02-30T10:00:00Z", ""},
        {"2023-02-29T10:00:00Z", ""},
        {"2024-02-18 10:00:00Z", ""},
        {"2024-02-18T10:00:00", ""},
        {"2024-02-18T24:00:00Z", ""},
        {"2024-02-18T23:59:60Z", ""},
        {"2024-02-18T10:00:00.Z", ""},
        {"2024-02-18T10:00:00.1234567891Z", ""},
        {"2024-02-18T10:00:00+2:00", ""},
        {"2024-02-18T10:00:00+24:00", ""},
        {"2024-2-18T10:00:00Z", ""},
        {"2024-02-18T10:00:00Zjunk", ""},
        {"0001-01-01T00:00:00Z", ""},
        {"9999-12-31T23:59:59Z", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto time = parse_rfc3339(c.text);
        if (c.written.empty()) {
            // The message is evaluated only if the expectation fails, which means that time holds
            // a value, so reading it here is valid.
            EXPECT_FALSE(time) << format_rfc3339(*time);
        } else {
            ASSERT_TRUE(time);
            EXPECT_EQ(format_rfc3339(*time), c.written);
            // What the formatter writes must be read back as the same instant, to the nanosecond.
            EXPECT_EQ(parse_rfc3339(format_rfc3339(*time)), time);
        }
    }
}

// The order is that of a relative to b.
struct VersionCase {
    std::string_view a;
    std::string_view b;
    std::strong_ordering order;
};

TEST(CompareVersions, ComparesPartsNumericallyWithMissingPartsAsZero) {
    // Dots, underscores and hyphens all separate parts, and a missing part counts as zero, so
    // "0.1" equals "0.1.0" and an empty text equals "0.0". The row of very long numbers goes
    // beyond 64 bits, so parts cannot simply be converted to integers. Letters after a number rank
    // below the bare number, as in 0.1.2rc1 against 0.1.2, but a greater number decides first:
    // 0.1.3a is still above 0.1.2.
    const VersionCase cases[] = {
        {"0.1.2", "0.1.2", std::strong_ordering::equal},
        {"0.1.1", "0.1.2", std::strong_ordering::less},
        {"0.1.10", "0.1.2", std::strong_ordering::greater},
        {"0.2", "0.1.9", std::strong_ordering::greater},
        {"0.1", "0.1.0", std::strong_ordering::equal},
        {"0.01.2", "0.1.2", std::strong_ordering::equal},
        {"0_1-2", "0.1.2", std::strong_ordering::equal},
        {"", "0.1.2", std::strong_ordering::less},
        {"", "0.0", std::strong_ordering::equal},
        {"100000000000000000000000.0", "99999999999999999999999.9", std::strong_ordering::greater},
        {"0.1.2rc1", "0.1.2", std::strong_ordering::less},
        {"0.1.2-beta", "0.1.2", std::strong_ordering::less},
        {"0.1.2a", "0.1.2b", std::strong_ordering::less},
        {"0.1.3a", "0.1.2", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        const auto forward = compare_versions(c.a, c.b);
        const auto backward = compare_versions(c.b, c.a);
        ASSERT_TRUE(forward && backward);
        EXPECT_EQ(*forward, c.order);
        // Comparing 0 with an ordering turns it round: less becomes greater and equal stays equal.
        // Swapping the arguments must do exactly the same.
        EXPECT_EQ(*backward, 0 <=> *forward);
    }
}

TEST(CompareVersions, TextWithoutAnyNumberIsNoVersion) {
    // Having no digits is different from being empty: these texts give no result on either side,
    // while the empty text above compares as zero.
    for (const std::string_view text : {"abc", "...", "v", "beta-rc"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(compare_versions(text, "0.1.2"));
        EXPECT_FALSE(compare_versions("0.1.2", text));
    }
    EXPECT_TRUE(compare_versions("v1.2", "0.1.2")) << "one numeric part is enough";
}

} // namespace
} // namespace velkyn::core
