/*
 * Hands out one token per call, although next_tag finds a text and the tag after it together: the
 * text goes first and the tag waits in m_pending.
 */
#include "bbcode/src/lexer.h"

#include "bbcode/src/lexer_inl.h"

namespace velkyn::bbcode {

bool Lexer::next(Token& out) {
    if (m_have_pending) {
        out = m_pending;
        m_have_pending = false;
        return true;
    }
    std::string_view text;
    const bool tag = next_tag(text, m_pending);
    if (!text.empty()) {
        out.kind = TokenKind::Text;
        out.text = text;
        out.argument.reset();
        out.raw = text;
        // False when the input ends in text, as no tag follows it.
        m_have_pending = tag;
        return true;
    }
    if (tag) {
        out = m_pending;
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
