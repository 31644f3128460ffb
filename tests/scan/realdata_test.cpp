#include "core/src/service/scan.h"
#include "tests/scan/realdata_catalogue.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::ScanFixture;
using Strings = std::vector<std::string>;

class RealAddOns : public ScanFixture {
protected:
    void SetUp() override {
        if (!velkyn::testing::load_real_addons(addons(), [&](const auto& addon) { put(addon); })) {
            GTEST_SKIP() << "no shared real-data folder on this machine";
        }
    }
};

TEST_F(RealAddOns, EveryManifestIsFound) {
    const auto found = find_manifests(addons());
    EXPECT_EQ(found.size(), 87u);
    std::size_t nested = 0;
    for (const auto& manifest : found) {
        nested += manifest.own_folder != manifest.top_folder ? 1 : 0;
    }
    EXPECT_EQ(nested, 49u);
    EXPECT_EQ(list_addon_folders(addons()).size(), 40u);
}

TEST_F(RealAddOns, HandCopiedAddonsNestedLibrariesAndDependenciesAreRecorded) {
    const auto installed = get_installed_addons(service());
    ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
    EXPECT_EQ(installed->size(), 18u);
    EXPECT_EQ(rows(R"(SELECT "addon_id" || ' ' || "version" FROM "installed_addon" ORDER BY "addon_id")"),
              (Strings{
                  "52 0",         // CR-only lines, no Version line
                  "818 7.2.6.3",  // .addon with a byte order mark
                  "918 1.16.3",   //
                  "1913 0",       // byte order mark, no Version line
                  "2095 2.0.2",   //
                  "2139 1.07",    // cp1252 bytes
                  "2248 2.1.1",   // two folders: ChatMentions 2.1.1 beats libGarfield 1.0.0
                  "2588 3.5.0",   //
                  "2753 3.8.33",  //
                  "2923 0",       // no manifest of its own
                  "3034 0",       // only modules below it
                  "3230 1.1.0",   //
                  "3302 3.3.2",   // cp1252 bytes; LibOT inside has a .txt and an .addon
                  "3630 3.6.2",   //
                  "3791 1.1",     // the manifest is older than the catalogue release
                  "4439 1.4",     // its own manifest sits one level deeper, in a folder of the same name
                  "9001 2.0 r34", //
                  "9002 7.2.1",   //
              }));

    const auto dirs_of = [&](std::int32_t id) {
        return rows(fmt::format(R"(SELECT "dir" FROM "addon_dir" WHERE "addon_id" = {} ORDER BY 1)", id));
    };
    EXPECT_EQ(dirs_of(2095),
              (Strings{"LibAddonMenu-2.0", "LibMapPins-1.0", "LibMsgWin-1.0", "LibStub", "QuestMap"}));
    EXPECT_EQ(dirs_of(2923), (Strings{"EssentialHousingCommunity", "EssentialHousingTools", "HousingHub"}));
    EXPECT_EQ(dirs_of(3034), (Strings{"HarvestMapAD", "HarvestMapDC", "HarvestMapDLC", "HarvestMapData",
                                      "HarvestMapEP", "HarvestMapNF"}));
    EXPECT_EQ(dirs_of(3302), (Strings{"LibOT", "SnapShot"}));
    EXPECT_EQ(dirs_of(2753).size(), 21u);

    const auto dependencies_of = [&](std::int32_t id) {
        return rows(fmt::format(
            R"(SELECT "dependency_dir" FROM "addon_dependency" WHERE "addon_id" = {} ORDER BY 1)", id));
    };
    EXPECT_EQ(dependencies_of(2753),
              (Strings{"LibAddonMenu-2.0", "LibAlchemy", "LibDebugLogger", "LibExecutionQueue",
                       "LibGuildRoster", "LibGuildStore", "LibMediaProvider", "LibPrice"}));
    EXPECT_EQ(dependencies_of(4439), (Strings{"LibAddonMenu-2.0", "LibCustomMenu"}));
    EXPECT_EQ(dependencies_of(2248),
              (Strings{"LibAddonMenu-2.0", "LibCustomMenu", "LibStub", "libChat3", "libGarfield"}));
    EXPECT_TRUE(dependencies_of(3034).empty()); // the modules' DependsOn lines are nested ones

    // A second scan finds nothing new.
    const auto before = rows(R"(SELECT * FROM "addon_dir" ORDER BY 1, 2)");
    ASSERT_TRUE(get_installed_addons(service()).has_value());
    EXPECT_EQ(rows(R"(SELECT * FROM "addon_dir" ORDER BY 1, 2)"), before);
    EXPECT_EQ(rows(R"(SELECT count(*) FROM "installed_addon")"), Strings{"18"});
}

} // namespace
} // namespace velkyn::core
