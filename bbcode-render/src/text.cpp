/*
 * Flattens a tree of blocks into one string by mutual recursion: blocks_text joins the results of
 * block_text, which calls blocks_text again for nested blocks. Inner text is finished first and
 * then passed through prefixed, so each enclosing quote, list or indent puts its own prefix in
 * front of those already there. Inline items are written by append_inline, which recurses into
 * link labels.
 */
#include "bbcode-render/src/text.h"

#include <string_view>

namespace velkyn::bbcode_render {

namespace {

// Line breaks as "\n" only; a terminal shows a lone "\r" as a jump back to the line's start.
void append_text(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skips the second byte of a "\r\n" pair, so "a\r\n\rb" becomes "a\n\nb" with two
            // breaks, not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
}

void append_inline(std::string& out, const InlineList& items) {
    for (const Inline& item : items) {
        if (const auto* run = std::get_if<TextRun>(&item.value)) {
            append_text(out, run->text);
        } else if (const auto* link = std::get_if<Link>(&item.value)) {
            // Built apart from `out` because the finished label decides which form the link takes.
            std::string label;
            append_inline(label, link->label);
            std::string_view shown_target = link->target;
            if (shown_target.starts_with("mailto:")) {
                shown_target.remove_prefix(7);
            }
            // A label that only repeats the target, with or without "mailto:", would show it
            // twice, so the target is printed once, prefix included.
            if (label.empty() || label == shown_target) {
                out.append(link->target);
            } else {
                out.append(label).append(" [").append(link->target).push_back(']');
            }
        } else if (const auto* image = std::get_if<Image>(&item.value)) {
            out.append("[image: ").append(image->url).push_back(']');
        } else if (const auto* video = std::get_if<Video>(&item.value)) {
            out.append("[video: ").append(video_watch_url(video->id)).push_back(']');
        }
    }
}

// `text`'s lines, the first after `first` and the others after `rest`.
std::string prefixed(std::string_view text, std::string_view first, std::string_view rest) {
    std::string out;
    bool start = true;
    bool first_line = true;
    for (const char c : text) {
        // The prefix waits for the line's first character, so a final "\n" leaves no stray prefix
        // behind: "a\nb\n" with "> " becomes "> a\n> b\n".
        if (start) {
            std::string_view prefix = first_line ? first : rest;
            if (c == '\n') {
                // A blank line gets no trailing white space.
                while (!prefix.empty() && prefix.back() == ' ') {
                    prefix.remove_suffix(1);
                }
            }
            out.append(prefix);
            start = false;
            first_line = false;
        }
        out.push_back(c);
        start = c == '\n';
    }
    // Empty text never enters the loop; it still yields one line, so an empty list item keeps its
    // marker.
    if (first_line) {
        out.append(first).push_back('\n');
    }
    return out;
}

std::string blocks_text(const BlockList& blocks);

std::string block_text(const Block& block) {
    std::string out;
    std::visit(
        [&out](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Paragraph>) {
                append_inline(out, b.items);
            } else if constexpr (std::is_same_v<T, List>) {
                for (std::size_t i = 0; i < b.items.size(); ++i) {
                    // Items are numbered from 1. The marker's size counts bytes, which is the
                    // wrong width for a bullet encoded in several bytes, hence the fixed 4: two
                    // spaces, the bullet and a space.
                    const std::string marker = "  " + list_marker(b.ordered, i + 1) + " ";
                    // Continuation lines line up with the item's text (the bullet is one character).
                    const std::size_t width = b.ordered ? marker.size() : 4;
                    out += prefixed(blocks_text(b.items[i]), marker, std::string(width, ' '));
                }
            } else if constexpr (std::is_same_v<T, Indent>) {
                out += prefixed(blocks_text(b.blocks), "    ", "    ");
            } else if constexpr (std::is_same_v<T, Code>) {
                std::string code;
                append_text(code, b.text);
                out += prefixed(code, "    ", "    ");
            } else if constexpr (std::is_same_v<T, Spoiler>) {
                out.append(spoiler_title_text(b.title)).append(":\n");
                out += prefixed(blocks_text(b.blocks), "  ", "  ");
            } else if constexpr (std::is_same_v<T, Quote>) {
                out += prefixed(blocks_text(b.blocks), "> ", "> ");
            } else {
                // The remaining block types add nothing of their own, and must have a `blocks`
                // member for this to compile.
                out += blocks_text(b.blocks);
            }
        },
        block.value);
    // Each block ends its last line; the blank lines the author wrote inside stay.
    while (!out.empty() && out.back() == '\n' && out.size() >= 2 && out[out.size() - 2] == '\n') {
        out.pop_back();
    }
    // "a" becomes "a\n", while an empty result stays empty, so an empty paragraph adds no line.
    if (!out.empty() && out.back() != '\n') {
        out.push_back('\n');
    }
    return out;
}

std::string blocks_text(const BlockList& blocks) {
    std::string out;
    for (const Block& block : blocks) {
        out += block_text(block);
    }
    return out;
}

} // namespace

std::string readable_text(const BlockList& blocks) {
    return blocks_text(blocks);
}

} // namespace velkyn::bbcode_render
