#pragma once
// Generates realistic, deterministic catalogues for the stand-in: categories in a tree, thousands of add-ons
// with folders, dependencies, BBCode texts, screenshots and a real zip archive each, price tables and
// HarvestMap settings. Pure functions of their inputs; safe to call from any thread.

#include "tools/standin/dataset.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velkyn::standin {

struct GeneratorOptions {
    std::size_t count = 6000; // add-ons in the file list
    std::uint64_t seed = 1;
    // Folder of real samples (addons/, api/mirror-metadata/, bbcode/). Real manifests go into the archives
    // of add-ons whose folders they belong to, real catalogue entries and BBCode texts are used as they are.
    // Without it every text is generated.
    std::optional<std::filesystem::path> realdata{};
};

// Same options, same dataset, byte for byte (also across runs and machines with the same sample folder).
//
// Always present (when count allows): the categories 23, 39, 144, 154 under 0 and a category titled
// "Libraries" (id 53, with two parents); HarvestMap-Data (id 3034, folder HarvestMapData, with
// Main/emptyTable.lua) and TamrielTradeCentre (id 1245); library add-ons; folders shared by several add-ons
// (forks with the same UIDir, bundles that ship a library folder); manifests whose DependsOn names other
// add-ons' folders, some with a minimum version ("LibFoo>=12") and a few that no add-on provides.
Dataset generate(const GeneratorOptions& options);
// generate() with the sample folder find_realdata() reports.
Dataset generate(std::size_t count, std::uint64_t seed);

// The sample folder, if one is found: $VELKYN_REALDATA; $VELKYN_SOURCE_DIR/../shared/realdata; then
// "shared/realdata" next to the working folder or any of its parents, or next to the executable's folder
// or any of its parents.
std::optional<std::filesystem::path> find_realdata();

} // namespace velkyn::standin
