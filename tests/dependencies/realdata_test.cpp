#include "core/src/service/dependencies.h"
#include "core/src/service/scan.h"
#include "tests/dependencies/printers.h"
#include "tests/scan/realdata_catalogue.h"

#include <gtest/gtest.h>
#include <map>

namespace velkyn::core {
namespace {

using velkyn::testing::ScanFixture;
using Refs = std::vector<AddonRef>;

// The real AddOns folder, scanned against the mirror's catalogue data of the same releases.
TEST_F(ScanFixture, RealAddOnsMissingDependencies) {
    const auto realdata = velkyn::testing::realdata_dir();
    if (!realdata) {
        GTEST_SKIP() << "no shared real-data folder on this machine";
    }
    velkyn::testing::copy_exact(*realdata / "addons", addons());
    auto catalogue = velkyn::testing::mirror_addons(*realdata);
    const auto& libraries = velkyn::testing::library_addons();
    catalogue.insert(catalogue.end(), libraries.begin(), libraries.end());
    put_all(catalogue);
    ASSERT_TRUE(get_installed_addons(service()).has_value());

    const auto rows = missing_dependencies(service());
    ASSERT_TRUE(rows.has_value());
    std::map<std::string, std::vector<std::optional<std::int32_t>>> options;
    std::map<std::string, std::string> required_by;
    for (const auto& row : *rows) {
        options[row.missing_dir].push_back(row.option_id);
        required_by[row.missing_dir] = row.required_by;
    }
    // The library named like the folder comes before the fork with more downloads.
    EXPECT_EQ(options["LibMediaProvider"], (std::vector<std::optional<std::int32_t>>{9004, 9005}));
    EXPECT_EQ(options["LibPrice"], (std::vector<std::optional<std::int32_t>>{std::nullopt}));
    EXPECT_EQ(required_by["LibPrice"], "Master Merchant 3.0");
    EXPECT_EQ(options["LibMapPing"], (std::vector<std::optional<std::int32_t>>{std::nullopt}));
    // Provided by installed add-ons at the top level (LibAddonMenu-2.0) or nested inside one (the rest).
    for (const char* present : {"LibAddonMenu-2.0", "LibCustomMenu", "LibExecutionQueue", "LibGuildStore",
                                "LibStub", "libChat3", "libGarfield", "EssentialHousingCommunity"}) {
        EXPECT_FALSE(options.contains(present)) << present;
    }
    // Only the modules below HarvestMapData declare HarvestMap, and nested manifests declare nothing.
    EXPECT_FALSE(options.contains("HarvestMap"));

    const auto report = addon_dependencies(service(), 2753);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->dependencies.size(), 8u);
    std::map<std::string, DependencyEntry::State> states;
    for (const auto& entry : report->dependencies) {
        states[entry.dir] = entry.state;
    }
    // Provided at the top level and inside QuestMap: either provider may be the one named.
    const auto* menu = std::get_if<DependencyEntry::Installed>(&states["LibAddonMenu-2.0"]);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->addon.id == 9001 || menu->addon.id == 2095) << menu->addon.id;
    EXPECT_EQ(states["LibGuildStore"],
              (DependencyEntry::State{DependencyEntry::Installed{{2753, "Master Merchant 3.0"}}}));
    EXPECT_EQ(states["LibMediaProvider"],
              (DependencyEntry::State{
                  DependencyEntry::Missing{{{9004, "LibMediaProvider"}, {9005, "LibMediaProvider Fork"}}}}));
    EXPECT_EQ(report->installed_list.size(), 18u);
}

} // namespace
} // namespace velkyn::core
