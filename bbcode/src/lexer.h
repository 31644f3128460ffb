#pragma once
// BBCode lexer: one left-to-right pass that splits a text into tags and the runs of text between them.
// Pure code over the caller's text, safe to call from any thread; tokens are slices of that text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkyn::bbcode {

enum class TokenKind : std::uint8_t {
    Text,           // a run of input between recognised tags
    OpenTag,        // [name] or [name=argument]
    CloseTag,       // [/name]
    ListItemMarker, // [*]
};

struct Token {
    TokenKind kind = TokenKind::Text;
    // Text: the text. OpenTag / CloseTag: the name as written. ListItemMarker: "*".
    std::string_view text;
    // OpenTag only: the argument exactly as written, quotes included (may be empty, as in [url=]).
    std::optional<std::string_view> argument;
    // The whole lexeme: the tag with its brackets, or for Text the text itself. The raw slices of all
    // tokens, in order, are the input again.
    std::string_view raw;

    std::string_view name() const { return text; }
};

// Pulls tokens one at a time, so the parser needs no token list. Linear in the input: every byte is
// looked at a bounded number of times, however many tag attempts fail.
class Lexer {
public:
    explicit Lexer(std::string_view input) : m_in(input) {}

    // Stores the next token in `out`; false once the input is used up.
    bool next(Token& out);

    // The parser's step: stores in `text` the text before the next tag (possibly empty) and the tag in
    // `tag`. False when no tag is left; `text` is then the rest of the input (empty once used up).
    // Defined, with what it calls, in lexer_inl.h.
    inline bool next_tag(std::string_view& text, Token& tag);

private:
    // Position of the first byte `c` (or, for line breaks, of '\n' or '\r') at or after `from`, the
    // input size when there is none. Remembers its last answer: tag attempts ask from ever later
    // positions, so each byte is searched once.
    struct NextByte {
        char c;
        std::size_t from = 0;
        std::size_t found = 0;
        bool valid = false;
        inline std::size_t find(std::string_view s, std::size_t start);
        inline std::size_t find_line_break(std::string_view s, std::size_t start);
    };

    inline bool try_tag(std::size_t at, Token& tag, std::size_t& end);

    std::string_view m_in;
    std::size_t m_scan = 0;       // where the search for the next '[' goes on
    std::size_t m_text_start = 0; // start of the text not yet emitted
    bool m_have_pending = false;  // a tag found after pending text, emitted on the next call
    Token m_pending;
    NextByte m_close_bracket{']'};
    NextByte m_double_quote{'"'};
    NextByte m_single_quote{'\''};
    NextByte m_line_break{'\n'};
};

// The whole token list, in input order.
std::vector<Token> tokenize(std::string_view text);

} // namespace velkyn::bbcode
