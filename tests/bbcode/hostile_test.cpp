// Hostile and broken inputs: huge, deep, unterminated, not UTF-8. Conversion must give a bounded tree,
// keep the text, and hand the drawing code only valid, safe UTF-8. Inputs the fuzzer has crashed on are
// kept here as regression cases.

#include "bbcode-render/src/decode.h"
#include "bbcode-render/src/layout.h"
#include "bbcode-render/src/sanitize.h"
#include "dump.h"
#include "hostile_inputs.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace velkyn::bbcode_test {
namespace {

using namespace bbcode_render;

// Valid UTF-8 holding no character decode_text removes (checked here without decode_text).
bool is_safe_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            return false;
        }
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || is_unsafe(cp)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string shortened(std::string_view s) {
    return quoted(s.substr(0, 120)) + (s.size() > 120 ? "..." : "");
}

void expect_safe_strings(const BlockList& blocks) {
    for_each_inline(blocks, [](const Inline& item) {
        std::visit(
            [](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, TextRun>) {
                    EXPECT_TRUE(is_safe_utf8(v.text)) << shortened(v.text);
                    EXPECT_FALSE(v.text.empty());
                } else if constexpr (std::is_same_v<T, Link>) {
                    EXPECT_TRUE(is_safe_utf8(v.target)) << shortened(v.target);
                } else if constexpr (std::is_same_v<T, Image>) {
                    EXPECT_TRUE(is_safe_utf8(v.url)) << shortened(v.url);
                } else {
                    EXPECT_TRUE(is_video_id(v.id));
                }
            },
            item.value);
    });
}

// Each input aims at one way to go quadratic, recurse without bound or grow without bound; their
// speed is measured in bench/bbcode, here they must convert into a bounded tree and safe text.
TEST(Hostile, LargeInputsGiveBoundedTreesAndSafeText) {
    for (const HostileInput& c : hostile_inputs(256 * 1024)) {
        SCOPED_TRACE(c.name);
        const bbcode::Tree tree = bbcode::parse(c.text);
        EXPECT_LE(tree_depth(tree), bbcode::kMaxTreeDepth);
        const Document doc = layout_bbcode(c.text);
        expect_safe_strings(doc.blocks());
    }
}

TEST(Hostile, OpenBracketsStayOneParagraphOfText) {
    const std::string input = repeat("[", 100000);
    EXPECT_EQ(dump_blocks(layout_bbcode(input).blocks()), "P[" + bbcode_test::quoted(input) + "]");
}

TEST(Hostile, UnclosedTagsKeepEveryCharacter) {
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        input += "[t" + std::to_string(i) + "]" + std::to_string(i) + " ";
    }
    EXPECT_EQ(plain_text(layout_bbcode(input).blocks()), input);
}

// Random mixes of markup fragments: the token slices always rebuild the input, trees stay bounded,
// and the blocks hold only safe text.
TEST(Hostile, RandomMarkupSoup) {
    const std::vector<std::string> pieces = {
        "[b]",
        "[/b]",
        "[i]",
        "[/I]",
        "[list]",
        "[/list]",
        "[*]",
        "[li]",
        "[/li]",
        "[ol]",
        "[ul]",
        "[url=",
        "https://x.org",
        "]",
        "[",
        "[/url]",
        "[email]",
        "a@b.c",
        "[/email]",
        "[img]",
        "[/img]",
        "[youtube]",
        "abc",
        "[/youtube]",
        "[code]",
        "[/code]",
        "[quote]",
        "[/quote]",
        "[spoiler]",
        "[blur]",
        "[center]",
        "[color=red]",
        "[color=\"#0f0\"]",
        "[size=+9]",
        "[size=-2147483648]",
        "[/size]",
        "\"",
        "'",
        "\n",
        "\r\n",
        "&#65;",
        "&amp;",
        "&#x202E;",
        "&",
        "\xE2\x80\xAE",
        "\xC3",
        "\xA9",
        "\xEF\xBB\xBF",
        "text ",
        "[foo=bar]",
        "[/foo]",
        "=",
        "[*x]",
        "[ b]",
    };
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        std::string input;
        const int n = static_cast<int>(random() % 300);
        for (int i = 0; i < n; ++i) {
            input += pieces[random() % pieces.size()];
        }
        std::string joined;
        for (const bbcode::Token& t : bbcode::tokenize(input)) {
            joined.append(t.raw);
        }
        ASSERT_EQ(joined, input);
        const bbcode::Tree tree = bbcode::parse(input);
        ASSERT_LE(tree_depth(tree), bbcode::kMaxTreeDepth);
        expect_safe_strings(layout_bbcode(input).blocks());
    }
}

} // namespace
} // namespace velkyn::bbcode_test
