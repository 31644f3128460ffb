/*
 * Defines the inline walk that dump.h declares and pulls in at its end, after the layout types
 * this code relies on. Blocks are searched recursively down to paragraphs, whose items are then
 * followed into link labels.
 */
#pragma once

#include <variant>

namespace velkyn::bbcode_test {

namespace detail {
// Calls f on a link before the items of its label. Passing f by reference keeps one callable, with
// its state, throughout the walk.
template <typename F> void for_each_inline_items(const bbcode_render::InlineList& items, F& f) {
    for (const bbcode_render::Inline& item : items) {
        f(item);
        if (const auto* link = std::get_if<bbcode_render::Link>(&item.value)) {
            for_each_inline_items(link->label, f);
        }
    }
}
} // namespace detail

template <typename F> void for_each_inline(const bbcode_render::BlockList& blocks, F&& f) {
    using namespace bbcode_render;
    for (const Block& block : blocks) {
        std::visit(
            [&](const auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, Paragraph>) {
                    detail::for_each_inline_items(b.items, f);
                } else if constexpr (std::is_same_v<T, List>) {
                    for (const BlockList& item : b.items) {
                        for_each_inline(item, f);
                    }
                } else if constexpr (std::is_same_v<T, Code>) {
                } else {
                    // Every block kind not named above must have a blocks member. Code is skipped
                    // because its text is not an inline item.
                    for_each_inline(b.blocks, f);
                }
            },
            block.value);
    }
}

} // namespace velkyn::bbcode_test
