// decode_text: character references and the unsafe-character list.

#include "bbcode-render/src/decode.h"
#include "dump.h"

#include <gtest/gtest.h>

namespace velkyn::bbcode_test {
namespace {

using bbcode_render::decode_text;
using bbcode_render::is_unsafe;

// Checks how text is decoded: character references are replaced, unsafe characters dropped and
// broken UTF-8 repaired. Pairs of input and output feed one parameterized test, while two plain
// tests look at the edges of is_unsafe and at a long text that needs no decoding. Strings are
// compared byte by byte, so the expected values include the exact UTF-8 encoding.
struct DecodeCase {
    std::string input;
    std::string output;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Decodes) {
    EXPECT_EQ(decode_text(GetParam().input), GetParam().output) << quoted(GetParam().input);
}

// Some literals are split because a hex escape takes every hex digit after it: \xAE followed by b
// would be read as one number. The row with a NUL gives its length, 6, since a plain literal would
// end at the NUL. In "&#38;#65;" the first reference yields &, and the result is not scanned
// again, so "&#65;" remains. A cut-off sequence such as E2 80 becomes one U+FFFD, while overlong
// forms and surrogates give one for each byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(
        DecodeCase{"", ""}, DecodeCase{"plain text\twith\r\nbreaks", "plain text\twith\r\nbreaks"},
        DecodeCase{"&#65;", "A"}, DecodeCase{"&#x41;&#X42;&#x00063;", "ABc"},
        DecodeCase{"&#0000065;", "A"},            // 7 digits
        DecodeCase{"&#00000065;", "&#00000065;"}, // 8 digits stay literal
        DecodeCase{"&#x0000041;", "A"}, DecodeCase{"&#x00000041;", "&#x00000041;"},
        DecodeCase{"&#;&#x;&#65", "&#;&#x;&#65"},
        DecodeCase{"&#xD800;&#x110000;", "&#xD800;&#x110000;"}, // not scalar values
        DecodeCase{"&#x10FFFF;", "\xF4\x8F\xBF\xBF"}, DecodeCase{"&#8364;", "\xE2\x82\xAC"},
        DecodeCase{"&#x202E;x&#8238;", "x"}, // unsafe even when referenced
        DecodeCase{"&#0;&#9;&#127;&#xFEFF;", "\t"},
        DecodeCase{"&amp;&lt;&gt;&quot;&apos;&nbsp;", "&<>\"'\xC2\xA0"},
        DecodeCase{"&AMP; &Lt; &amp &", "&AMP; &Lt; &amp &"}, // exact case, semicolon needed
        DecodeCase{"&amp;lt;", "&lt;"},                       // decoded once, left to right
        DecodeCase{"&#38;#65;", "&#65;"}, DecodeCase{"drag&drop '&'", "drag&drop '&'"},
        DecodeCase{"a\xE2\x80\xAE"
                   "b",
                   "ab"}, // U+202E RIGHT-TO-LEFT OVERRIDE
        DecodeCase{"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD|"
                   "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9|",
                   "||"},
        DecodeCase{"\xE2\x80\xA9\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x81\xAA"}, // neighbours of the ranges stay
        DecodeCase{"\xEF\xBB\xBFtext", "text"},                             // byte-order mark
        DecodeCase{std::string("a\0b\x01\x1F\x7F", 6), "ab"},
        DecodeCase{"\xC2\x80\xC2\x9F\xC2\xA0", "\xC2\xA0"}, // C1 controls go, no-break space stays
        DecodeCase{"\xF3\xA0\x80\x80\xF3\xA0\x81\xBF\xF3\xA0\x82\x80", "\xF3\xA0\x82\x80"}, // tag chars
        DecodeCase{"Merci beaucoup d'avoir t\xC3\xA9l\xC3\xA9"
                   "charg\xC3\xA9",
                   "Merci beaucoup d'avoir t\xC3\xA9l\xC3\xA9"
                   "charg\xC3\xA9"},
        DecodeCase{"\xF0\x9F\x8D\x8C", "\xF0\x9F\x8D\x8C"},
        // Not UTF-8: each broken sequence becomes U+FFFD, so the result is always valid UTF-8.
        DecodeCase{"caf\xE9!", "caf\xEF\xBF\xBD!"}, DecodeCase{"\xE2\x80", "\xEF\xBF\xBD"},
        DecodeCase{"\xC0\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong
        DecodeCase{"\xF0\x82\x80\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong U+202E
        DecodeCase{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
        DecodeCase{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}));

TEST(Decode, UnsafeList) {
    // The values sit at the edges of the unsafe ranges, for example 0x202A and 0x202E, where an
    // off-by-one would show.
    for (char32_t c : {0x00u, 0x08u, 0x0Bu, 0x1Fu, 0x7Fu, 0x80u, 0x9Fu, 0x202Au, 0x202Eu, 0x2066u, 0x2069u,
                       0xFEFFu, 0xE0000u, 0xE007Fu}) {
        EXPECT_TRUE(is_unsafe(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Neighbours just outside those ranges, such as 0x2029 and 0x202F, plus tab, line feed and
    // carriage return, which are kept among the control characters.
    for (char32_t c : {0x09u, 0x0Au, 0x0Du, 0x20u, 0x7Eu, 0xA0u, 0x2029u, 0x202Fu, 0x2065u, 0x206Au, 0xFEFEu,
                       0xFFFDu, 0xDFFFFu, 0xE0080u, 0x10FFFFu}) {
        EXPECT_FALSE(is_unsafe(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(Decode, LongCleanTextIsReturnedUnchanged) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "The quick brown fox\tjumps over the lazy dog.\r\n";
    }
    EXPECT_TRUE(bbcode_render::is_clean_text(text));
    EXPECT_EQ(decode_text(text), text);
    // A line has 46 bytes, so the text has 46000 and this index lies deep inside it: 40000 - 869 *
    // 46 = 26, the o of "over". One & is enough for the text not to count as clean, but "&ver" has
    // no semicolon to end it and stays literal, so decoding still returns the text as it is.
    text[40000] = '&';
    EXPECT_FALSE(bbcode_render::is_clean_text(text));
    EXPECT_EQ(decode_text(text), text);
}

} // namespace
} // namespace velkyn::bbcode_test
