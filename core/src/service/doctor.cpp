/*
 * Checks an AddOns folder for what keeps the game from loading add-ons as expected, and words a
 * finding with advice for each problem. check_health walks the folder once into a Tree, builds a
 * Checker over it, looks up the catalogue add-ons behind the folder names the Checker asks for,
 * and settles on an API version. The Checker's rules then append findings, which are sorted by
 * severity, kind and add-on. The Checker keeps pointers into the Tree, so the Tree must outlive it
 * unchanged. Providers must be handed over before the rules run, or no finding carries an action.
 * A database error ends the check; an unreadable manifest is only logged.
 */
#include "core/src/service/doctor.h"

#include "core/src/addon_rules.h"
#include "core/src/addons.h"
#include "core/src/config.h"
#include "core/src/log.h"
#include "core/src/platform.h"
#include "core/src/service/db_access.h"
#include "core/src/service/scan.h"
#include "core/src/service/service.h"
#include "core/src/service/sync.h"
#include "core/src/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <tuple>
#include <utility>

namespace velkyn::core {
namespace {

// The walk goes two levels past the game's limit, so archives packed one or two folders too deep show.
constexpr int kWalkLevels = kGameFolderLevels + 2;
// A folder's stray text files are only looked into this far for manifest lines.
constexpr std::size_t kSniffBytes = 8192;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The texts in estimate_api_version spell out "the last 60 days" by hand, in two places. Changing
// this window means changing them too, or the report states a wrong period.
constexpr auto kRecentWindow = std::chrono::days(60);

// [SECTION] What the walk gathers

struct LongLine {
    std::size_t number = 0; // 1-based
    std::size_t bytes = 0;
    std::string start; // the first words, for the player to find the line
    // Result of line_matters. One line that matters is enough for hygiene to raise the whole
    // long-line finding from Info to Warning.
    bool matters = false;
};

// One manifest named exactly after its folder: one copy of the add-on of that name.
struct Copy {
    std::string name;
    std::string folder; // below AddOns
    std::string top;    // first folder below AddOns
    std::string file;   // the manifest's file name
    // Folders below AddOns: 1 is a folder directly inside it, so "Foo/libs/LibX" has level 3. The
    // rules read level 1 as a standalone copy and a higher level as one carried by the add-on in
    // `top`.
    int level = 0;
    // Stays default-constructed when the file cannot be read. Such a copy still takes part in the
    // rules, but it brings no dependencies of its own.
    AddonManifest manifest; // as the game reads it: lines cut, a line behind a byte order mark dropped
    std::vector<LongLine> long_lines;
    bool byte_order_mark = false;
    // Empty when there is no byte order mark, and also when there is one but the line behind it
    // does not start with "##". hygiene words these two marked cases differently, so
    // `byte_order_mark` has to be tested first.
    std::optional<std::string> hidden_line; // the directive line the byte order mark hides
    bool hidden_line_matters = false;       // and it changes what or how the game loads
    std::vector<std::size_t> invalid_lines; // lines that are not UTF-8
    // Set when an invalid line is a file name, a directive the game acts on, or an Author,
    // Description or Version line. Other invalid lines leave it false, and the finding then says
    // there is nothing to do.
    bool invalid_outside_comments = false;

    // A deeper copy is kept in the Tree on purpose: it never enters the choice of the loaded copy,
    // but the rules use it to explain why an add-on or a dependency is not found.
    bool loadable() const { return level <= kGameFolderLevels; }
};

// A folder the game can reach whose manifest differs from the folder's name only in letter case.
struct CaseMiss {
    std::string folder;
    std::string name;
    std::string file;
};

// A folder directly inside AddOns.
struct TopFolder {
    std::string name;
    bool has_manifest = false;
    bool has_case_miss = false;
    // Counts direct children only. The wrapper rule uses it to see whether the inner add-on folder
    // is the sole content, which is the case when this is 1.
    std::size_t entries = 0;                // subfolders and files
    std::vector<std::string> manifest_like; // stray .txt/.addon files with manifest lines in them
};

// A file or folder whose name Windows cannot hold, and why.
struct WindowsName {
    std::string top;  // the first name below AddOns on its path
    std::string path; // below AddOns
    std::string why;
};

// Checker stores pointers to elements of `copies`. Adding, removing or reordering copies once a
// Checker exists would leave them dangling, so the walk has to be finished before one is built.
struct Tree {
    std::vector<Copy> copies; // in walk order
    std::vector<CaseMiss> case_misses;
    std::vector<TopFolder> tops;
    std::vector<WindowsName> windows_names; // in walk order
};

// Works on ASCII letters alone and ignores the locale. Bytes of multi-byte UTF-8 characters pass
// through untouched, so a name is never broken by folding it.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size comparison must come first: std::equal is given no end for `b` and would read past a
// shorter one.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// ASCII folding, used for dependency names. The case clash rule uses lower_case instead, which
// folds the whole of Unicode, so the two do not always agree: "Über" and "über" stay different
// here.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// Why Windows cannot hold a file or folder called `name`, or nothing when it can. Its device names (with any
// extension: "nul.txt" is the device too, as is "CON " or "CON."), names ending in a dot or a space (which
// it cuts off) and the characters it keeps for paths are refused by Windows whatever Linux allows.
std::optional<std::string> windows_name_problem(std::string_view name) {
    // Takes the part before the first dot, or the whole name when there is none. "nul.txt" gives
    // "nul", which becomes "NUL" and is refused; ".git" gives an empty device name and goes on to
    // the later checks.
    std::string_view device = name.substr(0, name.find('.'));
    while (!device.empty() && device.back() == ' ') {
        device.remove_suffix(1);
    }
    const std::string upper = [&] {
        std::string out(device);
        for (char& c : out) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return out;
    }();
    // Accepts exactly three letters and one digit from 1 to 9: "com1.log" is refused as COM1,
    // while "COM0" and "COM10" are ordinary names. The size test comes first and also keeps
    // upper[3] within the string.
    const bool numbered = upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
                          upper[3] >= '1' && upper[3] <= '9';
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || numbered) {
        return fmt::format("{} is a device name on Windows", upper);
    }
    if (name.ends_with('.') || name.ends_with(' ')) {
        return std::string("Windows drops a dot or space at the end of a name");
    }
    for (const char c : name) {
        // The cast to unsigned char matters: where char is signed, the bytes of a character such
        // as "ü" are negative and would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return fmt::format("Windows allows no control character (here 0x{:02X}) in a name",
                               static_cast<unsigned>(c));
        }
        if (std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) {
            return fmt::format("Windows allows no \"{}\" in a name", c);
        }
    }
    return std::nullopt;
}

// Lines as the game splits them: at "\n", "\r\n" or a lone "\r".
template <class Visit> void for_each_line(std::string_view bytes, Visit visit) {
    // `start` is the first byte of the current line and `number` its 1-based number. For
    // "a\r\n\nb" the visits are (1, "a"), (2, "") and (3, "b"). The line break is not part of the
    // text passed on, and the views point into `bytes`, so they are valid only as long as it is.
    std::size_t start = 0;
    std::size_t number = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            continue;
        }
        visit(number++, bytes.substr(start, i - start));
        // Steps over the "\n" of a "\r\n" pair. Without this each Windows line break would yield
        // an extra empty line, and the line numbers shown to the player would be off.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    // Visits a last line that has no line break. Text that ends in a line break adds no empty line
    // after it, and empty text is not visited at all.
    if (start < bytes.size()) {
        visit(number, bytes.substr(start));
    }
}

bool is_comment(std::string_view line) {
    return (line.starts_with('#') && !line.starts_with("##")) || line.starts_with(';');
}

// The directive name of a "## Name: value" line, else empty.
std::string_view directive_of(std::string_view line) {
    // The space after "##" is required, so "##Title: x" has no directive. For "## Title: x" the
    // colon is at index 8 and the name is the 5 bytes from index 3, "Title". Nothing is trimmed:
    // "## Title : x" yields "Title " with its space, which matches none of the names the callers
    // compare with.
    if (!line.starts_with("## ")) {
        return {};
    }
    const auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{} : line.substr(3, colon - 3);
}

// Whether cutting this line changes what the game loads: a file name or a directive the game acts on.
bool line_matters(std::string_view line) {
    if (is_comment(line)) {
        return false;
    }
    // What is neither a comment nor a "##" line counts as a file name to load, so cutting it
    // changes which file the game looks for. The order matters: comments have to be sorted out
    // first, because they do not start with "##" either.
    if (!line.starts_with("##")) {
        return true;
    }
    const auto directive = directive_of(line);
    return directive == "Title" || directive == "APIVersion" || directive == "AddOnVersion" ||
           directive == "DependsOn" || directive == "OptionalDependsOn" || directive == "SavedVariables" ||
           directive == "IsLibrary";
}

// Whether losing this directive changes what or how the game loads (a lost title only changes a label).
bool hiding_matters(std::string_view line) {
    const auto directive = directive_of(line);
    // The list of line_matters without Title. Both lists name the directives that change loading,
    // so a directive added to one usually belongs in the other.
    return directive == "APIVersion" || directive == "AddOnVersion" || directive == "DependsOn" ||
           directive == "OptionalDependsOn" || directive == "SavedVariables" || directive == "IsLibrary";
}

std::string line_start(std::string_view line) {
    constexpr std::size_t kShown = 40;
    if (line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    // The limit counts bytes, so the cut may fall inside a multi-byte character. The lossy
    // decoding turns such a remainder, and bytes that were invalid from the start, into text that
    // can be shown.
    std::string shown = decode_utf8_lossy(line.substr(0, kShown));
    if (line.size() > kShown) {
        shown += "…";
    }
    return shown;
}

// Reads one manifest the way the game does and notes what the game reads differently from the file.
void read_copy(Copy& copy, std::string_view bytes) {
    copy.byte_order_mark = bytes.starts_with(kByteOrderMark);
    // Most manifests are valid UTF-8 as a whole; only the others are looked at line by line.
    const bool valid = is_valid_utf8(bytes);
    // And most have no line near the limit: a jump from line feed to line feed tells (a stretch without
    // one may still hold several lines ended by a lone "\r"; the careful pass below sorts that out).
    bool near_limit = false;
    // Measures stretches between line feeds with memchr, which is much cheaper than splitting
    // lines. A "\r" before the line feed is counted in, so a line exactly at the limit may set the
    // flag without need. That only costs the careful pass, which measures the line again without
    // its line break.
    for (std::size_t start = 0; start < bytes.size() && !near_limit;) {
        const void* found = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
        const std::size_t end =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : bytes.size();
        near_limit = end - start > kGameLineLimit;
        start = end + 1;
    }
    // The quick way out for a manifest the game reads just as it is written. Each of the three
    // conditions is needed: skipping the pass below also means that no long line, invalid line or
    // hidden directive is noted.
    if (valid && !near_limit && !copy.byte_order_mark) {
        copy.manifest = parse_manifest(bytes);
        return;
    }
    // Rebuilds the text as the game sees it, line by line and with "\n" as the only line break. It
    // is parsed only if a line was really cut or dropped.
    std::string game_view;
    bool changed = false;
    game_view.reserve(bytes.size());
    for_each_line(bytes, [&](std::size_t number, std::string_view line) {
        if (line.size() > kGameLineLimit) {
            copy.long_lines.push_back({number, line.size(), line_start(line), line_matters(line)});
        }
        // The whole-file result comes first, so a valid file that got here for a long line or a
        // byte order mark does not have its lines checked again.
        if (!valid && !is_valid_utf8(line)) {
            copy.invalid_lines.push_back(number);
            // Licence notes are often written as "## This Add-on is not created by ...®": no directive.
            const auto directive = directive_of(line);
            if (line_matters(line) || directive == "Author" || directive == "Description" ||
                directive == "Version") {
                copy.invalid_outside_comments = true;
            }
        }
        if (number == 1 && copy.byte_order_mark) {
            // The mark glued to the first line keeps it from starting with "##".
            const auto rest = line.substr(kByteOrderMark.size());
            if (rest.starts_with("##")) {
                copy.hidden_line = line_start(rest);
                copy.hidden_line_matters = hiding_matters(rest);
            }
            changed = true;
            // An empty line takes the place of the dropped first one, so the lines after it keep
            // their numbers. The return also skips the cutting below, which has nothing left to
            // work on.
            game_view += '\n';
            return;
        }
        if (line.size() > kGameLineLimit) {
            changed = true;
            line = line.substr(0, kGameLineLimit);
        }
        game_view.append(line);
        game_view += '\n';
    });
    // Invalid UTF-8 alone does not set `changed`: such lines are noted for the report, but the
    // manifest is parsed from the file's own bytes.
    copy.manifest = parse_manifest(changed ? std::string_view(game_view) : bytes);
}

bool looks_like_manifest(std::string_view bytes) {
    bool found = false;
    // One of the three directives within the first bytes is enough. The last line may be cut short
    // by the limit; it still counts when its directive name and colon are inside. A byte order
    // mark is taken off first, because it would keep the first line from starting with "## ".
    for_each_line(bytes.substr(0, kSniffBytes), [&](std::size_t, std::string_view line) {
        if (line.starts_with(kByteOrderMark)) {
            line.remove_prefix(kByteOrderMark.size());
        }
        const auto directive = directive_of(line);
        found = found || directive == "Title" || directive == "APIVersion" || directive == "AddOnVersion";
    });
    return found;
}

// Turns the folder tree into the lists the rules work on. Level 0 is AddOns itself and only has
// its children's names checked for Windows. Each folder below it yields at most one Copy or one
// CaseMiss, and each folder at level 1 also yields a TopFolder, with or without a manifest. The
// views in the callback belong to the walk, so what is kept is copied into strings.
Tree read_tree(const std::filesystem::path& addon_dir) {
    Tree tree;
    walk_addon_tree(addon_dir, kWalkLevels, [&](const TreeFolder& folder, FolderFiles& files) {
        const auto note_windows_names = [&](std::span<const std::string_view> names) {
            for (const auto name : names) {
                if (auto why = windows_name_problem(name)) {
                    // A child of AddOns is its own top folder. Deeper down the top is the first
                    // part of the path: "aux" inside "Foo/libs" is noted with top "Foo" and path
                    // "Foo/libs/aux".
                    const bool top_level = folder.level == 0;
                    tree.windows_names.push_back(
                        {std::string(top_level ? name : folder.path.substr(0, folder.path.find('/'))),
                         top_level ? std::string(name) : fmt::format("{}/{}", folder.path, name),
                         std::move(*why)});
                }
            }
        };
        note_windows_names(folder.folders);
        note_windows_names(folder.files);
        if (folder.level == 0) {
            return true;
        }
        const std::string_view top = folder.path.substr(0, folder.path.find('/'));
        // The manifest the game takes: Name.addon when there is one, else Name.txt.
        const auto names = manifest_names(folder);
        const auto manifest = names.addon ? names.addon : names.txt;
        std::optional<std::string_view> case_miss;
        std::vector<std::string_view> stray;
        for (const auto file : folder.files) {
            // Both manifest names are left out, also the .txt the game passes over when there is a
            // .addon as well. Otherwise that file would be taken for a stray one.
            if (file == names.txt || file == names.addon) {
                continue;
            }
            const auto [stem, extension] = split_file_name(file);
            if (!extension) {
                continue;
            }
            if (equals_ignoring_case(stem, folder.name) &&
                (equals_ignoring_case(*extension, "txt") || equals_ignoring_case(*extension, "addon"))) {
                case_miss = file;
            } else if (*extension == "txt" || *extension == "addon") {
                stray.push_back(file);
            }
        }
        if (manifest) {
            Copy copy;
            copy.name = folder.name;
            copy.folder = folder.path;
            copy.top = top;
            copy.file = *manifest;
            copy.level = folder.level;
            // A failed read is logged and the copy is kept, so its folder still counts as having a
            // manifest. Dropping it would make dependents of this add-on look as if their
            // dependency were not installed.
            if (auto bytes = files.read(*manifest)) {
                read_copy(copy, *bytes);
            } else {
                log::logger(log::kService)->warn("{}", bytes.error().message());
            }
            tree.copies.push_back(std::move(copy));
        } else if (case_miss && folder.level <= kGameFolderLevels) {
            tree.case_misses.push_back(
                {std::string(folder.path), std::string(folder.name), std::string(*case_miss)});
        }
        if (folder.level == 1) {
            TopFolder entry{std::string(folder.name),
                            manifest.has_value(),
                            case_miss.has_value(),
                            folder.folders.size() + folder.files.size(),
                            {}};
            // Only a folder that would otherwise load nothing is looked into for a misnamed manifest.
            if (!manifest && !case_miss) {
                for (const auto file : stray) {
                    if (auto bytes = files.read(file); bytes && looks_like_manifest(*bytes)) {
                        entry.manifest_like.emplace_back(file);
                    }
                }
            }
            tree.tops.push_back(std::move(entry));
        }
        return true;
    });
    return tree;
}

// [SECTION] The catalogue side

struct Provider {
    std::int32_t id = 0;
    std::string name;
    std::string version;
    std::string date;
    // Empty means not installed. The advice throughout the Checker hangs on this: it decides
    // between offering an install and offering an update or the details page.
    std::optional<std::string> installed_version;

    bool update_available() const {
        return core::update_available(installed_version.has_value(), installed_version.value_or(""), version);
    }
};

// The catalogue add-on shipping each folder name: an installed one, else the best ranked as the
// missing-dependency candidates are (named like the folder, fewest folders, most downloads).
using Providers = std::map<std::string, Provider, std::less<>>;

// Only the best add-on of each folder is read: a library folder is listed by every add-on that carries a
// copy, hundreds of rows for the common ones.
constexpr std::string_view kProvidersSql =
    R"(SELECT "dir", "id", "name", "version", "date", "installed_version" FROM ()"
    R"(SELECT "d"."dir", "a"."id", "a"."name", "a"."version", "a"."date", "i"."version" AS "installed_version", )"
    R"(row_number() OVER (PARTITION BY "d"."dir" ORDER BY "i"."addon_id" IS NULL, ("a"."name" = "d"."dir") DESC, )"
    R"((SELECT count(*) FROM "addon_dir" "c" WHERE "c"."addon_id" = "a"."id"), )"
    R"(cast(coalesce(nullif("a"."download_monthly", ''), '0') AS integer) DESC, "a"."id") AS "rank" )"
    R"(FROM "addon_dir" "d" INNER JOIN "addon" "a" ON "a"."id" = "d"."addon_id" )"
    R"(LEFT JOIN "installed_addon" "i" ON "i"."addon_id" = "a"."id" )"
    R"(WHERE "d"."dir" IN (SELECT "value" FROM json_each(?))) WHERE "rank" = 1)";

ServiceResult<Providers> read_providers(db::Connection& connection, const std::set<std::string>& names) {
    Providers providers;
    // Returning early saves a query that could not match a row. Without names the rules still run;
    // best() then finds nothing and findings carry no action.
    if (names.empty()) {
        return providers;
    }
    // One JSON array parameter instead of an IN list: a folder holds thousands of names, and a statement
    // with a placeholder each cost more to build, prepare and bind than the query itself.
    const std::string list =
        nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto read = as_get(db::for_each_row(
        connection, kProvidersSql,
        [&](const db::Statement& row) {
            // The column numbers follow the outer SELECT of kProvidersSql: folder, id, name,
            // version, date, installed version. The window function leaves one row per folder, the
            // one ranked 1. An installed add-on sorts first because IS NULL gives 0 for it and 1
            // for the others; a name equal to the folder gives 1, hence the DESC there. The id
            // comes last, so that equal candidates always rank the same way.
            providers.insert_or_assign(row.column_text(0),
                                       Provider{row.column_int(1), row.column_text(2), row.column_text(3),
                                                row.column_text(4), row.column_optional_text(5)});
        },
        std::string_view(list)));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return providers;
}

// The newest game version among the compatibility entries of `ids`, as "10.2 (Name)".
ServiceResult<std::optional<std::string>> newest_compatibility(db::Connection& connection,
                                                               const std::set<std::int32_t>& ids) {
    // No ids, or no entries for them, is a success with an empty value. Only a failed query is an
    // error, so a caller has two things to check.
    if (ids.empty()) {
        return std::nullopt;
    }
    const std::string list = nlohmann::json(ids).dump();
    std::optional<std::pair<std::string, std::string>> newest;
    auto read = as_get(db::for_each_row(
        connection,
        R"(SELECT "version", "name" FROM "game_compatibility" )"
        R"(WHERE "addon_id" IN (SELECT "value" FROM json_each(?)))",
        [&newest](const db::Statement& row) {
            std::string version = row.column_text(0);
            // The first row always becomes the best one. After that a row replaces it only when
            // its version is strictly higher; an equal version, or one that cannot be compared
            // with the best, leaves it alone.
            const auto order = newest ? compare_versions(newest->first, version) : std::strong_ordering::less;
            if (order && *order < 0) {
                newest.emplace(std::move(version), row.column_text(1));
            }
        },
        std::string_view(list)));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    if (!newest) {
        return std::nullopt;
    }
    return fmt::format("{} ({})", newest->first, newest->second);
}

// [SECTION] The rules

std::string addon_version_text(const Copy& copy) {
    return copy.manifest.addon_version ? fmt::format("AddOnVersion {}", *copy.manifest.addon_version)
                                       : std::string("no AddOnVersion");
}

std::string copy_text(const Copy& copy) {
    return fmt::format("{} ({})", copy.folder, addon_version_text(copy));
}

std::string provider_text(const Provider& provider) {
    return fmt::format("{} (#{})", provider.name, provider.id);
}

// What a fix asks the player to update: the catalogue add-on its button names, and the folder when the two
// differ ("Housing Hub (folder EssentialHousingTools)"), so the text and the button read as one.
std::string fix_target(std::string_view folder, const FixAction& action) {
    // Without a button, or when the add-on is called like the folder, the folder name alone is
    // clear enough and is returned as it is.
    if (action.kind == FixKind::None || action.addon_name.empty() || action.addon_name == folder) {
        return std::string(folder);
    }
    return fmt::format("{} (folder {})", action.addon_name, folder);
}

std::string api_text(const AddonManifest& manifest) {
    // A 0 here stands for a missing APIVersion. parse_api_version refuses 0 for that reason too:
    // it could not be told apart from "none".
    if (manifest.api_version == 0 && !manifest.api_version_2) {
        return "no APIVersion";
    }
    return manifest.api_version_2
               ? fmt::format("APIVersion {} {}", manifest.api_version, *manifest.api_version_2)
               : fmt::format("APIVersion {}", manifest.api_version);
}

std::string join(const std::vector<std::string>& items, std::string_view separator = ", ") {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) {
            text += separator;
        }
        text += item;
    }
    return text;
}

// Which copy of one name the game loads.
struct Choice {
    // Points into the Tree and is never null in what choose() returns, so the rules use it without
    // a check.
    const Copy* loaded = nullptr;
    bool unpredictable = false; // several copies, none with AddOnVersion
    bool tie = false;           // several copies share the highest AddOnVersion
};

// Needs at least one copy, because the fallback takes the front one; the Checker calls it only
// with the lists in m_by_name, which have at least one entry. For AddOnVersions 3, 5, 5 in walk
// order the first 5 is loaded and `tie` is set. For 5, 5, 7 the tie is noted and then cleared
// again when 7 takes over.
Choice choose(const std::vector<const Copy*>& copies) {
    Choice choice;
    for (const Copy* copy : copies) {
        const auto version = copy->manifest.addon_version;
        // A copy without AddOnVersion never wins against one that has it, wherever it stands in
        // the walk. It is considered only when no copy has a version.
        if (!version) {
            continue;
        }
        const auto best = choice.loaded ? choice.loaded->manifest.addon_version : std::nullopt;
        if (!best || *version > *best) {
            choice.loaded = copy;
            // A higher version makes an earlier tie meaningless. Without this reset two old copies
            // of equal version would make the finding about a clear winner look uncertain.
            choice.tie = false;
        } else if (*version == *best) {
            choice.tie = true;
        }
    }
    if (!choice.loaded) {
        // No copy has a version: the game takes the first it meets on disk; the walk's order stands in.
        choice.loaded = copies.front();
        choice.unpredictable = copies.size() > 1;
    }
    return choice;
}

// Holds the rules. The constructor settles which copy of each name the game loads; the rules read
// that result and append to a list of findings without changing the Checker. The calls go in this
// order: construct, catalogue_names, read the providers for those names, use, then the rules.
// dependencies has to come before out_of_date, which takes the set of failed names it returns.
class Checker {
public:
    explicit Checker(const Tree& tree) : m_tree(tree) {
        for (const auto& copy : tree.copies) {
            // Copies the game can reach are grouped by exact name. m_choices gets one entry for
            // each group, so a name missing from m_choices is a name the game does not find.
            if (copy.loadable()) {
                m_by_name[copy.name].push_back(&copy);
            }
        }
        for (const auto& [name, copies] : m_by_name) {
            m_choices.emplace(name, choose(copies));
            m_by_folded[lowered(name)].push_back(name);
        }
        for (const auto& copy : tree.copies) {
            if (!copy.loadable()) {
                // try_emplace keeps the first copy met and ignores later ones of the same name. A
                // name may be in m_deep and in m_choices at once, when one copy is reachable and
                // another is not.
                m_deep.try_emplace(copy.name, &copy);
            }
        }
    }

    const std::map<std::string, Choice, std::less<>>& choices() const { return m_choices; }

    // The folder names whose catalogue add-on a rule may name: top folders, names with several or
    // unloadable copies, misnamed manifests, and dependencies the game will not find or finds too old.
    // Folders embedded in others are reached through the add-on that carries them.
    std::set<std::string> catalogue_names() const {
        // best() can find only what was asked for here. A rule that looks up a further kind of
        // name must add it to this set, or its findings silently lose their action and say that
        // the catalogue has nothing.
        std::set<std::string> names;
        for (const auto& top : m_tree.tops) {
            names.insert(top.name);
            for (const auto& file : top.manifest_like) {
                names.insert(std::string(split_file_name(file).first));
            }
        }
        for (const auto& [name, copies] : m_by_name) {
            if (copies.size() > 1) {
                names.insert(name);
            }
        }
        for (const auto& [name, copy] : m_deep) {
            names.insert(name);
        }
        for (const auto& miss : m_tree.case_misses) {
            names.insert(miss.name);
        }
        for (const auto& copy : m_tree.copies) {
            if (copy.level == 2) {
                names.insert(copy.name); // the add-on inside an extra folder
            }
        }
        for (const auto& [name, choice] : m_choices) {
            for (const auto& dependency : choice.loaded->manifest.depends_on) {
                const auto found = m_choices.find(dependency.name);
                // Dependencies that are met are left out, as no rule gives advice about them. A
                // loaded copy without AddOnVersion is compared as 0.
                if (found == m_choices.end() ||
                    (dependency.min_version &&
                     found->second.loaded->manifest.addon_version.value_or(0) < *dependency.min_version)) {
                    names.insert(dependency.name);
                }
            }
        }
        return names;
    }

    void use(Providers providers) { m_providers = std::move(providers); }
    const Providers& providers() const { return m_providers; }

    void copies(std::vector<Finding>& out) const {
        for (const auto& [name, copies] : m_by_name) {
            if (copies.size() < 2) {
                continue;
            }
            const Choice& choice = m_choices.at(name);
            // The loaded copy's folder always stands first, followed by the others in walk order.
            // The lists are filled in the same loop so that the folders and the text name the same
            // copies.
            std::vector<std::string> folders{choice.loaded->folder};
            std::vector<std::string> others;
            const Copy* standalone = nullptr;
            for (const Copy* copy : copies) {
                // Below AddOns there can be only one folder of an exact name, so at most one copy
                // is standalone. The others come with another add-on and change only when that one
                // is updated.
                if (copy->level == 1) {
                    standalone = copy;
                }
                if (copy != choice.loaded) {
                    folders.push_back(copy->folder);
                    others.push_back(copy_text(*copy));
                }
            }
            Finding finding;
            finding.addon = name;
            finding.folders = std::move(folders);
            if (choice.unpredictable) {
                finding.kind = FindingKind::UnpredictableCopy;
                finding.severity = Severity::Warning;
                finding.game = fmt::format(
                    "{} copies of {} and none has an AddOnVersion: the game loads whichever it meets first "
                    "on disk, which cannot be told in advance ({}).",
                    copies.size(), name, join(finding.folders));
                finding.fix = fmt::format("Keep one copy of {} with an AddOnVersion: install or update {} "
                                          "on its own, or update the add-ons that carry an old copy.",
                                          name, name);
                finding.action = install_or_update(name);
                out.push_back(std::move(finding));
                // Ends this name here: without a version there is no winner, so the remarks below
                // on ties and on the standalone copy do not apply.
                continue;
            }
            finding.kind = FindingKind::LoadedCopy;
            finding.game = fmt::format("The game loads {} from {}; it ignores {}.", name,
                                       copy_text(*choice.loaded), join(others));
            if (choice.tie) {
                finding.uncertain = true;
                finding.game += " Several copies share the highest AddOnVersion; which of them the game "
                                "takes is not documented (they are most likely the same release).";
            }
            if (standalone && standalone != choice.loaded) {
                finding.severity = Severity::Warning;
                finding.game += fmt::format(" Your standalone copy {} is older than the one inside {}.",
                                            standalone->folder, choice.loaded->top);
                // The version to reach is that of the copy that loads. If Foo/libs/LibX has
                // AddOnVersion 12 and the standalone LibX has 10, the game loads the one inside
                // Foo and the text names 12 as the number to reach.
                finding.fix =
                    fmt::format("Update the standalone {}: until its AddOnVersion is at least {}, "
                                "the copy inside {} wins.",
                                name, choice.loaded->manifest.addon_version.value_or(0), choice.loaded->top);
                finding.action = update_or_details(name);
            } else if (standalone) {
                finding.severity = Severity::Info;
                finding.fix = fmt::format("Nothing to do while the standalone {} is the newest copy; keep "
                                          "it updated.",
                                          name);
                finding.action = update_or_details(name, true);
            } else {
                finding.severity = Severity::Info;
                const auto action = install_or_update(name);
                // The kind Install is returned only when there is a provider, so best(name) can be
                // dereferenced in that branch. The text and the button both depend on `action`,
                // which is why it is worked out first.
                finding.fix = action.kind == FixKind::Install
                                  ? fmt::format("Install {} on its own ({}) so that its newest release loads "
                                                "whatever copies other add-ons carry.",
                                                name, provider_text(*best(name)))
                                  : fmt::format("Nothing to do: only add-ons carrying their own copy provide "
                                                "{}.",
                                                name);
                // An Update or ShowDetails action is left out here, because the text then says
                // there is nothing to do and a button would contradict it.
                if (action.kind == FixKind::Install) {
                    finding.action = action;
                }
            }
            out.push_back(std::move(finding));
        }
    }

    void structure(std::vector<Finding>& out) const {
        // Manifests too deep to load.
        std::map<std::string, std::size_t> deep_per_top;
        for (const auto& copy : m_tree.copies) {
            if (copy.loadable()) {
                continue;
            }
            ++deep_per_top[copy.top];
            Finding finding;
            finding.kind = FindingKind::TooDeep;
            finding.addon = copy.name;
            finding.folders = {copy.folder};
            finding.game = fmt::format("The game does not load {}: it is {} folders below AddOns, and the "
                                       "game looks {} deep.",
                                       copy.folder, copy.level, kGameFolderLevels);
            // A reachable copy of the same name makes the deep one harmless, so the finding drops
            // to Info and names the copy that loads in its place.
            if (const auto loaded = m_choices.find(copy.name); loaded != m_choices.end()) {
                finding.severity = Severity::Info;
                finding.folders.push_back(loaded->second.loaded->folder);
                finding.game += fmt::format(" It loads {} from {} instead.", copy.name,
                                            copy_text(*loaded->second.loaded));
                finding.fix = "Nothing to do while that copy is there.";
            } else {
                finding.severity = Severity::Warning;
                const auto action = install_or_update(copy.name);
                finding.fix =
                    action.kind == FixKind::Install
                        ? fmt::format("Install {}, which provides {}, so that a copy sits where the "
                                      "game looks; or move the folder up by hand.",
                                      provider_text(*best(copy.name)), copy.name)
                        : fmt::format("Move the folder {} up so that it is at most {} folders "
                                      "below AddOns.",
                                      copy.folder, kGameFolderLevels);
                finding.action = action;
            }
            out.push_back(std::move(finding));
        }

        // Archives unpacked with an extra folder around the add-on: AddOns/Foo-1.2/Foo/Foo.txt.
        std::map<std::string, std::vector<const Copy*>> children;
        for (const auto& copy : m_tree.copies) {
            if (copy.level == 2) {
                children[copy.top].push_back(&copy);
            }
        }
        for (const auto& top : m_tree.tops) {
            const auto found = children.find(top.name);
            // A top folder with a manifest of its own is an add-on and not a wrapper, and with
            // several add-ons one level down it is not clear which one it wraps. Both are left
            // alone.
            if (top.has_manifest || top.has_case_miss || found == children.end() ||
                found->second.size() != 1) {
                continue;
            }
            const Copy& inner = *found->second.front();
            // std::min keeps the start within the string, as substr throws when it lies past the
            // end. For the top folder "Foo-1.2" and the inner "Foo" the rest is "-1.2".
            const std::string_view rest =
                std::string_view(top.name).substr(std::min(top.name.size(), inner.name.size()));
            // The inner name must end at a word boundary: "Foo-1.2" counts as named after "Foo",
            // while "Foobar" does not, since "b" is alphanumeric. The cast is needed because
            // std::isalnum is undefined for negative values.
            const bool named_after =
                top.name.starts_with(inner.name) &&
                (rest.empty() || !std::isalnum(static_cast<unsigned char>(rest.front())));
            // A folder with an unrelated name still counts as a wrapper when the inner add-on is
            // the only thing in it. With anything else beside it the folder may have a purpose of
            // its own, so nothing is reported.
            if (!named_after && top.entries != 1) {
                continue;
            }
            Finding finding;
            finding.severity = Severity::Warning;
            finding.kind = FindingKind::WrapperFolder;
            finding.addon = inner.name;
            finding.folders = {top.name, inner.folder};
            finding.game = fmt::format("The game finds {} one folder down, in {}, and loads it from there; "
                                       "the folders {} carries sit one level deeper than packed",
                                       inner.name, inner.folder, inner.name);
            const auto deep = deep_per_top.find(top.name);
            finding.game += deep != deep_per_top.end()
                                ? fmt::format(", and {} of them {} too deep to load.", deep->second,
                                              deep->second == 1 ? "is" : "are")
                                : ".";
            finding.game += fmt::format(" Installs and updates put {} in AddOns/{}, so a second copy would "
                                        "appear beside this one.",
                                        inner.name, inner.name);
            finding.fix = fmt::format("Move {} to AddOns/{} and delete the then empty folder {} (the "
                                      "archive was packed with an extra folder).",
                                      inner.folder, inner.name, top.name);
            finding.action = details(inner.name);
            out.push_back(std::move(finding));
        }

        // Manifests the game does not take because of their names.
        for (const auto& miss : m_tree.case_misses) {
            Finding finding;
            finding.severity = Severity::Warning;
            finding.kind = FindingKind::ManifestName;
            finding.addon = miss.name;
            finding.folders = {miss.folder};
            finding.uncertain = true;
            finding.game = fmt::format(
                "{} holds {}, not {}.txt: where file names keep letter case (Linux) the game does not find "
                "the manifest and does not load {}; on Windows it does. Under Wine or Proton file names "
                "usually ignore case, so whether the game loads it there is not certain.",
                miss.folder, miss.file, miss.name, miss.name);
            finding.fix = fmt::format("Rename {} to {}{} so that it matches its folder exactly.", miss.file,
                                      miss.name, miss.file.substr(miss.file.rfind('.')));
            finding.action = details(miss.name);
            out.push_back(std::move(finding));
        }
        for (const auto& top : m_tree.tops) {
            for (const auto& file : top.manifest_like) {
                const auto stem = std::string(split_file_name(file).first);
                Finding finding;
                finding.severity = Severity::Warning;
                finding.kind = FindingKind::ManifestName;
                finding.addon = top.name;
                finding.folders = {top.name};
                finding.game = fmt::format("{} has no {}.txt or {}.addon, so the game loads nothing from it; "
                                           "the manifest there is {}, named for an add-on called {}.",
                                           top.name, top.name, top.name, file, stem);
                finding.fix = fmt::format("Rename the folder {} to {}: a folder and its manifest must have "
                                          "the same name.",
                                          top.name, stem);
                finding.action = details(stem);
                out.push_back(std::move(finding));
            }
        }

        // Names that differ only in letter case.
        // Folded the way of the whole of Unicode, as Windows folds folder names ("Über" and "über" too).
        std::map<std::string, std::map<std::string, std::vector<std::string>>> by_folded;
        for (const auto& copy : m_tree.copies) {
            if (copy.loadable()) {
                by_folded[lower_case(copy.name)][copy.name].push_back(copy.folder);
            }
        }
        for (const auto& top : m_tree.tops) {
            auto& spellings = by_folded[lower_case(top.name)][top.name];
            // A top folder with a manifest was already added as a copy, under the same path. The
            // search keeps it from being listed twice, while a top folder without a manifest still
            // takes part.
            if (std::find(spellings.begin(), spellings.end(), top.name) == spellings.end()) {
                spellings.push_back(top.name);
            }
        }
        for (const auto& [folded, spellings] : by_folded) {
            if (spellings.size() < 2) {
                continue;
            }
            Finding finding;
            finding.kind = FindingKind::CaseClash;
            finding.uncertain = true;
            std::vector<std::string> names;
            std::size_t top_level = 0;
            for (const auto& [name, folders] : spellings) {
                names.push_back(name);
                for (const auto& folder : folders) {
                    finding.folders.push_back(folder);
                    // A path without a slash lies directly in AddOns. With "LibFoo" and "Libfoo"
                    // both there the count is 2 and the clash is a Warning. With one of them in
                    // "Bar/libs/Libfoo" it is 1 and stays Info, as the two folders do not share a
                    // parent.
                    top_level += folder.find('/') == std::string::npos ? 1 : 0;
                }
            }
            finding.addon = names.front();
            finding.severity = top_level >= 2 ? Severity::Warning : Severity::Info;
            finding.game = fmt::format("The names {} differ only in letter case. Whether the game takes them "
                                       "for one add-on is not documented.",
                                       join(names, " and "));
            if (top_level >= 2) {
                finding.game += " AddOns holds both as folders: Linux keeps them apart, but on Windows, "
                                "or on any drive where folder names ignore case, they cannot both exist, and "
                                "copying them there merges them.";
            }
            finding.fix = "Keep one spelling: remove the folder you do not use, or update the add-on that "
                          "spells the name differently.";
            out.push_back(std::move(finding));
        }

        // Names Windows cannot hold: installed as they came, but they break on the way to Windows.
        std::map<std::string, std::vector<const WindowsName*>> windows_by_top;
        for (const auto& name : m_tree.windows_names) {
            windows_by_top[name.top].push_back(&name);
        }
        for (const auto& [top, names] : windows_by_top) {
            Finding finding;
            finding.severity = Severity::Warning;
            finding.kind = FindingKind::WindowsName;
            finding.addon = top;
            finding.uncertain = true;
            std::vector<std::string> explained;
            for (const auto* name : names) {
                finding.folders.push_back(name->path);
                explained.push_back(fmt::format("{} ({})", name->path, name->why));
            }
            const std::string_view them = names.size() == 1 ? "it" : "them";
            finding.game = fmt::format(
                "Windows cannot hold the name{} {}. Linux keeps such names, but copying {} to Windows, or to "
                "a "
                "drive formatted for it, fails or changes {}. Under Wine or Proton, which follow the Windows "
                "rules, the game may not reach {} either; whether it does is not documented.",
                names.size() == 1 ? "" : "s", join(explained), top, them, them);
            finding.fix = fmt::format("Rename {} before {} goes to a Windows drive; if an add-on's archive "
                                      "brought {}, tell its author.",
                                      them, top, them);
            finding.action = details(top);
            out.push_back(std::move(finding));
        }
    }

    // Dependencies the game's way; returns the names the game does not load because of them.
    std::set<std::string> dependencies(std::vector<Finding>& out) const {
        // Each failure is (add-on, finding); an add-on whose dependency fails fails too, so its own
        // dependents are reported as well, until nothing changes.
        std::map<std::string, std::vector<Finding>> failures;
        bool changed = true;
        // Repeats until a pass adds nothing. Say A needs B, B needs C and C is not there: the
        // first pass finds nothing wrong with A and fails B, the second fails A because of B, and
        // the third changes nothing. It must end, since names are only ever added to `failures`.
        // Add-ons that need each other do not fail for that alone: a failure starts with a missing
        // or too old dependency.
        while (changed) {
            changed = false;
            for (const auto& [name, choice] : m_choices) {
                if (failures.contains(name)) {
                    continue;
                }
                std::vector<Finding> found;
                for (const auto& dependency : choice.loaded->manifest.depends_on) {
                    // An add-on that lists itself is passed over, so a minimum version on its own
                    // name cannot mark it as failed.
                    if (dependency.name == name) {
                        continue;
                    }
                    if (auto finding = dependency_finding(*choice.loaded, dependency, failures)) {
                        found.push_back(std::move(*finding));
                    }
                }
                if (!found.empty()) {
                    failures.emplace(name, std::move(found));
                    changed = true;
                }
            }
        }
        // The findings are handed over only now, in name order, because the loop above needs
        // `failures` complete to look up dependencies. The names go back to the caller for
        // out_of_date.
        std::set<std::string> failed;
        for (auto& [name, findings] : failures) {
            failed.insert(name);
            for (auto& finding : findings) {
                out.push_back(std::move(finding));
            }
        }
        return failed;
    }

    void out_of_date(std::vector<Finding>& out, const ApiVersionChoice& api,
                     const std::set<std::string>& failed) const {
        if (!api.version) {
            return;
        }
        // The full source is in the report's header; each finding names the number and its kind.
        const std::string source =
            fmt::format("{}, {}", *api.version, api.estimated ? "estimated" : "given by you");
        for (const auto& [name, choice] : m_choices) {
            const auto& manifest = choice.loaded->manifest;
            // An add-on that does not load gets no remark about its age, as the text says the game
            // still loads it. Either of the two declared versions may match; an empty second one
            // equals no number.
            if (failed.contains(name) || manifest.api_version == *api.version ||
                manifest.api_version_2 == *api.version) {
                continue;
            }
            Finding finding;
            finding.severity = Severity::Info;
            finding.kind = FindingKind::OutOfDate;
            finding.addon = name;
            finding.folders = {choice.loaded->folder};
            finding.game = fmt::format("{} declares {}, not the game's API version ({}): the game marks it "
                                       "out of date and still loads it.",
                                       name, api_text(manifest), source);
            // An embedded copy comes with the add-on that carries it.
            const bool embedded = choice.loaded->level > 1;
            // Both branches are existing strings, so the reference binds to one of them and no
            // temporary is made. An embedded copy is looked up by its top folder, because that is
            // what the player can update.
            const std::string& owner = embedded ? choice.loaded->top : name;
            const auto action = update_or_details(owner);
            if (action.kind == FixKind::Update) {
                finding.fix =
                    fmt::format("Update {}: the catalogue has a newer release.", fix_target(owner, action));
            } else if (embedded) {
                finding.fix =
                    fmt::format("Update {}, which carries this copy, or install {} on its own.", owner, name);
            } else {
                finding.fix =
                    "The catalogue has no newer release to install; only its author can declare the new "
                    "API version. Most out-of-date add-ons keep working.";
            }
            finding.action = action;
            out.push_back(std::move(finding));
        }
    }

    void hygiene(std::vector<Finding>& out) const {
        for (const auto& copy : m_tree.copies) {
            if (!copy.loadable()) {
                continue;
            }
            // Folder and file below AddOns, as the player would look for it. Copies too deep to
            // load were skipped above: what the game misreads in them has no effect, and structure
            // reports them already.
            const std::string path = copy.folder + "/" + copy.file;
            if (!copy.long_lines.empty()) {
                Finding finding;
                finding.kind = FindingKind::LongLine;
                finding.addon = copy.name;
                finding.folders = {copy.folder};
                bool matters = false;
                std::vector<std::string> lines;
                for (const auto& line : copy.long_lines) {
                    matters = matters || line.matters;
                    lines.push_back(
                        fmt::format("line {} ({} bytes: \"{}\")", line.number, line.bytes, line.start));
                }
                finding.severity = matters ? Severity::Warning : Severity::Info;
                finding.game =
                    fmt::format("The game reads only the first {} bytes of a line; in {} it cuts {}.",
                                kGameLineLimit, path, join(lines, ", "));
                if (!matters) {
                    finding.game += " Only comments or descriptions are cut.";
                }
                // Has to be set before the text below, which takes the add-on's name from it. It
                // is looked up by the top folder also for an embedded manifest, and the quiet form
                // leaves the button out when no update is available.
                finding.action = update_or_details(copy.top, true);
                finding.fix =
                    fmt::format("Update {}; if its newest release still has the line, tell its author.",
                                fix_target(copy.level == 1 ? copy.name : copy.top, finding.action));
                out.push_back(std::move(finding));
            }
            if (copy.byte_order_mark) {
                Finding finding;
                finding.kind = FindingKind::ByteOrderMark;
                finding.addon = copy.name;
                finding.folders = {copy.folder};
                if (copy.hidden_line) {
                    // Losing a title only changes a label and stays Info; losing DependsOn or
                    // APIVersion, for example, changes loading and is a Warning.
                    finding.severity = copy.hidden_line_matters ? Severity::Warning : Severity::Info;
                    finding.game = fmt::format("{} starts with a byte order mark, which hides its first line "
                                               "from the game: \"{}\" is not read.",
                                               path, *copy.hidden_line);
                } else {
                    finding.severity = Severity::Info;
                    finding.game = fmt::format("{} starts with a byte order mark; its first line is not a "
                                               "directive, so the game misses nothing.",
                                               path);
                }
                finding.action = update_or_details(copy.top, true);
                finding.fix = fmt::format("Update {}; if its newest release still starts so, tell its author "
                                          "(the file should be saved as UTF-8 without byte order mark).",
                                          fix_target(copy.level == 1 ? copy.name : copy.top, finding.action));
                out.push_back(std::move(finding));
            }
            if (!copy.invalid_lines.empty()) {
                Finding finding;
                finding.severity = Severity::Info;
                finding.kind = FindingKind::InvalidUtf8;
                finding.addon = copy.name;
                finding.folders = {copy.folder};
                // How the game treats such bytes outside comments is not documented, so only these
                // findings are marked uncertain. No action is set in either case, since the advice
                // is at most to tell the author.
                finding.uncertain = copy.invalid_outside_comments;
                std::vector<std::string> numbers;
                for (const auto number : copy.invalid_lines) {
                    numbers.push_back(std::to_string(number));
                }
                finding.game = fmt::format("{} is not UTF-8 on line{} {} (likely Windows-1252 text). ", path,
                                           numbers.size() == 1 ? "" : "s", join(numbers));
                finding.game += copy.invalid_outside_comments
                                    ? "How the game shows those characters, or finds a file named with them, "
                                      "is not documented."
                                    : "Only comments and lines the game does not act on are affected.";
                finding.fix = copy.invalid_outside_comments
                                  ? "Nothing to do unless the title looks wrong in the game; then tell the "
                                    "add-on's author."
                                  : "Nothing to do.";
                out.push_back(std::move(finding));
            }
        }
    }

    // The folder's catalogue add-on: the installed one, else the best candidate.
    const Provider* best(std::string_view dir) const {
        const auto found = m_providers.find(dir);
        return found == m_providers.end() ? nullptr : &found->second;
    }

private:
    static FixAction action_for(FixKind kind, const Provider& provider) {
        return {kind, provider.id, provider.name};
    }

    FixAction details(std::string_view dir) const {
        const Provider* provider = best(dir);
        return provider ? action_for(FixKind::ShowDetails, *provider) : FixAction{};
    }

    // Update when one is available; else the details page, or nothing when `quiet` and it is up to date.
    FixAction update_or_details(std::string_view dir, bool quiet = false) const {
        // With `quiet` an up-to-date add-on gives no button. The hygiene rules use that, as
        // opening a details page would not help with a badly written manifest.
        const Provider* provider = best(dir);
        if (!provider) {
            return {};
        }
        if (provider->update_available()) {
            return action_for(FixKind::Update, *provider);
        }
        return quiet ? FixAction{} : action_for(FixKind::ShowDetails, *provider);
    }

    // Gives one of four outcomes: no action without a provider, Install when it is not installed,
    // Update when it is and a newer release exists, and ShowDetails otherwise. Callers rely on
    // Install meaning that best(dir) is not null.
    FixAction install_or_update(std::string_view dir) const {
        const Provider* provider = best(dir);
        if (!provider) {
            return {};
        }
        if (!provider->installed_version) {
            return action_for(FixKind::Install, *provider);
        }
        return update_or_details(dir);
    }

    std::optional<Finding>
    dependency_finding(const Copy& copy, const ManifestDependency& dependency,
                       const std::map<std::string, std::vector<Finding>>& failures) const {
        Finding finding;
        finding.severity = Severity::Error;
        finding.addon = copy.name;
        finding.folders = {copy.folder};
        const std::string& needed = dependency.name;
        const auto loaded = m_choices.find(needed);
        // Checks one dependency in a fixed order: missing, then present but itself not loaded,
        // then too old. The first that applies is the only finding. An empty result means the
        // dependency is met as far as `failures` knows at that moment, which is why dependencies()
        // asks again on each pass.
        if (loaded == m_choices.end()) {
            finding.kind = FindingKind::MissingDependency;
            finding.game =
                fmt::format("{} needs {}, which the game does not find: it lists {} with \"Missing\" "
                            "and does not load it.",
                            copy.name, needed, copy.name);
            if (const auto deep = m_deep.find(needed); deep != m_deep.end()) {
                finding.folders.push_back(deep->second->folder);
                finding.game += fmt::format(" A copy sits in {}, too deep to load.", deep->second->folder);
            }
            // The exact name is known to be absent here, so a match can only be another spelling.
            // The names in m_by_folded are the keys of m_choices, so the at() below cannot throw.
            // If several spellings match, the first one is shown.
            if (const auto folded = m_by_folded.find(lowered(needed)); folded != m_by_folded.end()) {
                const std::string& name = folded->second.front();
                const Copy& other = *m_choices.at(name).loaded;
                finding.uncertain = true;
                finding.folders.push_back(other.folder);
                finding.game += fmt::format(" There is {} in {}, spelled in other letter case; whether "
                                            "the game accepts it is not documented.",
                                            name, other.folder);
            }
            const auto action = install_or_update(needed);
            finding.action = action;
            if (const Provider* provider = best(needed)) {
                finding.fix =
                    action.kind == FixKind::Install
                        ? fmt::format("Install {}, which provides {}.", provider_text(*provider), needed)
                        : fmt::format("{} is recorded as installed but its folder {} is not where the "
                                      "game looks; reinstall it.",
                                      provider_text(*provider), needed);
                // The catalogue add-on is recorded as installed, yet the game does not find its
                // folder. An update or the details page would not bring the folder back, so the
                // button installs the add-on again.
                if (action.kind != FixKind::Install) {
                    finding.action = action_for(FixKind::Install, *provider);
                }
            } else {
                finding.fix = fmt::format("No add-on in the catalogue provides {}; look for it by name, or "
                                          "remove {} if you no longer use it.",
                                          needed, copy.name);
            }
            return finding;
        }
        const Copy& provider_copy = *loaded->second.loaded;
        // Comes before the version check: a provider that does not load is of no use whatever its
        // version, and the advice is to deal with that add-on first.
        if (failures.contains(needed)) {
            finding.kind = FindingKind::DependencyNotLoaded;
            finding.folders.push_back(provider_copy.folder);
            finding.game = fmt::format("{} needs {}, which the game does not load (see its own finding), so "
                                       "it does not load {} either.",
                                       copy.name, needed, copy.name);
            finding.fix = fmt::format("Fix {} first.", needed);
            return finding;
        }
        if (!dependency.min_version) {
            return std::nullopt;
        }
        const auto have = provider_copy.manifest.addon_version;
        // A minimum of 30 is met by 30 and above; 28 goes on to the finding. A copy without
        // AddOnVersion does not meet a minimum, and its finding is marked uncertain.
        if (have && *have >= *dependency.min_version) {
            return std::nullopt;
        }
        finding.kind = FindingKind::DependencyTooOld;
        finding.folders.push_back(provider_copy.folder);
        finding.uncertain = !have;
        finding.game = fmt::format(
            "{} needs {} with AddOnVersion {} or higher; the copy the game loads, {}, has {}. The game lists "
            "{} as needing a newer version and does not load it.",
            copy.name, needed, *dependency.min_version, provider_copy.folder,
            have ? fmt::format("AddOnVersion {}", *have)
                 : std::string("no AddOnVersion (taken as 0; the game's exact reading is not documented)"),
            copy.name);
        const Provider* provider = best(needed);
        if (!provider) {
            finding.fix = fmt::format("No add-on in the catalogue provides {}; get a newer copy from its "
                                      "author.",
                                      needed);
            return finding;
        }
        const std::string release = fmt::format("the catalogue's release {}", provider->version);
        // Three cases by what the player can do: install the provider, update it, or neither. Only
        // in the last one is it asked which copy the game loads: the provider's own, which then
        // has no newer release, or one carried inside another add-on.
        if (!provider->installed_version) {
            finding.action = action_for(FixKind::Install, *provider);
            finding.fix = fmt::format("Install {}, which provides {}, on its own: {} may be newer than what "
                                      "add-ons carry (the catalogue does not publish AddOnVersion, so check "
                                      "again afterwards).",
                                      provider_text(*provider), needed, release);
        } else if (provider->update_available()) {
            finding.action = action_for(FixKind::Update, *provider);
            finding.fix = fmt::format("Update {} to {}.", provider_text(*provider), release);
        } else {
            finding.action = action_for(FixKind::ShowDetails, *provider);
            finding.fix =
                provider_copy.level == 1
                    ? fmt::format(
                          "{} is installed at the catalogue's newest release and that is the copy the "
                          "game loads: {} asks for more than has been released; ask its author.",
                          provider_text(*provider), copy.name)
                    : fmt::format("{} is installed at the catalogue's newest release, yet the game loads the "
                                  "copy inside {}; update or remove {}, or ask {}'s author about the "
                                  "requirement.",
                                  provider_text(*provider), provider_copy.top, provider_copy.top, copy.name);
        }
        return finding;
    }

    // A reference and not a copy: the maps below hold pointers to this very Tree's elements.
    const Tree& m_tree;
    Providers m_providers;
    std::map<std::string, std::vector<const Copy*>, std::less<>> m_by_name;
    std::map<std::string, Choice, std::less<>> m_choices;
    std::map<std::string, std::vector<std::string>> m_by_folded; // loadable names by lower-cased name
    std::map<std::string, const Copy*, std::less<>> m_deep;      // the first unloadable copy of each name
};

ServiceResult<ApiVersionChoice> estimate_api_version(db::Connection& connection, const Checker& checker,
                                                     const Providers& providers,
                                                     std::chrono::system_clock::time_point now) {
    ApiVersionChoice choice;
    // Dates are compared as text further down. That works because the catalogue's dates and this
    // cutoff share a format in which the later date is also the greater string; another format on
    // either side would break it. An empty date is smaller than the cutoff and so never recent.
    const std::string cutoff =
        format_catalogue_date(std::chrono::floor<std::chrono::seconds>(now - kRecentWindow));
    std::uint32_t recent_highest = 0;
    std::uint32_t any_highest = 0;
    std::set<std::int32_t> recent_ids;
    for (const auto& [name, loaded] : checker.choices()) {
        const auto& manifest = loaded.loaded->manifest;
        // A manifest may declare two versions, and the higher one counts. A result of 0 means it
        // declares none, and the add-on has no say in the estimate.
        const std::uint32_t declared = std::max(manifest.api_version, manifest.api_version_2.value_or(0));
        if (declared == 0) {
            continue;
        }
        any_highest = std::max(any_highest, declared);
        // Only names asked for in catalogue_names have a provider here. A library embedded deeper
        // may lack one; it then counts towards `any_highest` but not towards the recent ones.
        const auto found = providers.find(name);
        if (found == providers.end()) {
            continue;
        }
        const Provider& provider = found->second;
        if (provider.date >= cutoff) {
            recent_highest = std::max(recent_highest, declared);
            // A set of ids, so an add-on that ships several of the folders is counted once in the
            // text shown to the player.
            recent_ids.insert(provider.id);
        }
    }
    // A recent add-on wins even over a higher number: if a recently updated one declares 100 and
    // an old one 105, the estimate is 100. The highest of all is used only when no recent add-on
    // declares a version.
    if (recent_highest != 0) {
        auto compatibility = newest_compatibility(connection, recent_ids);
        if (!compatibility) {
            return std::unexpected(compatibility.error());
        }
        choice.version = recent_highest;
        choice.source = fmt::format("estimated: the highest APIVersion of the {} installed add-on{} updated "
                                    "in the catalogue in the last 60 days",
                                    recent_ids.size(), recent_ids.size() == 1 ? "" : "s");
        // The first star opens the result, the second the optional inside it. An empty optional
        // just leaves the sentence about the game version out.
        if (*compatibility) {
            choice.source +=
                fmt::format("; their newest compatibility entry is game version {}", **compatibility);
        }
    } else if (any_highest != 0) {
        choice.version = any_highest;
        choice.source =
            "estimated: the highest APIVersion any installed add-on declares (none was updated in "
            "the catalogue in the last 60 days, so the game may be newer)";
    } else {
        // `version` stays empty, which makes out_of_date return at once without a finding.
        choice.source = "unknown: no installed add-on declares an APIVersion";
    }
    return choice;
}

// The sort follows the numeric order of the Severity enumerators, so reordering that enum also
// reorders the report.
int severity_rank(Severity severity) {
    return static_cast<int>(severity);
}

} // namespace

ServiceResult<HealthReport> check_health(const AddonService& service, const HealthOptions& options) {
    // Must be declared before the Checker and stay const: the Checker keeps a reference to it and
    // pointers into it until the function ends.
    const Tree tree = read_tree(service.config.addon_dir);

    Checker checker(tree);
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    // One query for the names the Checker lists, so the rules themselves never touch the database.
    // The result is moved in before the first rule runs and before the estimate reads it back
    // through providers().
    auto providers = read_providers(connection->get(), checker.catalogue_names());
    if (!providers) {
        return std::unexpected(providers.error());
    }
    checker.use(std::move(*providers));

    HealthReport report;
    // The two counts differ on purpose. Three LibX manifests, one of them too deep, add 3 to
    // manifest_count but 1 to addon_count, which counts the names the game can find.
    report.manifest_count = tree.copies.size();
    report.addon_count = checker.choices().size();
    if (options.api_version) {
        report.api_version = {options.api_version, "given by you", false};
    } else {
        auto estimate = estimate_api_version(connection->get(), checker, checker.providers(), options.now);
        if (!estimate) {
            return std::unexpected(estimate.error());
        }
        report.api_version = std::move(*estimate);
    }

    checker.copies(report.findings);
    checker.structure(report.findings);
    // The returned names go straight into out_of_date. Running the two the other way round would
    // call add-ons outdated but loaded when they do not load at all.
    const auto failed = checker.dependencies(report.findings);
    checker.out_of_date(report.findings, report.api_version, failed);
    checker.hygiene(report.findings);
    // Stable, so findings with the same severity, kind and add-on keep the order in which the
    // rules added them, and the report comes out the same for the same input.
    std::stable_sort(report.findings.begin(), report.findings.end(), [](const Finding& a, const Finding& b) {
        // Views, not copies: a report holds thousands of findings, and a copy per comparison added up.
        using Key = std::tuple<int, FindingKind, std::string_view>;
        return Key(severity_rank(a.severity), a.kind, a.addon) <
               Key(severity_rank(b.severity), b.kind, b.addon);
    });
    return report;
}

std::size_t count_findings(const HealthReport& report, Severity severity) {
    return static_cast<std::size_t>(std::count_if(report.findings.begin(), report.findings.end(),
                                                  [&](const Finding& f) { return f.severity == severity; }));
}

std::string_view severity_name(Severity severity) {
    // No default branch here nor in the two functions below, so a compiler that warns about
    // unhandled enumerators points out a new one. The return after the switch covers values
    // outside the enum.
    switch (severity) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Info:
        return "info";
    }
    return "info";
}

std::string_view kind_name(FindingKind kind) {
    switch (kind) {
    case FindingKind::LoadedCopy:
        return "loaded_copy";
    case FindingKind::UnpredictableCopy:
        return "unpredictable_copy";
    case FindingKind::TooDeep:
        return "too_deep";
    case FindingKind::WrapperFolder:
        return "wrapper_folder";
    case FindingKind::ManifestName:
        return "manifest_name";
    case FindingKind::CaseClash:
        return "case_clash";
    case FindingKind::WindowsName:
        return "windows_name";
    case FindingKind::MissingDependency:
        return "missing_dependency";
    case FindingKind::DependencyTooOld:
        return "dependency_too_old";
    case FindingKind::DependencyNotLoaded:
        return "dependency_not_loaded";
    case FindingKind::OutOfDate:
        return "out_of_date";
    case FindingKind::LongLine:
        return "long_line";
    case FindingKind::ByteOrderMark:
        return "byte_order_mark";
    case FindingKind::InvalidUtf8:
        return "invalid_utf8";
    }
    return "unknown";
}

std::string_view fix_kind_name(FixKind kind) {
    switch (kind) {
    case FixKind::None:
        return "none";
    case FixKind::Install:
        return "install";
    case FixKind::Update:
        return "update";
    case FixKind::ShowDetails:
        return "show_details";
    }
    return "none";
}

// Reads an API version typed by the player. Spaces and tabs around it are dropped, so " 101045\t"
// gives 101045. Empty or blank text, a leading "+", text that is not a manifest number and 0 give
// an empty result.
std::optional<std::uint32_t> parse_api_version(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    const auto number = parse_manifest_number(text);
    // 0 is refused because it stands for "no APIVersion" in manifests; taken as the game's version
    // it would match exactly those add-ons that declare none.
    if (!number || *number == 0) {
        return std::nullopt;
    }
    return number;
}

} // namespace velkyn::core
