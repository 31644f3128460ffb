// The list pages in headless ImGui frames: what they show and what they answer to clicks on the add-on
// table, the Installed page and the Missing Dependencies page.
#include "src/app/view.h"
#include "src/views/addon_list.h"
#include "src/views/installed.h"
#include "src/views/missing_deps.h"
#include "tests/views/headless.h"
#include "tests/views/kept_version.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace velkyn;
using app::ResponseKind;
using views::AddonInfo;
using views::SortField;

// Builds a row whose catalogue version is always 1.0. An installed add-on is up to date by
// default, and passing "0.9" makes it outdated. For one that is not installed the last argument is
// ignored and `installed_version` stays as AddonInfo leaves it.
AddonInfo addon(std::int32_t id, std::string name, bool installed, std::string installed_version = "1.0") {
    AddonInfo info;
    info.id = id;
    info.name = std::move(name);
    info.author_name = "Author";
    info.version = "1.0";
    info.date = "2024-02-18 10:00:00 UTC";
    info.installed = installed;
    if (installed) {
        info.installed_version = std::move(installed_version);
    }
    return info;
}

// The box of `text` on the same line as `anchor` (within half a row), for clicks on a given row.
ImVec2 on_row_of(const velkyn::testing::Headless& ui, std::string_view text, ImFont* font,
                 const velkyn::testing::Headless::Box& anchor) {
    // The same symbol can stand on several rows, so the height decides which one is meant. Rows
    // are about 50 points high, so a distance below 20 cannot reach the neighbouring row's centre
    // line.
    for (const auto& box : ui.find_text(text, font)) {
        if (std::abs(box.centre().y - anchor.centre().y) < 20.0f) {
            return box.centre();
        }
    }
    // Throwing ends a test that wanted to click here, and it also lets a test prove that a row
    // lacks a symbol by expecting the exception.
    throw std::runtime_error("not on the row: " + std::string(text));
}

// Draws the table alone, without a page around it. `list` owns the add-ons and `rows` points into
// it, in the order to be drawn. `field` and `ascending` are handed to the table, which changes
// them when a header is clicked, so tests read the result from these members.
struct TableTest : ::testing::Test {
    velkyn::testing::Headless ui;
    std::vector<AddonInfo> list;
    std::vector<const AddonInfo*> rows;
    SortField field = SortField::Name;
    bool ascending = true;

    app::ViewResponse draw() { return views::addon_table(ui.gui(), rows, field, ascending); }
    app::ViewResponse click(std::string_view text, ImFont* font = nullptr) {
        // A fresh frame first, so that the text is located where it stands now and not where it
        // stood before the last click or change.
        ui.frame([this] { return draw(); });
        return ui.click(ui.locate(text, font).centre(), [this] { return draw(); });
    }
    // Call this after the last add-on is put into `list`: a vector that grows moves its elements,
    // and the pointers taken earlier would dangle. Changing a field of an element afterwards is
    // fine.
    void point_rows() {
        rows.clear();
        for (const auto& info : list) {
            rows.push_back(&info);
        }
    }
};

TEST_F(TableTest, QuickActionsNameAndCountersPerRow) {
    list = {addon(11, "Not Here Yet", false), addon(12, "Outdated", true, "0.9"), addon(13, "Current", true)};
    // The three totals sit around the limit for the star: 5001 is above it, 5000 is exactly on it
    // and gets none, and "abc" is no number at all, so it earns no star but is still shown as
    // text.
    list[0].download_total = "5001";
    list[1].download_total = "5000";
    list[2].download_total = "abc";
    list[2].favorite_total = "77";
    // The author column's limit lies between these two names. The one of 20 bytes is cut to its
    // first 16 and three dots, "Twenty bytes is ...", which makes 19 bytes; the one of 19 bytes is
    // shown whole.
    list[0].author_name = "Twenty bytes is long";
    list[1].author_name = "Nineteen bytes long";
    point_rows();
    ImFont* heading = ui.gui().fonts.heading;
    ui.frame([this] { return draw(); });

    // One symbol per state: the add-on not installed offers the install, the one at 0.9 the
    // update, and the one at 1.0 neither.
    EXPECT_EQ(ui.find_text("✚", heading).size(), 1u);
    EXPECT_EQ(ui.find_text("⮉", heading).size(), 1u) << "up to date rows have no quick action";
    EXPECT_EQ(ui.find_text("★").size(), 1u) << "only more than 5000 downloads";
    EXPECT_EQ(ui.find_text("Twenty bytes is ...").size(), 1u);
    EXPECT_EQ(ui.find_text("Nineteen bytes long").size(), 1u);
    // All three rows carry the same date and time, and only the day part is to be drawn.
    EXPECT_EQ(ui.find_text("2024-02-18").size(), 3u);
    EXPECT_TRUE(ui.find_text("10:00:00").empty());
    EXPECT_EQ(ui.find_text("abc").size(), 1u) << "a counter is shown as the catalogue wrote it";

    const auto install = click("✚", heading);
    EXPECT_EQ(install.kind, ResponseKind::Install);
    EXPECT_EQ(install.addon_id, 11);
    const auto update = click("⮉", heading);
    EXPECT_EQ(update.kind, ResponseKind::Update);
    EXPECT_EQ(update.addon_id, 12);
    const auto details = click("Current", heading);
    EXPECT_EQ(details.kind, ResponseKind::ShowDetails);
    EXPECT_EQ(details.addon_id, 13);
    // The author's cell answers with the name instead of an id. This row's name is the uncut one,
    // so the text clicked equals the answer.
    const auto author = click("Nineteen bytes long");
    EXPECT_EQ(author.kind, ResponseKind::ShowAuthor);
    EXPECT_EQ(author.author, "Nineteen bytes long");
}

TEST_F(TableTest, HeaderClicksChooseFieldAndDirection) {
    list = {addon(1, "a", true)};
    point_rows();
    // Starts on a descending counter column, so that the click on "Name" has to change both the
    // field and the direction.
    field = SortField::Likes;
    ascending = false;
    ImFont* heading = ui.gui().fonts.heading;
    ui.frame([this] { return draw(); });
    EXPECT_EQ(ui.find_text("Likes ⏷", heading).size(), 1u);
    EXPECT_TRUE(ui.find_text("Name ⏶", heading).empty());

    // A newly chosen field brings its own first direction, and a click on the field already sorted
    // flips it. Name therefore goes up, then down; Monthly starts downwards, as the larger counts
    // are of more interest than the smaller.
    click("Name", heading);
    EXPECT_EQ(field, SortField::Name);
    EXPECT_TRUE(ascending);
    ui.frame([this] { return draw(); });
    EXPECT_EQ(ui.find_text("Name ⏶", heading).size(), 1u);
    click("Name", heading);
    EXPECT_FALSE(ascending);
    // The direction was already descending after the second click on Name, so this shows that a
    // new field does not simply flip what was there.
    click("Monthly", heading);
    EXPECT_EQ(field, SortField::MonthlyDownloads);
    EXPECT_FALSE(ascending);
}

// The widest scroll any table of the last frame allows sideways.
float widest_side_scroll() {
    float widest = 0.0f;
    // Reads ImGui's internal table pool of the current context, as the public interface has no
    // list of tables. Without any table the answer is 0, so a zero alone does not prove that a
    // table was drawn.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        // The pool can have slots without a table, and TryGetMapData returns null for those.
        if (const ImGuiTable* table = g.Tables.TryGetMapData(i)) {
            widest = std::max(widest, table->InnerWindow->ScrollMax.x);
        }
    }
    return widest;
}

TEST_F(TableTest, FillsTheWidthWithoutSidewaysScrollUntilTheNameColumnIsAtItsMinimum) {
    list = {addon(1, "a", true)};
    point_rows();
    // ImGui works out scroll ranges from the content measured in the frame before, so a single
    // frame would report a range that is not settled yet. The same holds after each change of the
    // window size.
    for (int i = 0; i < 3; ++i) {
        ui.frame([this] { return draw(); });
    }
    EXPECT_EQ(widest_side_scroll(), 0.0f);
    // 400 points are too few for the columns even with the name at its minimum, so the rest has to
    // be reached by scrolling.
    ImGui::GetIO().DisplaySize = ImVec2(400.0f, 600.0f);
    for (int i = 0; i < 3; ++i) {
        ui.frame([this] { return draw(); });
    }
    EXPECT_GT(widest_side_scroll(), 0.0f) << "a narrow window scrolls the table sideways";
}

// The table's room in a window of the first size (960 points, less the navigation): the name gives way
// before any header is cut; only the sort arrow may need more room than a header has.
TEST_F(TableTest, HeadersStayWholeInTheFirstWindowSize) {
    list = {addon(1, "a", true)};
    point_rows();
    ImGui::GetIO().DisplaySize = ImVec2(720.0f, 600.0f);
    // The two sort fields put the arrow into two different headers, once in the name column and
    // once in a counter column; the widths have to hold in both cases.
    for (const SortField sorted : {SortField::Name, SortField::TotalDownloads}) {
        field = sorted;
        for (int i = 0; i < 3; ++i) {
            ui.frame([this] { return draw(); });
        }
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // The page draws a single table, so slot 0 is the one. The pointer leads into ImGui's pool
        // and is fetched again in each round.
        const ImGuiTable* table = g.Tables.TryGetMapData(0);
        ASSERT_NE(table, nullptr);
        // This frame is opened by hand only for measuring. No table is begun in it, so the columns
        // still hold the widths given in the last drawn frame.
        ImGui::NewFrame(); // CalcTextSize wants a frame
        // The headers are drawn in the heading font, so the names have to be measured in it too;
        // the default font would give other widths.
        ImGui::PushFont(ui.gui().fonts.heading);
        for (int c = 0; c < table->ColumnsCount; ++c) {
            const char* name = ImGui::TableGetColumnName(table, c);
            // ImGui does not show the part of a label from "##" on, so a column whose name is
            // empty or starts with '#' has no header text that could be cut.
            if (name == nullptr || name[0] == '\0' || name[0] == '#') {
                continue;
            }
            EXPECT_GE(table->Columns[c].WidthGiven, ImGui::CalcTextSize(name).x) << name;
        }
        ImGui::PopFont();
        // The frame opened above has to be closed before the next `ui.frame` opens its own: ImGui
        // asserts when NewFrame follows a frame that was not ended.
        ImGui::EndFrame();
    }
}

TEST_F(TableTest, ARowsWorkStaysReadableBesideThePopularBadgeInTheNarrowestNameColumn) {
    list = {addon(1, "Lorem Ipsum Dolor Sit Amet", false)};
    // Above the 5000 that earn a star, so the row has the badge beside which the state must find
    // room.
    list[0].download_total = "9000";
    point_rows();
    core::WorkState downloading;
    downloading.stage = core::WorkStage::Downloading;
    // 100 of 100 gives "downloading 100 %", the widest text the percentage can produce and thus
    // the hardest to fit.
    downloading.received = 100;
    downloading.total = 100;
    // Work is looked up by add-on id; 1 is the id of the only row.
    ui.gui().work = {{1, downloading}};
    ImGui::GetIO().DisplaySize = ImVec2(400.0f, 600.0f); // the name column at its narrowest
    for (int i = 0; i < 3; ++i) {
        ui.frame([this] { return draw(); });
    }
    const auto state = ui.locate("downloading 100 %");
    // The state's left edge lies left of the badge's right edge. Had it been put after the badge
    // on the same line, the narrow column would leave it next to no room.
    EXPECT_LT(state.min.x, ui.locate("★").max.x) << "the state starts below the badge";
}

TEST_F(TableTest, EmptyListDrawsTheHeaderOnly) {
    // `rows` was never filled, so the table has to cope with no rows at all.
    ui.frame([this] { return draw(); });
    for (const char* header : {"Name", "Author", "Date", "Downloads", "Monthly", "Likes"}) {
        EXPECT_EQ(ui.find_text(header, ui.gui().fonts.heading).size(), 1u) << header;
    }
    // A zero would be a counter, and a counter needs a row.
    EXPECT_TRUE(ui.find_text("0").empty());
}

TEST_F(TableTest, OnlyTheRowsInViewAreDrawnAndLongMultiByteNamesAreCut) {
    // The id equals the position in the list, so an answer's id tells which row was hit. None is
    // installed, so each row drawn has exactly one "✚", and counting those counts the rows.
    for (std::int32_t i = 0; i < 6000; ++i) {
        list.push_back(addon(i, "Row " + std::to_string(i), false));
        // Each drawn row asks the image cache for its icon: the cache's size counts the rows drawn.
        list.back().category_icon = "/nonexistent/icon-" + std::to_string(i) + ".png";
    }
    // The name mixes characters of one, two, three and four bytes in UTF-8 (Ü takes two, 日 three,
    // 🔍 four), so a byte is not a character when it is cut.
    list[0].name = "Überlanger Name mit Ümlauten und 日本語 und 🔍 der niemals in die Spalte passen wird, "
                   "so lang ist er geraten";
    point_rows();
    ImFont* heading = ui.gui().fonts.heading;
    ui.frame([this] { return draw(); });
    const std::size_t shown = ui.find_text("✚", heading).size();
    // 600 points divided by 50 is 12 rows, less what the header takes and plus rows seen in part.
    // The range of 8 to 15 leaves room for that but not for a table that draws everything.
    EXPECT_GE(shown, 8u);
    EXPECT_LE(shown, 15u) << "a 600-point window shows about a dozen 50-point rows";
    EXPECT_LE(ui.gui().images.size(), 15u) << "rows out of view are not drawn at all";
    // The top of the list is in view and its end is not, so it is the right dozen that is drawn.
    EXPECT_FALSE(ui.find_text("Row 1", heading).empty());
    EXPECT_TRUE(ui.find_text("Row 5999", heading).empty());
    EXPECT_EQ(ui.find_text("…", heading).size(), 1u) << "the long name ends in an ellipsis";
    EXPECT_EQ(ui.find_text("Überlanger", heading).size(), 1u);

    // A click on the sixth visible "✚" installs that row's add-on, whatever the scroll position.
    const auto pluses = ui.find_text("✚", heading);
    // Index 5 is the sixth row and has id 5. Sorted by name, "Row 10" would stand before "Row 2",
    // so this also shows that the table draws the rows in the order given and leaves sorting to
    // its caller.
    const auto answer = ui.click(pluses[5].centre(), [this] { return draw(); });
    EXPECT_EQ(answer.kind, ResponseKind::Install);
    EXPECT_EQ(answer.addon_id, 5);
}

// Draws the whole Installed page on a state filled through set_installed, as five add-ons of which
// 1 and 3 are outdated. Unlike in the table's fixture, `click` takes a point and draws nothing
// beforehand: call `frame` after each change, so that the text is located in the current layout.
struct InstalledPageTest : ::testing::Test {
    velkyn::testing::Headless ui;
    views::InstalledState state;
    ImFont* heading = ui.gui().fonts.heading;

    void SetUp() override {
        std::vector<AddonInfo> installed{addon(1, "Combat Alerts", true, "0.9"), addon(2, "Map Pins", true),
                                         addon(3, "LibAddonMenu", true, "0.9"), addon(4, "LibGPS", true),
                                         addon(5, "Lower Case Lib", true)};
        // Two carry the exact category "Libraries" and one the lower-case spelling. The last one
        // belongs to the main table, which is why the library section counts 2 and not 3.
        installed[2].category = "Libraries";
        installed[3].category = "Libraries";
        installed[4].category = "libraries";
        views::set_installed(state, std::move(installed));
    }
    app::ViewResponse draw() { return views::show_installed(ui.gui(), state); }
    app::ViewResponse frame() {
        return ui.frame([this] { return draw(); });
    }
    app::ViewResponse click(ImVec2 at) {
        return ui.click(at, [this] { return draw(); });
    }
    // Looks at the last frame drawn and draws none itself, so a change to the state shows only
    // after a call of `frame`.
    bool shows(std::string_view text, ImFont* font = nullptr) { return !ui.find_text(text, font).empty(); }
};

TEST_F(InstalledPageTest, TopPanelAnswersUpdateAllAndCheckForUpdates) {
    frame();
    // The main heading counts the whole list, libraries included: 5 and not 3.
    EXPECT_TRUE(shows("Installed - 5 addons", heading));
    EXPECT_TRUE(shows("Libraries - 2 addons", heading)) << "exactly \"Libraries\" only";
    EXPECT_TRUE(shows("Sort By: Name"));

    const auto all = click(ui.locate("⮉ Update All", heading).centre());
    EXPECT_EQ(all.kind, ResponseKind::UpdateAll);
    // Combat Alerts (1) and LibAddonMenu (3) are at 0.9. The second sits in the libraries table,
    // so the button covers both tables.
    EXPECT_EQ(all.addon_ids, (std::vector<std::int32_t>{1, 3})) << "display order: updates on top, by name";
    frame();
    EXPECT_EQ(click(ui.locate("🔄 Check for Updates", heading).centre()).kind, ResponseKind::CheckForUpdates);
}

TEST_F(InstalledPageTest, RowsOfBothTablesAnswerWithTheirIds) {
    frame();
    const auto combat = ui.locate("Combat Alerts", heading);
    // Two rows are outdated and carry this symbol, one in each table, so the height of the name
    // picks the right one.
    const auto update = click(on_row_of(ui, "⮉", heading, combat));
    EXPECT_EQ(update.kind, ResponseKind::Update);
    EXPECT_EQ(update.addon_id, 1);

    frame();
    const auto library = ui.locate("LibAddonMenu", heading);
    const auto library_update = click(on_row_of(ui, "⮉", heading, library));
    EXPECT_EQ(library_update.kind, ResponseKind::Update);
    EXPECT_EQ(library_update.addon_id, 3);

    frame();
    // LibGPS is up to date and has no quick action; its name still opens the details.
    const auto details = click(ui.locate("LibGPS", heading).centre());
    EXPECT_EQ(details.kind, ResponseKind::ShowDetails);
    EXPECT_EQ(details.addon_id, 4);
}

TEST_F(InstalledPageTest, HeaderClickResortsBothTablesWithUpdatesOnTop) {
    frame();
    click(ui.locate("Name", heading).centre()); // the main table's header: Name flips to descending
    frame();
    // The page starts with Name ascending, so one click on that header turns the direction.
    EXPECT_FALSE(state.sort.ascending);
    std::vector<std::int32_t> order;
    for (const auto& info : state.display) {
        order.push_back(info.id);
    }
    // Descending by name within each group: LibAddonMenu (3) and Combat Alerts (1) need updates,
    // then come Map Pins (2), Lower Case Lib (5) and LibGPS (4). The direction turns the names
    // only; the outdated ones stay on top.
    EXPECT_EQ(order, (std::vector<std::int32_t>{3, 1, 2, 5, 4}));
    EXPECT_EQ(ui.find_text("Name ⏷", heading).size(), 2u) << "both tables share the sort state";
}

TEST_F(InstalledPageTest, TablesFitTheirAreasWithoutScrollingAroundThem) {
    // Several frames, because the areas and the scroll ranges depend on sizes measured in the
    // frame before.
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    int areas = 0;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        std::string_view name = window->Name;
        // Taking the part after the last slash means that a window nested inside an area is judged
        // by its own name and is not counted as the area.
        name = name.substr(name.rfind('/') + 1); // child windows are named "parent/label_id"
        if (name.starts_with("installed_central") || name.starts_with("installed_libraries")) {
            ++areas;
            EXPECT_EQ(window->ScrollMax.y, 0.0f) << name;
        }
    }
    // Without this count the loop would pass when no window matched, for example after a label was
    // renamed.
    EXPECT_EQ(areas, 2);
    EXPECT_EQ(widest_side_scroll(), 0.0f);
}

TEST_F(InstalledPageTest, FilterListsMatchingLibrariesInTheMainTable) {
    // Upper case on purpose: the filter has to match "Lib" in three names whatever the case, and
    // neither of the other two add-ons.
    state.filter = "LIB";
    frame();
    // While a filter is set there is no separate section, so a match in a library cannot hide
    // below the main table.
    EXPECT_FALSE(shows("Libraries - ", heading));
    EXPECT_TRUE(shows("LibAddonMenu", heading));
    EXPECT_TRUE(shows("LibGPS", heading));
    EXPECT_TRUE(shows("Lower Case Lib", heading));
    EXPECT_FALSE(shows("Map Pins", heading));
    EXPECT_TRUE(shows("Installed - 5 addons", heading)) << "the heading ignores the filter";

    // The clear button empties the filter; the libraries section comes back.
    click(ui.locate("🗙").centre());
    EXPECT_TRUE(state.filter.empty());
    // The click emptied the filter; a further frame draws the page by the new state.
    frame();
    EXPECT_TRUE(shows("Libraries - 2 addons", heading));

    state.filter = "nothing matches";
    frame();
    // The sort headers stay in place when nothing matches, unlike with an empty installed list,
    // where the table is not drawn.
    EXPECT_TRUE(shows("Name", heading)) << "an empty table keeps its header";
    EXPECT_FALSE(shows("Map Pins", heading));
}

TEST_F(InstalledPageTest, SortComboChoosesTheFieldInItsDirection) {
    frame();
    click(ui.locate("Sort By: Name").centre());
    click(ui.locate("Date").centre()); // the first "Date" is the drop-down's entry
    // Choosing in the drop-down writes to the same sort state that the headers use.
    EXPECT_EQ(state.sort.field, SortField::Date);
    frame();
    EXPECT_FALSE(state.sort.ascending) << "dates start newest first";
    EXPECT_TRUE(shows("Sort By: Date"));
}

TEST_F(InstalledPageTest, WithoutUpdatesOnlyCheckForUpdatesAndWithoutAddOnsTheNoticeWithTheCheck) {
    for (auto& info : state.display) {
        // Makes each add-on current, so that nothing is left to update.
        info.installed_version = info.version;
    }
    // The list was edited in place and not through set_installed, so the page has to be told to
    // build its rows again; otherwise it could go on showing the old ones.
    state.rows_stale = true;
    frame();
    EXPECT_FALSE(shows("⮉ Update All", heading));
    EXPECT_TRUE(shows("🔄 Check for Updates", heading));

    views::set_installed(state, {});
    frame();
    EXPECT_TRUE(shows("No addons installed!", heading));
    EXPECT_FALSE(shows("Name", heading));
    // An empty list is often a catalogue that has not arrived: the check is offered there too.
    EXPECT_EQ(click(ui.locate("🔄 Check for Updates", heading).centre()).kind, ResponseKind::CheckForUpdates);
}

using velkyn::testing::kept_version;

TEST_F(InstalledPageTest, RowMenuRollsBackToTheNewestOtherKeptVersionAskingAboutSettings) {
    // The kept versions of every add-on arrive through the page's own load.
    core::TaskRuntime runtime;
    // Map Pins (2) has only a copy of the version installed. Combat Alerts (1) has its current 0.9
    // and an older 0.8 with a settings file. LibGPS (4) has 0.5 with settings, while 1.0 is
    // installed.
    std::vector<core::KeptVersion> kept{kept_version(2, "1.0"), kept_version(1, "0.9"),
                                        kept_version(1, "0.8", {"CombatAlerts.lua"}),
                                        kept_version(4, "0.5", {"LibGPS.lua"})};
    int loads = 0;
    // Stands in for the real load: it counts its calls and ignores the service it is given. The
    // spawned task holds its own copy of `kept`, while `loads` is shared by reference and has to
    // outlive the callback.
    const views::KeptVersionsTask load = [&](core::AddonService) {
        ++loads;
        return runtime.spawn([kept] { return core::ServiceResult<std::vector<core::KeptVersion>>(kept); });
    };
    const auto service = core::AddonService(core::Config{}, core::CatalogueClient{}, nullptr, "/nonexistent");
    // The same call starts the load and, in later rounds, picks up its result, so it is repeated
    // as a page would do in each frame. The loop gives up after 500 rounds, and the assertion
    // below then ends the test.
    for (int i = 0; i < 500 && !state.kept.value(); ++i) {
        views::load_kept_versions(state, load, service);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(state.kept.value().has_value());
    views::load_kept_versions(state, load, service);
    // The many calls in the loop and the one after the result had arrived together started a
    // single task.
    EXPECT_EQ(loads, 1) << "loaded once per installed list";

    const auto right_click = [this](std::string_view name) {
        frame();
        return ui.click(
            ui.locate(name, heading).centre(), [this] { return draw(); }, ImGuiMouseButton_Right);
    };
    const auto choose = [this](std::string_view entry) {
        // The menu or question opened by the click before has to be drawn before its entry can be
        // located.
        frame();
        return click(ui.locate(entry).centre());
    };
    // Combat Alerts is at 0.9: the newest other kept version is 0.8, kept with its settings.
    EXPECT_EQ(right_click("Combat Alerts").kind, ResponseKind::None);
    // Version 0.8 has settings with it, so choosing the entry only opens the question. The answer
    // goes out with the choice made there.
    EXPECT_EQ(choose("↶ Roll back to 0.8").kind, ResponseKind::None);
    frame();
    ASSERT_TRUE(shows("Put back the saved settings kept with version 0.8 too?"));
    auto answer = choose("Files and settings");
    EXPECT_EQ(answer.kind, ResponseKind::Rollback);
    EXPECT_EQ(answer.addon_id, 1);
    // The answer names the copy by its time and not by "0.8".
    EXPECT_EQ(answer.version, core::format_rfc3339(core::UtcTime{})); // the time the copy was kept
    EXPECT_TRUE(answer.with_settings);

    // No settings kept with Map Pins' 1.0: nothing to ask. In the libraries table too.
    right_click("Map Pins");
    EXPECT_FALSE(shows("↶ Roll back to 1.0")) << "1.0 is the installed version";
    // The only copy of Map Pins equals what is installed, so the entry says so and answers nothing
    // when it is clicked.
    EXPECT_TRUE(shows("↶ No other version kept"));
    EXPECT_EQ(choose("↶ No other version kept").kind, ResponseKind::None);
    click(ui.locate("Installed - 5 addons", heading).centre()); // a click elsewhere closes the menu
    right_click("LibGPS");
    frame();
    choose("↶ Roll back to 0.5");
    answer = choose("Files only");
    EXPECT_EQ(answer.kind, ResponseKind::Rollback);
    EXPECT_EQ(answer.addon_id, 4);
    // LibGPS has settings kept as well, so the question appears, and the choice of files alone is
    // carried in this flag.
    EXPECT_FALSE(answer.with_settings);

    // A new installed list loads them again.
    views::set_installed(state, state.display);
    views::load_kept_versions(state, load, service);
    EXPECT_EQ(loads, 2);
}

TEST_F(InstalledPageTest, WorkHeldBackByTheGameIsShownOnItsRowInPlaceOfTheQuickAction) {
    // Work is looked up by add-on id, here 1 for Combat Alerts, which is outdated and would
    // otherwise show the update symbol.
    ui.gui().work[1] = core::WorkState{core::AddonWork::Update, core::WorkStage::WaitingForGame};
    frame();
    const auto combat = ui.locate("Combat Alerts", heading);
    // Below the name, where the row tells what its work is doing.
    const auto waiting = ui.locate("Waiting for the game to close");
    EXPECT_GT(waiting.centre().y, combat.centre().y);
    // Less than 30 points below the name is still inside the same row of about 50 points.
    EXPECT_LT(waiting.centre().y - combat.centre().y, 30.0f);
    EXPECT_THROW(on_row_of(ui, "⮉", heading, combat), std::runtime_error)
        << "no second update while it waits";
    // LibAddonMenu is outdated too but has no work of its own, so its quick action has to stay.
    const auto library = ui.locate("LibAddonMenu", heading);
    EXPECT_NO_THROW(on_row_of(ui, "⮉", heading, library));
}

// Draws the Missing Dependencies page on two folders that are needed, LibA with suggestions and
// LibB without, and three installed add-ons as replacements. As on the Installed page, `click`
// uses the layout of the last frame, so draw one first.
struct MissingPageTest : ::testing::Test {
    velkyn::testing::Headless ui;
    views::MissingDepsState state;
    ImFont* heading = ui.gui().fonts.heading;

    void SetUp() override {
        // One row per suggestion, so LibA comes twice; group_missing folds the rows of a folder
        // into one group. LibB has a row only to say that it is needed, with no id and no name to
        // suggest.
        const std::vector<core::MissingDependency> rows{
            {"LibA", "Combat Alerts, Map Pins", 90, "LibA Best"},
            {"LibA", "Combat Alerts, Map Pins", 12, "LibA Bundle"},
            {"LibB", "Map Pins", std::nullopt, std::nullopt},
        };
        AddonInfo solo = addon(8, "Solo", true);
        // Two different ids share one name, to show what the list of installed add-ons does with
        // duplicates.
        AddonInfo twin = addon(9, "Twin", true);
        AddonInfo twin_again = addon(10, "Twin", true);
        views::group_missing(state, rows, std::vector{solo, twin, twin_again});
    }
    app::ViewResponse draw() { return views::show_missing_dependencies(ui.gui(), state); }
    app::ViewResponse frame() {
        return ui.frame([this] { return draw(); });
    }
    app::ViewResponse click(ImVec2 at) {
        return ui.click(at, [this] { return draw(); });
    }
    // The drop-down right of `label` on the row of folder number `index` (by name).
    ImVec2 combo_after(std::string_view label, std::size_t index) {
        const auto box = ui.find_text(label).at(index);
        // The label is only text. 100 points past its right edge, at the same height, lies inside
        // the drop-down that follows it.
        return ImVec2(box.max.x + 100.0f, box.centre().y);
    }
};

TEST_F(MissingPageTest, InstallWaitsForEveryFolderAndSendsAllChoices) {
    frame();
    EXPECT_TRUE(!ui.find_text("Missing Dependencies", heading).empty());
    // LibA's two rows have become one group, so its line appears once.
    EXPECT_EQ(ui.find_text("Required By: Combat Alerts, Map Pins").size(), 1u);
    EXPECT_EQ(ui.find_text("Install Suggested:").size(), 1u) << "LibB has no suggestions";
    EXPECT_EQ(ui.find_text("LibA Best").size(), 1u) << "the best-ranked suggestion is preselected";

    // The button's place is taken once and used for both clicks; ticking "Ignore" does not move
    // it.
    const ImVec2 install = ui.locate("Install", heading).centre();
    EXPECT_EQ(click(install).kind, ResponseKind::None) << "LibB has nothing chosen";

    // Folders are ordered by name, so index 1 is LibB's check box.
    click(ui.find_text("Ignore").at(1).centre());
    EXPECT_TRUE(state.groups.at("LibB").choice.ignore);
    const auto answer = click(install);
    ASSERT_EQ(answer.kind, ResponseKind::ResolveDependencies);
    // One click sends a choice for each folder, the ignored one included, in the order of the
    // folder names.
    ASSERT_EQ(answer.dependency_choices.size(), 2u);
    EXPECT_EQ(answer.dependency_choices[0].dir, "LibA");
    EXPECT_EQ(answer.dependency_choices[0].selected, 90);
    EXPECT_EQ(answer.dependency_choices[1].dir, "LibB");
    EXPECT_TRUE(answer.dependency_choices[1].ignore);
    EXPECT_FALSE(answer.dependency_choices[1].selected.has_value());
}

TEST_F(MissingPageTest, BothListsShowTheOneSelection) {
    frame();
    click(combo_after("Already Installed:", 0));
    EXPECT_EQ(ui.find_text("Twin").size(), 1u) << "two add-ons named Twin are offered once";
    click(ui.locate("Solo").centre());
    // The choice replaces the preselected 90: a folder has a single `selected` id, whichever list
    // it was picked from.
    EXPECT_EQ(state.groups.at("LibA").choice.selected, 8);
    frame();
    EXPECT_EQ(ui.find_text("Solo").size(), 1u);
    EXPECT_TRUE(ui.find_text("LibA Best").empty()) << "the suggestion list no longer shows a choice";

    click(combo_after("Install Suggested:", 0));
    click(ui.locate("LibA Bundle").centre());
    // The same in the other direction: picking suggestion 12 takes the place of the installed
    // add-on 8.
    EXPECT_EQ(state.groups.at("LibA").choice.selected, 12);
    frame();
    EXPECT_TRUE(ui.find_text("Solo").empty());
    EXPECT_EQ(ui.find_text("LibA Bundle").size(), 1u);
}

TEST_F(MissingPageTest, IgnoreGreysTheListsAndKeepsTheSelection) {
    frame();
    click(ui.find_text("Ignore").at(0).centre());
    ASSERT_TRUE(state.groups.at("LibA").choice.ignore);
    click(combo_after("Install Suggested:", 0));
    EXPECT_TRUE(ui.find_text("LibA Bundle").empty()) << "a disabled list does not open";
    // Ignoring is a flag beside the selection and does not clear it: the preselected 90 is still
    // there.
    EXPECT_EQ(state.groups.at("LibA").choice.selected, 90);
}

TEST_F(MissingPageTest, AFolderWhoseSuggestionInstallsShowsItsProgressAndInstallWaits) {
    // LibB is settled first, so that afterwards only LibA's work can hold the button back.
    state.groups.at("LibB").choice.ignore = true;
    core::WorkState downloading;
    downloading.stage = core::WorkStage::Downloading;
    downloading.received = 42;
    downloading.total = 100;
    // 90 is the suggestion preselected for LibA, so this work belongs to its choice.
    ui.gui().work = {{90, downloading}};
    frame();
    EXPECT_EQ(ui.find_text("LibA Best: downloading 42 %").size(), 1u);
    EXPECT_EQ(ui.find_text("Ignore").size(), 1u) << "LibA's choice is made; LibB keeps its controls";
    EXPECT_EQ(click(ui.locate("Install", heading).centre()).kind, ResponseKind::None)
        << "the choices are being carried out";

    // Work on an add-on the folder did not choose is not this folder's.
    ui.gui().work = {{12, downloading}};
    // 12 is also suggested for LibA, but 90 is selected. The work is matched against the selected
    // id alone, so the button answers again.
    frame();
    EXPECT_TRUE(ui.find_text("downloading 42 %").empty());
    EXPECT_EQ(click(ui.locate("Install", heading).centre()).kind, ResponseKind::ResolveDependencies);
}

TEST(DenseScreen, FontsDrawnFinerLeaveThePageWhereItWas) {
    // The Missing Dependencies page: headings, wrapped text, check boxes, drop-downs and buttons.
    const std::vector<core::MissingDependency> rows{{"LibA", "Combat Alerts, Map Pins", 90, "LibA Best"}};
    // Builds the page from nothing for each scale and returns only the boxes, by value and in a
    // fixed order. The frame's fonts and context end with the call, and index i means the same
    // text in each result.
    const auto layout = [&rows](float font_scale) {
        velkyn::testing::Headless ui(ImVec2(960.0f, 600.0f), font_scale);
        views::MissingDepsState state;
        views::group_missing(state, rows, std::vector{addon(8, "Solo", true)});
        ui.frame([&] { return views::show_missing_dependencies(ui.gui(), state); });
        std::vector<velkyn::testing::Headless::Box> boxes;
        for (const std::string_view text : {"Required By: Combat Alerts, Map Pins", "Install Suggested:"}) {
            boxes.push_back(ui.locate(text));
        }
        boxes.push_back(ui.locate("Install", ui.gui().fonts.heading));
        return boxes;
    };
    const auto normal = layout(1.0f);
    for (const float scale : {1.5f, 2.0f}) {
        const auto dense = layout(scale);
        for (std::size_t i = 0; i < normal.size(); ++i) {
            // The positions are in points, which must not depend on how finely the glyphs are
            // drawn; one point is allowed for rounding.
            EXPECT_NEAR(dense[i].min.x, normal[i].min.x, 1.0f) << "text " << i << " at " << scale;
            EXPECT_NEAR(dense[i].min.y, normal[i].min.y, 1.0f) << "text " << i << " at " << scale;
            // A long line may gather a little rounding over its glyphs, never a glyph's width.
            EXPECT_NEAR(dense[i].max.x, normal[i].max.x, 4.0f) << "text " << i << " at " << scale;
        }
    }
}

} // namespace
