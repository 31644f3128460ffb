// The shared text helpers: UTF-8 writing, Unicode lower-casing, trimming, quoting and parameter lists.
#include "core/src/text.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

TEST(AppendUtf8, EachEncodedLengthAndTheEdgesBetweenThem) {
    const std::pair<char32_t, std::string_view> cases[] = {
        {U'A', "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F50D, "\xF0\x9F\x94\x8D"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    std::string all;
    for (const auto& [c, bytes] : cases) {
        std::string out = "x";
        append_utf8(out, c);
        EXPECT_EQ(out, "x" + std::string(bytes)) << static_cast<std::uint32_t>(c);
        all += bytes;
    }
    EXPECT_TRUE(is_valid_utf8(all));
    EXPECT_EQ(decode_utf8_lossy(all), all);
}

TEST(LowerCase, AsciiAndUnicodeWithInvalidBytesKept) {
    EXPECT_EQ(lower_case("LibAddonMenu-2.0"), "libaddonmenu-2.0");
    EXPECT_EQ(lower_case("ÄÖÜ ΣΑΣ Жя"), "äöü σας жя"); // final sigma included
    EXPECT_EQ(lower_case("İ"), "i̇");                   // full mapping: two code points
    EXPECT_EQ(lower_case("A\xFF"
                         "B"),
              "a\xFF"
              "b");
}

TEST(LowerCase, CapitalSigmaIsFinalOnlyWhereAWordEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Σ", "σ"},               // no letter before it
        {"ΑΣ", "ας"},             // end of the text
        {"ΑΣ Α", "ας α"},         // end of a word
        {"ΑΣΑ", "ασα"},           // inside a word
        {"ΑΣ'Α", "ασ'α"},         // an apostrophe does not end the word
        {"Α'Σ", "α'ς"},           // nor separate the letter before it
        {"ΑΣ\u0308", "ας\u0308"}, // a combining mark after it
        {"ªΣ", "ªς"},             // ª has case without a mapping
        {"ⅫΣ", "ⅻς"},             // a Roman numeral has case
        {"1Σ", "1σ"},             // a digit has none
    };
    for (const auto& [text, lowered] : cases) {
        EXPECT_EQ(lower_case(text), lowered) << text;
    }
}

TEST(Trim, AsciiSpaceAtBothEndsOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\r\n\f\v", ""},
        {"  a b  ", "a b"},
        {"\tmd5\n", "md5"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // no-break space is not ASCII space
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(trim(text), trimmed) << debug_quoted(text);
    }
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
    using namespace std::string_view_literals;
    EXPECT_EQ(debug_quoted(""), R"("")");
    EXPECT_EQ(debug_quoted("Zo\xC3\xAB 7"), "\"Zo\xC3\xAB 7\"");
    EXPECT_EQ(debug_quoted("say \"hi\" C:\\x"), R"("say \"hi\" C:\\x")");
    EXPECT_EQ(debug_quoted("a\tb\r\nc"), R"("a\tb\r\nc")");
    EXPECT_EQ(debug_quoted("\0\x1B\x7F"sv), R"("\0\u{1b}\u{7f}")");
}

TEST(Placeholders, OneParameterEachJoinedBySeparator) {
    EXPECT_EQ(placeholders(0), "");
    EXPECT_EQ(placeholders(1), "?");
    EXPECT_EQ(placeholders(3), "?, ?, ?");
    EXPECT_EQ(placeholders(3, ","), "?,?,?");
}

} // namespace
} // namespace velkyn::core
