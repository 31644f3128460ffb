// The Settings page in headless frames on a real App: the theme, the switches saved in the frame they
// change, the region, the companion warnings, the dialogs (a stand-in zenity on PATH, or none) with their
// tasks, and the answers after each task.
#include "core/src/config.h"
#include "src/app/app.h"
#include "src/views/settings.h"
#include "tests/app/app_fixture.h"
#include "tests/support/environment.h"
#include "tests/views/headless.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace velkyn;
using app::ResponseKind;
namespace fs = std::filesystem;

// Runs the page on a real App whose tasks end only when the script says so. Two configs can be
// compared: `app->service.config` in memory and `stored()` from disk. The difference between them
// is what proves that a change was saved.
struct SettingsTest : ::testing::Test {
    velkyn::testing::TempDir dir;
    velkyn::testing::Script script;
    // Tall enough that the whole page is on screen.
    velkyn::testing::Headless ui{ImVec2(960.0f, 1500.0f)};
    std::unique_ptr<app::App> app;
    views::SettingsState settings; // the page's own state
    ImFont* heading = ui.gui().fonts.heading;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        // PATH holds only this folder, which does not exist until `zenity` makes it. A test that
        // does not call that helper therefore runs without any dialog program.
        velkyn::testing::set_env("PATH", (dir / "bin").string());
        velkyn::testing::set_env("HOME", (dir / "home").string());
        fs::create_directories(dir / "home");
        core::Config config;
        config.addon_dir = dir / "old/AddOns";
        app = std::make_unique<app::App>(velkyn::testing::make_service(dir / "data", config), script.runtime,
                                         script.operations());
        fs::create_directories(dir / "data");
        // Ends the load that the App started when it was made, so the tests begin with an empty
        // installed list and no load under way.
        script.installed.back()->finish(app::InstalledList{});
        app->update({});
    }
    void TearDown() override {
        app.reset();
        velkyn::testing::set_env("PATH", old_path);
        velkyn::testing::set_env("HOME", old_home);
    }

    // Puts an executable script in the place of the dialog program; a second call overwrites the
    // first. PATH holds no other tools, so a body has to make do with what the shell has built in,
    // such as echo and exit.
    void zenity(const std::string& body) {
        const auto path = dir / "bin" / "zenity";
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // Without the execute permission the file could not be started as a program.
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    app::ViewResponse draw() { return views::draw_settings(*app, settings, ui.gui()); }
    app::ViewResponse frame() {
        return ui.frame([this] { return draw(); });
    }
    app::ViewResponse click(std::string_view text, ImFont* font = nullptr) {
        frame();
        return ui.click(ui.locate(text, font).centre(), [this] { return draw(); });
    }
    bool shows(std::string_view text, ImFont* font = nullptr) {
        // This draws a frame and drops its answer. Where a test expects an answer from the page,
        // it has to take it with `frame` before asking what is shown.
        frame();
        return !ui.find_text(text, font).empty();
    }
    // Frames until `done` holds (a dialog answered, a task started), at most a few seconds.
    app::ViewResponse frames_until(const std::function<bool()>& done) {
        app::ViewResponse answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Time running out ends the loop without a failure, so callers check afterwards that what
        // they waited for has happened.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (auto response = frame(); response.kind != ResponseKind::None) {
                // Keeps the last answer that was not None, as the frames after it would otherwise
                // hide it.
                answer = response;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return answer;
    }
    core::Config stored() {
        auto loaded = core::Config::load(dir / "data");
        EXPECT_TRUE(loaded.has_value());
        // A failed load is reported above, and a default config lets the test run on to its other
        // checks.
        return loaded.value_or(core::Config{});
    }
};

TEST_F(SettingsTest, LightAndDarkRecolourAtOnceFollowSystemWaitsAndNoneIsSavedHere) {
    auto window_bg = [] {
        // The red part of the background is enough to tell the themes apart: it is larger in the
        // light one.
        return ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x;
    };
    const float dark_bg = window_bg();
    click("☀ Light", heading);
    EXPECT_EQ(app->service.config.style, core::Style::Light);
    const float light_bg = window_bg();
    EXPECT_GT(light_bg, dark_bg);
    click("Follow System", heading);
    EXPECT_EQ(app->service.config.style, core::Style::System);
    // The setting changes at once while the colours stay those of the theme before, here the light
    // one.
    EXPECT_EQ(window_bg(), light_bg) << "the system's theme comes at the next start";
    click("🌙 Dark", heading);
    EXPECT_EQ(app->service.config.style, core::Style::Dark);
    EXPECT_EQ(window_bg(), dark_bg);
    // SetUp creates the folder but no config file, so its absence shows that none of the three
    // clicks saved anything.
    EXPECT_FALSE(fs::exists(dir / "data/config.json"))
        << "the theme is saved with the next change or at close";
    EXPECT_TRUE(shows("requires app restart to take effect"));
}

TEST_F(SettingsTest, RegionEntriesStoreTheirNameAndAreSavedAtOnce) {
    // Each pair is the text in the list and the name that is stored; they differ for "All", which
    // is stored as "ALL". The walk ends on NA, so the default is chosen once by hand too.
    const std::vector<std::pair<std::string, std::string>> choices{
        {"EU", "EU"}, {"All", "ALL"}, {"NA", "NA"}};
    std::string closed = "NA";
    for (const auto& [entry, name] : choices) {
        click(closed); // opens the drop-down at its closed text
        frame();
        // The same text can also stand on the page itself. The open list is drawn after the page,
        // so the last match is its entry.
        ui.click(ui.find_text(entry).back().centre(), [this] { return draw(); });
        EXPECT_EQ(core::ttc_region_name(app->service.config.ttc_region), name);
        EXPECT_EQ(core::ttc_region_name(stored().ttc_region), name) << entry;
        EXPECT_TRUE(shows(name)) << "the closed drop-down reads the stored name";
        closed = name;
    }
}

TEST_F(SettingsTest, CompanionSwitchesWarnWithoutTheirAddonAndAreSavedAtOnce) {
    struct Case {
        std::string label;
        std::string name;
        std::int32_t id;
        // A pointer to the member lets one loop read the same switch in the running config and in
        // the one loaded from disk.
        bool core::Config::*field;
    };
    const std::vector<Case> cases{
        {"Update TTC PriceTable", "TamrielTradeCentre", 1245, &core::Config::update_ttc_pricetable},
        {"Update HarvestMap data", "HarvestMap-Data", 3034, &core::Config::update_hm_data},
    };
    for (const auto& c : cases) {
        const std::string warning =
            "⚠ " + c.name + " is not installed; this update won't take effect without it.";
        // The add-on is not installed, but the switch is still off, so there is nothing to warn
        // about.
        EXPECT_FALSE(shows(warning));
        click(c.label);
        EXPECT_TRUE(app->service.config.*c.field);
        EXPECT_TRUE(stored().*c.field) << c.label;
        EXPECT_TRUE(shows(warning));
        const auto answer = click("Install " + c.name);
        // The button leads to the add-on's details and does not install it by itself.
        EXPECT_EQ(answer.kind, ResponseKind::ShowDetails);
        EXPECT_EQ(answer.addon_id, c.id);

        app->installed_ids.insert(c.id);
        EXPECT_FALSE(shows(warning)) << "installed: no warning";
        // Taken out again before the switch goes off, so that the warning's absence below is due
        // to the switch and not to the add-on.
        app->installed_ids.erase(c.id);
        click(c.label);
        EXPECT_FALSE(stored().*c.field);
        EXPECT_FALSE(shows(warning));
    }
    click("Check for addon updates on launch");
    EXPECT_TRUE(stored().update_on_launch);
    EXPECT_TRUE(app->service.list_errors().empty());
}

TEST_F(SettingsTest, LastDownloadTimesFlatpakNoteAndVersion) {
    EXPECT_FALSE(shows("Last PriceTable download:", nullptr));
    EXPECT_FALSE(shows("Ensure"));
    velkyn::testing::set_env("container", "flatpak");
    EXPECT_TRUE(shows("Ensure")) << "inside a Flatpak the note asks for the folder permission";
    // TearDown puts back only PATH and HOME, so this variable has to be removed here or later
    // tests would run as if inside a Flatpak.
    velkyn::testing::unset_env("container");
    app->service.config.ttc_download_last = core::parse_rfc3339("2024-02-18T10:05:59Z");
    app->service.config.hm_last_sync = core::parse_rfc3339("2024-02-19T23:59:00+02:00");
    // The seconds are dropped and not rounded: 10:05:59 reads 10:05.
    EXPECT_TRUE(shows("Last PriceTable download: 2024-02-18 10:05 UTC"));
    // The time is shown in UTC: 23:59 at an offset of +02:00 is 21:59, on the same day.
    EXPECT_TRUE(shows("Last HarvestMap sync: 2024-02-19 21:59 UTC"));
    EXPECT_TRUE(shows("Version: 0.4.23"));
    EXPECT_TRUE(shows("Game AddOn folder", heading));
}

TEST_F(SettingsTest, ChosenFolderIsCheckedStoredAndClearedThenRefreshes) {
    fs::create_directories(dir / "game/live/AddOns/Alpha");
    // A folder with a text file of its own name, which makes it the one add-on folder that the
    // message counts.
    std::ofstream(dir / "game/live/AddOns/Alpha/Alpha.txt") << "## Title: Alpha\n";
    zenity("echo '" + (dir / "game/live").string() + "'\n");
    click("🗁 Browse...", heading);
    // Waits for the task and not for the dialog: clearing the records starts only after the answer
    // was read, checked and stored.
    frames_until([this] { return !script.clear_installed.empty(); });
    ASSERT_EQ(script.clear_installed.size(), 1u);
    EXPECT_EQ(app->service.config.addon_dir, dir / "game/live/AddOns") << "the AddOns folder inside is used";
    EXPECT_EQ(stored().addon_dir, dir / "game/live/AddOns");
    EXPECT_EQ(settings.folder_message, "The chosen folder holds an AddOns folder; using " +
                                           (dir / "game/live/AddOns").string() +
                                           ". It holds 1 add-on folder.");
    EXPECT_EQ(frame().kind, ResponseKind::None) << "no answer until the records are cleared";
    script.clear_installed.back()->succeed();
    // The refresh is answered once, in the frame that sees the task end; the next frame is quiet
    // again.
    EXPECT_EQ(frame().kind, ResponseKind::Refresh);
    EXPECT_EQ(frame().kind, ResponseKind::None);

    // The same folder again clears again; a missing one and a cancelled dialog change nothing.
    click("🗁 Browse...", heading);
    frames_until([this] { return script.clear_installed.size() == 2; });
    EXPECT_EQ(script.clear_installed.size(), 2u);
    script.clear_installed.back()->fail("disk gone");
    EXPECT_EQ(frame().kind, ResponseKind::None) << "a failed clear does not refresh";
    zenity("echo '" + (dir / "nowhere").string() + "'\n");
    click("🗁 Browse...", heading);
    frames_until([this] { return !settings.folder_dialog.pending(); });
    // The dialog is done, but its result may not have been taken in yet; one more frame makes sure
    // the page has seen it.
    frame();
    EXPECT_EQ(settings.folder_message, "The folder " + (dir / "nowhere").string() + " does not exist.");
    EXPECT_EQ(app->service.config.addon_dir, dir / "game/live/AddOns");
    zenity("exit 1\n");
    click("🗁 Browse...", heading);
    frames_until([this] { return !settings.folder_dialog.pending(); });
    frame();
    EXPECT_EQ(script.clear_installed.size(), 2u);
    const auto errors = app->service.list_errors();
    // One error for the whole test, from the clear that failed. The folder that does not exist is
    // told on the page, and a cancelled dialog counts as no error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Clearing installed addons");
}

TEST_F(SettingsTest, FoundAddOnsFoldersAreOneClickChoices) {
    const fs::path found = dir / "home/Documents/Elder Scrolls Online/pts/AddOns";
    fs::create_directories(found);
    const std::string label = "Found: ~/Documents/Elder Scrolls Online/pts/AddOns";
    EXPECT_TRUE(shows(label)) << "the profile folder is written ~";
    const auto row = ui.locate(label);
    frame();
    for (const auto& use : ui.find_text("Use")) {
        // Other buttons may read "Use" as well, so the one at the height of this folder's label is
        // clicked.
        if (std::abs(use.centre().y - row.centre().y) < 10.0f) {
            ui.click(use.centre(), [this] { return draw(); });
        }
    }
    EXPECT_EQ(app->service.config.addon_dir, found);
    // Taking a found folder goes the same way as choosing one in the dialog and clears the records
    // too.
    EXPECT_EQ(script.clear_installed.size(), 1u);
    EXPECT_FALSE(shows(label)) << "the folder in use is not offered again";
}

TEST_F(SettingsTest, WithoutADialogProgramThePageOffersATextField) {
    struct Case {
        std::string button;
        // The pointers to members tie each button to its own text field and to the list of tasks
        // it should start.
        views::PathEntry views::SettingsState::*entry;
        std::string title;
        velkyn::testing::Gates<void> velkyn::testing::Script::*started;
    };
    const std::vector<Case> cases{
        {"Import from Minion...", &views::SettingsState::minion_entry, "Selecting Minion backup file",
         &velkyn::testing::Script::minion_imports},
        {"Backup", &views::SettingsState::backup_entry, "Selecting backup file",
         &velkyn::testing::Script::backups},
        {"Restore", &views::SettingsState::restore_entry, "Selecting restore file",
         &velkyn::testing::Script::restores},
    };
    for (const auto& c : cases) {
        // Each failed dialog records an error, so the list is emptied first to make the count of
        // one below belong to this button.
        app->service.clear_errors();
        click(c.button, heading);
        frames_until([&] { return (settings.*c.entry).open; });
        ASSERT_TRUE((settings.*c.entry).open) << c.button;
        EXPECT_TRUE(
            shows("⚠ No file dialog could be shown (no file dialog available: install zenity or kdialog)"));
        ASSERT_EQ(app->service.list_errors().size(), 1u);
        EXPECT_EQ(app->service.list_errors()[0].title, c.title);
        (settings.*c.entry).text = "  '~/saved/list.txt' ";
        script.file_calls.clear();
        click("Use");
        ASSERT_EQ((script.*c.started).size(), 1u) << c.button;
        // The spaces around the text and the quotes are taken off, and ~ becomes HOME: "
        // '~/saved/list.txt' " turns into home/saved/list.txt in the test's folder.
        EXPECT_EQ(script.file_calls, std::vector<fs::path>{dir / "home/saved/list.txt"});
        (script.*c.started).back()->succeed();
        frame();
        (settings.*c.entry) = {};
    }

    // The folder: a typed folder gets the same checks as a chosen one.
    click("🗁 Browse...", heading);
    frames_until([this] { return settings.folder_entry.open; });
    fs::create_directories(dir / "typed/AddOns");
    // The parent is typed, and the AddOns folder inside it is the one stored.
    settings.folder_entry.text = (dir / "typed").string();
    click("Use");
    EXPECT_EQ(app->service.config.addon_dir, dir / "typed/AddOns");
    EXPECT_EQ(script.clear_installed.size(), 1u);
}

TEST(HistorySize, KilobytesRoundedUpBelowAMegabyteThenMegabytes) {
    // Units are powers of 1024. 1025 bytes are a little over 1 kB and round up to 2; one byte less
    // than a megabyte still reads 1024 kB; 12,900,000 / 1,048,576 is 12.30, shown as 12.3.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "Kept versions: 0 kB"},
        {1, "Kept versions: 1 kB"},
        {1025, "Kept versions: 2 kB"},
        {1024 * 1024 - 1, "Kept versions: 1024 kB"},
        {1024 * 1024, "Kept versions: 1.0 MB"},
        {12'900'000, "Kept versions: 12.3 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(views::history_size_text(bytes), text) << bytes;
    }
}

TEST_F(SettingsTest, FileTasksRunOneAtATimeAndAnswerWhenTheyEnd) {
    // The dialog answers at once with the same path each time; the file need not exist, since the
    // scripted tasks do not open it.
    zenity("echo /saved/file\n");
    struct Case {
        std::string button;
        std::string running; // the disabled label while the task runs, empty when the button stays
        velkyn::testing::Gates<void> velkyn::testing::Script::*started;
        bool refresh;
        std::string title; // a failure's title on the Errors page
        // What the page says while the task runs and after it ended well, where nothing else shows it.
        std::string note_running = {};
        std::string note_done = {};
    };
    const std::vector<Case> cases{
        {"Import from Minion...", "Importing...", &velkyn::testing::Script::minion_imports, true,
         "Importing Minion backup"},
        {"Backup", "", &velkyn::testing::Script::backups, false, "Backing up addon data",
         "Backing up to /saved/file...", "Backup saved to /saved/file"},
        {"Restore", "", &velkyn::testing::Script::restores, true, "Restoring addon data",
         "Restoring from /saved/file...", "Restored from /saved/file"},
        {"Clear Cache", "Clearing...", &velkyn::testing::Script::cache_clears, true, "Clearing cache", "",
         "Cache cleared"},
    };
    for (const auto& c : cases) {
        // Success comes first, so the failing round also shows that the note of the earlier
        // success is gone.
        for (const bool succeed : {true, false}) {
            auto& gates = script.*c.started;
            // The list keeps the tasks of earlier rounds, so a new start shows as growth and not
            // as a fixed count.
            const std::size_t before = gates.size();
            click(c.button, heading);
            frames_until([&] { return gates.size() > before; });
            ASSERT_EQ(gates.size(), before + 1) << c.button;
            // Clearing the cache needs no file and opens no dialog, so no path is recorded for it.
            if (c.button != "Clear Cache") {
                EXPECT_EQ(script.file_calls.back(), fs::path("/saved/file"));
            }
            if (!c.running.empty()) {
                EXPECT_TRUE(shows(c.running, heading)) << c.button;
                EXPECT_FALSE(shows(c.button, heading)) << c.button;
                // Pressed on purpose while the task runs: the label is still there to be clicked,
                // but no second task may start.
                click(c.running, heading);
                frame();
                EXPECT_EQ(gates.size(), before + 1) << "a disabled button starts nothing";
            }
            if (!c.note_running.empty()) {
                EXPECT_TRUE(shows(c.note_running)) << c.button;
            }
            if (succeed) {
                gates.back()->succeed();
            } else {
                gates.back()->fail("broken");
            }
            // The answer comes in the first frame after the task ends. It has to be taken here,
            // because the calls of `shows` below draw frames and drop their answers.
            const auto answer = frame();
            if (!c.note_done.empty()) {
                EXPECT_EQ(shows(c.note_done), succeed) << c.button;
            }
            if (!c.note_running.empty()) {
                EXPECT_FALSE(shows(c.note_running)) << c.button;
            }
            // Only a success that may have changed what is installed or listed asks for a refresh:
            // a backup changes nothing here, and a failure does not refresh.
            EXPECT_EQ(answer.kind, succeed && c.refresh ? ResponseKind::Refresh : ResponseKind::None)
                << c.button;
            EXPECT_TRUE(shows(c.button, heading)) << "the button is back after " << c.button;
            const auto errors = app->service.list_errors();
            if (succeed) {
                EXPECT_TRUE(errors.empty()) << c.button;
            } else {
                ASSERT_EQ(errors.size(), 1u) << c.button;
                EXPECT_EQ(errors[0].title, c.title);
                EXPECT_EQ(errors[0].message, "DbGet error: broken");
                // Emptied for the next round, which expects no errors after a success.
                app->service.clear_errors();
            }
        }
    }
}

} // namespace
