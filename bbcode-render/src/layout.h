#pragma once
// BBCode to display blocks: parses a text once and interprets every tag (styles, colours, sizes, links,
// images, videos, lists, quotes, code, spoilers, alignment) into a Document: a block list plus the
// memory its lists and strings live in. A drawing function walks the blocks each frame without parsing
// or checking anything again. Pure code, safe to call from any thread; a finished Document is only read,
// so it may be moved to and read from any thread.

#include "bbcode-render/src/style.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkyn::bbcode_render {

// [SECTION] Inline items: the content of a paragraph, in reading order.
// Every string_view in items and blocks points into the Document that holds them (see below): decoded,
// free of unsafe characters, valid UTF-8.

struct Inline;
// Lists in a Document take their memory from the Document's arena (one allocation per many items).
using InlineList = std::pmr::vector<Inline>;

struct TextRun {
    TextStyle style;
    std::string_view text;
    bool operator==(const TextRun&) const = default;
};

struct Link {
    InlineList label;        // drawn from its text runs; other items in a label are not drawn
    std::string_view target; // http://, https:// or mailto:
};

struct Image {
    std::string_view url; // http:// or https://
    bool operator==(const Image&) const = default;
};

struct Video {
    std::string_view id; // 1 to 32 of [A-Za-z0-9_-]; see video_watch_url
    bool operator==(const Video&) const = default;
};

struct Inline {
    std::variant<TextRun, Link, Image, Video> value;
};

// [SECTION] Blocks: the document is a list of blocks, drawn top to bottom.

struct Block;
using BlockList = std::pmr::vector<Block>;

struct Paragraph {
    InlineList items;
};

struct List {
    bool ordered = false;              // "1.", "2.", ... instead of bullets
    std::pmr::vector<BlockList> items; // each item's own blocks
};

struct Indent {
    BlockList blocks;
};

struct Code {
    std::string_view text; // monospace, as one label
    bool operator==(const Code&) const = default;
};

enum class SpoilerTitle : std::uint8_t { Spoiler, Hidden };

struct Spoiler {
    SpoilerTitle title = SpoilerTitle::Spoiler;
    // 0, 1, 2, ... in document order (an outer spoiler before the ones inside it): a stable id for the
    // section's open state that does not depend on which other spoilers are open.
    std::uint32_t sequence = 0;
    BlockList blocks;
};

struct Quote {
    BlockList blocks;
};

enum class Alignment : std::uint8_t { Left, Centre, Right };

struct Aligned {
    Alignment alignment = Alignment::Left;
    BlockList blocks;
};

struct Block {
    std::variant<Paragraph, List, Indent, Code, Spoiler, Quote, Aligned> value;
};

// [SECTION] Document

// The converted text: its blocks, and the memory they use: an arena holding the lists, one copy of the
// source text (so runs that need no decoding are views into it, never copied one by one) and the few
// strings decoding changed. Move-only; moving it moves a pointer, so the blocks stay valid. A BlockList
// copied out of it is only valid while the Document lives.
class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const BlockList& blocks() const;

private:
    friend class DocumentBuilder;
    struct Storage;
    std::unique_ptr<Storage> m_storage;
};

// [SECTION] Operations

// Parses the text and converts it into blocks. Never fails; linear in the text's size.
Document layout_bbcode(std::string_view text);

// The watch page a video id opens in the browser.
inline constexpr std::string_view kVideoWatchUrlPrefix = "https://www.youtube.com/watch?v=";
std::string video_watch_url(std::string_view id);
// The text of a video link: "▶ youtube:{id}".
std::string video_link_text(std::string_view id);

// "Spoiler" or "Hidden".
std::string_view spoiler_title_text(SpoilerTitle title);

// A list item's marker: "•", or "{number}." for ordered lists (number counts from 1).
std::string list_marker(bool ordered, std::size_t number);

// Everything a reader can read, in order: text runs, link labels, code, list items and the insides of
// quotes, spoilers and the like; blocks are separated by a line feed. For tests, search and copying.
std::string plain_text(const BlockList& blocks);

} // namespace velkyn::bbcode_render
