// The details page in headless ImGui frames: what it shows for installed, outdated, catalogue-only and
// unknown add-ons, its tabs, and what its buttons and dependency controls start. The page's tasks answer
// from tables the tests fill; the service is a real one (its error list gets the failures).
#include "src/app/catalogue_link.h"
#include "src/views/addon_details.h"
#include "src/views/pages.h"
#include "src/views/rollback_question.h"
#include "tests/app/app_fixture.h"
#include "tests/views/headless.h"
#include "tests/views/kept_version.h"

#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace velkyn;
using app::ResponseKind;
using core::AddonDependencies;
using core::AddonInfo;
using core::AddonRef;
using core::DependencyEntry;
using views::DependencyAction;
using views::DetailsTab;
using Box = velkyn::testing::Headless::Box;

// Leaves the installed fields, counters and game version at their defaults, so a test sets just
// what it is about. Several tests lean on the texts: "Strong" tells formatted from raw, and the
// two links are one catalogue page (id 77) and one foreign address.
AddonInfo catalogue_addon(std::int32_t id, std::string name) {
    AddonInfo info;
    info.id = id;
    info.name = std::move(name);
    info.author_name = "Baertram";
    info.category = "Bags, Bank, Inventory";
    info.version = "1.3";
    info.date = "2024-02-18 10:00:00 UTC";
    info.file_info_url = "https://www.esoui.com/downloads/info" + std::to_string(id) + ".html";
    info.description = "[b]Strong[/b] words and [url=https://www.esoui.com/downloads/info77-Other.html]the "
                       "other one[/url] or [url=https://example.org/x]elsewhere[/url].";
    info.change_log = "[list][*]fixed a thing[/list]";
    return info;
}

// The maps are the tables the page's tasks answer from, keyed by add-on id, and the vectors record
// what the page started. A test fills the tables, calls open, then clicks and looks at the drawn
// text, the returned answer or the records. The runtime is declared before state, so the tasks
// held in state are destroyed first. No App stands behind the page: an answer such as Remove is
// returned to the test and nothing carries it out.
struct DetailsPage : ::testing::Test {
    velkyn::testing::TempDir dir;
    core::AddonService service = velkyn::testing::make_service(dir.path());
    core::TaskRuntime runtime;
    velkyn::testing::Headless ui;
    views::DetailsState state;
    std::map<std::int32_t, AddonInfo> catalogue;
    std::map<std::int32_t, std::vector<core::AddonImage>> screenshots;
    std::map<std::int32_t, AddonDependencies> reports;
    std::vector<DependencyAction> actions;
    std::vector<std::string> opened;
    std::vector<std::int32_t> details_requests;
    std::map<std::int32_t, std::vector<core::KeptVersion>> kept;
    ImFont* heading = ui.gui().fonts.heading;

    // Replaces the page's tasks. Each loading task looks its table up when it is called and gives
    // the spawned function a copy, so a later change to the table reaches the page with the next
    // load, not through a task already started.
    void SetUp() override {
        state.tasks.details = [this](core::AddonService, std::int32_t id) {
            details_requests.push_back(id);
            const auto found = catalogue.find(id);
            // An id missing from the catalogue is a successful answer without a value, not a
            // failure, and that is what leads the page to "No addon!".
            views::DetailsValue value =
                found == catalogue.end() ? std::nullopt : views::DetailsValue(found->second);
            return runtime.spawn([value] { return core::ServiceResult<views::DetailsValue>(value); });
        };
        state.tasks.images = [this](core::AddonService, std::int32_t id) {
            // Indexing adds an empty entry for an unknown id, so an add-on without a table entry
            // simply has no screenshots. The reports and kept versions work the same way.
            auto value = screenshots[id];
            return runtime.spawn(
                [value] { return core::ServiceResult<std::vector<core::AddonImage>>(value); });
        };
        state.tasks.dependencies = [this](core::AddonService, std::int32_t id) {
            auto value = reports[id];
            return runtime.spawn([value] { return core::ServiceResult<AddonDependencies>(value); });
        };
        state.tasks.change_dependencies = [this](core::AddonService, DependencyAction action) {
            // The action is recorded and reported as done, but the reports stay as they are. A
            // test that expects a changed list after the reload must edit the report itself.
            actions.push_back(action);
            return runtime.spawn([] { return core::ServiceResult<void>(); });
        };
        state.tasks.history = [this](core::AddonService, std::int32_t id) {
            auto value = kept[id];
            return runtime.spawn(
                [value] { return core::ServiceResult<std::vector<core::KeptVersion>>(value); });
        };
        state.tasks.open_in_browser = [this](const core::AddonService&, std::string_view url) {
            opened.emplace_back(url);
        };
    }

    app::ViewResponse draw() { return views::show_details(ui.gui(), state, service); }
    app::ViewResponse frame() {
        return ui.frame([this] { return draw(); });
    }
    // Frames until every started task has been taken in; the first answer that is not None.
    app::ViewResponse settle() {
        // Keeps the first real answer because the page may give it in an earlier frame than the
        // one that ends the last task, and later frames would overwrite it with None.
        app::ViewResponse answer;
        // The bound turns a task that never ends into a test failure: 500 rounds with a
        // millisecond's sleep in each, instead of an endless loop.
        for (int i = 0; i < 500; ++i) {
            app::ViewResponse response = frame();
            if (answer.kind == ResponseKind::None) {
                answer = response;
            }
            if (!state.details.pending() && !state.images.pending() && !state.dependencies.pending() &&
                !state.dependency_update.pending() && !state.history.pending()) {
                // One more frame draws the page with everything taken in, so that text lookups
                // afterwards see the final state. Its answer is dropped.
                frame();
                return answer;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the page's tasks did not finish";
        return answer;
    }
    // Opens the add-on and waits for its tasks. The answer of settle is dropped, so a test that
    // needs it must call settle itself.
    void open(std::int32_t id) {
        views::open_details(state, service, id);
        settle();
    }
    // Draws a frame first, so the text is located where the page puts it now and not where it
    // stood before the test changed something. The font picks one of several equal texts: headings
    // and buttons are looked up with the heading font.
    app::ViewResponse click(std::string_view text, ImFont* font = nullptr) {
        frame();
        return ui.click(ui.locate(text, font).centre(), [this] { return draw(); });
    }
    // Draws nothing itself and so speaks for the last frame. After changing state directly, call
    // frame first.
    bool shown(std::string_view text, ImFont* font = nullptr) { return !ui.find_text(text, font).empty(); }
};

TEST_F(DetailsPage, UnknownIdShowsOnlyNoAddon) {
    open(4242);
    EXPECT_TRUE(shown("No addon!"));
    EXPECT_FALSE(shown("⮪ Close", heading));
    EXPECT_FALSE(shown("Details", heading));
}

// Each case pairs an installed state with the catalogue's version 1.3: equal gives Remove alone,
// 1.2 adds Update, and not installed gives Install alone.
TEST_F(DetailsPage, ButtonsFollowInstalledAndUpdateState) {
    struct Case {
        const char* what;
        bool installed;
        std::optional<std::string> installed_version;
        std::vector<const char*> present;
        std::vector<const char*> absent;
        std::string version_row;
    };
    const std::vector<Case> cases{
        {"up to date", true, "1.3", {"🗙 Remove"}, {"⮉ Update", "⮋ Install"}, "🔁 Version 1.3"},
        {"outdated", true, "1.2", {"⮉ Update", "🗙 Remove"}, {"⮋ Install"}, "🔁 Version 1.2 ➡ 1.3"},
        {"catalogue only",
         false,
         std::nullopt,
         {"⮋ Install"},
         {"⮉ Update", "🗙 Remove"},
         "🔁 Version 1.3"},
    };
    std::int32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counting up gives the cases the ids 101 to 103, so each opens as a new add-on. After the
        // loop id is still 103, the catalogue-only one, and its page is still open for the Install
        // click.
        AddonInfo info = catalogue_addon(++id, "Item Saver");
        info.installed = c.installed;
        info.installed_version = c.installed_version;
        catalogue[id] = info;
        open(id);
        for (const char* label : c.present) {
            EXPECT_TRUE(shown(label, heading)) << label;
        }
        for (const char* label : c.absent) {
            EXPECT_FALSE(shown(label, heading)) << label;
        }
        EXPECT_EQ(views::version_row(info), c.version_row);
        EXPECT_TRUE(shown(c.version_row));
    }
    const auto install = click("⮋ Install", heading);
    EXPECT_EQ(install.kind, ResponseKind::Install);
    EXPECT_EQ(install.addon_id, id);

    // The same id is opened again with a changed table entry: 1.0 installed against 1.3 in the
    // catalogue brings both Update and Remove.
    catalogue[id].installed = true;
    catalogue[id].installed_version = "1.0";
    open(id);
    // Update sits at the right edge, Remove left of it; both answer with the add-on's id.
    EXPECT_LT(ui.locate("🗙 Remove", heading).max.x, ui.locate("⮉ Update", heading).min.x);
    // The clicks can follow one another because an answer changes nothing here: the page still
    // shows the same add-on after Remove, Update and Close.
    EXPECT_EQ(click("🗙 Remove", heading).kind, ResponseKind::Remove);
    const auto updating = click("⮉ Update", heading);
    EXPECT_EQ(updating.kind, ResponseKind::Update);
    EXPECT_EQ(updating.addon_id, id);
    EXPECT_EQ(click("⮪ Close", heading).kind, ResponseKind::Back);
    const auto author = click("by: Baertram");
    EXPECT_EQ(author.kind, ResponseKind::ShowAuthor);
    EXPECT_EQ(author.author, "Baertram");
}

using velkyn::testing::kept_version;

TEST_F(DetailsPage, RollBackOffersTheNewestOtherKeptVersionAndAsksAboutSettings) {
    AddonInfo info = catalogue_addon(9, "Item Saver");
    info.installed = true;
    info.installed_version = "1.3";
    // Without kept versions there is nothing to go back to. With 1.3 and 1.1 kept and 1.3
    // installed, the installed one is passed over and 1.1 is the target.
    EXPECT_FALSE(views::rollback_target(info, {}).has_value());
    EXPECT_EQ(views::rollback_target(info, {kept_version(9, "1.3"), kept_version(9, "1.1")})->version, "1.1");
    AddonInfo not_installed = info;
    not_installed.installed = false;
    EXPECT_EQ(views::rollback_target(not_installed, {kept_version(9, "1.1")})->version, "1.1")
        << "a removal is undone the same way";

    catalogue[9] = info;
    // The installed version comes first in the list, so taking the first entry without comparing
    // would offer 1.3.
    kept[9] = {kept_version(9, "1.3"), kept_version(9, "1.2")};
    open(9);
    EXPECT_FALSE(shown("↶ Roll back to 1.3", heading));
    // No settings kept: nothing to ask, the App is asked for the rollback at once.
    const auto rollback_of = [](const app::ViewResponse& answer) {
        return fmt::format("{} {} {} {}", static_cast<int>(answer.kind), answer.addon_id, answer.version,
                           answer.with_settings);
    };
    // The copy is named by the time it was kept, which tells copies of one version apart.
    const std::string kept_at = core::format_rfc3339(core::UtcTime{});
    const std::string files_only =
        fmt::format("{} 9 {} false", static_cast<int>(ResponseKind::Rollback), kept_at);
    // The answer's version field carries the time of keeping, not the "1.2" on the button.
    EXPECT_EQ(rollback_of(click("↶ Roll back to 1.2", heading)), files_only);

    // A kept settings file makes the difference: the same click now opens a question and answers
    // None, and the rollback is asked for when the question is answered.
    kept[9] = {kept_version(9, "1.2", {"ItemSaver.lua"})};
    open(9);
    EXPECT_EQ(click("↶ Roll back to 1.2", heading).kind, ResponseKind::None);
    // Draws the question the click has opened, before its text is looked up.
    frame();
    ASSERT_TRUE(shown("Put back the saved settings kept with version 1.2 too?"));
    EXPECT_EQ(rollback_of(click("Files and settings")),
              fmt::format("{} 9 {} true", static_cast<int>(ResponseKind::Rollback), kept_at));
    // Choosing an answer also closes the question, so it cannot be answered twice.
    EXPECT_FALSE(shown("Put back the saved settings kept with version 1.2 too?"));

    // While the add-on has work in flight (this rollback, say) the button does nothing.
    ui.gui().work[9] = core::WorkState{core::AddonWork::Rollback, core::WorkStage::Unpacking};
    EXPECT_EQ(click("↶ Roll back to 1.2", heading).kind, ResponseKind::None);
    ui.gui().work.clear();
}

// The add-on is outdated (1.2 against 1.3), so without the work both Update and Remove would be
// there. That makes their absence meaningful.
TEST_F(DetailsPage, WorkInFlightShowsWhereItStandsInPlaceOfTheButtons) {
    catalogue[80] = catalogue_addon(80, "Busy");
    catalogue[80].installed = true;
    catalogue[80].installed_version = "1.2";
    open(80);
    core::WorkState downloading;
    downloading.work = core::AddonWork::Update;
    downloading.stage = core::WorkStage::Downloading;
    // 42 of 100 received is what the page shows as "downloading 42 %".
    downloading.received = 42;
    downloading.total = 100;
    ui.gui().work = {{80, downloading}};
    frame();
    const Box state_box = ui.locate("downloading 42 %");
    // The state takes the buttons' place in the row of Close. The tolerance of 6 pixels allows for
    // small differences in height between the two texts.
    EXPECT_NEAR(state_box.centre().y, ui.locate("⮪ Close", heading).centre().y, 6.0f);
    EXPECT_FALSE(shown("⮉ Update", heading));
    EXPECT_FALSE(shown("🗙 Remove", heading)) << "a second piece of work would only be turned away";

    // The page reads the work anew in each frame, so clearing it brings the buttons back after one
    // frame, without loading the add-on again.
    ui.gui().work.clear();
    frame();
    EXPECT_TRUE(shown("⮉ Update", heading));
    EXPECT_TRUE(shown("🗙 Remove", heading));
    EXPECT_FALSE(shown("downloading 42 %"));
}

TEST(RollbackLabel, ACopyWithoutAVersionIsNamedByItsDay) {
    struct Case {
        std::string version;
        std::string date;
        std::string label;
        std::string name;
    };
    // Version "0" counts as no version, and the copy is then named by the day part of its date, or
    // as "the earlier copy" if the date is empty too. "10" makes sure that the whole version is
    // compared, not just a zero found in it.
    const Case cases[] = {
        {"1.2", "2024-09-25 09:47:49 UTC", "↶ Roll back to 1.2", "version 1.2"},
        {"0", "2024-09-25 09:47:49 UTC", "↶ Roll back to the copy from 2024-09-25",
         "the copy from 2024-09-25"},
        {"0", "", "↶ Roll back to the earlier copy", "the earlier copy"},
        {"10", "", "↶ Roll back to 10", "version 10"},
    };
    for (const Case& c : cases) {
        core::KeptVersion kept = velkyn::testing::kept_version(1, c.version);
        kept.date = c.date;
        EXPECT_EQ(views::rollback_label(kept), c.label);
        EXPECT_EQ(views::kept_copy_name(kept), c.name);
    }
}

TEST_F(DetailsPage, HeaderRowsAndCountersAsTheCatalogueHasThem) {
    AddonInfo info = catalogue_addon(5, "Popular One");
    // The two add-ons sit on either side of the star's limit: 5001 downloads get it, 5000 do not.
    info.download_total = "5001";
    info.favorite_total = "12";
    info.game_compat_name = "Gold Road";
    info.game_compat_version = "10.0.0";
    catalogue[5] = info;
    // Favorites and game version stay unset here, which leaves out the favorites counter but turns
    // the game row into "Unknown Version".
    AddonInfo plain = catalogue_addon(6, "Plain One");
    plain.download_total = "5000";
    catalogue[6] = plain;

    open(5);
    EXPECT_TRUE(shown("★"));
    EXPECT_TRUE(shown("♥ 12 Favorites"));
    EXPECT_TRUE(shown("⮋ 5001 Downloads"));
    EXPECT_TRUE(shown("⛭ Gold Road (10.0.0) Supported"));
    EXPECT_TRUE(shown("🕘 Updated 2024-02-18 10:00:00 UTC"));
    open(6);
    EXPECT_FALSE(shown("★"));
    EXPECT_FALSE(shown("Favorites"));
    EXPECT_TRUE(shown("⛭ Unknown Version Supported"));

    // The website opens through the browser task, so the page has nothing to ask of the App and
    // answers None.
    EXPECT_EQ(click("Visit Website").kind, ResponseKind::None);
    EXPECT_EQ(opened, std::vector<std::string>{plain.file_info_url});
}

TEST_F(DetailsPage, ImagesTabOnlyWithScreenshotsAndTheFirstPreselectedAfterSwitching) {
    catalogue[1] = catalogue_addon(1, "No Shots");
    catalogue[2] = catalogue_addon(2, "With Shots");
    screenshots[2] = {{0, "/shots/a-thumb.png", "/shots/a.png"}, {1, "/shots/b-thumb.png", "/shots/b.png"}};
    open(1);
    EXPECT_FALSE(shown("Images", heading));
    EXPECT_TRUE(shown("File Info", heading));

    open(2);
    ASSERT_TRUE(shown("Images", heading));
    click("Images", heading);
    // Switching to the tab also selects the first screenshot, and the selection holds the path of
    // the full image, not of the thumbnail.
    EXPECT_EQ(state.tab, DetailsTab::Images);
    EXPECT_EQ(state.selected_image, "/shots/a.png");

    // A click on the second thumbnail shows its full image.
    const ImGuiWindow* panel = nullptr;
    // Thumbnails have no text to locate, so the click is worked out from their panel. ImGui puts
    // the parent's name and an id around a child window's name, hence the search for a part of it.
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(window->Name).find("image_left") != std::string_view::npos) {
            panel = window;
        }
    }
    ASSERT_NE(panel, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Aims at the middle of the second thumbnail, taking each as 100 pixels high: past the
    // padding, the first thumbnail and the gap, then 50 more. With a padding of 8 and a gap of 4
    // that is 162 pixels below the panel's top.
    ui.click(ImVec2(panel->Pos.x + style.WindowPadding.x + 50.0f,
                    panel->Pos.y + style.WindowPadding.y + 100.0f + style.ItemSpacing.y + 50.0f),
             [this] { return draw(); });
    EXPECT_EQ(state.selected_image, "/shots/b.png");

    // Back to the first add-on and on to the second again: the choice starts over.
    open(1);
    // Opening another add-on resets both tab and selection; otherwise the image of add-on 2 would
    // stay selected on the page of add-on 1.
    EXPECT_EQ(state.tab, DetailsTab::Details);
    EXPECT_TRUE(state.selected_image.empty());
    open(2);
    click("Images", heading);
    EXPECT_EQ(state.selected_image, "/shots/a.png");
}

TEST_F(DetailsPage, RawShowsTheSourceAndLinksOpenHereOrInTheBrowser) {
    catalogue[3] = catalogue_addon(3, "Linked");
    open(3);
    EXPECT_TRUE(shown("Strong"));
    EXPECT_FALSE(shown("[b]Strong[/b]"));

    // A link to an add-on page of the catalogue opens that add-on here; another goes to the browser.
    const auto inside = click("the other one");
    // The id comes out of the address: "info77-Other.html" gives 77. The page itself does not
    // switch, it answers ShowDetails and leaves the rest to the caller.
    EXPECT_EQ(inside.kind, ResponseKind::ShowDetails);
    EXPECT_EQ(inside.addon_id, 77);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(click("elsewhere").kind, ResponseKind::None);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/x"});

    click("Raw");
    EXPECT_TRUE(state.raw);
    EXPECT_TRUE(shown("[b]Strong[/b]"));
    // Raw stays when another add-on opens.
    catalogue[4] = catalogue_addon(4, "Other");
    // Unlike the tab and the selected image, which start over with each add-on, Raw is kept, and
    // it holds for the change log as well as the description.
    open(4);
    EXPECT_TRUE(state.raw);
    click("Change Log", heading);
    EXPECT_TRUE(shown("[list][*]fixed a thing[/list]"));
}

TEST_F(DetailsPage, DependentsLabelCountsWithItsPlural) {
    EXPECT_EQ(views::dependents_label(1), "Required by 1 installed addon:");
    EXPECT_EQ(views::dependents_label(2), "Required by 2 installed addons:");
    catalogue[10] = catalogue_addon(10, "LibAddonMenu-2.0");
    // Only dependents are given, so the same add-on also shows how the page treats an empty
    // dependency list.
    reports[10].dependents = {{11, "Combat Alerts"}};
    catalogue[20] = catalogue_addon(20, "LibSets");
    reports[20].dependents = {{21, "Set Tracker"}, {22, "Item Saver"}};

    open(10);
    EXPECT_TRUE(shown("No Dependencies", heading)) << "an empty dependency list disables its tab";
    click("Dependents", heading);
    EXPECT_TRUE(shown("Required by 1 installed addon:"));
    const auto dependent = click("Combat Alerts");
    EXPECT_EQ(dependent.kind, ResponseKind::ShowDetails);
    // A dependent's name is a link: it answers with the dependent's own id, 11, not with that of
    // the open add-on.
    EXPECT_EQ(dependent.addon_id, 11);

    open(20);
    click("Dependents", heading);
    EXPECT_TRUE(shown("Required by 2 installed addons:"));
}

TEST_F(DetailsPage, SatisfiedByChoiceIsRecordedAtOnceAndTheListReloads) {
    AddonDependencies report;
    // The folder is missing with one candidate to install, while the installed list supplies the
    // choices for "satisfied by".
    report.dependencies = {{"LibCustomMenu", DependencyEntry::Missing{{{30, "LibCustomMenu"}}}}};
    report.installed_list = {{40, "Custom Menu Bundle"}, {41, "Other Thing"}};
    catalogue[9] = catalogue_addon(9, "Needs Menus");
    reports[9] = report;
    open(9);
    click("Dependencies", heading);
    EXPECT_TRUE(shown("LibCustomMenu:"));
    EXPECT_TRUE(shown("install:"));

    // After the choice the report says so; the reload shows it with "revoke".
    reports[9].dependencies = {{"LibCustomMenu", DependencyEntry::SatisfiedBy{{40, "Custom Menu Bundle"}}}};
    const auto box = ui.find_text("satisfied by:");
    ASSERT_FALSE(box.empty());
    // The combo box sits right of its label.
    ui.click(ImVec2(box.front().max.x + 60.0f, box.front().centre().y), [this] { return draw(); });
    // The opened list is drawn as text too, so its entry is found and clicked like a button.
    click("Custom Menu Bundle");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, DependencyAction::Kind::SatisfiedBy);
    EXPECT_EQ(actions[0].dir, "LibCustomMenu");
    // The recorded id is that of the chosen add-on (40), not of the install candidate (30).
    EXPECT_EQ(actions[0].addon_id, 40);
    // Waits for both the recording and the reload of the dependencies that follows it.
    const auto answer = settle();
    EXPECT_EQ(answer.kind, ResponseKind::None) << "recording a choice does not reload the installed list";
    EXPECT_TRUE(shown("satisfied by"));
    EXPECT_TRUE(shown("revoke"));
    click("revoke");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].kind, DependencyAction::Kind::Revoke);
}

TEST_F(DetailsPage, InstallAllInstallsTheFirstCandidateOfEachMissingFolderThenRefreshes) {
    AddonDependencies report;
    // One entry for each state. LibA offers two candidates, of which the first counts, and LibB
    // one. LibC is missing without a candidate, LibD is ignored and LibE installed, so these three
    // are left out and the button counts 2.
    report.dependencies = {
        {"LibA", DependencyEntry::Missing{{{1, "LibA"}, {2, "LibA Fork"}}}},
        {"LibB", DependencyEntry::Missing{{{3, "LibB"}}}},
        {"LibC", DependencyEntry::Missing{}},
        {"LibD", DependencyEntry::Ignored{}},
        {"LibE", DependencyEntry::Installed{{5, "LibE"}}},
    };
    catalogue[50] = catalogue_addon(50, "Needy");
    reports[50] = report;
    open(50);
    click("Dependencies", heading);
    EXPECT_TRUE(shown("LibE (installed)"));
    EXPECT_TRUE(shown("ignored"));
    // The task may end within the click's frames: the refresh comes in one of them or after.
    const auto clicked = click("⮋ Install All (2)", heading);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, DependencyAction::Kind::Install);
    // One action carries both installs as pairs of folder and add-on id, in the order of the list.
    EXPECT_EQ(actions[0].installs,
              (std::vector<std::pair<std::string, std::int32_t>>{{"LibA", 1}, {"LibB", 3}}));
    const auto after = settle();
    // Either place will do for the refresh, but it must not be lost: without it the installed list
    // would not show the new add-ons.
    EXPECT_TRUE(clicked.kind == ResponseKind::Refresh || after.kind == ResponseKind::Refresh)
        << "installs end with the installed list reloaded";
    // The request is cleared once handled, so a later dependency change is not taken for an
    // install.
    EXPECT_FALSE(state.install_requested);
}

TEST_F(DetailsPage, ADependencyRowWrapsInANarrowWindow) {
    catalogue[70] = catalogue_addon(70, "Needy");
    reports[70].dependencies = {{"LibLongFolderName", DependencyEntry::Missing{{{71, "LibLongFolderName"}}}}};
    open(70);
    click("Dependencies", heading);
    // At the normal width label and controls share a line. This is the baseline that shows the
    // later wrap comes from the narrow window.
    EXPECT_NEAR(ui.locate("install:").centre().y, ui.locate("LibLongFolderName:").centre().y, 4.0f);
    ImGui::GetIO().DisplaySize = ImVec2(420.0f, 600.0f);
    // Two frames, since ImGui takes some sizes from the frame before and the first one after a
    // resize may still be laid out with the old ones.
    frame();
    frame();
    const Box folder = ui.locate("LibLongFolderName:");
    EXPECT_GT(ui.locate("install:").min.y, folder.max.y);
    EXPECT_LT(ui.locate("Install").max.x, 420.0f) << "nothing runs off the window's edge";
}

TEST_F(DetailsPage, TabsAndRawWrapInTheNarrowestWindow) {
    catalogue[72] = catalogue_addon(72, "Busy");
    // Screenshots, a dependency and a dependent are all given so that the Images tab exists and no
    // tab is disabled, which makes the row as full as it gets.
    screenshots[72] = {{0, "https://example.org/t.png", "https://example.org/i.png"}};
    reports[72].dependencies = {{"LibA", DependencyEntry::Missing{}}};
    reports[72].dependents = {{73, "User"}};
    open(72);
    // The page's share of a window at its smallest, beside the navigation panel.
    ImGui::GetIO().DisplaySize = ImVec2(560.0f, 500.0f);
    frame();
    frame();
    const Box raw = ui.locate("Raw");
    EXPECT_LT(raw.max.x, 560.0f) << "the check box stays reachable";
    EXPECT_LT(ui.locate("Dependents", heading).max.x, 560.0f);
    EXPECT_GT(raw.min.y, ui.locate("Details", heading).max.y) << "what does not fit goes to a second line";
    // A click at its new place must still reach the check box, not just find it drawn there.
    EXPECT_EQ(click("Raw").kind, ResponseKind::None);
    EXPECT_TRUE(state.raw);
}

TEST_F(DetailsPage, RefreshLoadsTheOpenAddonAgainWithItsNewTexts) {
    catalogue[60] = catalogue_addon(60, "Changing");
    open(60);
    EXPECT_TRUE(shown("Strong"));
    catalogue[60].description = "[i]Rewritten[/i]";
    // No id is passed: the page's state knows the open add-on. The second request for 60 below
    // shows that the details were really loaded again.
    views::refresh_details(state, service);
    settle();
    EXPECT_EQ(details_requests, (std::vector<std::int32_t>{60, 60}));
    // Looked up in the italic font, which shows that the new text went through the markup and was
    // not just copied.
    EXPECT_TRUE(shown("Rewritten", ui.gui().fonts.italic));
    EXPECT_FALSE(shown("Strong"));
}

TEST(CatalogueLinks, AddonPagesOfTheCatalogueNameAnId) {
    struct Case {
        const char* link;
        std::optional<std::int32_t> id;
    };
    const std::vector<Case> cases{
        {"https://www.esoui.com/downloads/info1234-SomeName.html", 1234},
        {"https://esoui.com/downloads/info1234-SomeName.html", 1234},
        {"HTTPS://WWW.ESOUI.COM/downloads/INFO1234-SomeName.html", 1234},
        {"http://www.esoui.com/downloads/info7.html#comments", 7},
        {"www.esoui.com/downloads/info1234", 1234},
        {"https://www.esoui.com/downloads/fileinfo.php?id=1234", 1234},
        {"https://www.esoui.com/downloads/fileinfo.php?s=abc&id=1234&x=1", 1234},
        {"https://www.esoui.com/downloads/fileinfo.php?ID=99", 99},
        {"https://www.esoui.com/downloads/info2147483647-Max.html", 2147483647},
        {"https://www.esoui.com/downloads/info2147483648-Over.html", std::nullopt},
        {"https://www.esoui.com/downloads/fileinfo.php?id=99999999999999999999", std::nullopt},
        {"https://www.esoui.com/downloads/info-NoDigits.html", std::nullopt},
        {"https://www.esoui.com/downloads/fileinfo.php?id=", std::nullopt},
        {"https://www.esoui.com/downloads/fileinfo.php?uid=12", std::nullopt},
        {"https://www.esoui.com/forums/showthread.php?t=1234", std::nullopt},
        {"https://www.esoui.com", std::nullopt},
        {"https://example.com/downloads/info1234-SomeName.html", std::nullopt},
        {"https://esoui.com.evil.example/downloads/info1234.html", std::nullopt},
        {"https://notesoui.com/downloads/info1234.html", std::nullopt},
        {"mailto:someone@esoui.com", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::catalogue_addon_id(c.link), c.id) << c.link;
    }
}

} // namespace

namespace {

// The page as the window registers it: a name click opens it, Remove starts the removal, and the removal's
// end reloads both the installed list and the open add-on.
TEST(DetailsInTheWindow, OpenedByANameAndReloadedAfterRemove) {
    velkyn::testing::TempDir dir;
    velkyn::testing::Script script;
    // Declared before the App, whose hooks work on these pages, so the pages are destroyed after
    // it.
    views::Pages pages;
    app::App app(velkyn::testing::make_service(dir.path()), script.runtime, script.operations(),
                 views::page_hooks(pages));
    // The App asks for the installed list as it starts. That load is finished and taken in first,
    // so the loads counted later come from the removal.
    script.installed.front()->finish(app::InstalledList{});
    for (int i = 0; i < 100 && app.installed.pending(); ++i) {
        app.update({});
    }
    std::vector<std::int32_t> requested;
    // An empty answer is enough here, since the test looks at which ids are requested and not at
    // what is drawn.
    pages.details.tasks.details = [&](core::AddonService, std::int32_t id) {
        requested.push_back(id);
        return script.runtime.spawn([] { return core::ServiceResult<views::DetailsValue>(std::nullopt); });
    };
    const app::View before = app.nav.current;

    app.respond(app::ViewResponse::of(ResponseKind::ShowDetails, 31));
    EXPECT_EQ(app.nav.current, app::View::Details);
    EXPECT_EQ(pages.details.open_addon, 31);
    app.respond(app::ViewResponse::of(ResponseKind::ShowDetails, 32));
    // Two entries are the start page and Details, although two add-ons were opened.
    EXPECT_EQ(app.nav.history().size(), 2u) << "another add-on replaces the page, it does not stack";

    app.respond(app::ViewResponse::of(ResponseKind::Remove, 32));
    EXPECT_EQ(script.remove_calls, std::vector<std::int32_t>{32});
    // The reload waits for the removal to succeed; the update that follows takes the result in and
    // starts both loads.
    script.removals.front()->succeed();
    app.update({});
    EXPECT_EQ(requested, (std::vector<std::int32_t>{31, 32, 32})) << "the open add-on is loaded again";
    // The first load is the one from the start, the second comes from the removal.
    EXPECT_EQ(script.installed.size(), 2u) << "and so is the installed list";

    // Since 32 replaced 31, one step back leads to the page before Details and not to add-on 31.
    app.respond(app::ViewResponse::of(ResponseKind::Back));
    EXPECT_EQ(app.nav.current, before);
}

} // namespace
