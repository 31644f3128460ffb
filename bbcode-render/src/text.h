#pragma once
// A converted BBCode text as plain readable text for a terminal: paragraphs as written, list items with
// their markers, indented and quoted blocks, code indented, link targets in brackets after their labels.
// Pure; any thread.

#include "bbcode-render/src/layout.h"

#include <string>

namespace velkyn::bbcode_render {

// Lines end with "\n"; the text ends with one unless it is empty.
std::string readable_text(const BlockList& blocks);

} // namespace velkyn::bbcode_render
