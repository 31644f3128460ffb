#pragma once
// BBCode parser: turns any text into a tree of text and element nodes, never failing. It knows the
// bracket syntax, the list-item rule and the nesting limit, not what tags mean. Pure code, safe to call
// from any thread; every string in the tree is a slice of the parsed text, which must outlive it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace velkyn::bbcode {

// At most this many elements are open at once; further open tags stay literal text. A list-item marker
// is exempt, so one item may sit on top of a full stack: no path in a tree has more than
// kMaxOpenElements + 1 elements.
inline constexpr std::size_t kMaxOpenElements = 64;
inline constexpr std::size_t kMaxTreeDepth = kMaxOpenElements + 1;

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

enum class NodeKind : std::uint8_t { Text, Element };

struct TreeBuilder;

// One node, 32 bytes: the name and argument are found inside the opening tag's text rather than stored
// (the argument is what lies between the name's "=" and the closing "]").
class Node {
public:
    NodeKind kind() const { return (m_flags & kElement) ? NodeKind::Element : NodeKind::Text; }
    bool is_text() const { return !(m_flags & kElement); }
    bool is_element() const { return (m_flags & kElement) != 0; }
    // Element: true when it was not ended by its own close tag (end of input, the close tag of an outer
    // element, or the next list item).
    bool implicitly_closed() const { return (m_flags & kImplicit) != 0; }

    // Text node: the text.
    std::string_view text() const { return {m_data, m_size}; }
    // Element: the name as written (case kept).
    std::string_view name() const { return {m_data + 1, m_name_size}; }
    // Element: the argument as written, quotes included.
    std::optional<std::string_view> argument() const {
        if (!(m_flags & kArgument)) {
            return std::nullopt;
        }
        return std::string_view(m_data + 2 + m_name_size, m_size - m_name_size - 3);
    }
    // Element: the opening tag's text, brackets included. Text node: the text.
    std::string_view raw() const { return {m_data, m_size}; }

    NodeId first_child() const { return m_first_child; }
    NodeId next_sibling() const { return m_next_sibling; }
    // Element: how many children it has (0 for a text node).
    std::uint32_t child_count() const { return m_child_count; }

private:
    friend struct TreeBuilder;
    static constexpr std::uint8_t kElement = 1;
    static constexpr std::uint8_t kImplicit = 2;
    static constexpr std::uint8_t kArgument = 4;

    const char* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_name_size = 0;
    std::uint32_t m_child_count = 0;
    std::uint8_t m_flags = 0;
    NodeId m_first_child = kNoNode;
    NodeId m_next_sibling = kNoNode;
};

// The parsed tree. All nodes live in one vector (one allocation for the whole text); a node's children
// are reached through first_child() / next_sibling(), best walked with roots() and children().
struct Tree {
    std::vector<Node> nodes;
    NodeId first_root = kNoNode;
    NodeId last_root = kNoNode; // every node after it lies inside it
    std::uint32_t root_count = 0;

    class Children {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Node;
            using difference_type = std::ptrdiff_t;
            using pointer = const Node*;
            using reference = const Node&;

            iterator() = default;
            iterator(const std::vector<Node>* nodes, NodeId id) : m_nodes(nodes), m_id(id) {}
            reference operator*() const { return (*m_nodes)[m_id]; }
            pointer operator->() const { return &(*m_nodes)[m_id]; }
            iterator& operator++() {
                m_id = (*m_nodes)[m_id].next_sibling();
                return *this;
            }
            iterator operator++(int) {
                iterator old = *this;
                ++*this;
                return old;
            }
            NodeId id() const { return m_id; }
            bool operator==(const iterator& other) const { return m_id == other.m_id; }

        private:
            const std::vector<Node>* m_nodes = nullptr;
            NodeId m_id = kNoNode;
        };

        Children(const std::vector<Node>* nodes, NodeId first, std::uint32_t count)
            : m_nodes(nodes), m_first(first), m_count(count) {}
        iterator begin() const { return {m_nodes, m_first}; }
        iterator end() const { return {m_nodes, kNoNode}; }
        bool empty() const { return m_first == kNoNode; }
        std::size_t size() const { return m_count; }
        // The only child, or nullptr when there are none or several.
        const Node* single() const { return m_count == 1 ? &(*m_nodes)[m_first] : nullptr; }

    private:
        const std::vector<Node>* m_nodes;
        NodeId m_first;
        std::uint32_t m_count;
    };

    // The result of parsing: the children of the implicit root.
    Children roots() const { return {&nodes, first_root, root_count}; }
    Children children(const Node& node) const { return {&nodes, node.first_child(), node.child_count()}; }
};

// The longest text parse reads; anything beyond is left out (no catalogue text comes near it).
inline constexpr std::size_t kMaxTextSize = UINT32_MAX - 1;

// Never fails: every input yields a tree, and text that is not a well-formed tag stays text.
Tree parse(std::string_view text);
// The same into `tree`, replacing what it held but keeping its memory: a caller that parses text after
// text through one Tree pays for the node storage once instead of regrowing it every time.
void parse(std::string_view text, Tree& tree);

} // namespace velkyn::bbcode
