// Block conversion: every tag's effect, links, images, videos, lists, code, and degraded markup.

#include "bbcode-render/src/layout.h"
#include "dump.h"

#include <gtest/gtest.h>

namespace velkyn::bbcode_test {
namespace {

using bbcode_render::layout_bbcode;

// One table row: markup to convert and the picture of the complete result in the notation of
// dump.h.
struct LayoutCase {
    // An owning string, so a row can be put together at run time, as the 33-character video id is.
    std::string input;
    // Compared as a whole, so an extra block, a lost style or a run split differently also fails
    // the case.
    std::string blocks;
};

// Shared by all the suites below, so a new group of cases needs only another instantiation.
class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, Blocks) {
    // The temporary document lives until the full expression ends, and dump_blocks returns a
    // string of its own, so nothing compared here depends on the document afterwards.
    EXPECT_EQ(dump_blocks(layout_bbcode(GetParam().input).blocks()), GetParam().blocks)
        << quoted(GetParam().input);
}

// A value that cannot be used leaves the outer style in force: [color=nope] inside red stays red,
// and [size=x] inside [size=5] stays 18. Sizes above the range are capped, so 9 gives 28 just as 7
// does. A signed size does not build on the enclosing one: [size=+1] inside [size=1] gives 18, the
// same as [size=5]. An unknown opening tag becomes a run of its own in the current style and its
// matching close tag vanishes, but a close tag that matches nothing is shown.
INSTANTIATE_TEST_SUITE_P(
    Styles, LayoutTable,
    ::testing::Values(
        LayoutCase{"", ""}, LayoutCase{"plain", R"(P["plain"])"}, LayoutCase{"[B]x[/B]", R"(P["x"/b])"},
        LayoutCase{"[b]a[i]b[/i][/b][u]c[/u][s]d[/s][strike]e[/strike]",
                   R"(P["a"/b "b"/b/i "c"/u "d"/s "e"/s])"},
        LayoutCase{"[color=#F00]x", R"(P["x"/#ff0000])"}, LayoutCase{"[color=ff0000]x", R"(P["x"/#ff0000])"},
        LayoutCase{"[color=RED]x", R"(P["x"/#ff0000])"},
        LayoutCase{"[color=red][color=nope]x", R"(P["x"/#ff0000])"},
        LayoutCase{"[color]x[/color]", R"(P["x"])"}, LayoutCase{"[size=7]x", R"(P["x"/28])"},
        LayoutCase{"[size=9]x", R"(P["x"/28])"}, LayoutCase{"[size=1][size=+1]x", R"(P["x"/18])"},
        LayoutCase{"[size=-3]x", R"(P["x"/10])"}, LayoutCase{"[size=5][size=x]x", R"(P["x"/18])"},
        LayoutCase{"[size]x", R"(P["x"])"}, LayoutCase{"[font=Arial]x[/font]", R"(P["x"])"},
        LayoutCase{"[foo]bar[/foo]", R"(P["[foo]" "bar"])"},
        LayoutCase{"[foo=1][b]x", R"(P["[foo=1]" "x"/b])"}, LayoutCase{"[b][foo]x", R"(P["[foo]"/b "x"/b])"},
        LayoutCase{"x[/b]y", R"(P["x" "[/b]" "y"])"}, LayoutCase{"[*]x", R"(P["[*]" "x"])"},
        LayoutCase{"a &lt;b&gt; &amp;", R"(P["a <b> &"])"}));

INSTANTIATE_TEST_SUITE_P(
    Links, LayoutTable,
    ::testing::Values(
        LayoutCase{"[url=https://x.org]site[/url]", R"(P[link(https://x.org)["site"]])"},
        LayoutCase{R"([URL="https://x.org"]site[/URL])", R"(P[link(https://x.org)["site"]])"},
        LayoutCase{"[url=javascript:alert(1)]x[/url]", R"(P["[url=javascript:alert(1)]" "x"])"},
        // The visible text is the argument's address, not the other address the text claims.
        LayoutCase{"[url=https://real.org]https://fake.org[/url]",
                   R"(P[link(https://real.org)["https://real.org"]])"},
        LayoutCase{"[url]https://x.org/a[/url]", R"(P[link(https://x.org/a)["https://x.org/a"]])"},
        LayoutCase{"[url] https://x.org [/url]", R"(P[link(https://x.org)["https://x.org"]])"},
        LayoutCase{"[url][/url]", R"(P["[url]"])"},
        LayoutCase{"[url=https://x.org][/url]", R"(P[link(https://x.org)["https://x.org"]])"},
        LayoutCase{"[url]not a link[/url]", R"(P["[url]" "not a link"])"},
        LayoutCase{"[url=ftp://x][b]bold[/b][/url]", R"(P["[url=ftp://x]" "bold"/b])"},
        LayoutCase{"[url=https://x][b]bold[/b] tail[/url]", R"(P[link(https://x)["bold"/b " tail"]])"},
        // An argument that gives nothing falls back to a single text child.
        LayoutCase{"[url=nope]https://x.org[/url]", R"(P[link(https://x.org)["https://x.org"]])"},
        LayoutCase{"[url=https://x&amp;y]t[/url]", R"(P[link(https://x&y)["t"]])"},
        LayoutCase{"[b][url=https://x]t[/url][/b]", R"(P[link(https://x)["t"/b]])"},
        // Blocks inside a link label are dropped; the text around them stays.
        LayoutCase{"[url=https://x]a[quote]q[/quote]b[/url]", R"(P[link(https://x)["a" "b"]])"},
        LayoutCase{"see [url=bad]a[list][*]i[/list]b[/url] end", R"(P["see " "[url=bad]" "a" "b" " end"])"},
        LayoutCase{"[url=https://x][url=https://y]in[/url][/url]",
                   R"(P[link(https://x)[link(https://y)["in"]]])"},
        LayoutCase{"[email]me@x.org[/email]", R"(P[link(mailto:me@x.org)["me@x.org"]])"},
        LayoutCase{"[email=mailto:me@x.org]write[/email]", R"(P[link(mailto:me@x.org)["write"]])"},
        LayoutCase{"[email=me@x.org][/email]", R"(P[link(mailto:me@x.org)["me@x.org"]])"},
        LayoutCase{"[email]not an address[/email]", R"(P["[email]" "not an address"])"},
        LayoutCase{"[url=mailto:me@x.org]m[/url]", R"(P[link(mailto:me@x.org)["m"]])"}));

INSTANTIATE_TEST_SUITE_P(
    Media, LayoutTable,
    ::testing::Values(LayoutCase{"[img]https://x.org/a.png[/img]", R"(P[img(https://x.org/a.png)])"},
                      LayoutCase{"[IMG=100x50] http://x/a.png [/IMG]", R"(P[img(http://x/a.png)])"},
                      LayoutCase{"[img]ftp://x/y.png[/img]", R"(P["[img]"])"},
                      LayoutCase{"[b][img]nope[/img][/b]", R"(P["[img]"])"}, // default style, not bold
                      LayoutCase{"[img]https://x/[b]a.png[/b][/img]", R"(P[img(https://x/a.png)])"},
                      LayoutCase{"[url=https://x][img]https://x/i.png[/img][/url]",
                                 R"(P[link(https://x)[img(https://x/i.png)]])"},
                      LayoutCase{"[youtube]abc_DEF-123[/youtube]", R"(P[video(abc_DEF-123)])"},
                      LayoutCase{"[youtube] abc [/youtube]", R"(P[video(abc)])"},
                      LayoutCase{"[youtube]" + std::string(33, 'a') + "[/youtube]", R"(P["[youtube]"])"},
                      LayoutCase{"[youtube]a b[/youtube]", R"(P["[youtube]"])"},
                      LayoutCase{"[i][youtube=x][/youtube]", R"(P["[youtube=x]"])"}));

// Text before a list's first item is dropped, so the a in [list]a[*]b is gone. Arguments 1 and a
// give an ordered list; * and an empty quoted argument give an unordered one. A block ends the
// paragraph around it, and the text after it starts a new one with the same style. Spoiler and
// blur share one counter that numbers an outer block before its inner ones: 0, 1, then 2. Code
// loses known tags but keeps their text, while [1] stays because it is not tag syntax.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LayoutTable,
    ::testing::Values(
        LayoutCase{"[list]a[*]b[*]c[/list]", R"(UL{P["b"] | P["c"]})"},
        LayoutCase{"[list=1][*]x[*]y[/list]", R"(OL{P["x"] | P["y"]})"},
        LayoutCase{"[list=a][*]x[/list][list=*][*]y[/list][list=\"\"][*]z[/list]",
                   R"(OL{P["x"]} UL{P["y"]} UL{P["z"]})"},
        LayoutCase{"[ol][li]x[/li][/ol][ul][li]y[/ul]", R"(OL{P["x"]} UL{P["y"]})"},
        LayoutCase{"[list][/list]", R"(UL{})"},
        LayoutCase{"[list][b][*]x[/list]", R"(UL{})"}, // the item is not a child of the list
        LayoutCase{"before[list][*]a[list][*]b[/list][*]c[/list]after",
                   R"(P["before"] UL{P["a"] UL{P["b"]} | P["c"]} P["after"])"},
        LayoutCase{"[size=5][list][*]big[/list]", R"(UL{P["big"/18]})"},
        LayoutCase{"[code][b]x[/b] &lt;[/code]", R"(CODE"x <")"},
        LayoutCase{"a[code]x[/code]b", R"(P["a"] CODE"x" P["b"])"},
        LayoutCase{"[highlight=\"Lua\"]local t = {[1] = 2}[/highlight]", R"(CODE"local t = {[1] = 2}")"},
        LayoutCase{"[pre]&am[b]p;[/pre]", R"(CODE"&")"}, // concatenated first, then decoded
        LayoutCase{"[indent]x[/indent]", R"(INDENT{P["x"]})"},
        LayoutCase{"[quote=someone]q[/quote]", R"(QUOTE{P["q"]})"},
        LayoutCase{"[spoiler]a[spoiler]b[/spoiler][/spoiler][blur]c[/blur]",
                   R"(SPOILER#0{P["a"] SPOILER#1{P["b"]}} HIDDEN#2{P["c"]})"},
        LayoutCase{"[center]c[/center][left]l[/left][RIGHT]r[/RIGHT]",
                   R"(CENTER{P["c"]} LEFT{P["l"]} RIGHT{P["r"]})"},
        LayoutCase{"[color=red]a[quote]b[/quote]c", R"(P["a"/#ff0000] QUOTE{P["b"/#ff0000]} P["c"/#ff0000])"},
        LayoutCase{"[b]x[list][*]y[/list]z[/b]", R"(P["x"/b] UL{P["y"/b]} P["z"/b])"},
        LayoutCase{"[quote][/quote]", R"(QUOTE{})"},
        LayoutCase{"\xE2\x80\xAEx&#x202E;y&#65;&#00000065;", R"(P["xyA&#00000065;"])"}));

// Each run is decoded on its own: what one needs changes nothing beside it, and a character broken by a
// tag is broken on both sides (U+FFFD each).
INSTANTIATE_TEST_SUITE_P(Decoding, LayoutTable,
                         ::testing::Values(LayoutCase{"a&amp;b[b]c[/b]d", R"(P["a&b" "c"/b "d"])"},
                                           LayoutCase{"[url=https://x/&amp;]\xC3\xA9[/url]\xE2\x80\xAE",
                                                      "P[link(https://x/&)[\"\xC3\xA9\"]]"},
                                           LayoutCase{"\xC3[b]\xA9[/b]",
                                                      "P[\"\xEF\xBF\xBD\" \"\xEF\xBF\xBD\"/b]"},
                                           LayoutCase{"x\xE2\x82[i]&lt;[/i]\xAC",
                                                      "P[\"x\xEF\xBF\xBD\" \"<\"/i \"\xEF\xBF\xBD\"]"}));

TEST(Layout, DocumentIsSelfContainedAndMovable) {
    // Declared outside the inner scope so that it outlives the source string.
    bbcode_render::Document doc;
    {
        std::string text = "[url=https://x.org]label[/url][code]c&amp;d[/code][email]a@b.c[/email]";
        doc = layout_bbcode(text);
        // Keeping the same length lets the string reuse its buffer, so a view still pointing into
        // it would read # characters and fail the comparison.
        text.assign(text.size(), '#'); // the source may go away; the document keeps what it needs
    }
    const std::string expected =
        R"(P[link(https://x.org)["label"]] CODE"c&d" P[link(mailto:a@b.c)["a@b.c"]])";
    EXPECT_EQ(dump_blocks(doc.blocks()), expected);
    bbcode_render::Document moved = std::move(doc);
    // Nothing is reserved, so adding 100 more documents makes the vector reallocate and relocate
    // the first one repeatedly. Its contents must survive that as well as the explicit moves.
    std::vector<bbcode_render::Document> many;
    many.push_back(std::move(moved));
    for (int i = 0; i < 100; ++i) {
        many.push_back(layout_bbcode("filler [b]text[/b] &lt;" + std::to_string(i)));
    }
    EXPECT_EQ(dump_blocks(many[0].blocks()), expected);
}

TEST(Layout, PlainTextOfEveryKind) {
    const auto doc = layout_bbcode(
        "p [url=https://x]l[/url][list][*]i[/list][code]c[/code][quote]q[/quote][spoiler]s[/spoiler]");
    // Runs within a paragraph are joined directly, so the space in "p l" comes from the source.
    // Blocks and list items are parted by one line feed with none at the end, and a link gives its
    // label, not its address.
    EXPECT_EQ(bbcode_render::plain_text(doc.blocks()), "p l\ni\nc\nq\ns");
}

} // namespace
} // namespace velkyn::bbcode_test
