#include "core/src/addons.h"

#include "core/src/platform.h"
#include "core/src/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velkyn::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Next code point of valid UTF-8 text; advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[k]));
    };
    const char32_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if (lead < 0xE0 && i + 1 < text.size()) {
        const char32_t c = ((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return c;
    }
    if (lead < 0xF0 && i + 2 < text.size()) {
        const char32_t c = ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return c;
    }
    if (i + 3 < text.size()) {
        const char32_t c = ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) |
                           ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
        i += 4;
        return c;
    }
    // Only reachable on text that is not valid UTF-8: take the byte alone so callers always progress.
    ++i;
    return kReplacement;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void apply_line(AddonManifest& manifest, std::string_view line) {
    if (!line.starts_with("## ")) {
        return;
    }
    // "^## (?P<directive>.*): (?P<value>.*)" with both groups greedy: the directive runs to the last ": ".
    const auto separator = line.rfind(": ");
    if (separator == std::string_view::npos || separator < 3) {
        return;
    }
    const auto directive = line.substr(3, separator - 3);
    const auto value = line.substr(separator + 2);

    if (directive == "Title") {
        manifest.title = strip_colour_codes(value);
    } else if (directive == "Author") {
        manifest.author = std::string(value);
    } else if (directive == "APIVersion") {
        if (value.find(' ') != std::string_view::npos) {
            const auto words = split_unicode_whitespace(value);
            if (words.empty()) {
                return;
            }
            const auto first = parse_manifest_number(words[0]);
            if (!first) {
                return;
            }
            manifest.api_version = *first;
            if (words.size() >= 2) {
                const auto second = parse_manifest_number(words[1]);
                if (!second) {
                    return;
                }
                manifest.api_version_2 = *second;
            }
        } else if (const auto number = parse_manifest_number(value)) {
            manifest.api_version = *number;
        }
    } else if (directive == "AddOnVersion") {
        if (const auto number = parse_manifest_number(value)) {
            manifest.addon_version = *number;
        }
    } else if (directive == "Version") {
        manifest.version = std::string(value);
    } else if (directive == "DependsOn" || directive == "OptionalDependsOn") {
        auto parsed = parse_depends_on(value);
        if (!parsed) {
            return;
        }
        auto& target = directive == "DependsOn" ? manifest.depends_on : manifest.optional_depends_on;
        for (auto& dependency : *parsed) {
            target.push_back(std::move(dependency));
        }
    } else if (directive == "IsLibrary") {
        if (value == "true") {
            manifest.is_library = true;
        } else if (value == "false") {
            manifest.is_library = false;
        }
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = next_code_point(text, i);
        if (is_unicode_space(c)) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, at - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) {
        words.push_back(text.substr(start));
    }
    return words;
}

std::optional<std::uint32_t> parse_manifest_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::string strip_colour_codes(std::string_view text) {
    // "\|c\S{6}(?<text>[^\|]*)\|r", replaced by the captured text. Six fixed characters leave no
    // alternatives to backtrack into, and [^|]* cannot pass a "|": a match at `start` exists exactly when
    // the first "|" after the six characters is followed by "r".
    std::string out;
    std::size_t copied = 0;
    std::size_t start = 0;
    while (start + 1 < text.size()) {
        if (text[start] != '|' || text[start + 1] != 'c') {
            ++start;
            continue;
        }
        std::size_t i = start + 2;
        int taken = 0;
        while (taken < 6 && i < text.size()) {
            if (is_unicode_space(next_code_point(text, i))) {
                break;
            }
            ++taken;
        }
        const std::size_t bar = taken == 6 ? text.find('|', i) : std::string_view::npos;
        if (bar == std::string_view::npos || bar + 1 >= text.size() || text[bar + 1] != 'r') {
            ++start;
            continue;
        }
        out.append(text.substr(copied, start - copied));
        out.append(text.substr(i, bar - i));
        copied = bar + 2;
        start = copied;
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<DependencyWord> split_dependency_word(std::string_view word) {
    if (word.empty()) {
        return std::nullopt;
    }
    // The name is lazy but needs one character, so an operator in first place belongs to the name.
    const auto operators = word.find_first_of("<=>", 1);
    if (operators == std::string_view::npos) {
        return DependencyWord{word, std::nullopt};
    }
    auto rest = word.substr(operators);
    const auto run = rest.find_first_not_of("<=>");
    return DependencyWord{word.substr(0, operators),
                          run == std::string_view::npos ? std::string_view{} : rest.substr(run)};
}

std::optional<std::vector<ManifestDependency>> parse_depends_on(std::string_view value) {
    std::vector<ManifestDependency> dependencies;
    for (const auto word : split_unicode_whitespace(value)) {
        const auto parts = split_dependency_word(word);
        if (!parts) {
            continue;
        }
        ManifestDependency dependency{std::string(parts->name), std::nullopt};
        if (parts->version) {
            // One unreadable constraint ("LibFoo>=" or "LibFoo>=x") voids the whole line.
            dependency.min_version = parse_manifest_number(*parts->version);
            if (!dependency.min_version) {
                return std::nullopt;
            }
        }
        dependencies.push_back(std::move(dependency));
    }
    return dependencies;
}

namespace {

AddonManifest parse_text(std::string_view text) {
    // Editors on Windows often write a byte order mark; left in place it would hide the first line.
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    AddonManifest manifest;
    // The next "\n" and the next "\r" are each found with memchr and kept until the line start passes
    // them, so every byte is looked at once per character (find_first_of with a set of two characters costs
    // a library call per byte, and a byte loop was most of the parse).
    const auto find = [&](char c, std::size_t from) {
        const void* found = std::memchr(text.data() + from, c, text.size() - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    };
    std::size_t next_lf = find('\n', 0);
    std::size_t next_cr = find('\r', 0);
    std::size_t start = 0;
    while (true) {
        if (next_lf < start) {
            next_lf = find('\n', start);
        }
        if (next_cr < start) {
            next_cr = find('\r', start);
        }
        const std::size_t end = std::min(next_lf, next_cr);
        apply_line(manifest, text.substr(start, end - start));
        if (end >= text.size()) {
            break;
        }
        start = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
    }
    return manifest;
}

} // namespace

AddonManifest parse_manifest(std::string_view bytes) {
    // Most manifests are valid UTF-8 already and are read in place.
    if (is_valid_utf8(bytes)) {
        return parse_text(bytes);
    }
    return parse_text(decode_utf8_lossy(bytes));
}

std::expected<AddonManifest, std::error_code> read_manifest(const std::filesystem::path& path) {
#if defined(_WIN32)
    std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(path.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    std::string bytes;
    char buffer[8192];
    // A read error part-way keeps what was read: a truncated manifest still names its version.
    while (true) {
        const auto count = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, count);
        if (count < sizeof buffer) {
            break;
        }
    }
    return parse_manifest(bytes);
}

std::optional<AddonManifest> read_folder_manifest(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    for (const char* extension : {".txt", ".addon"}) {
        if (auto manifest = read_manifest(folder / (name + extension))) {
            return std::move(*manifest);
        }
    }
    return std::nullopt;
}

} // namespace velkyn::core
