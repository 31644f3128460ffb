/*
 * Finds the game's AddOns folders below a home folder and judges a folder the player picked. The
 * search goes from the known Steam roots to the library lists inside them, read by a small
 * tokenizer and parser, then probes fixed subfolders of each library's Proton prefix and of the
 * home folder itself. Candidates must exist, and are compared by resolved path, so links to one
 * place count once and the first spelling found is the one returned. Lists that cannot be read or
 * parsed add nothing rather than raise an error. All working state is local to a call, so each
 * call looks afresh.
 */
#include "core/src/game_folders.h"

#include "core/src/platform.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

// Where Steam keeps itself on Linux, relative to the home folder; the first two are usually links to the
// third, which the de-duplication below sees through.
constexpr std::array<std::string_view, 4> kSteamRoots{
    ".steam/steam",
    ".steam/root",
    ".local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
};
// 306130 is the game's Steam application id; Proton keeps the Windows profile inside this prefix.
constexpr std::string_view kPrefixProfile = "steamapps/compatdata/306130/pfx/drive_c/users/steamuser";
// The order here and in kServers sets the order of the results of find_addon_folders.
constexpr std::array<std::string_view, 2> kDocuments{"Documents", "My Documents"};
constexpr std::array<std::string_view, 2> kServers{"live", "pts"};

// A reader for Valve's KeyValues text: quoted or bare tokens, braces, "//" comments and "[$...]"
// conditions, which are skipped.
class KeyValues {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit KeyValues(std::string_view text) : m_text(text) {}

    enum class Kind { String, Open, Close, End };
    struct Token {
        // The default makes an empty Token the end marker, which next() relies on.
        Kind kind = Kind::End;
        std::string text;
    };

    // Gives the next token that matters, and End on each call once the text has run out. The loop
    // starts over after a comment or condition, because more space or another of them may follow.
    Token next() {
        while (true) {
            skip_space();
            if (m_pos >= m_text.size()) {
                return {};
            }
            const char c = m_text[m_pos];
            if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
                const auto end = m_text.find('\n', m_pos);
                m_pos = end == std::string_view::npos ? m_text.size() : end;
                continue;
            }
            if (c == '[') {
                const auto end = m_text.find(']', m_pos);
                // A condition without its closing bracket swallows the rest of the text, so the
                // reader still comes to an end.
                m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
                continue;
            }
            if (c == '{' || c == '}') {
                ++m_pos;
                return {c == '{' ? Kind::Open : Kind::Close, {}};
            }
            if (c == '"') {
                return {Kind::String, quoted()};
            }
            const auto start = m_pos;
            // The first character here is not a space, brace or quote, so at least one is taken
            // and the reader moves on. A single "/" counts as ordinary text.
            while (m_pos < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_pos])) &&
                   m_text[m_pos] != '{' && m_text[m_pos] != '}' && m_text[m_pos] != '"') {
                ++m_pos;
            }
            return {Kind::String, std::string(m_text.substr(start, m_pos - start))};
        }
    }

private:
    void skip_space() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) {
            ++m_pos;
        }
    }

    // Must be called on the opening quote. Escapes are undone: "D:\\Steam" in the file gives
    // D:\Steam, and \n and \t become a line break and a tab.
    std::string quoted() {
        std::string out;
        ++m_pos; // the opening quote
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            char c = m_text[m_pos++];
            if (c == '\\' && m_pos < m_text.size()) {
                const char escaped = m_text[m_pos++];
                c = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            }
            out.push_back(c);
        }
        // Without a closing quote this steps one past the end, which is why next() tests the
        // position with >= and not ==.
        ++m_pos; // the closing quote
        return out;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool equals_folded(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes no end for b. The casts are needed
    // since tolower is undefined for the negative values a char may hold.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads a block whose "{" has been taken; gives its "path" value, skipping nested blocks.
std::optional<std::string> block_path(KeyValues& reader) {
    std::optional<std::string> path;
    int depth = 1;
    // Strings come in pairs, a key and then its value. A brace clears the key, because a string
    // before "{" names a nested block and has no value of its own.
    std::optional<std::string> key;
    while (depth > 0) {
        auto token = reader.next();
        switch (token.kind) {
        case KeyValues::Kind::End:
            // Text cut off inside the block still gives the path read so far.
            return path;
        case KeyValues::Kind::Open:
            ++depth;
            key.reset();
            break;
        case KeyValues::Kind::Close:
            --depth;
            key.reset();
            break;
        case KeyValues::Kind::String:
            if (!key) {
                key = std::move(token.text);
            } else {
                // Depth 1 is the entry itself; a "path" in a nested block belongs to that block.
                if (depth == 1 && equals_folded(*key, "path")) {
                    path = std::move(token.text);
                }
                key.reset();
            }
            break;
        }
    }
    return path;
}

bool exists_as_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A path's identity for de-duplication: links resolved when possible.
fs::path identity(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    // When links cannot be resolved the spelling is tidied as text, so "a/./b" and "a/b" still
    // match.
    return error ? path.lexically_normal() : resolved;
}

// `seen` holds the identities and `out` the paths as found, so a caller must pass the same pair
// throughout one search. If ~/.steam/steam links to ~/.local/share/Steam, the link is kept and the
// later path dropped.
void add_once(std::vector<fs::path>& out, std::vector<fs::path>& seen, const fs::path& path) {
    auto id = identity(path);
    if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
        seen.push_back(std::move(id));
        out.push_back(path);
    }
}

std::string read_text(const fs::path& path) {
    // A file that cannot be opened reads as empty text, which parse_library_folders turns into an
    // empty list.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t count_addon_folders(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    // The error_code forms keep an unreadable folder from throwing; a listing error ends the count
    // with what was found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code entry_error;
        if (!it->is_directory(entry_error)) {
            continue;
        }
        for (const char* extension : {".txt", ".addon"}) {
            fs::path manifest = it->path() / it->path().filename();
            // Appended rather than put in place of an extension, so a folder "Lib-1.0" is checked
            // for "Lib-1.0.txt" and then "Lib-1.0.addon". The break below keeps a folder with both
            // from counting twice.
            manifest += extension;
            std::error_code file_error;
            if (fs::is_regular_file(manifest, file_error)) {
                ++count;
                break;
            }
        }
    }
    return count;
}

} // namespace

std::vector<fs::path> parse_library_folders(std::string_view vdf) {
    std::vector<fs::path> folders;
    KeyValues reader(vdf);
    // The root: a name and its block.
    if (reader.next().kind != KeyValues::Kind::String || reader.next().kind != KeyValues::Kind::Open) {
        return folders;
    }
    while (true) {
        // Each round takes one key and its value; the root's closing brace or the end of the text
        // stops the loop.
        auto key = reader.next();
        if (key.kind != KeyValues::Kind::String) {
            break;
        }
        auto value = reader.next();
        // The block is read to its end even when its key is not a number, or its inner strings
        // would pass for entries of the root.
        if (value.kind == KeyValues::Kind::Open) {
            // Current shape: "0" { "path" "..." ... }
            if (auto path = block_path(reader); path && all_digits(key.text) && !path->empty()) {
                folders.emplace_back(path_from_utf8(*path));
            }
        } else if (value.kind == KeyValues::Kind::String) {
            // Older shape: "1" "D:\\SteamLibrary", beside counters with names.
            if (all_digits(key.text) && !value.text.empty()) {
                folders.emplace_back(path_from_utf8(value.text));
            }
        } else {
            // A key with no value, before a closing brace or the end of the text, stops the
            // reading; folders found so far are kept.
            break;
        }
    }
    return folders;
}

std::vector<fs::path> steam_libraries(const fs::path& home) {
    std::vector<fs::path> libraries;
    std::vector<fs::path> seen;
    for (const auto relative : kSteamRoots) {
        const fs::path root = home / relative;
        if (!exists_as_folder(root)) {
            continue;
        }
        // The root is itself a library and goes in before its list is read, so it stays first even
        // when the list names it again.
        add_once(libraries, seen, root);
        for (const auto* where : {"steamapps", "config"}) {
            const fs::path list = root / where / "libraryfolders.vdf";
            std::error_code error;
            if (!fs::is_regular_file(list, error)) {
                continue;
            }
            for (const auto& library : parse_library_folders(read_text(list))) {
                // A listed library may have been deleted or sit on a drive that is not mounted
                // now.
                if (exists_as_folder(library)) {
                    add_once(libraries, seen, library);
                }
            }
        }
    }
    return libraries;
}

std::vector<fs::path> find_addon_folders(const fs::path& home) {
    std::vector<fs::path> found;
    std::vector<fs::path> seen;
    // Tries four candidates for each profile: "Documents" with both servers, then "My Documents"
    // with both.
    const auto look_in = [&](const fs::path& profile) {
        for (const auto documents : kDocuments) {
            for (const auto server : kServers) {
                auto candidate = profile / documents / "Elder Scrolls Online" / server / "AddOns";
                if (exists_as_folder(candidate)) {
                    add_once(found, seen, candidate);
                }
            }
        }
    };
    for (const auto& library : steam_libraries(home)) {
        look_in(library / kPrefixProfile);
    }
    look_in(home);
    return found;
}

FolderCheck check_addon_folder(const fs::path& chosen) {
    FolderCheck check;
    check.folder = chosen;
    std::error_code error;
    const auto status = fs::status(chosen, error);
    // status follows links, so a link to a folder passes as a folder and a dangling link counts as
    // missing.
    if (!fs::exists(status)) {
        check.outcome = FolderCheck::Outcome::Missing;
        return check;
    }
    if (!fs::is_directory(status)) {
        check.outcome = FolderCheck::Outcome::NotAFolder;
        return check;
    }
    // The player picked the server folder ("…/live") rather than the AddOns folder inside it.
    if (chosen.filename() != "AddOns" && exists_as_folder(chosen / "AddOns")) {
        check.outcome = FolderCheck::Outcome::UsedAddOns;
        check.folder = chosen / "AddOns";
    } else {
        // Also the outcome for a chosen folder named "AddOns" that holds another "AddOns": it is
        // used as it is.
        check.outcome = FolderCheck::Outcome::Ready;
    }
    // Counts in check.folder, not in `chosen`, since the two differ for UsedAddOns.
    check.addon_folders = count_addon_folders(check.folder);
    return check;
}

std::string folder_check_message(const FolderCheck& check) {
    // A path with no UTF-8 form is shown in its own narrow form instead.
    const std::string shown = path_to_utf8(check.folder).value_or(check.folder.string());
    const std::string holds = check.addon_folders == 1
                                  ? std::string("It holds 1 add-on folder.")
                                  : fmt::format("It holds {} add-on folders.", check.addon_folders);
    switch (check.outcome) {
    case FolderCheck::Outcome::Ready:
        return holds;
    case FolderCheck::Outcome::UsedAddOns:
        return fmt::format("The chosen folder holds an AddOns folder; using {}. {}", shown, holds);
    case FolderCheck::Outcome::Missing:
        return fmt::format("The folder {} does not exist.", shown);
    case FolderCheck::Outcome::NotAFolder:
        return fmt::format("{} is not a folder.", shown);
    }
    // The four named outcomes have all returned by now; this only gives the remaining path a
    // value.
    return {};
}

} // namespace velkyn::core
