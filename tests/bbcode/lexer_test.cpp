// Lexer: which bracket texts are tags, and that the tokens always cover the input exactly.

#include "dump.h"

#include <gtest/gtest.h>

namespace velkyn::bbcode_test {
namespace {

using bbcode::tokenize;

struct LexCase {
    const char* input;
    const char* tokens;
};

class LexerTable : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerTable, Tokens) {
    const LexCase& c = GetParam();
    EXPECT_EQ(dump_tokens(tokenize(c.input)), c.tokens) << "input: " << quoted(c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LexerTable,
    ::testing::Values(
        LexCase{"", ""}, LexCase{"plain", R"(T"plain")"}, LexCase{"[b]x[/b]", R"(<b> T"x" </b>)"},
        LexCase{"a[B]b", R"(T"a" <B> T"b")"},
        LexCase{"[url=https://x]y[/url]", R"(<url=https://x> T"y" </url>)"}, LexCase{"[url=]", R"(<url=>)"},
        LexCase{"[h1_x*]", R"(<h1_x*>)"}, LexCase{"[*]", R"([*])"}, LexCase{"[*]a[*]", R"([*] T"a" [*])"},
        // Not tags: they stay in the surrounding text.
        LexCase{"[ b]", R"(T"[ b]")"}, LexCase{"[1]", R"(T"[1]")"}, LexCase{"[/]", R"(T"[/]")"},
        LexCase{"[/ b]", R"(T"[/ b]")"}, LexCase{"[*x]", R"(T"[*x]")"}, LexCase{"[*", R"(T"[*")"},
        LexCase{"[", R"(T"[")"}, LexCase{"[b", R"(T"[b")"}, LexCase{"[b=", R"(T"[b=")"},
        LexCase{"[b=x", R"(T"[b=x")"}, LexCase{"[/b=x]", R"(T"[/b=x]")"}, LexCase{"[b ]", R"(T"[b ]")"},
        LexCase{"[<] and [>]", R"(T"[<] and [>]")"}, LexCase{"{[1] = \"AAA\"}", R"(T"{[1] = \"AAA\"}")"},
        LexCase{"[Bridge and Milegate Repair Kit]", R"(T"[Bridge and Milegate Repair Kit]")"},
        // Valid tag syntax even though no such tag exists: the renderer shows it literally.
        LexCase{"with [Intricate] trait", R"(T"with " <Intricate> T" trait")"},
        // Arguments: quotes kept, ']' allowed inside quotes, no line breaks.
        LexCase{R"([url="a]b"]t[/url])", R"(<url="a]b"> T"t" </url>)"},
        LexCase{R"([highlight="Lua"]x)", R"(<highlight="Lua"> T"x")"}, LexCase{"[url='x']", R"(<url='x'>)"},
        LexCase{"[color=red\n]x", R"(T"[color=red\n]x")"}, LexCase{"[color=red\r]x", R"(T"[color=red\r]x")"},
        LexCase{"[url=\"a\nb\"]", R"(T"[url=\"a\nb\"]")"},
        LexCase{R"([url="https://x" ]t[/url])", R"(T"[url=\"https://x\" ]t" </url>)"},
        LexCase{R"([url="x]t)", R"(T"[url=\"x]t")"}, LexCase{R"([url="x"y])", R"(T"[url=\"x\"y]")"},
        LexCase{"[a=x[b]", R"(<a=x[b>)"}, LexCase{"[a=\"x[b]", R"(T"[a=\"x" <b>)"},
        // A failed attempt resumes right after its '['.
        LexCase{"[[b]]", R"(T"[" <b> T"]")"}, LexCase{"[[[[", R"(T"[[[[")"},
        LexCase{"[b=\n[i]x", R"(T"[b=\n" <i> T"x")"}));

// Every byte of the input is in exactly one token, in order.
TEST(Lexer, RawSlicesCoverTheInput) {
    const std::string inputs[] = {
        "a[b]c[/b]d[*]e[url=\"x]y\"]f[/url][[[",
        "[list]\r\n[*] one\r\n[*] two\r\n[/list]",
        std::string("nul\0byte[b]", 11),
    };
    for (const std::string& input : inputs) {
        std::string joined;
        for (const bbcode::Token& t : tokenize(input)) {
            EXPECT_EQ(t.raw.data(), input.data() + joined.size());
            joined.append(t.raw);
        }
        EXPECT_EQ(joined, input);
    }
}

TEST(Lexer, TokensAreSlicesOfTheInput) {
    const std::string input = "x[url=\"y\"]z[/url]";
    const auto tokens = tokenize(input);
    ASSERT_EQ(tokens.size(), 4u);
    const char* begin = input.data();
    const char* end = begin + input.size();
    for (const bbcode::Token& t : tokens) {
        EXPECT_GE(t.text.data(), begin);
        EXPECT_LE(t.text.data() + t.text.size(), end);
    }
    ASSERT_TRUE(tokens[1].argument.has_value());
    EXPECT_EQ(tokens[1].argument->data(), begin + 6);
}

} // namespace
} // namespace velkyn::bbcode_test
