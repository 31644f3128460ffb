// The Find More page in headless ImGui frames, its queries finished by hand: the first visit, category
// changes, the search field, the refresh and what it shows when the category list is missing.
#include "src/views/search.h"
#include "tests/views/catalogue_pages.h"
#include "tests/views/headless.h"

#include <gtest/gtest.h>

namespace {

using namespace velkyn;
using app::ResponseKind;
using velkyn::testing::listed;
using views::SortField;

// Lists the ids in row order, so one comparison checks both which rows are there and how they are
// sorted.
std::vector<std::int32_t> ids(const std::vector<const views::AddonInfo*>& rows) {
    std::vector<std::int32_t> out;
    for (const auto* row : rows) {
        out.push_back(row->id);
    }
    return out;
}

// Id 0 is the "All" entry, which carries no count. The tests below select 23 and 53 by id and look
// for their titles on the page.
const app::CategoryList kCategories{
    {0, "All", std::nullopt}, {23, "Stand-Alone Addons", 12}, {53, "Libraries", 4}};

// Members initialise in declaration order and some read earlier ones: `queries` comes from
// `script`, and `heading` from `ui`. Moving either above its source would read an object that is
// not built yet.
struct FindMoreTest : ::testing::Test {
    velkyn::testing::Headless ui;
    velkyn::testing::QueryScript script;
    views::CatalogueQueries queries = script.queries();
    views::FindMoreState state;
    ImFont* heading = ui.gui().fonts.heading;

    // Draws the page without opening a frame. Clicks are given this one and not frame(), because
    // Headless::click runs its own frames and a second NewFrame inside one would break ImGui's
    // frame order.
    app::ViewResponse draw() { return views::show_find_more(ui.gui(), state, queries); }
    app::ViewResponse frame() {
        return ui.frame([this] { return draw(); });
    }
    bool shows(std::string_view text, ImFont* font = nullptr) { return !ui.find_text(text, font).empty(); }

    // First visit with the categories and the "All" list delivered.
    void visit(app::AddonList all) {
        // The first frame sends both queries, which is why index 0 exists in each list below.
        // Their results are taken in by the second frame, so a test that calls visit() starts with
        // the rows on screen.
        frame();
        script.categories.at(0)->finish(kCategories);
        script.category_addons.at(0)->finish(std::move(all));
        frame();
    }
};

// Walks through the loading stages one at a time: nothing delivered, then the categories alone,
// then the add-ons as well.
TEST_F(FindMoreTest, FirstVisitShowsAllByDownloadsMostFirst) {
    frame();
    ASSERT_EQ(script.categories.size(), 1u);
    EXPECT_EQ(script.category_calls, std::vector<std::int32_t>{0});
    EXPECT_FALSE(shows("Sort By: Total Downloads")) << "only a spinner until the categories arrive";

    script.categories[0]->finish(kCategories);
    frame();
    EXPECT_TRUE(shows("Sort By: Total Downloads")) << "the panel shows while the list still loads";
    // The heading face has its own glyphs in the font atlas, so the body text "Sort By: Total
    // Downloads" cannot match here. Only the list's column header would.
    EXPECT_FALSE(shows("Downloads", heading));

    script.category_addons[0]->finish(
        app::AddonList{listed(1, "Few", "10"), listed(2, "Many", "9000"), listed(3, "Some", "300")});
    frame();
    // The list came as 10, 9000 and 300 downloads for ids 1, 2 and 3, so most first gives 2, 3, 1.
    EXPECT_EQ(ids(state.rows), (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_TRUE(shows("All"));
    EXPECT_TRUE(shows("Downloads ⏷", heading));
    EXPECT_TRUE(shows("Many", heading));
    // One more frame with everything loaded shows that drawing alone sends no further queries.
    frame();
    EXPECT_EQ(script.categories.size(), 1u) << "the categories are read once";
    EXPECT_EQ(script.category_calls.size(), 1u);
}

TEST_F(FindMoreTest, CategoryChangeKeepsSearchAndSortAndShowsTheSpinnerMeanwhile) {
    visit({listed(1, "Map Pins", "10")});
    state.search = "map";
    // Only the field is set. The next frame notices the change and puts in the direction that
    // belongs to Name.
    state.sort.field = SortField::Name;
    frame();
    EXPECT_TRUE(state.sort.ascending) << "Name starts A to Z";

    // The first click opens the combo, whose closed face shows the selected title, and the second
    // picks an entry. locate() reads the last drawn frame, and click() ends with frames after the
    // release, so the opened list can already be found.
    ui.click(ui.locate("All").centre(), [this] { return draw(); });
    ui.click(ui.locate("Stand-Alone Addons").centre(), [this] { return draw(); });
    EXPECT_EQ(state.selected_category, 23);
    EXPECT_EQ(script.category_calls, (std::vector<std::int32_t>{0, 23}));
    EXPECT_FALSE(shows("Map Pins", heading)) << "spinner until the new list arrives";

    script.category_addons[1]->finish(
        app::AddonList{listed(5, "Zone Map", "1"), listed(6, "HarvestMap", "2"), listed(7, "Bags", "3")});
    frame();
    EXPECT_TRUE(shows("Stand-Alone Addons"));
    EXPECT_EQ(state.search, "map");
    EXPECT_EQ(state.sort.field, SortField::Name);
    // "map" drops "Bags", and A to Z puts "HarvestMap" (6) before "Zone Map" (5), although they
    // were delivered the other way round.
    EXPECT_EQ(ids(state.rows), (std::vector<std::int32_t>{6, 5}));
}

TEST_F(FindMoreTest, SearchMatchesNamesInAnyCaseAndNeverAuthors) {
    // Each row tests one rule: 2 letter case, 3 a match inside a word, 4 "Mapmaker" outside the
    // name, 5 letters beyond ASCII and 6 mixed scripts. "map" must miss row 5, since "ä" is not
    // "a", while "ärger" must find its capital "Ä".
    state.display = {listed(1, "Map Pins", "1"),   listed(2, "HARVESTMAP", "1"),
                     listed(3, "Roadmapper", "1"), listed(4, "Bags", "1", "Mapmaker"),
                     listed(5, "ÄRGER Mäp", "1"),  listed(6, "地图 Map", "1")};
    const struct {
        std::string search;
        std::vector<std::int32_t> rows;
    } cases[] = {
        {"", {1, 2, 3, 4, 5, 6}}, {"map", {1, 2, 3, 6}}, {"MAP", {1, 2, 3, 6}}, {"mäp", {5}},
        {"ärger", {5}},           {"地图", {6}},         {"mapmaker", {}},
    };
    for (const auto& c : cases) {
        // The loop leaves `rows_stale` alone, so a changed search text has to be enough to rebuild
        // the rows.
        state.search = c.search;
        EXPECT_EQ(ids(views::find_more_rows(state)), c.rows) << '"' << c.search << '"';
    }
    // A new order rebuilds the rows even when the text stays.
    state.search = "map";
    views::sort_addons(state.display, SortField::Id, false);
    state.rows_stale = true;
    EXPECT_EQ(ids(views::find_more_rows(state)), (std::vector<std::int32_t>{6, 3, 2, 1}));
}

TEST_F(FindMoreTest, ClearButtonOnlyWithTextAndEmptiesIt) {
    visit({listed(1, "Solo", "1")});
    EXPECT_FALSE(shows("🗙"));
    state.search = "so";
    frame();
    ASSERT_TRUE(shows("🗙"));
    ui.click(ui.locate("🗙").centre(), [this] { return draw(); });
    EXPECT_EQ(state.search, "");
    // Looks at the last of the click's four frames, which is drawn after the text was emptied.
    EXPECT_FALSE(shows("🗙"));
}

TEST_F(FindMoreTest, RowsAnswerInstallAndDetails) {
    // Nothing here carries out the install answer, so the same row is still there for the second
    // click.
    visit({listed(1, "Solo", "1")});
    EXPECT_EQ(ui.click(ui.locate("✚", heading).centre(), [this] { return draw(); }).kind,
              ResponseKind::Install);
    const app::ViewResponse details =
        ui.click(ui.locate("Solo", heading).centre(), [this] { return draw(); });
    EXPECT_EQ(details.kind, ResponseKind::ShowDetails);
    EXPECT_EQ(details.addon_id, 1);
}

TEST_F(FindMoreTest, RefreshRereadsTheSelectedCategoryOnlyAfterTheFirstVisit) {
    // Before the first visit there is no list to renew, so the refresh sends nothing and leaves
    // the loading to the first frame.
    views::refresh_find_more(state, queries);
    EXPECT_TRUE(script.category_calls.empty());

    visit({listed(1, "Solo", "1")});
    // Changing the id is enough: the next frame sees it and asks for category 53, which becomes
    // request 1.
    state.selected_category = 53;
    frame();
    script.category_addons[1]->finish(app::AddonList{listed(1, "Solo", "1")});
    frame();
    views::refresh_find_more(state, queries);
    // No frame lies between the refresh and this check, so the refresh itself sends the query: 0
    // from the visit, 53 from the change, 53 again from the refresh.
    EXPECT_EQ(script.category_calls, (std::vector<std::int32_t>{0, 53, 53}));
    app::AddonInfo installed = listed(1, "Solo", "1");
    installed.installed = true;
    installed.installed_version = "1.0";
    script.category_addons[2]->finish(app::AddonList{installed});
    frame();
    EXPECT_FALSE(shows("✚", heading)) << "the row follows the install";
    EXPECT_TRUE(shows("Libraries"));
}

TEST_F(FindMoreTest, FailedCategoryListStillShowsAllAndFailedAddonsKeepTheList) {
    frame();
    script.categories[0]->fail("no table");
    // The add-ons arrive although the categories failed, and the page must still leave its spinner
    // and list them.
    script.category_addons[0]->finish(app::AddonList{listed(1, "Solo", "1")});
    frame();
    ASSERT_EQ(script.errors.size(), 1u);
    EXPECT_EQ(script.errors[0].first, "Loading categories");
    EXPECT_TRUE(shows("All"));
    EXPECT_TRUE(shows("Solo", ui.gui().fonts.heading));

    views::refresh_find_more(state, queries);
    frame();
    // Request 1 is the one the refresh sent. Its failure is reported but must not replace the rows
    // of request 0.
    script.category_addons[1]->fail("locked");
    frame();
    EXPECT_EQ(script.errors.back().first, "Loading category addons");
    EXPECT_TRUE(shows("Solo", heading)) << "the previous list stays";
    EXPECT_EQ(script.categories.size(), 1u) << "a failed category list is not asked again";

    // A category list without the selected id: the combo still names it.
    state.category_map = {{23, {23, "Stand-Alone Addons", 1}}};
    // Three sources for a title: id 0 is "All" even without an entry in the map, 23 takes its
    // entry's name, and 77, which has none, is named by its number.
    EXPECT_EQ(views::category_title(state, 0), "All");
    EXPECT_EQ(views::category_title(state, 23), "Stand-Alone Addons");
    EXPECT_EQ(views::category_title(state, 77), "Category 77");
}

} // namespace
