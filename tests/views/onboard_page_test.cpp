// The onboarding page in headless frames on a real App, on a machine without zenity or kdialog and with
// the game in a Steam library: the page says why there is no dialog and takes a typed folder, offers the
// found folder with one click, and "Done!" loads the installed list of the chosen folder.
#include "core/src/platform.h"
#include "src/app/app.h"
#include "src/views/onboard.h"
#include "tests/app/app_fixture.h"
#include "tests/support/environment.h"
#include "tests/views/headless.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace velkyn;
namespace fs = std::filesystem;

// Each test gets its own temporary home with a Steam library inside, and an App whose tasks the
// script ends by hand. `dir` has to be declared before `library` and `proton_addons`, since both
// are built from it as the fixture is constructed.
struct OnboardPageTest : ::testing::Test {
    velkyn::testing::TempDir dir;
    velkyn::testing::Script script;
    velkyn::testing::Headless ui;
    std::unique_ptr<app::App> app;
    views::OnboardState onboard; // the page's own state
    ImFont* heading = ui.gui().fonts.heading;
    // getenv returns null for a variable that is not set, and a std::string cannot be made from
    // null. Such a variable comes back as an empty one in TearDown.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const fs::path library = dir / "home/Games/SteamLibrary";
    const fs::path proton_addons = library / "steamapps/compatdata/306130/pfx/drive_c/users/steamuser/"
                                             "My Documents/Elder Scrolls Online/live/AddOns";

    void SetUp() override {
        // This folder is never created, so a search of PATH finds no dialog program. Both
        // variables are set before the App is made, so it does not start with the real home.
        velkyn::testing::set_env("PATH", (dir / "empty-bin").string());
        velkyn::testing::set_env("HOME", (dir / "home").string());
        fs::create_directories(proton_addons);
        fs::create_directories(dir / "home/.local/share/Steam/steamapps");
        // The temporary stream closes at the end of this statement, so the library list is
        // complete on disk before the App is made.
        std::ofstream(dir / "home/.local/share/Steam/steamapps/libraryfolders.vdf")
            << "\"libraryfolders\" { \"1\" { \"path\" \"" << library.string() << "\" } }";
        core::Config config;
        config.onboard = true;
        app = std::make_unique<app::App>(velkyn::testing::make_service(dir / "data", config), script.runtime,
                                         script.operations());
        fs::create_directories(dir / "data");
        // By now the App has asked for the installed list. This ends that first load with an empty
        // list and the update below takes it in; it stays as the first entry of `installed`.
        script.installed.back()->finish(app::InstalledList{});
        app->update({});
    }
    void TearDown() override {
        // The App goes first, while PATH and HOME still point into the temporary folder.
        app.reset();
        velkyn::testing::set_env("PATH", old_path);
        velkyn::testing::set_env("HOME", old_home);
    }
    app::ViewResponse draw() { return views::draw_onboard(*app, onboard, ui.gui()); }
    bool shows(std::string_view text, ImFont* font = nullptr) {
        ui.frame([this] { return draw(); });
        return !ui.find_text(text, font).empty();
    }
    void click(std::string_view text, ImFont* font = nullptr) {
        ui.frame([this] { return draw(); });
        ui.click(ui.locate(text, font).centre(), [this] { return draw(); });
    }
    // The field's "Use" is the page's last; the found folder's comes first.
    void use_typed(const fs::path& folder) {
        onboard.folder_entry.text = folder.string();
        ui.frame([this] { return draw(); });
        ui.click(ui.find_text("Use").back().centre(), [this] { return draw(); });
    }
    // Not a plain query: it presses "Done!" and reads from the config whether onboarding ended.
    // After a true answer the App has left onboarding, so the tests expect true only once a folder
    // is set.
    bool done_enabled() {
        ui.frame([this] { return draw(); });
        click("Done!", heading);
        return !app->service.config.onboard;
    }
};

TEST_F(OnboardPageTest, TypedFolderWithoutADialogProgramThenDone) {
    EXPECT_TRUE(shows("Let's start by finding the right folder to save your AddOns:", heading));
    EXPECT_TRUE(
        shows("⚠ No file dialog could be shown (no file dialog available: install zenity or kdialog)"))
        << "said at once, on the page";
    EXPECT_FALSE(done_enabled());

    use_typed(dir / "nowhere");
    EXPECT_TRUE(shows("⚠ The folder " + (dir / "nowhere").string() + " does not exist."));
    EXPECT_FALSE(done_enabled());

    fs::create_directories(dir / "typed/live/AddOns");
    // The parent is typed here: `typed/live` holds an AddOns folder, and that inner folder is the
    // one stored.
    use_typed(dir / "typed/live");
    EXPECT_EQ(app->service.config.addon_dir, dir / "typed/live/AddOns");
    EXPECT_TRUE(done_enabled());
    // One load comes from the App's start in SetUp, the second from the button.
    EXPECT_EQ(script.installed.size(), 2u) << "Done! loads the list of the chosen folder";
}

TEST_F(OnboardPageTest, FoundSteamLibraryFolderIsOneClickAway) {
    const std::string label = "Found: ~/Games/SteamLibrary/steamapps/compatdata/306130/pfx/drive_c/users/";
    EXPECT_TRUE(shows(label));
    ui.frame([this] { return draw(); });
    ui.click(ui.find_text("Use").front().centre(), [this] { return draw(); });
    EXPECT_EQ(app->service.config.addon_dir, proton_addons);
    EXPECT_EQ(core::onboarding_start_dir(), proton_addons) << "the dialog would start there";
    EXPECT_TRUE(done_enabled());
}

} // namespace
