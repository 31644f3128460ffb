#include "bbcode-render/src/layout.h"

#include "bbcode-render/src/decode.h"
#include "bbcode-render/src/sanitize.h"
#include "bbcode/src/lib.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkyn::bbcode_render {

struct Document::Storage {
    Storage(std::unique_ptr<char[]> source, std::size_t initial)
        : source(std::move(source)), arena(initial),
          blocks(*new (arena.allocate(sizeof(BlockList), alignof(BlockList))) BlockList(&arena)) {}
    std::unique_ptr<char[]> source; // the copy of the text that the tree was parsed from
    std::pmr::monotonic_buffer_resource arena;
    // Lives in the arena and is never destroyed. Every list under it takes its memory from the arena and
    // every other member is a plain value or a view, so releasing the arena ends all of it at once; the
    // destructors would walk every item only to free nothing. (A list given other memory would show as a
    // leak in the sanitizer builds.)
    BlockList& blocks;
};

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const BlockList& Document::blocks() const {
    static const BlockList empty;
    return m_storage ? m_storage->blocks : empty;
}

// Fills a Document. The text is copied first and the tree parsed from the copy, so every slice of the
// tree already lies in the Document: runs that need no decoding are those slices, and the original is
// not read again.
class DocumentBuilder {
public:
    explicit DocumentBuilder(std::string_view source) : m_size(source.size()) {
        if (!source.empty()) {
            m_copy.reset(new char[source.size()]);
            // Only what the parser reads is looked at: its slices end at the end of that part.
            m_parsed = std::min(source.size(), bbcode::kMaxTextSize);
            // A text full of characters to decode is decoded run by run as it comes: listing them all
            // first would only add a pass.
            m_listed = copy_and_find_unclean(source.substr(0, m_parsed), m_copy.get(), m_unclean,
                                             m_parsed / 16 + 16);
            std::memcpy(m_copy.get() + m_parsed, source.data() + m_parsed, source.size() - m_parsed);
            m_text = m_copy.get();
        }
    }

    // The copy of the source, to be parsed.
    std::string_view text() const { return {m_text, m_size}; }

    // Makes the Document, with an arena sized for a tree of `nodes` nodes, and gives it the copy.
    void start(Document& doc, std::size_t nodes) {
        // Nearly every node becomes one item or block, a link two: room for that is one allocation.
        const std::size_t initial = (nodes + nodes / 4) * sizeof(Inline) + 1024;
        doc.m_storage = std::make_unique<Document::Storage>(std::move(m_copy), initial);
        m_storage = doc.m_storage.get();
    }

    std::pmr::memory_resource* arena() { return &m_storage->arena; }
    BlockList& blocks() { return m_storage->blocks; }

    // A stable copy of `text`: itself when it lies in the copy of the source, else a copy in the arena.
    std::string_view keep(std::string_view text) {
        if (text.empty()) {
            return {};
        }
        if (in_copy(text)) {
            return text;
        }
        char* copy = static_cast<char*>(m_storage->arena.allocate(text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        return {copy, text.size()};
    }

    // decode_text of `text`, kept in the Document. Nearly every text is a slice of the source with
    // nothing to decode; the scan of the whole source made at the start says so without looking at its
    // bytes again. Slices of the copy must be ones the parser made (see clean_slice).
    std::string_view decoded(std::string_view text) {
        if (text.empty()) {
            return {};
        }
        if (in_copy(text) && clean_slice(static_cast<std::size_t>(text.data() - m_text), text.size())) {
            return text;
        }
        return keep(decode_view(text, m_scratch));
    }

    // "mailto:" and the address, kept in the Document.
    std::string_view mailto(std::string_view address) {
        m_scratch.assign("mailto:");
        m_scratch.append(address);
        return keep(m_scratch);
    }

private:
    bool in_copy(std::string_view text) const {
        const auto begin = reinterpret_cast<std::uintptr_t>(m_text);
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        return at >= begin && at - begin <= m_size && text.size() <= m_size - (at - begin);
    }

    // is_clean_text of the slice at `at`, from the offsets of unclean characters. That answer holds for
    // slices that no character reaches across, which is every slice the parser makes: a text between
    // tags, a tag or an argument begins and ends beside a bracket, "=" or quote, or at an end of the
    // parsed text. Their bytes are not read again to check that (they are mostly out of the nearest
    // cache by now), except in builds with assertions.
    bool clean_slice(std::size_t at, std::size_t size) const {
        const std::size_t end = at + size;
        assert(end <= m_parsed && cut_between_characters(at) && cut_between_characters(end));
        if (end > m_listed) {
            return is_clean_text({m_text + at, size});
        }
        const auto it = std::lower_bound(m_unclean.begin(), m_unclean.end(), at);
        return it == m_unclean.end() || *it >= end;
    }

    // Whether no character of the parsed text reaches across `pos`.
    bool cut_between_characters(std::size_t pos) const {
        const auto* s = reinterpret_cast<const unsigned char*>(m_text);
        return pos == 0 || pos == m_parsed || s[pos - 1] < 0x80 || (s[pos] & 0xC0) != 0x80;
    }

    std::unique_ptr<char[]> m_copy; // until start() hands it to the Document
    const char* m_text = nullptr;
    std::size_t m_size = 0;
    std::size_t m_parsed = 0;           // the part of the text the parser reads
    std::size_t m_listed = 0;           // m_unclean holds every unclean character that starts before
    std::vector<std::size_t> m_unclean; // offsets in the source, in increasing order
    Document::Storage* m_storage = nullptr;
    std::string m_scratch;
};

namespace {

using bbcode::Node;
using bbcode::NodeId;
using bbcode::Tree;

enum class Tag : std::uint8_t {
    Bold,
    Italic,
    Underline,
    Strikethrough,
    Colour,
    Size,
    Font,
    Url,
    Email,
    Img,
    Youtube,
    List,
    Ol,
    Item,
    Indent,
    Code,
    Spoiler,
    Blur,
    Quote,
    Centre,
    Left,
    Right,
    Unknown,
};

// A name of at most eight bytes, lower-cased and packed into one number, first byte lowest. Built in a
// register: a name lower-cased byte by byte into memory and compared a word at a time stalls on every
// comparison, as the word cannot be forwarded from the separate byte stores.
constexpr std::uint64_t packed_name(std::string_view name) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(bbcode::ascii_lower(name[i])))
               << (8 * i);
    }
    return key;
}

// What a tag name means; names are compared in ASCII lower case.
Tag classify(std::string_view name) {
    if (name.size() > 8) {
        return bbcode::equals_ignoring_ascii_case(name, "highlight") ? Tag::Code : Tag::Unknown;
    }
    switch (packed_name(name)) {
    case packed_name("b"):
        return Tag::Bold;
    case packed_name("i"):
        return Tag::Italic;
    case packed_name("u"):
        return Tag::Underline;
    case packed_name("s"):
    case packed_name("strike"):
        return Tag::Strikethrough;
    case packed_name("color"):
        return Tag::Colour;
    case packed_name("size"):
        return Tag::Size;
    case packed_name("font"):
        return Tag::Font;
    case packed_name("url"):
        return Tag::Url;
    case packed_name("email"):
        return Tag::Email;
    case packed_name("img"):
        return Tag::Img;
    case packed_name("youtube"):
        return Tag::Youtube;
    case packed_name("list"):
    case packed_name("ul"):
        return Tag::List;
    case packed_name("ol"):
        return Tag::Ol;
    case packed_name("*"):
    case packed_name("li"):
        return Tag::Item;
    case packed_name("indent"):
        return Tag::Indent;
    case packed_name("code"):
    case packed_name("pre"):
        return Tag::Code;
    case packed_name("spoiler"):
        return Tag::Spoiler;
    case packed_name("blur"):
        return Tag::Blur;
    case packed_name("quote"):
        return Tag::Quote;
    case packed_name("center"):
        return Tag::Centre;
    case packed_name("left"):
        return Tag::Left;
    case packed_name("right"):
        return Tag::Right;
    default: // also the empty name, which packs to 0 like no tag above
        return Tag::Unknown;
    }
}

// Where converted content goes: finished blocks, and the paragraph being filled.
struct Sink {
    BlockList& blocks;
    InlineList& paragraph;
};

// Appends an item built where it stays: pushing a finished Inline would move it through the variant
// twice, each time by a dispatch on its kind. A plain value (a run, an image, a video) goes in as the
// Inline's one member, which the variant takes as that kind directly, where the compiler builds an
// aggregate from parentheses. A link is made in the variant from its parts, again where the compiler
// takes parentheses for an aggregate; elsewhere braces build it and the variant moves it in.
// A text run, the most common item, is written field by field into the Inline that holds it: a run made
// aside would be read back as whole words from the separate narrower writes that made it, which stalls.
template <typename T, typename... Args> T& append(InlineList& items, Args&&... args) {
    if constexpr (std::is_same_v<T, TextRun>) {
        static_assert(std::is_same_v<std::variant_alternative_t<0, decltype(Inline::value)>, TextRun>);
        TextRun& run = *std::get_if<TextRun>(&items.emplace_back().value);
        const auto& [style, text] = std::forward_as_tuple(std::forward<Args>(args)...);
        run.style = style;
        run.text = text;
        return run;
    } else if constexpr (std::is_trivially_copyable_v<T> && std::is_constructible_v<Inline, T&&>) {
        return *std::get_if<T>(&items.emplace_back(T{std::forward<Args>(args)...}).value);
    } else if constexpr (std::is_constructible_v<T, Args&&...>) {
        return items.emplace_back().value.template emplace<T>(std::forward<Args>(args)...);
    } else {
        return items.emplace_back().value.template emplace<T>(T{std::forward<Args>(args)...});
    }
}

// Long texts make more nodes and items than the caches hold, and a write to a line not yet there
// waits for it: the lines a little ahead are asked for while the work goes on.
constexpr std::size_t kPrefetchBytes = 1024;

// The room a little past the end of `list` (within its capacity), about to be written.
template <typename T> void prefetch_room(const std::pmr::vector<T>& list) {
    constexpr std::size_t ahead = kPrefetchBytes / sizeof(T);
    if (list.size() + ahead < list.capacity()) {
        __builtin_prefetch(list.data() + list.size() + ahead, 1);
    }
}

[[gnu::noinline]] void flush_paragraph(Sink& sink) {
    sink.blocks.push_back(Block{Paragraph{std::move(sink.paragraph)}});
    sink.paragraph.clear();
}

// The test alone is inline: were it merged with the move of the list, the compiler would read the
// list's pointers as one wide word just after they were written as two, which stalls each time.
inline void flush(Sink& sink) {
    if (!sink.paragraph.empty()) {
        flush_paragraph(sink);
    }
}

// Recursion below follows the tree, whose depth the parser bounds (bbcode::kMaxTreeDepth), so the
// stack use is bounded whatever the input.
class Converter {
public:
    Converter(const Tree& tree, DocumentBuilder& store) : m_tree(tree), m_store(store) {}

    void run() {
        InlineList paragraph(m_store.arena());
        paragraph.reserve(first_paragraph_room());
        Sink sink{m_store.blocks(), paragraph};
        convert_nodes(m_tree.roots(), TextStyle{}, sink);
        flush(sink);
    }

private:
    // Items the first paragraph may hold before it would have to grow. A tag left open at the top level
    // (common in real texts) holds the rest of the text; when its children join the paragraph, as a
    // style's or an unknown tag's do, room for them is taken now: growing later moves every item already
    // there, a dispatch on its kind each. One item per node is the most they can bring.
    std::size_t first_paragraph_room() const {
        std::size_t room = m_tree.root_count;
        if (m_tree.last_root != bbcode::kNoNode) {
            const Node& last = m_tree.nodes[m_tree.last_root];
            if (last.is_element() && joins_paragraph(classify(last.name()))) {
                room += m_tree.nodes.size() - m_tree.last_root - 1;
            }
        }
        return room;
    }

    static bool joins_paragraph(Tag tag) {
        switch (tag) {
        case Tag::Bold:
        case Tag::Italic:
        case Tag::Underline:
        case Tag::Strikethrough:
        case Tag::Colour:
        case Tag::Size:
        case Tag::Font:
        case Tag::Item:
        case Tag::Unknown:
            return true;
        default:
            return false;
        }
    }

    void append_text(InlineList& items, const TextStyle& style, std::string_view text) {
        const std::string_view decoded = m_store.decoded(text);
        if (!decoded.empty()) {
            append<TextRun>(items, style, decoded);
        }
    }

    void convert_nodes(bbcode::Tree::Children children, const TextStyle& style, Sink& sink) {
        // Most children become one item of the paragraph: room for all of them at once saves regrowing
        // long paragraphs step by step (still geometric, so repeated calls stay linear).
        const std::size_t count = children.size();
        InlineList& paragraph = sink.paragraph;
        if (paragraph.capacity() - paragraph.size() < count) {
            paragraph.reserve(std::max(paragraph.size() + count, 2 * paragraph.capacity()));
        }
        for (const Node& node : children) {
            prefetch_nodes(node);
            prefetch_room(sink.paragraph);
            if (node.is_text()) {
                append_text(sink.paragraph, style, node.text());
            } else {
                convert_element(node, style, sink);
            }
        }
    }

    void convert_element(const Node& node, const TextStyle& style, Sink& sink) {
        const Tag tag = classify(node.name());
        switch (tag) {
        case Tag::Bold:
            return with_style(node, style, sink, [](TextStyle& s) { s.bold = true; });
        case Tag::Italic:
            return with_style(node, style, sink, [](TextStyle& s) { s.italic = true; });
        case Tag::Underline:
            return with_style(node, style, sink, [](TextStyle& s) { s.underline = true; });
        case Tag::Strikethrough:
            return with_style(node, style, sink, [](TextStyle& s) { s.strikethrough = true; });
        case Tag::Colour:
            return with_style(node, style, sink, [&](TextStyle& s) {
                if (const auto argument = node.argument()) {
                    if (std::optional<Rgba> c = parse_colour(*argument)) {
                        s.colour = c;
                    }
                }
            });
        case Tag::Size:
            return with_style(node, style, sink, [&](TextStyle& s) {
                if (const auto argument = node.argument()) {
                    if (std::optional<float> size = parse_size(*argument)) {
                        s.size = *size;
                    }
                }
            });
        case Tag::Font:
            return convert_nodes(m_tree.children(node), style, sink);
        case Tag::Url:
            return convert_link(node, style, sink, false);
        case Tag::Email:
            return convert_link(node, style, sink, true);
        case Tag::Img:
            if (const auto url = image_url_view(m_store.decoded(subtree_text(node)))) {
                append<Image>(sink.paragraph, *url);
            } else {
                append_text(sink.paragraph, TextStyle{}, node.raw());
            }
            return;
        case Tag::Youtube: {
            const std::string_view id = bbcode::trim_whitespace(m_store.decoded(subtree_text(node)));
            if (is_video_id(id)) {
                append<Video>(sink.paragraph, id);
            } else {
                append_text(sink.paragraph, TextStyle{}, node.raw());
            }
            return;
        }
        case Tag::List:
        case Tag::Ol:
            return convert_list(node, tag == Tag::Ol, style, sink);
        case Tag::Indent:
            flush(sink);
            sink.blocks.push_back(Block{Indent{block_children(node, style)}});
            return;
        case Tag::Code:
            flush(sink);
            sink.blocks.push_back(Block{Code{m_store.decoded(subtree_text(node))}});
            return;
        case Tag::Spoiler:
        case Tag::Blur: {
            flush(sink);
            Spoiler spoiler{SpoilerTitle::Spoiler, 0, BlockList(m_store.arena())};
            spoiler.title = tag == Tag::Blur ? SpoilerTitle::Hidden : SpoilerTitle::Spoiler;
            spoiler.sequence = m_spoilers++; // before the children: outer spoilers count first
            spoiler.blocks = block_children(node, style);
            sink.blocks.push_back(Block{std::move(spoiler)});
            return;
        }
        case Tag::Quote:
            flush(sink);
            sink.blocks.push_back(Block{Quote{block_children(node, style)}});
            return;
        case Tag::Centre:
        case Tag::Left:
        case Tag::Right: {
            flush(sink);
            const Alignment alignment = tag == Tag::Centre
                                            ? Alignment::Centre
                                            : (tag == Tag::Left ? Alignment::Left : Alignment::Right);
            sink.blocks.push_back(Block{Aligned{alignment, block_children(node, style)}});
            return;
        }
        case Tag::Item: // an item outside a list is an unrecognised tag
        case Tag::Unknown:
            append_text(sink.paragraph, style,
                        node.raw()); // the opening tag as written; the close is not shown
            return convert_nodes(m_tree.children(node), style, sink);
        }
    }

    template <typename Change>
    void with_style(const Node& node, const TextStyle& style, Sink& sink, Change change) {
        TextStyle inner = style;
        change(inner);
        convert_nodes(m_tree.children(node), inner, sink);
    }

    // The nodes after `node`, which the conversion reads next (the tree lists them in reading order).
    void prefetch_nodes(const Node& node) const {
        constexpr std::size_t ahead = kPrefetchBytes / sizeof(Node);
        const auto at = static_cast<std::size_t>(&node - m_tree.nodes.data());
        if (at + ahead < m_tree.nodes.size()) {
            __builtin_prefetch(&node + ahead);
        }
    }

    // The children converted into a block list of their own.
    BlockList block_children(const Node& node, const TextStyle& style) {
        BlockList blocks(m_store.arena());
        if (node.child_count() == 0) {
            return blocks;
        }
        InlineList paragraph(m_store.arena());
        Sink sink{blocks, paragraph};
        convert_nodes(m_tree.children(node), style, sink);
        flush(sink);
        return blocks;
    }

    // The children converted as inline content only: the text of paragraphs is kept in order, other
    // blocks (lists, quotes, code, ...) are dropped.
    InlineList inline_children(const Node& node, const TextStyle& style) {
        BlockList blocks(m_store.arena());
        InlineList paragraph(m_store.arena());
        Sink sink{blocks, paragraph};
        convert_nodes(m_tree.children(node), style, sink);
        if (blocks.empty()) {
            return paragraph;
        }
        InlineList items(m_store.arena());
        for (Block& block : blocks) {
            if (auto* p = std::get_if<Paragraph>(&block.value)) {
                for (Inline& item : p->items) {
                    items.push_back(std::move(item));
                }
            }
        }
        for (Inline& item : paragraph) {
            items.push_back(std::move(item));
        }
        return items;
    }

    // The target a url (web) or email argument or text names, kept in the Document. `decoded` is the
    // text with references decoded.
    std::optional<std::string_view> target_of(std::string_view decoded, bool email) {
        if (!email) {
            return web_target(decoded);
        }
        if (const auto address = email_address(decoded)) {
            return m_store.mailto(*address);
        }
        return std::nullopt;
    }

    void convert_link(const Node& node, const TextStyle& style, Sink& sink, bool email) {
        const bbcode::Tree::Children children = m_tree.children(node);
        const Node* only = children.single();
        // A single text child is decoded once, for the target and for the label.
        std::optional<std::string_view> child_text;
        if (only != nullptr && only->is_text()) {
            child_text = m_store.decoded(only->text());
        }

        std::optional<std::string_view> target;
        if (const auto argument = node.argument()) {
            target = target_of(m_store.decoded(*argument), email);
        }
        std::optional<std::string_view> text_target;
        if (child_text) {
            text_target = target_of(*child_text, email);
        }
        if (!target) {
            target = text_target;
        }
        if (!target) {
            append_text(sink.paragraph, style, node.raw());
            if (child_text) {
                if (!child_text->empty()) {
                    append<TextRun>(sink.paragraph, style, *child_text);
                }
            } else {
                for (Inline& item : inline_children(node, style)) {
                    sink.paragraph.push_back(std::move(item));
                }
            }
            return;
        }
        if (children.empty() || text_target) {
            // Show the real target, not what the text claims.
            std::string_view shown = *target;
            if (email && shown.starts_with("mailto:")) {
                shown.remove_prefix(7);
            }
            append_link(sink.paragraph, *target, style, shown);
        } else if (child_text) {
            if (child_text->empty()) {
                append<Link>(sink.paragraph, LabelWithRoom{m_store.arena(), 0}, *target);
            } else {
                append_link(sink.paragraph, *target, style, *child_text);
            }
        } else {
            append<Link>(sink.paragraph, inline_children(node, style), *target);
        }
    }

    // A link labelled with one text run, the label made with its one item in place: growing an empty
    // list by one costs more than the rest of the link.
    void append_link(InlineList& items, std::string_view target, const TextStyle& style,
                     std::string_view text) {
        Link& link = append<Link>(items, LabelWithRoom{m_store.arena(), 1}, target);
        std::get<TextRun>(link.label.front().value) = TextRun{style, text};
    }

    // Becomes a label of `items` empty runs. The label is made right in the link: a finished list
    // handed over would be moved in and then destroyed, a call for nothing per link.
    struct LabelWithRoom {
        std::pmr::memory_resource* arena;
        std::size_t items;
        operator InlineList() const { return InlineList(items, arena); }
    };

    void convert_list(const Node& node, bool ol, const TextStyle& style, Sink& sink) {
        flush(sink);
        List list{false, std::pmr::vector<BlockList>(m_store.arena())};
        if (ol) {
            list.ordered = true;
        } else if (const auto argument = node.argument()) {
            const std::string_view kind = bbcode::argument_value(*argument);
            list.ordered = !kind.empty() && kind != "*";
        }
        list.items.reserve(m_tree.children(node).size());
        for (const Node& child : m_tree.children(node)) {
            prefetch_nodes(child);
            prefetch_room(list.items);
            if (child.is_element() && classify(child.name()) == Tag::Item) {
                list.items.push_back(block_children(child, style));
            }
            // anything else between the items is dropped
        }
        sink.blocks.push_back(Block{std::move(list)});
    }

    // All text inside the element, concatenated in order (tags dropped, their text kept). A single text
    // child is returned as it is, without a copy.
    std::string_view subtree_text(const Node& node) {
        const Node* only = m_tree.children(node).single();
        if (only != nullptr && only->is_text()) {
            return only->text();
        }
        m_concat.clear();
        append_subtree_text(node, m_concat);
        return m_concat;
    }

    void append_subtree_text(const Node& node, std::string& out) const {
        for (const Node& child : m_tree.children(node)) {
            if (child.is_text()) {
                out.append(child.text());
            } else {
                append_subtree_text(child, out);
            }
        }
    }

    const Tree& m_tree;
    DocumentBuilder& m_store;
    std::uint32_t m_spoilers = 0;
    std::string m_concat;
};

void append_plain_inline(const InlineList& items, std::string& out) {
    for (const Inline& item : items) {
        if (const auto* run = std::get_if<TextRun>(&item.value)) {
            out.append(run->text);
        } else if (const auto* link = std::get_if<Link>(&item.value)) {
            append_plain_inline(link->label, out);
        }
    }
}

void append_plain_blocks(const BlockList& blocks, std::string& out) {
    for (const Block& block : blocks) {
        if (!out.empty() && out.back() != '\n') {
            out.push_back('\n');
        }
        std::visit(
            [&](const auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, Paragraph>) {
                    append_plain_inline(b.items, out);
                } else if constexpr (std::is_same_v<T, List>) {
                    for (const BlockList& item : b.items) {
                        append_plain_blocks(item, out);
                    }
                } else if constexpr (std::is_same_v<T, Code>) {
                    out.append(b.text);
                } else {
                    append_plain_blocks(b.blocks, out);
                }
            },
            block.value);
    }
}

} // namespace

Document layout_bbcode(std::string_view text) {
    DocumentBuilder store(text);
    // The tree is only needed while its blocks are built, so each thread keeps one and reuses its node
    // storage: a long text's tree would otherwise be regrown and freed on every call, most of its cost
    // being the fresh pages that brings.
    thread_local Tree tree;
    bbcode::parse(store.text(), tree);
    Document doc;
    store.start(doc, tree.nodes.size());
    Converter(tree, store).run();
    return doc;
}

std::string video_watch_url(std::string_view id) {
    std::string url(kVideoWatchUrlPrefix);
    url.append(id);
    return url;
}

std::string video_link_text(std::string_view id) {
    std::string text = "\xE2\x96\xB6 youtube:";
    text.append(id);
    return text;
}

std::string_view spoiler_title_text(SpoilerTitle title) {
    return title == SpoilerTitle::Hidden ? "Hidden" : "Spoiler";
}

std::string list_marker(bool ordered, std::size_t number) {
    if (!ordered) {
        return "\xE2\x80\xA2";
    }
    std::string marker = std::to_string(number);
    marker.push_back('.');
    return marker;
}

std::string plain_text(const BlockList& blocks) {
    std::string out;
    append_plain_blocks(blocks, out);
    return out;
}

} // namespace velkyn::bbcode_render
