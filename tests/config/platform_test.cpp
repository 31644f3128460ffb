/*
 * Checks where the data, profile and AddOns folders are found, and how text and paths convert to
 * and from UTF-8. The folder tests differ by platform: on Windows an unusable APPDATA leads to a
 * known folder, elsewhere the lookup goes through XDG_CONFIG_HOME and HOME and may end in an
 * error. They set the environment through EnvOverride guards before calling the function under
 * test, so the lookup has to read the variables at the time of the call. The UTF-8 test runs on
 * both, with its own path expectations for each.
 */
#include "core/src/platform.h"
#include "core/src/text.h"
#include "tests/config/test_support.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows: the data folder is %APPDATA%\velkyn, else the Roaming known folder's; the profile is
// %USERPROFILE%, else the Profile known folder; the AddOns folder is in the Documents known folder.

TEST(Platform, DataFolderFollowsAppDataThenTheKnownFolder) {
    {
        test::EnvOverride appdata("APPDATA", "C:\\Users\\p\\AppData\\Roaming");
        EXPECT_EQ(config_dir().value(), fs::path(L"C:\\Users\\p\\AppData\\Roaming") / L"velkyn");
    }
    // Unset, empty and relative values must lead to the known folder alike. Its location depends
    // on the machine, so the loop checks just that the result is absolute and ends in velkyn.
    const std::optional<std::string> not_a_folder[] = {std::nullopt, "", "relative"};
    for (const auto& value : not_a_folder) {
        test::EnvOverride appdata("APPDATA", value);
        const auto folder = config_dir();
        ASSERT_TRUE(folder.has_value()) << folder.error();
        EXPECT_TRUE(folder->is_absolute()) << folder->string();
        EXPECT_EQ(folder->filename(), fs::path(L"velkyn"));
    }
}

TEST(Platform, AddOnsFolderIsInTheDocumentsKnownFolderNotUnderTheProfile) {
    test::EnvOverride profile("USERPROFILE", "C:\\Users\\player");
    EXPECT_EQ(profile_dir().value(), fs::path(L"C:\\Users\\player"));
    // A Documents folder moved to OneDrive is followed: nothing is worked out from the profile.
    const auto addons = default_addon_dir();
    ASSERT_TRUE(addons.has_value()) << addons.error();
    EXPECT_FALSE(addons->native().starts_with(L"C:\\Users\\player")) << addons->string();
    EXPECT_EQ(addons->filename(), fs::path(L"AddOns"));
    EXPECT_EQ(addons->parent_path().filename(), fs::path(L"live"));
    // The path is checked from its last component upwards, because the part above "Elder Scrolls
    // Online" depends on the account running the test.
    EXPECT_EQ(addons->parent_path().parent_path().filename(), fs::path(L"Elder Scrolls Online"));
}
#else
// One row of the lookup table. An empty optional in home or xdg unsets that variable, which is a
// different case from setting it to "".
struct FolderCase {
    std::string_view name;
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    std::optional<std::string> config_dir; // nothing: no folder can be found
};

TEST(Platform, DataFolderFollowsXdgConfigHomeThenHome) {
    const FolderCase cases[] = {
        {"both set", "/h", "/x", "/x/velkyn"},
        {"no XDG", "/h", std::nullopt, "/h/.config/velkyn"},
        {"empty XDG", "/h", "", "/h/.config/velkyn"},
        {"relative XDG is ignored", "/h", "x", "/h/.config/velkyn"},
        {"XDG alone", std::nullopt, "/x", "/x/velkyn"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
        {"empty home", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::EnvOverride home("HOME", c.home);
        // Both variables are overridden for each row, even when the row wants them unset, so a
        // value from the developer's own session cannot decide the result.
        test::EnvOverride xdg("XDG_CONFIG_HOME", c.xdg);

        const auto folder = config_dir();

        // Must stay an ASSERT: once both sides agree, a found folder guarantees that c.config_dir
        // can be dereferenced below.
        ASSERT_EQ(folder.has_value(), c.config_dir.has_value());
        if (folder) {
            EXPECT_EQ(folder->string(), *c.config_dir);
        } else {
            EXPECT_FALSE(folder.error().empty());
        }
    }
}

TEST(Platform, ProfileFoldersComeFromHome) {
    test::EnvOverride home("HOME", "/home/player");

    EXPECT_EQ(profile_dir().value(), fs::path("/home/player"));
    EXPECT_EQ(default_addon_dir().value().string(),
              "/home/player/Documents/Elder Scrolls Online/live/AddOns");

    // A second guard on the same variable saves "/home/player" as its old value. Guards are
    // destroyed in reverse order, so the first one still puts the original HOME back last.
    test::EnvOverride no_home("HOME", std::nullopt);
    EXPECT_FALSE(profile_dir());
    EXPECT_FALSE(default_addon_dir());
    EXPECT_FALSE(onboarding_start_dir());
}

TEST(Platform, OnboardingStartsInTheFirstAddonsFolderThatExists) {
    test::TempDir temp;
    // HOME points at a fresh temporary folder, so the test alone decides which candidates exist.
    test::EnvOverride home("HOME", temp.path().string());
    const auto steam = temp.path() /
                       ".local/share/Steam/steamapps/compatdata/306130/pfx/drive_c/users/steamuser/"
                       "My Documents/Elder Scrolls Online/live/AddOns";
    const auto documents = temp.path() / "Documents/Elder Scrolls Online/live/AddOns";

    // With neither AddOns folder present, the answer is the home folder itself.
    EXPECT_EQ(onboarding_start_dir().value(), temp.path());
    fs::create_directories(documents);
    EXPECT_EQ(onboarding_start_dir().value(), documents);
    // The Steam folder is created last, while the Documents one still exists, so the next check
    // proves precedence and not mere existence.
    fs::create_directories(steam);
    EXPECT_EQ(onboarding_start_dir().value(), steam);
}

#endif

TEST(Platform, Utf8CheckRefusesMalformedSequences) {
    // The last text is written as two literals because \x takes in every hex digit that follows:
    // "\x82A" would be read as one escape.
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"AddOns", true},
        {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", true}, // 2-, 3- and 4-byte forms
        {"\xf4\x8f\xbf\xbf", true},                         // U+10FFFF, the last code point
        {"\xff", false},
        {"\x80", false},             // continuation byte without a lead
        {"\xc0\xaf", false},         // overlong "/"
        {"\xe0\x80\xaf", false},     // overlong "/" in three bytes
        {"\xed\xa0\x80", false},     // UTF-16 surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xe2\x82", false},         // cut short at the end
        {"\xe2\x82"
         "A",
         false}, // cut short in the middle
    };
    for (const auto& [text, valid] : cases) {
        // PrintToString shows unprintable bytes as escapes, which keeps the malformed rows
        // readable in a failure message.
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        EXPECT_EQ(is_valid_utf8(text), valid);
#ifndef _WIN32
        // Here a path holds plain bytes, so converting it must fail for exactly the texts that the
        // check refuses.
        EXPECT_EQ(path_to_utf8(fs::path(std::string(text))).has_value(), valid);
#endif
    }
#ifdef _WIN32
    // Windows paths are UTF-16: what cannot be UTF-8 is a surrogate without its pair.
    EXPECT_EQ(path_from_utf8("/games/Zo\xc3\xab").native(), L"/games/Zo\u00EB");
    // U+00EB becomes two bytes: its upper bits give 0xC3 and its low six bits give 0xAB.
    EXPECT_EQ(path_to_utf8(fs::path(L"/games/Zo\u00EB")), std::optional<std::string>("/games/Zo\xc3\xab"));
    EXPECT_FALSE(path_to_utf8(fs::path(std::wstring(L"a") + wchar_t(0xD800) + L"b")).has_value());
#else
    EXPECT_EQ(path_from_utf8("/games/Zo\xc3\xab").native(), "/games/Zo\xc3\xab");
#endif
}

} // namespace
} // namespace velkyn::core
