#pragma once
// Text material for the catalogue generator: add-on and author names (some in other scripts and with emoji),
// version texts, BBCode descriptions and change logs, manifests and small Lua files. Pure functions of the
// random stream they are given; safe to call from any thread with separate streams.

#include "tools/standin/prng.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::standin::texts {

struct Name {
    std::string display; // UIName, UTF-8
    std::string folder;  // folder name, ASCII letters, digits, "_" and "-"
};

Name addon_name(Rng& rng);
Name library_name(Rng& rng);
std::string author_name(Rng& rng);
std::string version_text(Rng& rng);
// A version a little below `version` when it is dotted numbers, else a plain older-looking one.
std::string older_version(Rng& rng, const std::string& version);

std::string description(Rng& rng, const std::string& name, const std::vector<std::string>& dependency_folders,
                        const std::string& image_base);
std::string change_log(Rng& rng, const std::string& version);

struct ManifestInput {
    std::string title;
    std::string author;
    std::string version;
    std::optional<std::uint32_t> addon_version;
    bool is_library = false;
    std::vector<std::string> depends_on;          // words, "LibFoo>=12" allowed
    std::vector<std::string> optional_depends_on; // words
    std::vector<std::string> files;               // file lines listed after the headers
    std::string saved_variables;                  // empty: none
};
// A manifest in the styles seen in the wild: CRLF or LF, sometimes a BOM, a coloured title, comment lines,
// one or two API versions.
std::string manifest(Rng& rng, const ManifestInput& input);
std::string lua_file(Rng& rng, const std::string& folder, const std::string& version);

} // namespace velkyn::standin::texts
