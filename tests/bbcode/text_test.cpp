// Converted texts as readable terminal text: one case per block and inline kind, and the real texts
// read without a tag left in them.
#include "bbcode-render/src/layout.h"
#include "bbcode-render/src/text.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using velkyn::bbcode_render::layout_bbcode;
using velkyn::bbcode_render::readable_text;

// The temporary Document lives until the end of this full expression, so its blocks are valid
// while readable_text runs.
std::string readable(std::string_view source) {
    return readable_text(layout_bbcode(source).blocks());
}

TEST(ReadableText, EachKindReadsAsPlainText) {
    struct Case {
        const char* source;
        const char* text;
    };
    // Non-empty results end in exactly one line break, and CRLF becomes LF. A link shows its
    // target after the label, but only once when both are the same. List content starts four
    // columns in, so an inner bullet stands at 4 + 2 = 6 and a wrapped line at 4. A blank line in
    // a quote is ">" with no trailing space.
    const std::vector<Case> cases{
        {"", ""},
        {"[b]Bold[/b] and [i]slanted[/i]\r\nnext line", "Bold and slanted\nnext line\n"},
        {"See [url=https://example.org/p]the page[/url].", "See the page [https://example.org/p].\n"},
        {"[url]https://example.org/p[/url]", "https://example.org/p\n"},
        {"[email]someone@example.org[/email]", "mailto:someone@example.org\n"},
        {"[img]https://example.org/a.png[/img]", "[image: https://example.org/a.png]\n"},
        {"[youtube]abc_DEF-123[/youtube]", "[video: https://www.youtube.com/watch?v=abc_DEF-123]\n"},
        {"Changes:[list][*]one[*]two\nwrapped[/list]", "Changes:\n  • one\n  • two\n    wrapped\n"},
        {"[list=1][*]first[*]second[/list]", "  1. first\n  2. second\n"},
        {"[list][*]outer[list][*]inner[/list][/list]", "  • outer\n      • inner\n"},
        {"[code]a = 1\nb = 2[/code]", "    a = 1\n    b = 2\n"},
        {"[quote]said\nthis[/quote]", "> said\n> this\n"},
        {"[quote]one\n\ntwo[/quote]", "> one\n>\n> two\n"},
        {"[spoiler]secret[/spoiler]", "Spoiler:\n  secret\n"},
        {"[indent]in[/indent][center]middle[/center]", "    in\nmiddle\n"},
        {"[foo]kept[/foo]", "[foo]kept\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readable(c.source), c.text) << c.source;
    }
}

TEST(ReadableText, RealTextsKeepNoTags) {
    const auto realdata = velkyn::testing::realdata_dir();
    if (!realdata) {
        GTEST_SKIP() << "no shared real-data folder on this machine";
    }
    int read = 0;
    // Only the parent folder was checked above: if it exists without "bbcode", this iterator
    // throws and the test fails instead of skipping.
    for (const auto& entry : std::filesystem::directory_iterator(*realdata / "bbcode")) {
        // Binary mode lets carriage returns reach the converter on every platform; otherwise the
        // check for '\r' below could pass without testing anything.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream source;
        source << in.rdbuf();
        const std::string text = readable(source.str());
        for (const char* tag : {"[/b]", "[/url]", "[/list]", "[*]", "[/color]", "[/size]"}) {
            EXPECT_EQ(text.find(tag), std::string::npos) << entry.path() << " " << tag;
        }
        EXPECT_EQ(text.find('\r'), std::string::npos) << entry.path();
        ++read;
    }
    // An empty folder would otherwise count as a pass.
    EXPECT_GT(read, 0);
}

} // namespace
