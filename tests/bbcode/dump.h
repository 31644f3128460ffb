#pragma once
// Compact one-line pictures of tokens, trees and blocks, so test tables can state whole results.
//   tokens: T"text" <b> <url="x"> </b> [*]
//   tree:   "x" b{"y"} B~{"z"} url="a"{...}      (~ = implicitly closed)
//   blocks: P["text" "bold"/b link(https://x)["label"]] UL{P["a"] | P["b"]} CODE"x" QUOTE{...}
// Text styles are written after a run: /b /i /u /s, /#rrggbb, /<points> when not 14.

#include "bbcode-render/src/layout.h"
#include "bbcode/src/lib.h"

#include <string>
#include <string_view>
#include <vector>

namespace velkyn::bbcode_test {

std::string quoted(std::string_view text);
std::string dump_tokens(const std::vector<bbcode::Token>& tokens);
std::string dump_tree(const bbcode::Tree& tree);
std::string dump_blocks(const bbcode_render::BlockList& blocks);
std::string dump_style(const bbcode_render::TextStyle& style);

// Greatest number of elements on one path from the root.
std::size_t tree_depth(const bbcode::Tree& tree);

// Walks every inline item of every block, depth first.
template <typename F> void for_each_inline(const bbcode_render::BlockList& blocks, F&& f);

} // namespace velkyn::bbcode_test

#include "dump_inl.h"
