// The frame procedure's decisions without a window: follow-ups of finished tasks, navigation with its
// history, and the answers to the pages.
#include "core/src/log.h"
#include "src/app/app.h"
#include "tests/app/app_fixture.h"
#include "tests/support/small_disk.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace velkyn;
using app::View;
using velkyn::testing::addon;
using velkyn::testing::missing_row;

// Runs an App on a Script, so a test decides when each task ends and looks at the App after each
// frame. The App is declared last because it uses the operations of `script`.
struct FrameTest : ::testing::Test {
    velkyn::testing::TempDir dir;
    velkyn::testing::Script script;
    std::unique_ptr<app::App> app;

    // May be called again within a test: a fresh App replaces the old one, but the gates and call
    // lists in `script` keep growing, which is why many tests use back() or compare with an
    // earlier count.
    void launch(core::Config config = {}) {
        app = std::make_unique<app::App>(velkyn::testing::make_service(dir.path(), std::move(config)),
                                         script.runtime, script.operations());
    }
    // Finished tasks are acted on in update, so a test calls this after finish() to see what the
    // result leads to.
    app::FrameOutcome frame(app::FrameInput input = {}) { return app->update(input); }

    // The add-on and author the App hands to the pages' hooks.
    std::int32_t shown_addon = 0;
    std::string shown_author;
    // Needs a launched App and sets the hooks on that one; another launch would start without
    // them.
    void record_shown() {
        app->hooks.show_details = [this](app::App&, std::int32_t id) {
            shown_addon = id;
        };
        app->hooks.show_author = [this](app::App&, const std::string& name) {
            shown_author = name;
        };
    }

    // Launch without a catalogue update and bring in one installed list.
    void launch_with_installed(app::InstalledList list) {
        launch();
        script.installed.back()->finish(std::move(list));
        frame();
    }

    std::vector<std::string> error_titles() const {
        std::vector<std::string> titles;
        for (const auto& record : app->service.list_errors()) {
            titles.push_back(record.title);
        }
        return titles;
    }
    // The App goes before the Script, whose destructor then ends the tasks still waiting.
    void TearDown() override { app.reset(); }
};

// Drops the share of each line, for the tests that care about wording and order.
std::vector<std::string> texts(const std::vector<app::StatusLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(line.text);
    }
    return out;
}

// Without the launch update the installed list is loaded straight away. With it the catalogue
// update comes first, and the two companion updates start beside it when their switches are on.
TEST_F(FrameTest, LaunchStartsTheInstalledListOrTheCatalogueUpdateWithTheCompanions) {
    launch();
    EXPECT_EQ(script.update_list.size(), 0u);
    EXPECT_EQ(script.installed.size(), 1u);
    EXPECT_EQ(script.price_table.size(), 0u);
    EXPECT_EQ(app->layout(), app::Layout::Loading);
    EXPECT_EQ(app->nav.current, View::Installed);
    EXPECT_EQ(app->nav.previous, View::None);

    core::Config config;
    config.update_on_launch = true;
    config.update_ttc_pricetable = true;
    config.update_hm_data = true;
    // A second Script keeps the two launches' counts apart. It is declared before the App that
    // uses it and so outlives it.
    velkyn::testing::Script other;
    app::App with_update(velkyn::testing::make_service(dir.path(), config), other.runtime,
                         other.operations());
    EXPECT_EQ(other.update_list.size(), 1u);
    EXPECT_EQ(other.installed.size(), 0u) << "the installed list follows the catalogue update";
    EXPECT_EQ(other.price_table.size(), 1u);
    EXPECT_EQ(other.harvestmap.size(), 1u);
    EXPECT_EQ(texts(with_update.status_lines()),
              (std::vector<std::string>{"Updating TTC PriceTable", "Updating HarvestMap data",
                                        "Updating catalogue"}));
}

TEST_F(FrameTest, FinishedCatalogueUpdateReloadsTheInstalledListOnce) {
    core::Config config;
    config.update_on_launch = true;
    launch(config);
    EXPECT_EQ(app->layout(), app::Layout::Loading);
    // A frame with the update still running must not start the installed load.
    frame();
    EXPECT_EQ(script.installed.size(), 0u);
    script.update_list.back()->finish(app::InstalledList{});
    frame();
    ASSERT_EQ(script.installed.size(), 1u);
    EXPECT_EQ(app->layout(), app::Layout::Loading) << "the reload keeps the loading screen";
    // Two more frames with nothing new show that the update's result was consumed; if it were
    // still looked at, each frame could start another load.
    frame();
    frame();
    EXPECT_EQ(script.installed.size(), 1u) << "the update's value is acted on once";
    script.installed.back()->finish(app::InstalledList{addon(1, "One")});
    frame();
    EXPECT_EQ(app->layout(), app::Layout::Normal);
}

// The launch has load 1 running when the catalogue update ends. The update's result has to wait,
// as a second load beside the first is not started, and must not get lost either: one frame takes
// the first list and the one after it starts load 2.
TEST_F(FrameTest, CatalogueUpdateWaitsForARunningInstalledLoad) {
    launch();
    app->check_for_updates();
    script.update_list.back()->finish(app::InstalledList{});
    frame();
    EXPECT_EQ(script.installed.size(), 1u) << "no second load while one runs";
    script.installed.back()->finish(app::InstalledList{});
    frame(); // takes the installed list; the update is still waiting
    frame();
    EXPECT_EQ(script.installed.size(), 2u) << "the update's reload once the first load ended";
}

// A failed update must not leave the window on the loading screen. The failure is listed as an
// error and the flow goes on as after a success, so the page still fills.
TEST_F(FrameTest, FailedCatalogueUpdateIsListedAndStillLoadsTheInstalledListFromTheCopy) {
    core::Config config;
    config.update_on_launch = true;
    launch(config);
    script.update_list.back()->fail("unreachable");
    frame();
    ASSERT_EQ(script.installed.size(), 1u) << "offline, the list comes from the catalogue copy at hand";
    EXPECT_EQ(app->layout(), app::Layout::Loading);
    script.installed.back()->finish(app::InstalledList{addon(3, "Three")});
    frame();
    EXPECT_EQ(app->layout(), app::Layout::Normal);
    EXPECT_EQ(app->installed_ids, (std::set<std::int32_t>{3}));
    // Another frame, to show that the failure is not handled again and neither a load nor an error
    // is added.
    frame();
    EXPECT_EQ(script.installed.size(), 1u) << "one load for one failure";
    EXPECT_EQ(error_titles(), std::vector<std::string>{"Checking for addon updates"});
    app->service.clear_errors();
    EXPECT_TRUE(app->service.list_errors().empty());
}

TEST_F(FrameTest, InstalledListStartsTheMissingCheckAndRebuildsTheIds) {
    // Taking this list also starts the missing check, which the gate below stands for.
    launch_with_installed({addon(3, "Three"), addon(5, "Five")});
    EXPECT_EQ(app->installed_ids, (std::set<std::int32_t>{3, 5}));
    ASSERT_EQ(script.missing.size(), 1u);
    script.missing.back()->finish(app::MissingList{});
    frame();
    EXPECT_EQ(app->nav.current, View::Installed);
    // False although the check has finished: missing_known tells whether missing folders were
    // found, not whether the check was run.
    EXPECT_FALSE(app->missing_known());
}

// Covers the whole life of a finding: the first one opens the page, a repeated one leaves the
// player alone, an empty check resets that, and an empty check while the page is open leaves it
// again.
TEST_F(FrameTest, MissingFoldersNavigateOnceAndNoneLeftGoesBack) {
    launch_with_installed({addon(1, "One")});
    script.missing.back()->finish(app::MissingList{missing_row("LibA")});
    frame();
    EXPECT_EQ(app->nav.current, View::MissingDependencies);
    EXPECT_TRUE(app->missing_known());

    // The player leaves the page; a later check that still finds the folder does not pull them back.
    app->nav.current = View::FindMore;
    // Each round takes two frames: one accepts the installed list and starts the check, the other
    // accepts the check's result.
    app->refresh();
    script.installed.back()->finish(app::InstalledList{addon(1, "One")});
    frame();
    script.missing.back()->finish(app::MissingList{missing_row("LibA")});
    frame();
    EXPECT_EQ(app->nav.current, View::FindMore);

    // Once none is missing, a later finding navigates again; and none found on the page goes back.
    app->refresh();
    script.installed.back()->finish(app::InstalledList{addon(1, "One")});
    frame();
    script.missing.back()->finish(app::MissingList{});
    frame();
    EXPECT_FALSE(app->missing_known());
    app->refresh();
    script.installed.back()->finish(app::InstalledList{addon(1, "One")});
    frame();
    script.missing.back()->finish(app::MissingList{missing_row("LibB")});
    frame();
    EXPECT_EQ(app->nav.current, View::MissingDependencies);
    app->refresh();
    script.installed.back()->finish(app::InstalledList{addon(1, "One")});
    frame();
    script.missing.back()->finish(app::MissingList{});
    frame();
    // Going back leads to the page the player was on when LibB was found, not to the installed
    // list.
    EXPECT_EQ(app->nav.current, View::FindMore);
}

TEST_F(FrameTest, DrainingUpdatesReloadTheInstalledListOnceAfterTheLast) {
    launch_with_installed({addon(1, "One"), addon(2, "Two"), addon(3, "Three")});
    script.missing.back()->finish(app::MissingList{});
    frame();
    app::ViewResponse all;
    all.kind = app::ResponseKind::UpdateAll;
    // Ids 4 and 5 are not in the installed list, and all five are started all the same: the
    // answer's ids are taken as given.
    all.addon_ids = {1, 2, 3, 4, 5};
    app->respond(all);
    EXPECT_EQ(script.install_calls.size(), 5u);
    for (const auto& [id, update] : script.install_calls) {
        EXPECT_TRUE(update) << id;
    }
    EXPECT_EQ(texts(app->status_lines()), std::vector<std::string>{"Updating 5 addons"});
    // Later checks compare with this count, since the launch has already loaded once.
    const std::size_t loads = script.installed.size();
    // Ends four of the five updates one by one. Reloading after each would run the load and the
    // missing check again and again for a list still about to change.
    for (int i = 0; i < 4; ++i) {
        script.installs[static_cast<std::size_t>(i)]->succeed();
        frame();
        EXPECT_EQ(script.installed.size(), loads) << "no reload while updates are pending";
    }
    EXPECT_EQ(texts(app->status_lines()), std::vector<std::string>{"Updating 1 addon"});
    script.installs[4]->succeed();
    frame();
    EXPECT_EQ(script.installed.size(), loads + 1);
    EXPECT_TRUE(app->updates.empty());
    EXPECT_EQ(texts(app->status_lines()), std::vector<std::string>{"Loading installed addons"});
}

// A list read while an update runs may describe the folder before the change, so a finished load
// is left untaken until the updates are gone. The ids stay empty and no missing check starts in
// the meantime.
TEST_F(FrameTest, InstalledListIsNotTakenWhileUpdatesRun) {
    launch();
    app->respond(app::ViewResponse::of(app::ResponseKind::Update, 9));
    script.installed.back()->finish(app::InstalledList{addon(9, "Nine")});
    frame();
    EXPECT_TRUE(app->installed_ids.empty());
    EXPECT_TRUE(script.missing.empty());
    script.installs.back()->succeed();
    frame(); // the update leaves the map, then the next frame may take the list...
    frame();
    EXPECT_EQ(app->installed_ids, std::set<std::int32_t>{9});
}

// A successful install, removal or resolve changes what is on disk and calls for a reload; the
// failed removal in the middle shows the other side, an error and no reload.
TEST_F(FrameTest, InstallRemoveAndResolveEachEndInARefresh) {
    launch_with_installed({});
    const std::size_t loads = script.installed.size();
    app->respond(app::ViewResponse::of(app::ResponseKind::Install, 42));
    EXPECT_EQ(script.install_calls.back(), std::make_pair(42, false));
    EXPECT_EQ(texts(app->status_lines()), std::vector<std::string>{"Installing 1 addon"});
    script.installs.back()->succeed();
    frame();
    EXPECT_EQ(script.installed.size(), loads + 1);
    // The reload has to end before the next step, because a refresh asked for while a load runs
    // does not start another and the counts below would not move.
    script.installed.back()->finish(app::InstalledList{});
    frame();

    app->respond(app::ViewResponse::of(app::ResponseKind::Remove, 42));
    EXPECT_EQ(script.remove_calls, std::vector<std::int32_t>{42});
    script.removals.back()->fail("locked");
    frame();
    EXPECT_EQ(script.installed.size(), loads + 1) << "a failed removal does not refresh";
    EXPECT_EQ(error_titles(), std::vector<std::string>{"Removing addon"});

    // Opens the page that resolving is started from, so that going back has a visible effect.
    app->nav.navigate(View::MissingDependencies);
    app::ViewResponse resolve;
    resolve.kind = app::ResponseKind::ResolveDependencies;
    resolve.dependency_choices.push_back({"LibA", "One", 7, {{7, "LibA"}}, false});
    app->respond(resolve);
    EXPECT_EQ(app->nav.current, View::Installed) << "resolving goes back";
    ASSERT_EQ(script.resolve_calls.size(), 1u);
    EXPECT_EQ(script.resolve_calls[0][0].dir, "LibA");
    script.resolves.back()->succeed();
    frame();
    // Two more than at the start: one reload for the install and one for the resolve.
    EXPECT_EQ(script.installed.size(), loads + 2);
}

// The first update claims add-on 1, and each later request for it is dropped without an error,
// whether update, removal or install. Update all skips the claimed one and still starts add-on 2.
TEST_F(FrameTest, OneOperationPerAddonAtATimeAndTheRestIsIgnored) {
    launch_with_installed({addon(1, "One"), addon(2, "Two")});
    app->respond(app::ViewResponse::of(app::ResponseKind::Update, 1));
    app->respond(app::ViewResponse::of(app::ResponseKind::Update, 1)); // the double click
    app->respond(app::ViewResponse::of(app::ResponseKind::Remove, 1));
    app->respond(app::ViewResponse::of(app::ResponseKind::Install, 1));
    app::ViewResponse all;
    all.kind = app::ResponseKind::UpdateAll;
    all.addon_ids = {1, 2};
    app->respond(all);
    EXPECT_EQ(script.install_calls, (std::vector<std::pair<std::int32_t, bool>>{{1, true}, {2, true}}));
    EXPECT_TRUE(script.remove_calls.empty());
    // The task is held at its gate and has reported no progress, so its state is still the first
    // one.
    EXPECT_EQ(app->service.in_flight->state(1)->stage, core::WorkStage::Queued);

    app->respond(app::ViewResponse::of(app::ResponseKind::Remove, 2)); // while 2 updates
    EXPECT_TRUE(script.remove_calls.empty());
    // The second gate belongs to add-on 2. Finishing it drops the claim, after which the removal
    // of the same add-on is accepted.
    script.installs[1]->succeed();
    frame();
    app->respond(app::ViewResponse::of(app::ResponseKind::Remove, 2));
    EXPECT_EQ(script.remove_calls, std::vector<std::int32_t>{2}) << "free again once its update ended";
    app->respond(app::ViewResponse::of(app::ResponseKind::Update, 2)); // while 2 is being removed
    EXPECT_EQ(script.install_calls.size(), 2u);
    EXPECT_EQ(texts(app->status_lines()), (std::vector<std::string>{"Updating 1 addon", "Removing 1 addon"}));
}

// A rollback is claimed like other work, so the double click and the update that follow are
// refused. Unlike a failed removal, a failed rollback reloads the list too.
TEST_F(FrameTest, RollbackClaimsTheAddonAndEndsInARefreshDoneOrFailed) {
    launch_with_installed({addon(1, "One")});
    const std::size_t loads = script.installed.size();
    app::ViewResponse back = app::ViewResponse::of(app::ResponseKind::Rollback, 1);
    back.version = "0.9";
    back.with_settings = true;
    app->respond(back);
    app->respond(back); // the double click
    app->respond(app::ViewResponse::of(app::ResponseKind::Update, 1));
    EXPECT_EQ(script.rollback_calls, std::vector<std::string>{"1 0.9 true"});
    EXPECT_TRUE(script.install_calls.empty()) << "one operation per add-on at a time";
    EXPECT_EQ(texts(app->status_lines()), std::vector<std::string>{"Rolling back 1 addon"});
    EXPECT_TRUE(app->addon_work_running()) << "Quit asks about a rollback too";

    script.rollbacks.back()->fail("No kept version 0.9 of One (#1)");
    frame();
    EXPECT_EQ(error_titles(), std::vector<std::string>{"Rolling back addon"});
    EXPECT_EQ(script.installed.size(), loads + 1) << "a failed rollback may have kept a version";
    // Ends the reload, so that the second rollback can cause one of its own and the count can
    // reach loads + 2.
    script.installed.back()->finish(app::InstalledList{addon(1, "One")});
    frame();

    back.with_settings = false;
    app->respond(back);
    script.rollbacks.back()->succeed();
    frame();
    EXPECT_EQ(script.installed.size(), loads + 2);
    EXPECT_EQ(script.rollback_calls.back(), "1 0.9 false");
}

// Walks through the answers to a quit request: with no work the window closes in the same frame,
// while with work running it asks first and then stays, cancels or waits.
TEST_F(FrameTest, QuitAsksWhileAddonWorkRunsAndCancelClosesOnceItStopped) {
    launch_with_installed({addon(1, "One")});
    app::FrameInput close_button;
    close_button.quit_requested = true;
    EXPECT_TRUE(frame(close_button).close_window) << "nothing running: the window closes at once";

    // Starts over with a new App, since the one before has already been told to close.
    launch_with_installed({addon(1, "One")});
    app->respond(app::ViewResponse::of(app::ResponseKind::Update, 1));
    EXPECT_FALSE(frame(close_button).close_window);
    EXPECT_EQ(app->quit_step(), app::QuitStep::Asking);
    app->answer_quit(app::QuitAnswer::Stay);
    EXPECT_EQ(app->quit_step(), app::QuitStep::None);
    // Staying withdraws the request and leaves the update alone. The flag is read through the
    // claim in the gate, which is possible until the gate is finished, as finish drops the claim.
    EXPECT_FALSE(script.installs.back()->claim->progress().cancelled());

    app->request_quit(); // the Quit entry
    app->answer_quit(app::QuitAnswer::Cancel);
    EXPECT_TRUE(script.installs.back()->claim->progress().cancelled()) << "the download is told to stop";
    EXPECT_FALSE(frame().close_window) << "the window waits for the work to stop";
    EXPECT_EQ(texts(app->status_lines()),
              (std::vector<std::string>{"Quitting when done", "Updating 1 addon"}))
        << "the wait is shown right above Quit";
    // Cancelling is a request to the work, and the gate does not react to it by itself. The test
    // ends the task by hand, and the window closes in the frame that finds no work left.
    script.installs.back()->succeed();
    EXPECT_TRUE(frame().close_window);

    // Waiting lets the work finish uncancelled.
    launch_with_installed({addon(1, "One")});
    app->respond(app::ViewResponse::of(app::ResponseKind::Install, 2));
    app->request_quit();
    // Differs from Cancel in leaving the claim's flag unset; the window closes under the same
    // condition, once the install has ended.
    app->answer_quit(app::QuitAnswer::Wait);
    EXPECT_FALSE(script.installs.back()->claim->progress().cancelled());
    EXPECT_EQ(texts(app->status_lines()).front(), "Quitting when done");
    EXPECT_FALSE(frame().close_window);
    script.installs.back()->succeed();
    EXPECT_TRUE(frame().close_window);
}

// An error stands out until errors_seen is called, and the title alone is enough to find out which
// operation a retry has to start.
TEST_F(FrameTest, ErrorsStandOutUntilSeenAndRetryRunsTheirOperationAgain) {
    launch_with_installed({addon(1, "One")});
    EXPECT_FALSE(app->unseen_errors());
    app->service.report_error("Error updating One (#1)", "Error downloading https://cdn.example/1.zip");
    EXPECT_TRUE(app->unseen_errors());
    app->errors_seen();
    EXPECT_FALSE(app->unseen_errors());
    // After this and the next report there is one error again, as many as were already seen, so a
    // comparison of counts that ignores Clear would miss the new one.
    app->service.clear_errors();
    app->service.report_error("Checking for addon updates", "offline");
    EXPECT_TRUE(app->unseen_errors()) << "a new error after Clear stands out again";

    // The "(#1)" in the title gives the add-on and "updating" the kind, so the call recorded is an
    // update of add-on 1.
    app->retry(*app::retry_for("Error updating One (#1)"));
    EXPECT_EQ(script.install_calls, (std::vector<std::pair<std::int32_t, bool>>{{1, true}}));
    app->retry(*app::retry_for("Error updating One (#1)"));
    EXPECT_EQ(script.install_calls.size(), 1u) << "a retry is one more request, refused while it runs";
    app->retry(*app::retry_for("Checking for addon updates"));
    EXPECT_EQ(script.update_list.size(), 1u);
}

// The first words give the kind and the end of the title gives the id, as "(#12)" or as a bare
// number after "addon". Brackets inside a name, as in "Foo (Bar) (#12)", do not confuse it. An id
// without digits or with a letter behind them gives no retry, nor do titles of operations that
// have none.
TEST(ErrorActions, RetryFollowsTheTitle) {
    using Kind = app::Retry::Kind;
    const struct {
        std::string_view title;
        std::optional<app::Retry> retry;
    } cases[] = {
        {"Checking for addon updates", app::Retry{Kind::CatalogueUpdate, 0}},
        {"Updating TTC PriceTable", app::Retry{Kind::PriceTable, 0}},
        {"Updating HarvestMap data", app::Retry{Kind::HarvestMap, 0}},
        {"Error installing Foo (Bar) (#12)", app::Retry{Kind::Install, 12}},
        {"Error installing addon 77", app::Retry{Kind::Install, 77}},
        {"Error updating LibStub (#3)", app::Retry{Kind::Update, 3}},
        {"Updating addon 5", app::Retry{Kind::Update, 5}},
        {"Installing addon 6", app::Retry{Kind::Install, 6}},
        {"Error installing Foo (#)", std::nullopt},
        {"Error installing Foo (#12x)", std::nullopt},
        {"Removing addon", std::nullopt},
        {"Saving config", std::nullopt},
        {"Loading installed addons", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::retry_for(c.title), c.retry) << c.title;
    }
}

// Text is broken at spaces and line breaks first, then after slashes, and inside a piece when that
// is still too long.
TEST(ErrorActions, LongAddressesWrapAtSlashes) {
    // Counts one unit per byte, so the widths in the table are simply numbers of characters and no
    // font is needed.
    const auto width = [](std::string_view text) {
        return static_cast<float>(text.size());
    };
    using Lines = std::vector<std::string>;
    const struct {
        std::string_view text;
        float width;
        Lines lines;
    } cases[] = {
        {"short", 20, {"short"}},
        {"Error downloading https://cdn.esoui.com/downloads/file7/Foo.zip",
         30,
         {"Error downloading", "https://cdn.esoui.com/", "downloads/file7/Foo.zip"}},
        {"https://averyveryverylonghostname.example/x",
         12,
         {"https://", "averyveryver", "ylonghostnam", "e.example/x"}},
        {"two\nlines", 20, {"two", "lines"}},
    };
    // In the second case the address breaks after its host, which is 22 wide, because adding the
    // 10 of "downloads/" would give 32 and the limit is 30. In the third the host has no slash to
    // break at and is cut every 12 characters.
    for (const auto& c : cases) {
        EXPECT_EQ(app::wrap_lines(c.text, c.width, width), c.lines) << c.text;
    }
}

// Lines come in a fixed order: companions, catalogue or installed list, then installs, updates and
// removals, with the work of one kind merged into a single line. Its share is the average over the
// add-ons: the four installs count 0, 0.5, 0 and 1, so 1.5 / 4 = 0.375.
TEST(StatusLines, OneLinePerKindWithTheShareDone) {
    using core::AddonWork;
    using core::WorkStage;
    using Lines = std::vector<app::StatusLine>;
    // Builds a work state with no bytes and no total unless given, as for work that is queued or
    // unpacking. Queued counts as 0 and unpacking as 1, so the single removal shows a full share.
    const auto state = [](AddonWork work, WorkStage stage, std::uint64_t received = 0,
                          std::uint64_t total = 0) {
        return core::WorkState{work, stage, received, total};
    };
    const struct {
        app::Activity activity;
        std::map<std::int32_t, core::WorkState> work;
        Lines lines;
    } cases[] = {
        {{}, {}, {}},
        {{.catalogue = true, .installed = false, .price_table = true, .harvestmap = true},
         {},
         {{"Updating TTC PriceTable", std::nullopt},
          {"Updating HarvestMap data", std::nullopt},
          {"Updating catalogue", std::nullopt}}},
        {{.catalogue = false, .installed = true, .price_table = false, .harvestmap = false},
         {{5, state(AddonWork::Update, WorkStage::Downloading, 30, 100)}},
         {{"Loading installed addons", std::nullopt}, {"Updating 1 addon", 0.3f}}},
        {{},
         {{1, state(AddonWork::Install, WorkStage::Queued)},
          {2, state(AddonWork::Install, WorkStage::Downloading, 50, 100)},
          {3, state(AddonWork::Install, WorkStage::Downloading, 4096, 0)}, // no total yet: counts 0
          {4, state(AddonWork::Install, WorkStage::Unpacking)},
          {6, state(AddonWork::Remove, WorkStage::Unpacking)},
          {7, state(AddonWork::Update, WorkStage::Queued)},
          {8, state(AddonWork::Update, WorkStage::Queued)}},
         {{"Installing 4 addons", 0.375f}, {"Updating 2 addons", 0.0f}, {"Removing 1 addon", 1.0f}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::status_lines(c.activity, c.work), c.lines);
    }
    // The loading screen uses the same wording as the status lines; true stands for a running
    // catalogue update.
    EXPECT_EQ(app::loading_text(true), "Updating catalogue");
    EXPECT_EQ(app::loading_text(false), "Loading installed addons");
}

// Both results arrive in one frame and are copied field by field into the service's configuration,
// which is then saved. The price table brings a new version for one region and none for the other,
// whose old number has to survive.
TEST_F(FrameTest, CompanionResultsAreWrittenIntoTheConfigurationAndSaved) {
    core::Config config;
    config.update_ttc_pricetable = true;
    config.update_hm_data = true;
    config.ttc_eu_version = 5;
    launch(config);
    const core::UtcTime when = std::chrono::sys_days{std::chrono::year{2024} / 2 / 18};
    app::PriceTableUpdate prices;
    prices.na_version = 77;
    prices.downloaded_at = when;
    script.price_table.back()->finish(prices);
    app::HarvestMapUpdate harvest;
    harvest.zone_hashes = {{"AD", "abc"}};
    harvest.synced_at = when;
    script.harvestmap.back()->finish(harvest);
    frame();
    const core::Config& stored = app->service.config;
    EXPECT_EQ(stored.ttc_na_version, 77u);
    EXPECT_EQ(stored.ttc_eu_version, 5u) << "absent fields leave the stored value";
    EXPECT_EQ(stored.ttc_download_last, when);
    EXPECT_EQ(stored.hm_zone_hashes.at("AD"), "abc");
    // The exchange carries one time, which is stored for the zone it brought and as the time of
    // the last exchange.
    EXPECT_EQ(stored.hm_zone_synced.at("AD"), when);
    EXPECT_EQ(stored.hm_last_sync, when);
    // A result left in its slot would be written and saved again in each following frame.
    EXPECT_FALSE(app->harvestmap.pending() || app->harvestmap.value().has_value()) << "the slot empties";
    // Reads the file itself, because the configuration in memory would look right even without a
    // save.
    std::ifstream file(dir.path() / "config.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("abc"), std::string::npos) << "saved";
}

// close_requested asks for the save in the frame it arrives. The back button takes one step
// through the history for each press and stops at the installed list.
TEST_F(FrameTest, CloseSavesAndTheBackButtonGoesBack) {
    launch_with_installed({});
    app->service.config.update_on_launch = false;
    frame({.close_requested = true});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config.json"));
    app->nav.navigate(View::Details);
    frame({.back_pressed = true});
    EXPECT_EQ(app->nav.current, View::Installed);
    frame({.back_pressed = true});
    EXPECT_EQ(app->nav.current, View::Installed) << "only the None at the bottom is left";
}

// With the window open, the command line stores what it fetched (a price-table version, a HarvestMap
// zone) in config.json; the window's saves, the one at close too, write only what the window changed.
TEST_F(FrameTest, SavesKeepWhatAnotherProgramStoredWhileTheWindowWasOpen) {
    core::Config config;
    config.version = "0.1.2";
    config.update_on_launch = true;
    config.update_ttc_pricetable = true;
    config.update_hm_data = true;
    config.hm_zone_hashes = {{"AD", "ad-1"}, {"EP", "ep-1"}, {"NF", "nf-1"}};
    // The file and the App start from the same state, which serves as the base for telling later
    // what each side changed.
    ASSERT_TRUE(config.save(dir.path() / "config.json").has_value());
    launch(config);

    // Plays the other program: it starts from the same base, sets a price-table version, changes
    // zone EP and adds DC, then writes the file behind the App's back.
    core::Config other = config;
    other.ttc_na_version = 77;
    other.hm_zone_hashes["EP"] = "ep-2";
    other.hm_zone_hashes["DC"] = "dc-2";
    ASSERT_TRUE(other.save(dir.path() / "config.json").has_value());

    // The window's own changes: a switch, one zone of its own exchange, and one zone it dropped.
    app->service.config.update_on_launch = false;
    app::HarvestMapUpdate harvest;
    harvest.zone_hashes = {{"AD", "ad-3"}};
    // The window now differs from the base in AD. Its memory still has the old EP and knows
    // nothing of DC, so writing the whole configuration would undo the other program's work.
    script.harvestmap.back()->finish(harvest);
    frame();
    // A removal must reach the file too. A merge that just adds and overwrites entries would leave
    // NF there.
    app->service.config.hm_zone_hashes.erase("NF");
    frame({.close_requested = true});

    // Loaded afresh from the folder, to check what was stored and not what the App remembers.
    const auto stored = core::Config::load(dir.path());
    ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
    EXPECT_EQ(stored->ttc_na_version, 77u) << "the command line's price table stays";
    EXPECT_FALSE(stored->update_on_launch);
    EXPECT_TRUE(stored->update_ttc_pricetable);
    // AD comes from the window, DC and EP from the other program, and NF is gone because the
    // window dropped it.
    const std::map<std::string, std::string> zones = {{"AD", "ad-3"}, {"DC", "dc-2"}, {"EP", "ep-2"}};
    EXPECT_EQ(stored->hm_zone_hashes, zones);
    EXPECT_TRUE(app->service.list_errors().empty());
}

// A log on a full disk drops its lines; the window lists that once on its Errors page and goes on.
TEST_F(FrameTest, ALogTheDiskNoLongerTakesIsListedOnceAmongTheErrors) {
    velkyn::testing::SmallDisk disk(64 * 1024);
    // Mounting needs rights that an ordinary test run may lack, so the test is skipped then and
    // does not fail.
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not() << " (needs root)";
    }
    log::LogOptions options;
    options.folder = disk.path();
    ASSERT_TRUE(log::init_log(options).has_value());
    // Launched while there is still space, so that the full disk affects the log and not the
    // start. The configuration lives in another folder and is not touched by it.
    launch_with_installed({});
    disk.fill();
    // 500 lines of more than 200 bytes make over 100,000 bytes, more than the whole disk of
    // 65,536, so the writes would fail even if some space were left.
    for (int i = 0; i < 500; ++i) {
        log::logger(log::kApp)->info("line {} {}", i, std::string(200, 'x'));
    }
    // Pushes out buffered lines, so the failure has happened before the frame that is to report
    // it.
    log::logger(log::kApp)->flush();
    frame();
    // The second frame must not list the same trouble again.
    frame();
    // Closed before the checks, because a failing ASSERT returns at once and would leave the log
    // open on a disk that is being taken down.
    log::shutdown_log();
    const auto errors = app->service.list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, app::kTitleLog);
    EXPECT_TRUE(errors[0].message.starts_with("The log cannot be written (")) << errors[0].message;
    EXPECT_NE(errors[0].message.find("No space left on device"), std::string::npos) << errors[0].message;
}

// Loading comes before onboarding: the onboarding page waits until the first installed list is in,
// even an empty one.
TEST_F(FrameTest, OnboardingShowsOnceNothingLoads) {
    core::Config config;
    config.onboard = true;
    launch(config);
    EXPECT_EQ(app->layout(), app::Layout::Loading);
    script.installed.back()->finish(app::InstalledList{});
    frame();
    EXPECT_EQ(app->layout(), app::Layout::Onboarding);
}

// The history starts with a None entry that stands for nothing to go back to. Going back with just
// that entry left changes neither the page nor the history, however often it is called.
TEST(Navigation, HistoryKeepsItsNoneAtTheBottom) {
    app::Navigation nav;
    nav.go_back();
    EXPECT_EQ(nav.current, View::Installed);
    EXPECT_EQ(nav.history(), std::vector<View>{View::None});
    nav.navigate(View::FindMore);
    nav.navigate(View::Details);
    // The page just left, not the one the history started from.
    EXPECT_EQ(nav.previous, View::FindMore);
    nav.go_back();
    EXPECT_EQ(nav.current, View::FindMore);
    nav.go_back();
    EXPECT_EQ(nav.current, View::Installed);
    nav.go_back();
    nav.go_back();
    EXPECT_EQ(nav.current, View::Installed);
    EXPECT_EQ(nav.history(), std::vector<View>{View::None});
}

// Each response kind and where it leaves the App.
TEST_F(FrameTest, ResponsesTable) {
    launch_with_installed({});
    record_shown();
    struct Case {
        app::ViewResponse response;
        View view_after;
        std::size_t update_lists_after;
        std::size_t installed_loads_after;
    };
    app::ViewResponse details = app::ViewResponse::of(app::ResponseKind::ShowDetails, 12);
    app::ViewResponse author;
    author.kind = app::ResponseKind::ShowAuthor;
    author.author = "Someone";
    const std::vector<Case> cases = {
        {app::ViewResponse{}, View::Installed, 0, 1},
        {details, View::Details, 0, 1},
        {details, View::Details, 0, 1}, // already there: no second history entry
        {app::ViewResponse::of(app::ResponseKind::Back), View::Installed, 0, 1},
        {author, View::Author, 0, 1},
        {app::ViewResponse::of(app::ResponseKind::Back), View::Installed, 0, 1},
        {app::ViewResponse::of(app::ResponseKind::CheckForUpdates), View::Installed, 1, 1},
        {app::ViewResponse::of(app::ResponseKind::Refresh), View::Installed, 1, 2},
        {app::ViewResponse::of(app::ResponseKind::Refresh), View::Installed, 1, 2}, // already loading
    };
    // The check for updates leaves its task open, so its count stays at 1 from there on. The first
    // Refresh brings the loads to 2 and the second finds that load still running and starts none.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        app->respond(cases[i].response);
        EXPECT_EQ(app->nav.current, cases[i].view_after) << "case " << i;
        EXPECT_EQ(script.update_list.size(), cases[i].update_lists_after) << "case " << i;
        EXPECT_EQ(script.installed.size(), cases[i].installed_loads_after) << "case " << i;
    }
    EXPECT_EQ(shown_addon, 12) << "the pages are told which add-on to show";
    EXPECT_EQ(shown_author, "Someone");
    // Each page that was opened has been left again by a Back, so nothing but the bottom entry may
    // remain.
    EXPECT_EQ(app->nav.history(), std::vector<View>{View::None});
}

// Until the window has a page for a view, a response asking for it only records what it would show.
TEST_F(FrameTest, ResponsesNeverNavigateToAPageTheWindowLacks) {
    launch_with_installed({});
    // Says that the two pages are lacking. The hooks recording the add-on and the author must
    // still be called, while the current page and the history stay as they are.
    app->hooks.has_page = [](View view) {
        return view != View::Details && view != View::Author;
    };
    record_shown();
    app->respond(app::ViewResponse::of(app::ResponseKind::ShowDetails, 12));
    app::ViewResponse author;
    author.kind = app::ResponseKind::ShowAuthor;
    author.author = "Someone";
    app->respond(author);
    EXPECT_EQ(app->nav.current, View::Installed);
    EXPECT_EQ(app->nav.history(), std::vector<View>{View::None});
    EXPECT_EQ(shown_addon, 12);
    EXPECT_EQ(shown_author, "Someone");
}

// None is a marker in the history and has no page. view_to_draw does not just return a substitute
// but also corrects nav.current, so later navigation starts from a real page.
TEST_F(FrameTest, NoneShowsInstalled) {
    launch_with_installed({});
    app->nav.current = View::None;
    EXPECT_EQ(app->view_to_draw(), View::Installed);
    EXPECT_EQ(app->nav.current, View::Installed);
}

} // namespace
