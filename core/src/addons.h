// Add-on manifests: reading the "## Directive: value" lines of an add-on's .txt/.addon file.
// Pure functions with no shared state: safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velkyn::core {

// One folder named in a DependsOn or OptionalDependsOn line. The comparison operator written before the
// version is not kept.
struct ManifestDependency {
    std::string name;
    std::optional<std::uint32_t> min_version;

    bool operator==(const ManifestDependency&) const = default;
};

// What one manifest file declares. Only `version` and the names in `depends_on` drive the installed scan;
// the rest is read so the format is understood as a whole.
struct AddonManifest {
    std::string title;
    std::string author;
    std::uint32_t api_version = 0;
    std::optional<std::uint32_t> api_version_2;
    std::optional<std::uint32_t> addon_version;
    std::optional<std::string> version;
    std::vector<ManifestDependency> depends_on;
    std::vector<ManifestDependency> optional_depends_on;
    std::optional<bool> is_library;

    bool operator==(const AddonManifest&) const = default;
};

// Reads a manifest file. Only a failure to open it is an error; a read that breaks off later keeps the
// bytes read so far. Invalid UTF-8 becomes U+FFFD, a leading byte order mark is dropped, and lines end at
// "\n", "\r\n" or a lone "\r" (classic Mac files have no "\n" at all).
std::expected<AddonManifest, std::error_code> read_manifest(const std::filesystem::path& path);

// The same over bytes already in memory.
AddonManifest parse_manifest(std::string_view bytes);

// The manifest of the add-on folder `folder`: the file named after it, ".txt" before ".addon". Nothing
// when neither can be opened.
std::optional<AddonManifest> read_folder_manifest(const std::filesystem::path& folder);

// [SECTION] Helpers shared with other manifest readers

// Unicode White_Space, for one code point.
bool is_unicode_space(char32_t c);

// Splits UTF-8 text at runs of Unicode white space, dropping empty words.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// A manifest number: unsigned 32-bit decimal with an optional leading "+" ("010502" is 10502).
std::optional<std::uint32_t> parse_manifest_number(std::string_view text);

// Replaces every colour code "|c" + six non-space characters + text without "|" + "|r" by its text.
std::string strip_colour_codes(std::string_view text);

// One DependsOn word as name and version text: the name is the shortest non-empty prefix before a run of
// "<", "=" and ">" (the whole word when it has none); `version` is what follows that run, absent when
// there is no run. Nothing for an empty word. Equivalent to matching ^(.+?)(([<=>]+)(.*))?$ on a word
// without line breaks.
struct DependencyWord {
    std::string_view name;
    std::optional<std::string_view> version;
};
std::optional<DependencyWord> split_dependency_word(std::string_view word);

// A DependsOn value read as the scan reads it: nothing when any word's version fails to parse (the whole
// line is then ignored), else the dependencies in order.
std::optional<std::vector<ManifestDependency>> parse_depends_on(std::string_view value);

} // namespace velkyn::core
