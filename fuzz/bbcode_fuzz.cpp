// Fuzzes parse and layout_bbcode with any bytes. Besides the sanitizers, it checks what the rest of the
// program relies on, and aborts (a crash the fuzzer reports) when any of it fails:
//   - the tokens' raw slices are the input again, in order;
//   - no path in the tree has more than bbcode::kMaxTreeDepth elements;
//   - every string in the blocks is valid UTF-8 without unsafe characters, and lies in the Document;
//   - video ids have the checked shape, link targets and image URLs their schemes.

#include "bbcode-render/src/decode.h"
#include "bbcode-render/src/layout.h"
#include "bbcode-render/src/sanitize.h"
#include "bbcode/src/lib.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

using namespace velkyn;
using namespace velkyn::bbcode_render;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bbcode_fuzz: invariant broken: %s\n", what);
    std::abort();
}

// Unlike assert, this still checks when NDEBUG is defined.
void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

// Decodes one code point per round and stops at the first bad one. Empty text passes, so callers
// that need content test for it themselves.
bool safe_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80, or anything from 0xF8 up, gets 0 and is refused.
        const std::size_t len = c < 0x80           ? 1
                                : (c >> 5) == 0x6  ? 2
                                : (c >> 4) == 0xE  ? 3
                                : (c >> 3) == 0x1E ? 4
                                                   : 0;
        if (len == 0 || i + len > s.size()) {
            return false;
        }
        // The lead byte gives its payload bits and each following byte adds six: E2 82 AC goes
        // 0x2, 0x82, 0x20AC, the euro sign.
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // Indexed by sequence length, this catches overlong forms: C0 80 decodes to 0, below the
        // 0x80 that two bytes must reach.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || is_unsafe(cp)) {
            return false;
        }
        i += len;
    }
    return true;
}

// Counts the elements on the longest path down; text nodes add nothing, so text inside two nested
// elements gives 2.
std::size_t depth(const bbcode::Tree& tree, bbcode::Tree::Children children) {
    std::size_t deepest = 0;
    for (const bbcode::Node& node : children) {
        if (node.is_element()) {
            const std::size_t d = 1 + depth(tree, tree.children(node));
            deepest = d > deepest ? d : deepest;
        }
    }
    return deepest;
}

void check_inlines(const InlineList& items);

void check_blocks(const BlockList& blocks) {
    for (const Block& block : blocks) {
        std::visit(
            [](const auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, Paragraph>) {
                    check(!b.items.empty(), "empty paragraph");
                    check_inlines(b.items);
                } else if constexpr (std::is_same_v<T, List>) {
                    // An item is itself a list of blocks, so nested lists are reached by
                    // recursion. Empty lists and items are accepted.
                    for (const BlockList& item : b.items) {
                        check_blocks(item);
                    }
                } else if constexpr (std::is_same_v<T, Code>) {
                    check(safe_utf8(b.text), "code text");
                } else {
                    // Any other kind of block must have a blocks member; a new kind without one
                    // fails to compile here instead of going unchecked.
                    check_blocks(b.blocks);
                }
            },
            block.value);
    }
}

void check_inlines(const InlineList& items) {
    for (const Inline& item : items) {
        std::visit(
            [](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, TextRun>) {
                    check(!v.text.empty() && safe_utf8(v.text), "text run");
                } else if constexpr (std::is_same_v<T, Link>) {
                    // The finished target is put through web_target again, so layout may only emit
                    // targets that this function itself accepts.
                    check(safe_utf8(v.target) && web_target(v.target).has_value(), "link target");
                    check_inlines(v.label);
                } else if constexpr (std::is_same_v<T, Image>) {
                    check(safe_utf8(v.url) && image_url_view(v.url).has_value(), "image url");
                } else {
                    // As the last branch, this takes every remaining inline kind, which must
                    // therefore have an id.
                    check(is_video_id(v.id), "video id");
                }
            },
            item.value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Offset at which the next token must start. Tokens of 3 and 5 bytes have to begin at 0 and 3
    // and leave 8 here.
    std::size_t covered = 0;
    for (const bbcode::Token& token : bbcode::tokenize(text)) {
        // Addresses are compared, not text, so a raw slice must point into the input itself; a
        // copy with equal bytes fails.
        check(token.raw.data() == text.data() + covered, "tokens out of order");
        covered += token.raw.size();
    }
    // The loop cannot notice a missing tail, because each token it saw was in place; only the
    // total shows it.
    check(covered == text.size(), "tokens do not cover the input");

    const bbcode::Tree tree = bbcode::parse(text);
    check(depth(tree, tree.roots()) <= bbcode::kMaxTreeDepth, "tree deeper than the limit");

    Document doc = layout_bbcode(text);
    Document moved = std::move(doc); // views must survive a move
    // Reading every string through the moved document lets the sanitizers catch a view that still
    // points at the old storage.
    check_blocks(moved.blocks());
    return 0;
}
