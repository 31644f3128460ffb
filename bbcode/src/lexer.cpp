#include "bbcode/src/lexer.h"

#include <cstring>

namespace velkyn::bbcode {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void set(Token& t, TokenKind kind, std::string_view text, std::optional<std::string_view> argument,
         std::string_view raw) {
    t.kind = kind;
    t.text = text;
    t.argument = argument;
    t.raw = raw;
}

bool is_name_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '*';
}

} // namespace

std::size_t Lexer::NextByte::find(std::string_view s, std::size_t start) {
    // Invariant while valid: no `c` in [from, found), and found is a `c` or the end.
    if (valid && start >= from && start <= found) {
        return found;
    }
    from = start;
    const void* hit = start < s.size() ? std::memchr(s.data() + start, c, s.size() - start) : nullptr;
    found = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
    valid = true;
    return found;
}

std::size_t Lexer::next_line_break(std::size_t from) {
    const std::size_t lf = m_line_feed.find(m_in, from);
    const std::size_t cr = m_carriage_return.find(m_in, from);
    return lf < cr ? lf : cr;
}

// Reads a tag starting with the '[' at `at`. On success fills `tag` and sets `end` just past it.
bool Lexer::try_tag(std::size_t at, Token& tag, std::size_t& end) {
    const std::string_view s = m_in;
    const std::size_t n = s.size();
    std::size_t i = at + 1;
    if (i >= n) {
        return false;
    }
    if (s[i] == '*') {
        if (i + 1 < n && s[i + 1] == ']') {
            set(tag, TokenKind::ListItemMarker, s.substr(i, 1), std::nullopt, s.substr(at, 3));
            end = at + 3;
            return true;
        }
        return false;
    }
    const bool close = s[i] == '/';
    const std::size_t name_start = close ? at + 2 : at + 1;
    if (name_start >= n || !is_ascii_letter(s[name_start])) {
        return false;
    }
    std::size_t j = name_start + 1;
    while (j < n && is_name_char(s[j])) {
        ++j;
    }
    if (j >= n) {
        return false;
    }
    const std::string_view name = s.substr(name_start, j - name_start);
    if (close || s[j] == ']') {
        if (s[j] != ']') {
            return false;
        }
        set(tag, close ? TokenKind::CloseTag : TokenKind::OpenTag, name, std::nullopt,
            s.substr(at, j + 1 - at));
        end = j + 1;
        return true;
    }
    if (s[j] != '=') {
        return false;
    }
    const std::size_t a = j + 1;
    if (a >= n) {
        return false;
    }
    std::size_t arg_end = 0; // one past the argument
    std::size_t bracket = 0; // the closing ']'
    if (s[a] == '"' || s[a] == '\'') {
        NextByte& quote = s[a] == '"' ? m_double_quote : m_single_quote;
        const std::size_t q = quote.find(s, a + 1);
        if (q >= n || next_line_break(a + 1) < q || q + 1 >= n || s[q + 1] != ']') {
            return false;
        }
        arg_end = q + 1;
        bracket = q + 1;
    } else {
        const std::size_t b = m_close_bracket.find(s, a);
        if (b >= n || next_line_break(a) < b) {
            return false;
        }
        arg_end = b;
        bracket = b;
    }
    set(tag, TokenKind::OpenTag, name, s.substr(a, arg_end - a), s.substr(at, bracket + 1 - at));
    end = bracket + 1;
    return true;
}

bool Lexer::next(Token& out) {
    if (m_have_pending) {
        out = m_pending;
        m_have_pending = false;
        return true;
    }
    const std::size_t n = m_in.size();
    while (m_scan < n) {
        std::size_t at = m_scan;
        if (m_in[at] != '[') { // after a failed attempt the next byte is often another '['
            const void* hit = std::memchr(m_in.data() + m_scan, '[', n - m_scan);
            if (!hit) {
                m_scan = n;
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - m_in.data());
        }
        // The tag goes straight to where it is handed out from: after the text before it, or now.
        const bool text_first = at > m_text_start;
        std::size_t end = 0;
        if (!try_tag(at, text_first ? m_pending : out, end)) {
            m_scan = at + 1; // the '[' stays part of the text
            continue;
        }
        m_scan = end;
        if (text_first) {
            const std::string_view text = m_in.substr(m_text_start, at - m_text_start);
            out.kind = TokenKind::Text;
            out.text = text;
            out.argument.reset();
            out.raw = text;
            m_have_pending = true;
        }
        m_text_start = end;
        return true;
    }
    if (m_text_start < n) {
        const std::string_view text = m_in.substr(m_text_start);
        out.kind = TokenKind::Text;
        out.text = text;
        out.argument.reset();
        out.raw = text;
        m_text_start = n;
        return true;
    }
    return false;
}

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    Lexer lexer(text);
    Token token;
    while (lexer.next(token)) {
        tokens.push_back(token);
    }
    return tokens;
}

} // namespace velkyn::bbcode
