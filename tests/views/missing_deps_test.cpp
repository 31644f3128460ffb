// The Missing Dependencies decisions without drawing: one group per folder from the check's rows, the
// best-ranked suggestion preselected, the installed names, and when "Install" may be clicked; then the
// page in headless frames.
#include "src/app/view.h"
#include "src/views/missing_deps.h"
#include "tests/views/headless.h"

#include <gtest/gtest.h>

namespace {

using namespace velkyn;
using core::MissingDependency;

// One row of the check. With the defaults it stands for a folder that nothing in the catalogue can
// supply: neither an id nor a name to suggest.
MissingDependency option(std::string dir, std::string required_by,
                         std::optional<std::int32_t> id = std::nullopt,
                         std::optional<std::string> name = std::nullopt) {
    return MissingDependency{std::move(dir), std::move(required_by), id, std::move(name)};
}

core::AddonInfo installed(std::int32_t id, std::string name) {
    core::AddonInfo info;
    info.id = id;
    info.name = std::move(name);
    info.installed = true;
    return info;
}

TEST(GroupMissing, OneGroupPerFolderWithTheBestRankedSuggestionChosen) {
    // As the check delivers them: by folder, best candidate first (here not in id order).
    const std::vector<MissingDependency> rows{
        option("LibAddonMenu-2.0", "Combat Alerts, Map Pins", 90, "LibAddonMenu-2.0"),
        option("LibAddonMenu-2.0", "Combat Alerts, Map Pins", 12, "LAM bundle"),
        option("LibAddonMenu-2.0", "Combat Alerts, Map Pins", 55, "Old LAM"),
        option("LibGone", "Lost Addon"),
        option("LibSets", "Set Tracker", 7, "LibSets"),
    };
    views::MissingDepsState state;
    // operator[] creates this group. The count of three below shows that grouping starts afresh,
    // so neither old folders nor old decisions survive a reload.
    state.groups["Stale"].choice.ignore = true; // a decision from before the reload
    views::group_missing(state, rows, std::vector{installed(1, "Combat Alerts")});

    ASSERT_EQ(state.groups.size(), 3u);
    const auto& lam = state.groups.at("LibAddonMenu-2.0");
    EXPECT_EQ(lam.choice.dir, "LibAddonMenu-2.0");
    EXPECT_EQ(lam.choice.required_by, "Combat Alerts, Map Pins");
    // The map is ordered by id and so loses the ranking, which is why `ranked` keeps the order of
    // the rows beside it. Taking the map's first entry as the suggestion would choose 12 instead
    // of 90.
    EXPECT_EQ(lam.choice.to_install, (std::map<std::int32_t, std::string>{
                                         {12, "LAM bundle"}, {55, "Old LAM"}, {90, "LibAddonMenu-2.0"}}));
    EXPECT_EQ(lam.ranked, (std::vector<std::int32_t>{90, 12, 55}));
    EXPECT_EQ(lam.choice.selected, 90) << "the first row's candidate, not the smallest id";
    EXPECT_FALSE(lam.choice.ignore);

    const auto& gone = state.groups.at("LibGone");
    // A folder without candidates still gets its group, with nothing to install and nothing
    // selected, so the player has to decide about it.
    EXPECT_TRUE(gone.choice.to_install.empty());
    EXPECT_FALSE(gone.choice.selected.has_value());
    EXPECT_EQ(state.groups.at("LibSets").choice.selected, 7);

    // The page lists folders by name and "Install" sends them in that order.
    const auto choices = views::dependency_choices(state);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].dir, "LibAddonMenu-2.0");
    EXPECT_EQ(choices[1].dir, "LibGone");
    EXPECT_EQ(choices[2].dir, "LibSets");
    // Compares the whole choice, so the candidates and the selection must be passed on along with
    // the folder.
    EXPECT_EQ(choices[0], lam.choice);
}

TEST(GroupMissing, RepeatedCandidateKeepsItsRankAndTakesTheLaterName) {
    const std::vector<MissingDependency> rows{
        option("LibX", "A", 5, "first name"),
        option("LibX", "B", 3, "other"),
        option("LibX", "C", 5, "second name"),
    };
    views::MissingDepsState state;
    views::group_missing(state, rows, {});
    const auto& group = state.groups.at("LibX");
    // Id 5 comes first and third but is ranked once, at its first place. Only its name is replaced
    // by the later row.
    EXPECT_EQ(group.ranked, (std::vector<std::int32_t>{5, 3}));
    EXPECT_EQ(group.choice.to_install.at(5), "second name");
    EXPECT_EQ(group.choice.required_by, "A") << "the folder's first row names who needs it";
}

TEST(GroupMissing, InstalledAddOnsSharingANameAreOfferedOnce) {
    views::MissingDepsState state;
    views::group_missing(state, std::vector{option("LibX", "A")},
                         std::vector{installed(40, "Twin"), installed(3, "Twin"), installed(8, "Solo")});
    EXPECT_EQ(state.installed_names,
              (std::map<std::int32_t, std::string>{{3, "Twin"}, {8, "Solo"}, {40, "Twin"}}));
    // A name can lead to one id only, so "Twin" keeps 40 and leaves out 3, while the map by id
    // above still holds both.
    EXPECT_EQ(state.installed_ids_by_name, (std::map<std::string, std::int32_t>{{"Solo", 8}, {"Twin", 40}}));

    // Without a list at hand the names stay and only the groups are rebuilt.
    state.groups.at("LibX").choice.ignore = true;
    // The new rows replace all the groups, so LibX goes together with the ignore mark set on it.
    views::regroup_missing(state, std::vector{option("LibY", "B", 2, "LibY")});
    EXPECT_EQ(state.installed_ids_by_name.size(), 2u);
    ASSERT_EQ(state.groups.size(), 1u);
    EXPECT_EQ(state.groups.begin()->first, "LibY");
}

// "Install" is enabled when every folder is either ignored or has a selection. A single undecided
// folder blocks it, whatever the others say.
TEST(InstallEnabled, EveryFolderIgnoredOrChosen) {
    struct Folder {
        bool ignore;
        std::optional<std::int32_t> selected;
    };
    struct Case {
        std::vector<Folder> folders;
        bool enabled;
    };
    // With no folders nothing is undecided, so the answer is true. An ignored folder passes with
    // or without a selection, and in the last case the second folder holds back the first.
    const Case cases[] = {
        {{}, true},
        {{{false, 5}}, true},
        {{{false, std::nullopt}}, false},
        {{{true, std::nullopt}}, true},
        {{{true, 5}, {false, 7}}, true},
        {{{false, 5}, {false, std::nullopt}}, false},
    };
    for (const Case& c : cases) {
        views::MissingDepsState state;
        for (std::size_t i = 0; i < c.folders.size(); ++i) {
            // operator[] creates the group, and the index in its key keeps the folders apart. Only
            // the two fields that the rule reads are filled in.
            auto& choice = state.groups["dir" + std::to_string(i)].choice;
            choice.ignore = c.folders[i].ignore;
            choice.selected = c.folders[i].selected;
        }
        EXPECT_EQ(views::install_enabled(state), c.enabled) << "case with " << c.folders.size() << " folders";
    }
}

TEST(MissingDepsPage, AFolderRowWrapsInTheNarrowestWindow) {
    // Shared by both widths, so the same row is laid out each time. The ImGui context is made anew
    // for each width and carries no layout over.
    views::MissingDepsState state;
    views::group_missing(state, std::vector{option("LibChatFilters", "Chat Tabs", 9, "Chat Filter Library")},
                         std::vector{installed(1, "Chat Tabs")});
    // The page's share of a window at its smallest, beside the navigation panel, then a wide one.
    for (const float width : {560.0f, 1200.0f}) {
        SCOPED_TRACE(width);
        velkyn::testing::Headless ui(ImVec2(width, 500.0f));
        const auto page = [&] {
            return views::show_missing_dependencies(ui.gui(), state);
        };
        // Drawn twice because ImGui places some items by sizes it measured in the frame before.
        // The positions below are those of the second frame.
        ui.frame(page);
        ui.frame(page);
        const auto ignore = ui.locate("Ignore");
        const auto label = ui.locate("Install Suggested:");
        const auto suggestion = ui.locate("Chat Filter Library");
        // locate() finds only text that was drawn unclipped, so a suggestion cut off at the edge
        // would already have failed there.
        EXPECT_LT(suggestion.max.x, width) << "the suggestion's list stays inside the page";
        // A box runs from the top of the first glyph to the bottom of the last, so texts on one
        // line have slightly different centres: the "y" of "Library" reaches lower than the colon
        // of the label. The four pixels allow for that.
        EXPECT_NEAR(suggestion.centre().y, label.centre().y, 4.0f) << "the label stays beside its list";
        if (width < 1000.0f) {
            // In the narrow window the top of the label lies below the bottom of "Ignore", which
            // means it has wrapped to a line of its own.
            EXPECT_GT(label.min.y, ignore.max.y);
        } else {
            EXPECT_NEAR(label.centre().y, ignore.centre().y, 4.0f) << "one line where there is room";
        }
    }
}

} // namespace
