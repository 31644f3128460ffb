/*
 * Checks the helpers that turn data into command-line output and read add-on ids from arguments.
 * Most tests walk a table of inputs and expected results, and print the input when a case fails.
 * The table layout builds on the other helpers: cells are padded by terminal columns, not bytes,
 * and control characters in them are replaced first. No state is shared between the tests.
 */
#include "cli/src/output.h"

#include <gtest/gtest.h>
#include <tuple>

namespace velkyn::cli {
namespace {

TEST(CliOutput, DisplayWidthCountsTerminalColumns) {
    // Width is neither bytes nor characters: "日本語" is nine bytes and three characters but fills
    // six columns.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"Plain", 5},
        {"Café", 4},             // precomposed é
        {"Cafe\u0301", 4},       // e and a combining acute accent
        {"日本語", 6},           // wide
        {"ｶﾀｶﾅ", 4},             // halfwidth katakana: narrow
        {"ＡＢ", 4},             // fullwidth Latin
        {"한국어 addon", 12},    // Hangul syllables are wide
        {"\xF0\x9F\x94\xA5", 2}, // an emoji
        {"a\xFF"
         "b",
         3}, // an invalid byte shows as one replacement character
        {"zero\u200Bwidth", 9},
        {"\uFA6E", 2}, // not yet assigned, in a block of ideographs
        {"\u00AD", 0}, // soft hyphen: a format character
    };
    for (const auto& [text, width] : cases) {
        EXPECT_EQ(display_width(text), width) << text;
    }
}

TEST(CliOutput, TablePadsByDisplayWidthAndLeavesNoTrailingSpaces) {
    // The widest NAME cell fills six columns and two spaces follow, so "NAME" gets four spaces.
    // The empty last cell of row 22 must not leave padding after "Plain".
    EXPECT_EQ(format_table({{"ID", "NAME", "VERSION"}, {"1", "日本語", "1.0"}, {"22", "Plain", ""}}),
              "ID  NAME    VERSION\n"
              "1   日本語  1.0\n"
              "22  Plain\n");
}

TEST(CliOutput, ControlCharactersShowAsReplacements) {
    const std::string kR = "\xEF\xBF\xBD";
    // The flag asks for a single line: newline and tab then become replacements too. A carriage
    // return survives only in multi-line text and directly before a newline.
    const std::tuple<std::string, bool, std::string> cases[] = {
        {"plain text, ünïcødé, 日本語", false, "plain text, ünïcødé, 日本語"},
        {"a\x1b[2Jb", false, "a" + kR + "[2Jb"},
        {"title\x1b]0;x\x07", false, "title" + kR + "]0;x" + kR},
        {"line\nnext\ttab\r\n", false, "line\nnext\ttab\r\n"},
        {"line\nnext\ttab\r\n", true, "line" + kR + "next" + kR + "tab" + kR + kR},
        {"over\rwrite", false, "over" + kR + "write"},
        {std::string("nul\0byte", 8), false, "nul" + kR + "byte"},
        {"del\x7f", false, "del" + kR},
        {"c1\xC2\x9B"
         "31m",
         false, "c1" + kR + "31m"}, // U+009B, the one-character CSI
        {"\xC2\xA0nbsp", false, "\xC2\xA0nbsp"},
    };
    for (const auto& [text, one_line, shown] : cases) {
        EXPECT_EQ(terminal_text(text, one_line), shown) << text;
    }
    // Cells count as one-line text, so a newline inside one cannot split the row.
    EXPECT_EQ(format_table({{"NAME"}, {"a\nb\x1b"}}), "NAME\na" + kR + "b" + kR + "\n");
}

TEST(CliOutput, JsonReplacesInvalidBytes) {
    EXPECT_EQ(json_text(Json{{"name", "a\xFF"
                                      "b"}}),
              "{\n  \"name\": \"a\xEF\xBF\xBD"
              "b\"\n}");
}

TEST(CliOutput, StoredDatesBecomeIso8601Utc) {
    const std::pair<std::string, std::string> cases[] = {
        {"2025-07-28 19:09:30 UTC", "2025-07-28T19:09:30Z"},
        {"2025-07-28 19:09:30.125 UTC", "2025-07-28T19:09:30.125Z"},
        {"", ""},
        {"yesterday", "yesterday"},
        {"2025-07-28 19:09 UTC", "2025-07-28 19:09 UTC"},
    };
    for (const auto& [stored, iso] : cases) {
        // Text that does not match the stored form, such as a time without seconds, comes back
        // unchanged.
        EXPECT_EQ(iso_date(stored), iso) << stored;
    }
}

TEST(CliOutput, AddonIdsAreDecimalDigitsWithin32Bits) {
    EXPECT_EQ(parse_addon_id("7"), 7);
    EXPECT_EQ(parse_addon_id("2147483647"), 2147483647);
    // 2147483648 is one past the signed 32-bit maximum. Signs are refused here, unlike in
    // parse_minion_list, which takes "-5".
    for (const auto* text : {"", "-5", "+5", "7x", " 7", "2147483648", "0x10"}) {
        EXPECT_FALSE(parse_addon_id(text).has_value()) << text;
    }
}

} // namespace
} // namespace velkyn::cli
