// Parser: tree shapes for well-formed and malformed markup, the list-item rule, the nesting limit, and
// argument_value.

#include "dump.h"

#include <gtest/gtest.h>
#include <string>

namespace velkyn::bbcode_test {
namespace {

using bbcode::argument_value;
using bbcode::parse;

struct ParseCase {
    const char* input;
    const char* tree;
};

class ParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTable, Tree) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(dump_tree(parse(c.input)), c.tree) << "input: " << quoted(c.input);
    // A tree that held another text's nodes is reused without a trace of them.
    bbcode::Tree reused;
    parse("[list][*]a[b]b[*]c[/list] left over", reused);
    parse(c.input, reused);
    EXPECT_EQ(dump_tree(reused), c.tree) << "reused, input: " << quoted(c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParserTable,
    ::testing::Values(
        ParseCase{"", ""}, ParseCase{"text", R"("text")"}, ParseCase{"[b]bold", R"(b~{"bold"})"},
        ParseCase{"[b]bold[/b]", R"(b{"bold"})"}, ParseCase{"x[/b]y", R"("x" "[/b]" "y")"},
        ParseCase{"[B]x[/b]", R"(B{"x"})"}, ParseCase{"[b][i]x[/b]y", R"(b{i~{"x"}} "y")"},
        ParseCase{"[b][/b]", R"(b{})"}, ParseCase{"[b]a[i]b[/i]c[/b]", R"(b{"a" i{"b"} "c"})"},
        ParseCase{"[url=\"a]b\"]t[/url]", R"(url="a]b"{"t"})"},
        ParseCase{"[color=red\n]x", R"("[color=red\n]x")"},
        ParseCase{"[ b][1][/ b][*x]", R"("[ b][1][/ b][*x]")"}, ParseCase{"[/list]", R"("[/list]")"},
        // Lists: items close each other and are closed by the list.
        ParseCase{"[list][*]a[*]b[/list]", R"(list{*~{"a"} *~{"b"}})"},
        ParseCase{"[list][*]a[list][*]b[/list][*]c[/list]", R"(list{*~{"a" list{*~{"b"}}} *~{"c"}})"},
        ParseCase{"[*]x", R"("[*]" "x")"}, ParseCase{"[li]x", R"("[li]" "x")"},
        ParseCase{"[LIST][*]a[*]b[/LIST]", R"(LIST{*~{"a"} *~{"b"}})"},
        ParseCase{"[ul][li]a[/li][LI]b[/ul]", R"(ul{li{"a"} LI~{"b"}})"},
        ParseCase{"[ol][li=x]a[*]b[/ol]", R"(ol{li=x~{"a"} *~{"b"}})"},
        ParseCase{"[list]a[*]b[b]c[*]d[/list]", R"(list{"a" *~{"b" b~{"c"}} *~{"d"}})"},
        // An item inside an element inside a list: still that list's item, closed by the next marker.
        ParseCase{"[list][b][*]x[*]y[/list]", R"(list{b~{*~{"x"} *~{"y"}}})"},
        // A marker after the list closed is outside any list.
        ParseCase{"[list][*]a[/list][*]b", R"(list{*~{"a"}} "[*]" "b")"},
        // Close tags match the nearest open element of that name, in any case.
        ParseCase{"[b]1[i]2[b]3[/B]4[/b]5", R"(b{"1" i~{"2" b{"3"} "4"}} "5")"},
        ParseCase{"[quote][b]x[/quote][/b]", R"(quote{b~{"x"}} "[/b]")"},
        // Unknown names are elements like any other; meaning comes later.
        ParseCase{"[Intricate] trait", R"(Intricate~{" trait"})"},
        ParseCase{"[foo=1]bar[/foo]", R"(foo=1{"bar"})"}));

TEST(Parser, SeventyNestedTagsStopAtTheLimit) {
    std::string input;
    for (int i = 0; i < 70; ++i) {
        input += "[b]";
    }
    input += "x";
    const bbcode::Tree tree = parse(input);
    EXPECT_EQ(tree_depth(tree), 64u);
    // Walk down the 64 elements; the innermost holds the 6 literal tags and the text.
    const bbcode::Node* node = &*tree.roots().begin();
    for (int depth = 1; depth < 64; ++depth) {
        ASSERT_TRUE(node->is_element());
        EXPECT_TRUE(node->implicitly_closed());
        node = &*tree.children(*node).begin();
    }
    std::string inner;
    for (const bbcode::Node& child : tree.children(*node)) {
        ASSERT_TRUE(child.is_text());
        inner += std::string(child.text()) + "|";
    }
    EXPECT_EQ(inner, "[b]|[b]|[b]|[b]|[b]|[b]|x|");
}

// Markers are exempt from the limit, but only one item can stand above a full stack, so the depth of
// any tree stays at most 65 however the markers and lists are mixed.
TEST(Parser, ListItemsCannotDeepenPastTheLimit) {
    const std::string patterns[] = {"[list][*]", "[list]", "[*][list]", "[list][b][*]", "[ol][li]"};
    for (const std::string& pattern : patterns) {
        std::string input;
        for (int i = 0; i < 500; ++i) {
            input += pattern;
        }
        input += "x[*]y[*]z";
        EXPECT_LE(tree_depth(parse(input)), bbcode::kMaxTreeDepth) << pattern;
    }
    std::string full;
    for (int i = 0; i < 64; ++i) {
        full += "[list]";
    }
    full += "[*]a[*]b[*]c";
    EXPECT_EQ(tree_depth(parse(full)), 65u);
}

TEST(Parser, NodesAreSlicesOfTheInput) {
    const std::string input = "[url=\"x\"]label[/url] tail";
    const bbcode::Tree tree = parse(input);
    const bbcode::Node& url = *tree.roots().begin();
    EXPECT_EQ(url.raw().data(), input.data());
    EXPECT_EQ(url.name().data(), input.data() + 1);
    ASSERT_TRUE(url.argument().has_value());
    EXPECT_EQ(url.argument()->data(), input.data() + 5);
    EXPECT_EQ(tree.children(url).begin()->text().data(), input.data() + 9);
}

struct ArgumentCase {
    const char* argument;
    const char* value;
};

class ArgumentValueTable : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentValueTable, Value) {
    EXPECT_EQ(argument_value(GetParam().argument), GetParam().value) << quoted(GetParam().argument);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentValueTable,
    ::testing::Values(ArgumentCase{R"("a]b")", "a]b"}, ArgumentCase{R"(  "x"  )", "x"},
                      ArgumentCase{R"("x')", R"("x')"}, ArgumentCase{R"(")", R"(")"},
                      ArgumentCase{R"("")", ""}, ArgumentCase{"'y'", "y"}, ArgumentCase{R"(""x"")", R"("x")"},
                      ArgumentCase{R"(" x ")", " x "}, ArgumentCase{"\t\r\n v \xC2\xA0\xE3\x80\x80", "v"},
                      ArgumentCase{"\xE2\x80\x8A'q'\xE2\x80\xAF", "q"}, ArgumentCase{"\xC2", "\xC2"},
                      ArgumentCase{"plain", "plain"}, ArgumentCase{"", ""}));

} // namespace
} // namespace velkyn::bbcode_test
