/*
 * Checks the reading of .env files in two steps: parse_dotenv turns text into an ordered list of
 * keys and values, and load_dotenv searches upwards from a folder and puts the entries it finds
 * into the process environment. The parser gets one text that mixes valid and malformed lines; the
 * loader runs in a small folder tree and is judged through getenv. The environment belongs to the
 * whole process, so the variables used here are held by the fixture's overrides.
 */
#include "core/src/dotenv.h"
#include "tests/config/test_support.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(Dotenv, ParsesTheUsualForms) {
    // The text opens with a UTF-8 byte order mark, which must not spoil the first line. An
    // unquoted # starts a comment only after a space, so the URL keeps "#fragment". Single quotes
    // keep everything literally, while double quotes resolve escapes and may span lines, with CRLF
    // read as a plain line feed. Malformed lines are dropped one by one: after the quote that is
    // never closed, reading has to resume at the next line, or LAST would be lost.
    const auto entries = parse_dotenv("\xEF\xBB\xBF# a comment\n"
                                      "\n"
                                      "PLAIN=value\n"
                                      "  export EXPORTED=yes\n"
                                      "exported_key=1\n"
                                      "SPACED = spaced value   # trailing comment\n"
                                      "URL=https://example.org/a#fragment\n"
                                      "EMPTY=\n"
                                      "COMMENT_ONLY= # nothing\n"
                                      "SINGLE='literal \\n $HOME # not a comment'\n"
                                      "DOUBLE=\"tab\\tquote\\\" dollar\\$ back\\\\\" # comment\n"
                                      "MULTI=\"first\r\nsecond\"\r\n"
                                      "WINDOWS=crlf\r\n"
                                      "no equals sign\n"
                                      "=no key\n"
                                      "1DIGIT=no\n"
                                      "TRAILING=\"x\" junk\n"
                                      "UNTERMINATED=\"never closed\n"
                                      "LAST=still read");
    EXPECT_EQ(entries, (Entries{
                           {"PLAIN", "value"},
                           {"EXPORTED", "yes"},
                           {"exported_key", "1"},
                           {"SPACED", "spaced value"},
                           {"URL", "https://example.org/a#fragment"},
                           {"EMPTY", ""},
                           {"COMMENT_ONLY", ""},
                           {"SINGLE", "literal \\n $HOME # not a comment"},
                           {"DOUBLE", "tab\tquote\" dollar$ back\\"},
                           {"MULTI", "first\nsecond"},
                           {"WINDOWS", "crlf"},
                           {"LAST", "still read"},
                       }));
}

class DotenvLoad : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path outer = temp.path() / "outer";
    fs::path inner = outer / "inner";
    fs::path start = inner / "deep" / "start";
    // Unset at the start, so a value from the developer's own shell cannot pass for one read from
    // the file.
    test::EnvOverride from_file{"VELKYN_TEST_DOTENV_NEW", std::nullopt};
    test::EnvOverride already_set{"VELKYN_TEST_DOTENV_SET", "kept"};
    // Set but empty is a state of its own: it counts as set and must not be filled from the file.
    test::EnvOverride set_empty{"VELKYN_TEST_DOTENV_EMPTY", ""};
    test::EnvOverride outer_only{"VELKYN_TEST_DOTENV_OUTER", std::nullopt};

    // The start folder lies two levels below inner, so the search has to climb more than one step.
    void SetUp() override { fs::create_directories(start); }
};

TEST_F(DotenvLoad, FindsAParentsFileAndKeepsVariablesThatAreSet) {
    test::write_file(inner / ".env", "VELKYN_TEST_DOTENV_NEW=from file\n"
                                     "VELKYN_TEST_DOTENV_SET=overridden\n"
                                     "VELKYN_TEST_DOTENV_EMPTY=overridden\n");

    load_dotenv(start);

    EXPECT_STREQ(std::getenv("VELKYN_TEST_DOTENV_NEW"), "from file");
    EXPECT_STREQ(std::getenv("VELKYN_TEST_DOTENV_SET"), "kept");
    EXPECT_STREQ(std::getenv("VELKYN_TEST_DOTENV_EMPTY"), "");
}

TEST_F(DotenvLoad, NearestFileWinsAndFartherFilesAreNotMerged) {
    // The outer file has a key that the inner one lacks. If the search went on after the first
    // hit, that key would turn up in the environment.
    test::write_file(outer / ".env", "VELKYN_TEST_DOTENV_NEW=outer\nVELKYN_TEST_DOTENV_OUTER=outer\n");
    test::write_file(inner / ".env", "VELKYN_TEST_DOTENV_NEW=inner\n");
    fs::create_directories(start / ".env"); // a folder of that name is no file and is passed by

    load_dotenv(start);

    EXPECT_STREQ(std::getenv("VELKYN_TEST_DOTENV_NEW"), "inner");
    EXPECT_EQ(std::getenv("VELKYN_TEST_DOTENV_OUTER"), nullptr);
}

TEST_F(DotenvLoad, MissingFolderOrFileIsIgnored) {
    // Neither a start folder that does not exist nor a search that finds no file may throw or set
    // anything.
    load_dotenv(temp.path() / "does" / "not" / "exist");
    load_dotenv(start);

    EXPECT_EQ(std::getenv("VELKYN_TEST_DOTENV_NEW"), nullptr);
}

} // namespace
} // namespace velkyn::core
