// The shared real AddOns folder as a test sees it: a byte-exact copy under a temporary folder, and a
// catalogue copy built from the mirror's metadata of the same releases plus a few library add-ons.
// Single-threaded set-up.
#pragma once

#include "tests/scan/scan_fixture.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velkyn::testing {

inline std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Copies every file below `from` to `to`, and checks that each copy holds the same bytes (line endings,
// byte order marks and cp1252 bytes are what the tests are about).
inline void copy_exact(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        if (entry.is_regular_file()) {
            const auto copy = to / fs::relative(entry.path(), from);
            ASSERT_EQ(file_bytes(entry.path()), file_bytes(copy)) << copy;
        }
    }
}

// Library add-ons the real folder holds at its top level or needs, with ids outside the catalogue's range.
inline const std::vector<CatalogueAddon>& library_addons() {
    static const std::vector<CatalogueAddon> libraries = {
        {9001, "LibAddonMenu-2.0", {"LibAddonMenu-2.0"}, "90000"},
        {9002, "LibCustomMenu", {"LibCustomMenu"}, "40000"},
        {9003, "HarvestMap", {"HarvestMap"}, "30000"},             // not on disk
        {9004, "LibMediaProvider", {"LibMediaProvider"}, "20000"}, // not on disk
        {9005, "LibMediaProvider Fork", {"LibMediaProvider", "LibMediaProviderExtras"}, "90000"},
    };
    return libraries;
}

// The catalogue add-ons of the mirror's metadata files (ids, names, folders, monthly downloads, versions).
inline std::vector<CatalogueAddon> mirror_addons(const fs::path& realdata) {
    std::vector<CatalogueAddon> addons;
    for (const auto& entry : fs::directory_iterator(realdata / "api" / "mirror-metadata")) {
        const auto json = nlohmann::json::parse(file_bytes(entry.path()));
        CatalogueAddon addon;
        addon.id = std::stoi(json.at("source_id").get<std::string>());
        addon.name = json.at("title").get<std::string>();
        addon.dirs = json.at("directories").get<std::vector<std::string>>();
        addon.download_monthly = std::to_string(json.at("stats").at("monthly_downloads").get<std::int64_t>());
        addon.version = json.at("version").get<std::string>();
        addons.push_back(std::move(addon));
    }
    return addons;
}

// Copies the real AddOns folder to `addons` and hands every mirror and library add-on to `put`; false when
// this machine has no shared real-data folder (the caller skips, saying so).
template <class Put> bool load_real_addons(const fs::path& addons, Put put) {
    const auto realdata = realdata_dir();
    if (!realdata) {
        return false;
    }
    copy_exact(*realdata / "addons", addons);
    for (const auto& addon : mirror_addons(*realdata)) {
        put(addon);
    }
    for (const auto& addon : library_addons()) {
        put(addon);
    }
    return true;
}

} // namespace velkyn::testing
