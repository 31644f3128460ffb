/*
 * Builds a table of named inputs, most of them one short unit repeated up to a byte target. The
 * caller can choose a smaller target than the default, as the tests do to run faster than at full
 * size.
 */
#pragma once
// Large hostile inputs shared by the tests and the benchmarks: each about 1 MiB, each aimed at one way
// a parser can go quadratic, recurse without bound or grow without bound.

#include <string>
#include <string_view>
#include <vector>

namespace velkyn::bbcode_test {

struct HostileInput {
    const char* name;
    std::string text;
};

// Appends whole units only, so the result can pass bytes by less than one unit: repeat("[b]", 10)
// gives 12 bytes. The unit must not be empty unless bytes is 0, since the loop ends only when the
// string grows.
inline std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) {
        out.append(unit);
    }
    return out;
}

inline std::vector<HostileInput> hostile_inputs(std::size_t bytes = std::size_t{1} << 20) {
    // Does not scale with bytes: 100000 tags cycle through 97 names, tag0 to tag96, for 789690
    // bytes in total.
    std::string unclosed;
    for (int i = 0; i < 100000; ++i) {
        unclosed += "[tag" + std::to_string(i % 97) + "]x";
    }
    // Fixed prefixes come on top of bytes. For example, 64 * 12 bytes of the 12-byte [abcdefghij]
    // are exactly 64 open tags.
    return {
        {"open_brackets", repeat("[", bytes)},
        {"unclosed_tags_100000", unclosed},
        {"unclosed_bold", repeat("[b]", bytes)},
        {"marker_storm", "[list]" + repeat("[*]", bytes)},
        {"marker_storm_outside_lists", repeat("[*]", bytes)},
        {"nested_lists_and_markers", repeat("[list][*]", bytes)},
        {"deep_nesting_past_the_limit", repeat("[quote][b][list][*][spoiler][url=https://x]", bytes)},
        {"stray_close_tags_over_a_full_stack", repeat("[a]", 64 * 3) + repeat("[/b]", bytes)},
        {"close_tags_that_nearly_match", repeat("[abcdefghij]", 64 * 12) + repeat("[/abcdefghiJk]", bytes)},
        {"unterminated_arguments", repeat("[a=", bytes)},
        {"unterminated_quoted_arguments", repeat("[a=\"", bytes)},
        {"quoted_arguments_broken_by_line_feeds", repeat("[a=\"x\n", bytes)},
        {"long_names", repeat("[" + std::string(1000, 'n'), bytes)},
        {"references", repeat("&#x202E;&amp;&#65;&#1234567;&", bytes)},
        {"not_utf8", repeat("\xC3\x28\xE2\x82\xF0\x9F\x98\xFF\xFE", bytes)},
        {"unsafe_characters", repeat("\xE2\x80\xAE\xEF\xBB\xBF\x01\xC2\x85", bytes)},
        {"code_with_everything", "[code]" + repeat("[b]&lt;[i]x[/i][*]", bytes)},
        {"links_in_links", repeat("[url=https://x]", bytes)},
        {"images_with_tags", repeat("[img][b]https://x[/b]", bytes)},
        {"plain_text", repeat("The quick brown fox jumps over the lazy dog.\r\n", bytes)},
    };
}

} // namespace velkyn::bbcode_test
