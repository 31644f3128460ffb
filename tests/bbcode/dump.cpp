/*
 * Turns tokens, parsed trees and laid-out blocks into compact strings that tests can compare with
 * one equality check. The public functions start an empty string and hand it to recursive helpers,
 * which append to it in document order. Separators are written only between siblings, so nesting
 * shows through brackets alone. Block dumping descends into inline dumping, which adds each run's
 * style through dump_style. The functions keep no state between calls.
 */
#include "dump.h"

#include "core/src/text.h"

#include <cstdio>
#include <variant>

namespace velkyn::bbcode_test {

using namespace bbcode;
using namespace bbcode_render;

// Gives text the same escaped form in pictures and in failure messages. The lexer tests expect a
// quote inside the text as \" and a line feed as \n, so neither can be mistaken for part of the
// notation.
std::string quoted(std::string_view text) {
    return core::debug_quoted(text);
}

std::string dump_tokens(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        // Testing out itself is enough here, because each kind of token appends at least one
        // character.
        if (!out.empty()) {
            out += ' ';
        }
        switch (t.kind) {
        case TokenKind::Text:
            out += 'T';
            out += quoted(t.text);
            break;
        case TokenKind::OpenTag:
            out += '<';
            out += t.name();
            // Tests presence, not length: [url=] has an empty argument and gives <url=>, while
            // [url] gives <url>. Quotes around an argument are part of it and are printed too.
            if (t.argument) {
                out += '=';
                out += *t.argument;
            }
            out += ">";
            break;
        case TokenKind::CloseTag:
            out += "</";
            out += t.name();
            out += '>';
            break;
        case TokenKind::ListItemMarker:
            out += "[*]";
            break;
        }
    }
    return out;
}

namespace {

void dump_nodes(const Tree& tree, Tree::Children children, std::string& out) {
    // A flag is needed because out is shared with the caller and already holds the parent's
    // opening brace, so out.empty() could not tell the first child from later ones.
    bool first = true;
    for (const Node& node : children) {
        if (!first) {
            out += ' ';
        }
        first = false;
        if (node.is_text()) {
            out += quoted(node.text());
            continue;
        }
        out += node.name();
        if (node.argument()) {
            out += '=';
            out += *node.argument();
        }
        if (node.implicitly_closed()) {
            out += "~";
        }
        // Written even for an element without children, so an empty b appears as b{} and cannot be
        // taken for text.
        out += "{";
        dump_nodes(tree, tree.children(node), out);
        out += "}";
    }
}

// Text adds no depth: a b element holding an i element that holds text counts 1 + (1 + 0) = 2, and
// a tree of text alone gives 0.
std::size_t depth_of(const Tree& tree, Tree::Children children) {
    std::size_t deepest = 0;
    for (const Node& node : children) {
        if (node.is_element()) {
            deepest = std::max(deepest, 1 + depth_of(tree, tree.children(node)));
        }
    }
    return deepest;
}

// Calls itself for link labels, so a link inside a link prints as link(a)[link(b)["in"]].
void dump_inlines(const InlineList& items, std::string& out) {
    bool first = true;
    for (const Inline& item : items) {
        if (!first) {
            out += ' ';
        }
        first = false;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The visitor is compiled once for each alternative. The last branch takes
                // whatever is left and reads v.id, so a new alternative without that member stops
                // the build here.
                if constexpr (std::is_same_v<T, TextRun>) {
                    out += quoted(v.text);
                    out += dump_style(v.style);
                } else if constexpr (std::is_same_v<T, Link>) {
                    out += "link(";
                    out += v.target;
                    out += ")[";
                    dump_inlines(v.label, out);
                    out += "]";
                } else if constexpr (std::is_same_v<T, Image>) {
                    out += "img(";
                    out += v.url;
                    out += ')';
                } else {
                    out += "video(";
                    out += v.id;
                    out += ')';
                }
            },
            item.value);
    }
}

void dump_block_list(const BlockList& blocks, std::string& out) {
    bool first = true;
    for (const Block& block : blocks) {
        if (!first) {
            out += ' ';
        }
        first = false;
        std::visit(
            [&](const auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, Paragraph>) {
                    out += "P[";
                    dump_inlines(b.items, out);
                    out += "]";
                } else if constexpr (std::is_same_v<T, List>) {
                    out += b.ordered ? "OL{" : "UL{";
                    for (std::size_t i = 0; i < b.items.size(); ++i) {
                        // List items are separated by a bar and the blocks within one item by a
                        // space, so UL{P["a"] P["b"]} is one item and UL{P["a"] | P["b"]} is two.
                        if (i != 0) {
                            out += " | ";
                        }
                        dump_block_list(b.items[i], out);
                    }
                    out += "}";
                } else if constexpr (std::is_same_v<T, Indent>) {
                    out += "INDENT{";
                    dump_block_list(b.blocks, out);
                    out += "}";
                } else if constexpr (std::is_same_v<T, Code>) {
                    out += "CODE";
                    out += quoted(b.text);
                } else if constexpr (std::is_same_v<T, Spoiler>) {
                    out += b.title == SpoilerTitle::Hidden ? "HIDDEN#" : "SPOILER#";
                    out += std::to_string(b.sequence);
                    out += '{';
                    dump_block_list(b.blocks, out);
                    out += "}";
                } else if constexpr (std::is_same_v<T, Quote>) {
                    out += "QUOTE{";
                    dump_block_list(b.blocks, out);
                    out += "}";
                } else {
                    out += b.alignment == Alignment::Centre ? "CENTER{"
                           : b.alignment == Alignment::Left ? "LEFT{"
                                                            : "RIGHT{";
                    dump_block_list(b.blocks, out);
                    out += "}";
                }
            },
            block.value);
    }
}

} // namespace

std::string dump_tree(const Tree& tree) {
    std::string out;
    dump_nodes(tree, tree.roots(), out);
    return out;
}

std::size_t tree_depth(const Tree& tree) {
    return depth_of(tree, tree.roots());
}

// The order of the marks is fixed, so the picture does not depend on how tags were nested. A
// default style gives an empty string.
std::string dump_style(const TextStyle& style) {
    std::string out;
    if (style.bold) {
        out += "/b";
    }
    if (style.italic) {
        out += "/i";
    }
    if (style.underline) {
        out += "/u";
    }
    if (style.strikethrough) {
        out += "/s";
    }
    if (style.colour) {
        // A slash, a hash, six digits and the terminator take 9 bytes.
        char buf[16];
        std::snprintf(buf, sizeof buf, "/#%02x%02x%02x", style.colour->r, style.colour->g, style.colour->b);
        out += buf;
    }
    if (style.size != kDefaultTextSize) {
        out += '/';
        out += std::to_string(static_cast<int>(style.size));
    }
    return out;
}

std::string dump_blocks(const BlockList& blocks) {
    std::string out;
    dump_block_list(blocks, out);
    return out;
}

} // namespace velkyn::bbcode_test
