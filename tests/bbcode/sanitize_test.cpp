// Colours, sizes, link targets, image URLs, video ids and hosts.

#include "bbcode-render/src/layout.h"
#include "bbcode-render/src/sanitize.h"
#include "bbcode-render/src/style.h"
#include "dump.h"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace velkyn::bbcode_test {
namespace {

using namespace bbcode_render;

// Gives a missing colour a text of its own, so the tables can hold plain strings. Alpha is always
// printed: {255, 0, 0, 255} becomes "#ff0000ff". That is nine characters and a terminator, well
// within the buffer.
std::string colour_text(std::optional<Rgba> c) {
    if (!c) {
        return "none";
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c->r, c->g, c->b, c->a);
    return buf;
}

struct ColourCase {
    const char* argument;
    const char* colour;
};

class ColourTable : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTable, Parses) {
    EXPECT_EQ(colour_text(parse_colour(GetParam().argument)), GetParam().colour) << GetParam().argument;
}

// Three digits are doubled, so #abc becomes aa bb cc, and every accepted colour gets alpha ff.
// Other lengths, such as four or seven digits, are refused. One leading # is allowed even before a
// name (#red), but not two. Blanks are dropped both outside and inside the quotes, and letter case
// is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourTable,
    ::testing::Values(ColourCase{"#F00", "#ff0000ff"}, ColourCase{"ff0000", "#ff0000ff"},
                      ColourCase{"RED", "#ff0000ff"}, ColourCase{"nope", "none"},
                      ColourCase{"#abc", "#aabbccff"}, ColourCase{"#00Ff7f", "#00ff7fff"},
                      ColourCase{"bad", "#bbaaddff"}, // three hexadecimal letters are a hex colour
                      ColourCase{"\"Red\"", "#ff0000ff"}, ColourCase{"\"DarkOrange\"", "#ff8c00ff"},
                      ColourCase{" 'Cyan' ", "#00ffffff"}, ColourCase{"\" yellow \"", "#ffff00ff"},
                      ColourCase{"RebeccaPurple", "#663399ff"}, ColourCase{"grey", "#808080ff"},
                      ColourCase{"gray", "#808080ff"}, ColourCase{"LightGoldenrodYellow", "#fafad2ff"},
                      ColourCase{"transparent", "none"}, ColourCase{"", "none"}, ColourCase{"\"\"", "none"},
                      ColourCase{"#", "none"}, ColourCase{"##f00", "none"}, ColourCase{"#ff00", "none"},
                      ColourCase{"#ff00000", "none"}, ColourCase{"#ggg", "none"},
                      ColourCase{"#red", "#ff0000ff"},
                      ColourCase{"\xE2\x84\xAA"
                                 "haki",
                                 "#f0e68cff"}, // KELVIN SIGN lower-cases to k
                      ColourCase{"r\xC3\xA9"
                                 "d",
                                 "none"},
                      ColourCase{"lightgoldenrodyellowx", "none"}));

TEST(Colours, AllNamedColoursAreThereInAnyCase) {
    EXPECT_EQ(named_colour_count(), 148u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < named_colour_count(); ++i) {
        const std::string name(named_colour_name(i));
        names.insert(name);
        std::string upper = name;
        for (char& c : upper) {
            // toupper is undefined for negative values, which a plain char may have, hence the
            // cast to unsigned char first.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // Two empty optionals compare equal, so this alone would pass for a name neither function
        // knows; the next check rules that out.
        EXPECT_EQ(parse_colour(upper), named_colour(name)) << name;
        EXPECT_TRUE(named_colour(name).has_value()) << name;
    }
    // The set drops duplicates, so 148 here means each index gave a different name.
    EXPECT_EQ(names.size(), 148u);
    // Spot checks against CSS values, including both spellings of grey and the colours X11 differs on.
    EXPECT_EQ(named_colour("aliceblue"), (Rgba{240, 248, 255, 255}));
    EXPECT_EQ(named_colour("yellowgreen"), (Rgba{154, 205, 50, 255}));
    EXPECT_EQ(named_colour("green"), (Rgba{0, 128, 0, 255}));
    EXPECT_EQ(named_colour("maroon"), (Rgba{128, 0, 0, 255}));
    EXPECT_EQ(named_colour("purple"), (Rgba{128, 0, 128, 255}));
    EXPECT_EQ(named_colour("darkslategrey"), named_colour("darkslategray"));
    EXPECT_EQ(named_colour("lightslategrey"), (Rgba{119, 136, 153, 255}));
    EXPECT_FALSE(named_colour("Red").has_value()); // the table wants lower case; parse_colour folds
}

// Zero can stand for a refused argument because the smallest accepted size is 10.
struct SizeCase {
    const char* argument;
    float points; // 0: no change
};

class SizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTable, Parses) {
    const std::optional<float> size = parse_size(GetParam().argument);
    EXPECT_EQ(size.value_or(0.0f), GetParam().points) << GetParam().argument;
}

// Sizes 1 to 7 give 10, 12, 14, 16, 18, 22 and 28, and numbers outside are clamped: 0 gives 10 and
// 9 gives 28. A leading sign counts from 4, so +1 is size 5 (18) and -0 is 4 (16). The number
// after that sign may have its own: --3 is 4 + 3 = 7 (28). The limits of a 32-bit int are tested
// because adding 4 to 2147483647 must clamp, not overflow, while 2147483648 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeTable,
    ::testing::Values(SizeCase{"1", 10}, SizeCase{"2", 12}, SizeCase{"3", 14}, SizeCase{"4", 16},
                      SizeCase{"5", 18}, SizeCase{"6", 22}, SizeCase{"7", 28}, SizeCase{"9", 28},
                      SizeCase{"0", 10}, SizeCase{"-0", 16}, SizeCase{"+1", 18}, SizeCase{"-3", 10},
                      SizeCase{"+3", 28}, SizeCase{"-1", 14}, SizeCase{"+-3", 10}, SizeCase{"--3", 28},
                      SizeCase{"\"4\"", 16}, SizeCase{" '5' ", 18}, SizeCase{"\" 6 \"", 22},
                      SizeCase{"2147483647", 28}, SizeCase{"+2147483647", 28}, SizeCase{"-2147483647", 10},
                      SizeCase{"--2147483648", 28}, SizeCase{"2147483648", 0}, SizeCase{"x", 0},
                      SizeCase{"", 0}, SizeCase{"+", 0}, SizeCase{"-", 0}, SizeCase{"4px", 0},
                      SizeCase{"1.5", 0}, SizeCase{"99999999999999999999", 0}));

struct LinkCase {
    const char* text;
    bool email;
    const char* target; // "" for nothing
};

class LinkTargetTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTargetTable, Target) {
    const LinkCase& c = GetParam();
    EXPECT_EQ(link_target(c.text, c.email).value_or(""), c.target) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTargetTable,
    ::testing::Values(
        LinkCase{"https://x.org/a?b#c", false, "https://x.org/a?b#c"},
        LinkCase{"HTTP://X.ORG", false, "HTTP://X.ORG"},
        LinkCase{"\" https://x.org \"", false, "https://x.org"},
        LinkCase{"mailto:me@x.org", false, "mailto:me@x.org"}, LinkCase{"javascript:alert(1)", false, ""},
        LinkCase{"ftp://x", false, ""}, LinkCase{"www.x.org", false, ""}, LinkCase{"", false, ""},
        LinkCase{"\"\"", false, ""}, LinkCase{"http:/x", false, ""}, LinkCase{" \t", false, ""},
        LinkCase{"me@x.org", true, "mailto:me@x.org"}, LinkCase{"mailto:me@x.org", true, "mailto:me@x.org"},
        LinkCase{"MAILTO:me@x.org", true, "mailto:MAILTO:me@x.org"}, // only the exact prefix is removed
        LinkCase{"'me@x.org'", true, "mailto:me@x.org"}, LinkCase{"not an address", true, ""},
        LinkCase{"@x.org", true, ""}, LinkCase{"me@", true, ""}, LinkCase{"me@x", true, ""},
        LinkCase{"me@@x.org", true, ""}, LinkCase{"me@x.org@y", true, "mailto:me@x.org@y"},
        LinkCase{"me@x@y.org", true, ""}, LinkCase{"m e@x.org", true, ""},
        LinkCase{"me@x.org\xC2\xA0z", true, ""}, LinkCase{"https://x.org", true, ""}));

// Quotes and surrounding blanks, line breaks included, are removed before the scheme is checked,
// and the scheme's case is kept. Blanks alone give nothing.
TEST(ImageUrl, OnlyWebAddresses) {
    EXPECT_EQ(image_url("https://a/b.png").value_or(""), "https://a/b.png");
    EXPECT_EQ(image_url(" HTTP://a/b.png\n").value_or(""), "HTTP://a/b.png");
    EXPECT_EQ(image_url("'http://a'").value_or(""), "http://a");
    EXPECT_FALSE(image_url("ftp://x/y.png"));
    EXPECT_FALSE(image_url("file:///etc/passwd"));
    EXPECT_FALSE(image_url("data:image/png;base64,AAAA"));
    EXPECT_FALSE(image_url("  "));
}

// An id has 1 to 32 characters from ASCII letters, digits, "_" and "-"; 32 and 33 test the upper
// edge. None of these characters needs escaping in a query string.
TEST(VideoId, Shape) {
    EXPECT_TRUE(is_video_id("abc_DEF-123"));
    EXPECT_TRUE(is_video_id(std::string(32, 'a')));
    EXPECT_FALSE(is_video_id(std::string(33, 'a')));
    EXPECT_FALSE(is_video_id(""));
    EXPECT_FALSE(is_video_id("a b"));
    EXPECT_FALSE(is_video_id("a/b"));
    EXPECT_FALSE(is_video_id("\xC3\xA9"));
    EXPECT_EQ(video_watch_url("abc_DEF-123"), "https://www.youtube.com/watch?v=abc_DEF-123");
    // The leading bytes are U+25B6, a right-pointing triangle, in UTF-8.
    EXPECT_EQ(video_link_text("x1"), "\xE2\x96\xB6 youtube:x1");
}

// The host runs from after "://" to the first "/", "?" or "#", and a port stays part of it.
// Without a scheme it starts at the first character.
TEST(UrlHost, PartBeforePathQueryOrFragment) {
    EXPECT_EQ(url_host("https://cdn.esoui.com/a/b.png"), "cdn.esoui.com");
    EXPECT_EQ(url_host("http://h:8080?x"), "h:8080");
    EXPECT_EQ(url_host("https://h#f"), "h");
    EXPECT_EQ(url_host("https://h"), "h");
    EXPECT_EQ(url_host("no-scheme/path"), "no-scheme");
}

// The number matters only for an ordered list; otherwise the marker is the bullet U+2022, whatever
// is passed.
TEST(Markers, ListAndSpoiler) {
    EXPECT_EQ(list_marker(false, 3), "\xE2\x80\xA2");
    EXPECT_EQ(list_marker(true, 12), "12.");
    EXPECT_EQ(spoiler_title_text(SpoilerTitle::Spoiler), "Spoiler");
    EXPECT_EQ(spoiler_title_text(SpoilerTitle::Hidden), "Hidden");
}

} // namespace
} // namespace velkyn::bbcode_test
