#include "bbcode/src/parser.h"

#include "bbcode/src/lexer_inl.h"

#include <array>

namespace velkyn::bbcode {
namespace {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first eight bytes of a name, lower-cased and packed: most names are shorter, so comparing two
// keys and two lengths decides a close-tag match without touching the text.
constexpr std::uint64_t fold_key(std::string_view name) {
    std::uint64_t key = 0;
    const std::size_t n = name.size() < 8 ? name.size() : 8;
    for (std::size_t i = 0; i < n; ++i) {
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(ascii_lower(name[i]))) << (8 * i);
    }
    return key;
}

constexpr std::uint64_t kList = fold_key("list");
constexpr std::uint64_t kUl = fold_key("ul");
constexpr std::uint64_t kOl = fold_key("ol");
constexpr std::uint64_t kLi = fold_key("li");

bool equal_ignoring_case_from(std::string_view a, std::string_view b, std::size_t from) {
    for (std::size_t i = from; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

struct Entry {
    NodeId node = kNoNode;       // the element node; kNoNode for the root
    NodeId last_child = kNoNode; // the last child appended so far
    std::uint32_t child_count = 0;
    std::string_view name;
    std::uint64_t key = 0;
    std::uint8_t bucket = 0; // of the open-name counts, see Parser::bucket
    int container = -1;      // stack index of the nearest list / ul / ol at or below this entry, -1: none
    int item = -1;           // stack index of the nearest * / li at or below this entry, -1: none
};

} // namespace

// Builds nodes and links them; the only code that writes a Node's private fields. Nodes are written
// where they stay, field by field: a node made aside and copied in would be read back as whole words
// from the separate narrower writes that made it, which stalls on every node.
struct TreeBuilder {
    static void text(Node& node, std::string_view text) {
        node.m_data = text.data();
        node.m_size = static_cast<std::uint32_t>(text.size());
    }
    // `raw` starts with '[' and the name; an argument, when there is one, lies between the '=' after the
    // name and the ']' that ends `raw`.
    static void element(Node& node, std::string_view raw, std::size_t name_size, bool argument) {
        node.m_data = raw.data();
        node.m_size = static_cast<std::uint32_t>(raw.size());
        node.m_name_size = static_cast<std::uint32_t>(name_size);
        node.m_flags = argument ? Node::kElement | Node::kArgument : Node::kElement;
    }
    static void set_first_child(Node& node, NodeId id) { node.m_first_child = id; }
    static void set_child_count(Node& node, std::uint32_t count) { node.m_child_count = count; }
    static void set_next_sibling(Node& node, NodeId id) { node.m_next_sibling = id; }
    static void set_implicitly_closed(Node& node, bool implicit) {
        node.m_flags = static_cast<std::uint8_t>(implicit ? (node.m_flags | Node::kImplicit)
                                                          : (node.m_flags & ~Node::kImplicit));
    }
};

namespace {

class Parser {
    static constexpr std::size_t kPrefetchAhead = 32; // nodes, 1 KiB

public:
    Parser(std::string_view text, Tree& tree) : m_lexer(text), m_tree(tree) {
        m_tree.nodes.clear();
        m_tree.first_root = kNoNode;
        m_tree.last_root = kNoNode;
        m_tree.root_count = 0;
        // A rough guess that avoids most regrowth: texts have about one node per 24 bytes.
        m_tree.nodes.reserve(text.size() / 24 + 8);
        m_stack.reserve(kMaxTreeDepth + 1);
        m_stack.push_back(Entry{});
    }

    void run() {
        std::string_view text;
        Token token;
        for (;;) {
            const bool more = m_lexer.next_tag(text, token);
            append_text(text);
            if (!more) {
                break;
            }
            switch (token.kind) {
            case TokenKind::Text: // next_tag hands out tags only
                break;
            case TokenKind::OpenTag:
                open_tag(token);
                break;
            case TokenKind::CloseTag:
                close_tag(token);
                break;
            case TokenKind::ListItemMarker:
                list_item(token.text, false, token.raw);
                break;
            }
        }
        while (m_stack.size() > 1) {
            close_top(true);
        }
        m_tree.last_root = m_stack.back().last_child;
        m_tree.root_count = m_stack.back().child_count;
    }

private:
    // A new node at the end, linked as the last child of the top entry; its fields are the caller's to
    // fill.
    Node& append_node() {
        const NodeId id = static_cast<NodeId>(m_tree.nodes.size());
        // A long text's nodes outgrow the caches, and writing to a line not yet there waits for it to
        // be fetched: asking for the lines a little ahead takes most of that wait away.
        if (id + kPrefetchAhead < m_tree.nodes.capacity()) {
            __builtin_prefetch(m_tree.nodes.data() + id + kPrefetchAhead, 1);
        }
        Node& node = m_tree.nodes.emplace_back();
        Entry& top = m_stack.back();
        if (top.last_child != kNoNode) {
            TreeBuilder::set_next_sibling(m_tree.nodes[top.last_child], id);
        } else if (top.node == kNoNode) {
            m_tree.first_root = id;
        } else {
            TreeBuilder::set_first_child(m_tree.nodes[top.node], id);
        }
        top.last_child = id;
        ++top.child_count;
        return node;
    }

    void append_text(std::string_view text) {
        if (!text.empty()) {
            TreeBuilder::text(append_node(), text);
        }
    }

    // The element node is linked into its parent when it opens rather than when it closes: nothing else
    // reaches the parent while the element is open, so the order of children is the same.
    void push(std::string_view name, bool argument, std::string_view raw) {
        const int below = static_cast<int>(m_stack.size()) - 1;
        const NodeId id = static_cast<NodeId>(m_tree.nodes.size());
        TreeBuilder::element(append_node(), raw, name.size(), argument);
        const int container = m_stack.back().container;
        const int item = m_stack.back().item;
        // Made in place, for the same reason as the nodes.
        Entry& entry = m_stack.emplace_back();
        entry.node = id;
        entry.name = name;
        entry.key = fold_key(name);
        entry.container = is_container(entry) ? below + 1 : container;
        entry.item = is_item(entry) ? below + 1 : item;
        entry.bucket = bucket(entry.key, name.size());
        ++m_open_names[entry.bucket];
    }

    void close_top(bool implicit) {
        Node& node = m_tree.nodes[m_stack.back().node];
        TreeBuilder::set_implicitly_closed(node, implicit);
        TreeBuilder::set_child_count(node, m_stack.back().child_count);
        --m_open_names[m_stack.back().bucket];
        m_stack.pop_back();
    }

    // Open elements counted by a hash of their folded name: a close tag whose bucket is empty matches
    // nothing, so a flood of stray close tags costs no stack search.
    static std::uint8_t bucket(std::uint64_t key, std::size_t size) {
        const std::uint64_t h = (key ^ (static_cast<std::uint64_t>(size) << 59)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::uint8_t>(h >> 56);
    }

    static bool matches(const Entry& e, std::uint64_t key, std::string_view name) {
        return e.key == key && e.name.size() == name.size() && equal_ignoring_case_from(e.name, name, 8);
    }

    static bool is_container(const Entry& e) {
        return (e.name.size() == 4 && e.key == kList) ||
               (e.name.size() == 2 && (e.key == kUl || e.key == kOl));
    }

    static bool is_item(const Entry& e) {
        return (e.name.size() == 1 && e.name[0] == '*') || (e.name.size() == 2 && e.key == kLi);
    }

    void open_tag(const Token& token) {
        if (m_stack.size() >= kMaxOpenElements + 1) {
            append_text(token.raw);
            return;
        }
        const std::string_view name = token.name();
        if ((name.size() == 1 && name[0] == '*') || (name.size() == 2 && fold_key(name) == kLi)) {
            list_item(name, token.argument.has_value(), token.raw);
            return;
        }
        push(name, token.argument.has_value(), token.raw);
    }

    void close_tag(const Token& token) {
        const std::string_view name = token.name();
        const std::uint64_t key = fold_key(name);
        if (m_stack.size() > 1 && matches(m_stack.back(), key, name)) { // nearly every close tag
            close_top(false);
            return;
        }
        if (m_open_names[bucket(key, name.size())] == 0) {
            append_text(token.raw); // a stray close tag is shown as written
            return;
        }
        for (std::size_t i = m_stack.size() - 1; i >= 1; --i) {
            if (matches(m_stack[i], key, name)) {
                while (m_stack.size() - 1 > i) {
                    close_top(true);
                }
                close_top(false);
                return;
            }
        }
        append_text(token.raw); // a stray close tag is shown as written
    }

    void list_item(std::string_view name, bool argument, std::string_view raw) {
        const Entry& top = m_stack.back();
        const int container = top.container;
        if (container < 0) {
            append_text(raw);
            return;
        }
        const int item = top.item;
        if (item > container) {
            while (static_cast<int>(m_stack.size()) > item) {
                close_top(true);
            }
        }
        push(name, argument, raw);
    }

    Lexer m_lexer;
    Tree& m_tree;
    std::vector<Entry> m_stack;
    std::array<std::uint8_t, 256> m_open_names{}; // at most 66 entries are open, so 8 bits suffice
};

} // namespace

void parse(std::string_view text, Tree& tree) {
    // Node sizes are 32-bit; a longer text cannot come from the catalogue, and is cut rather than misread.
    Parser(text.substr(0, kMaxTextSize), tree).run();
}

Tree parse(std::string_view text) {
    Tree tree;
    parse(text, tree);
    return tree;
}

} // namespace velkyn::bbcode
