/*
 * Fills the process environment from the nearest ".env" file. The search climbs from a start
 * folder towards the root and ends at the first ".env" that is a regular file, whose text goes
 * through `parse_dotenv` and then entry by entry into `set_if_unset`. Parsing rests on `Reader`,
 * which keeps one view of the text still to be read and cuts consumed characters off its front.
 * Each call of `next` on unfinished text consumes at least one character, even for a line it
 * rejects, and that is what ends the loop in `parse_dotenv`.
 */
#include "core/src/dotenv.h"

#include "core/src/text.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

// A line feed is deliberately not a blank: `skip_blanks` therefore stays on the current line, and
// "KEY=" at a line's end gives an empty value instead of swallowing the next line.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool is_key_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_key_char(char c) {
    return is_key_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Walks a ".env" text one entry at a time.
class Reader {
public:
    // Holds a view, not a copy, so the text must outlive the reader. A leading byte order mark
    // would otherwise fail `is_key_start` and cost the first entry.
    explicit Reader(std::string_view text) : m_rest(text) {
        constexpr std::string_view bom = "\xEF\xBB\xBF";
        if (m_rest.starts_with(bom)) {
            m_rest.remove_prefix(bom.size());
        }
    }

    bool done() const { return m_rest.empty(); }

    // The next entry, or nothing for a blank, comment or malformed line (which is consumed either way).
    std::optional<std::pair<std::string, std::string>> next() {
        skip_blanks();
        // Only "export" followed by a blank is the shell keyword; "exported=1" is an ordinary key.
        constexpr std::string_view keyword = "export";
        // "export A=1" yields the key "A", while "export=1" has no blank after the word and yields
        // the key "export".
        if (m_rest.starts_with(keyword) && m_rest.size() > keyword.size() &&
            is_blank(m_rest[keyword.size()])) {
            m_rest.remove_prefix(keyword.size());
            skip_blanks();
        }
        if (m_rest.empty() || m_rest.front() == '\n' || m_rest.front() == '#' ||
            !is_key_start(m_rest.front())) {
            skip_line();
            return std::nullopt;
        }
        std::size_t key_end = 0;
        while (key_end < m_rest.size() && is_key_char(m_rest[key_end])) {
            ++key_end;
        }
        std::string key(m_rest.substr(0, key_end));
        m_rest.remove_prefix(key_end);
        skip_blanks();
        // "A B=1" ends up here, because after the key "A" and the blank comes "B" and not "=". The
        // whole line is dropped.
        if (!take_prefix("=")) {
            skip_line();
            return std::nullopt;
        }
        skip_blanks();
        std::optional<std::string> value;
        if (!m_rest.empty() && (m_rest.front() == '\'' || m_rest.front() == '"')) {
            value = quoted();
        } else {
            value = unquoted();
        }
        if (!value) {
            return std::nullopt;
        }
        return std::pair{std::move(key), std::move(*value)};
    }

private:
    void skip_blanks() {
        while (!m_rest.empty() && is_blank(m_rest.front())) {
            m_rest.remove_prefix(1);
        }
    }

    // At the last line without a line feed, `end` is npos and `end + 1` would wrap to 0: nothing
    // would be removed and `parse_dotenv` could loop forever.
    void skip_line() {
        const auto end = m_rest.find('\n');
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
    }

    bool take_prefix(std::string_view prefix) {
        if (!m_rest.starts_with(prefix)) {
            return false;
        }
        m_rest.remove_prefix(prefix.size());
        return true;
    }

    std::string_view take_line() {
        const auto end = m_rest.find('\n');
        const auto line = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        return line;
    }

    // Everything up to the end of the line; a '#' after a blank starts a comment, a '#' inside a word
    // (as in a URL fragment) does not.
    std::string unquoted() {
        auto line = take_line();
        for (std::size_t i = 0; i < line.size(); ++i) {
            // For "a#b #c" the '#' at index 1 follows a letter and stays; the one at index 4
            // follows a space, so the line is cut to "a#b " and then trimmed. With i == 0 the
            // value itself starts with '#', which makes it empty.
            if (line[i] == '#' && (i == 0 || is_blank(line[i - 1]))) {
                line = line.substr(0, i);
                break;
            }
        }
        return std::string(trim(line));
    }

    // Expects the opening quote at the front, as `next` has checked. The scan may cross line ends
    // until the same kind of quote appears; the other kind is ordinary text.
    std::optional<std::string> quoted() {
        const char quote = m_rest.front();
        const auto start = m_rest; // to give up on this line only when the quote never closes
        m_rest.remove_prefix(1);
        std::string value;
        bool closed = false;
        while (!m_rest.empty()) {
            const char c = m_rest.front();
            m_rest.remove_prefix(1);
            if (c == quote) {
                closed = true;
                break;
            }
            // Taking the escaped character here keeps \" from reaching the closing-quote test
            // above. In single quotes a backslash falls through and is kept as it is.
            if (c == '\\' && quote == '"' && !m_rest.empty()) {
                const char escaped = m_rest.front();
                m_rest.remove_prefix(1);
                switch (escaped) {
                case 'n':
                    value += '\n';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 't':
                    value += '\t';
                    break;
                case '"':
                case '\\':
                case '$':
                    value += escaped;
                    break;
                // An unknown escape keeps its backslash: "C:\dir" stays unchanged, whereas
                // "C:\new" gets a line feed in place of \n.
                default:
                    value += '\\';
                    value += escaped;
                }
                continue;
            }
            if (c == '\r' && m_rest.starts_with('\n')) {
                continue; // a value spanning lines keeps plain line feeds whatever the file's line ends
            }
            value += c;
        }
        if (!closed) {
            // The scan has run to the end of the text by now. Going back loses only the line with
            // the open quote, so in "A='x" followed by "B=2" the second entry is still read.
            m_rest = start;
            skip_line();
            return std::nullopt;
        }
        // After the closing quote only blanks and a comment may follow.
        const auto rest = trim(take_line());
        // Other text after the closing quote rejects the entry, including all lines the value
        // spanned. Unlike in an unquoted value, the '#' needs no blank before it.
        if (!rest.empty() && rest.front() != '#') {
            return std::nullopt;
        }
        return value;
    }

    std::string_view m_rest;
};

void set_if_unset(const std::string& key, const std::string& value) {
#ifdef _WIN32
    // `_putenv_s` replaces an existing value, so the check has to come first; `setenv` does both
    // in one call. With "A=1" and later "A=2" in the file, the second finds the variable set and 1
    // remains.
    if (std::getenv(key.c_str()) == nullptr) {
        _putenv_s(key.c_str(), value.c_str());
    }
#else
    ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
#endif
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> entries;
    Reader reader(text);
    while (!reader.done()) {
        if (auto entry = reader.next()) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

void load_dotenv() {
    std::error_code error;
    const auto here = fs::current_path(error);
    if (!error) {
        load_dotenv(here);
    }
}

void load_dotenv(const fs::path& start) {
    std::error_code error;
    // The climb needs an absolute path: the parent of a relative "a" is empty, which would end the
    // search before the folders above it.
    auto folder = fs::absolute(start, error);
    if (error) {
        return;
    }
    while (true) {
        const auto candidate = folder / ".env";
        // A missing file, a folder named ".env" or a failed query all give false here, and the
        // search moves on to the parent.
        if (fs::is_regular_file(candidate, error)) {
            std::ifstream in(candidate, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // A file that fails to open does not set the bad bit; its text is just empty and adds
            // nothing. In both cases the search ends here and does not fall back to a ".env"
            // higher up.
            if (in.bad()) {
                return;
            }
            for (const auto& [key, value] : parse_dotenv(text)) {
                set_if_unset(key, value);
            }
            return;
        }
        auto parent = folder.parent_path();
        // The root is its own parent, which ends the climb: from "/a/b" the folders tried are
        // "/a/b", "/a" and "/".
        if (parent == folder || parent.empty()) {
            return;
        }
        folder = std::move(parent);
    }
}

} // namespace velkyn::core
