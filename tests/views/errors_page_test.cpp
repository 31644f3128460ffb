// The Errors page in headless frames on a real App: each entry's frame holds its buttons, Copy puts the
// entry on the clipboard, Clear empties the list.
#include "src/app/app.h"
#include "src/views/errors.h"
#include "tests/app/app_fixture.h"
#include "tests/views/headless.h"

#include <gtest/gtest.h>

namespace {

using namespace velkyn;

TEST(ErrorsPage, ButtonsStayInsideTheirFrameCopyTakesTheEntryAndClearEmptiesTheList) {
    velkyn::testing::TempDir dir;
    velkyn::testing::Script script;
    app::App app(velkyn::testing::make_service(dir.path()), script.runtime, script.operations());
    velkyn::testing::Headless ui(ImVec2(800.0f, 500.0f));
    app.service.report_error("Checking for addon updates", "Error 'Unknown' getting url http://127.0.0.1:9/");
    const auto page = [&] {
        return views::draw_errors(app, ui.gui());
    };
    ui.frame(page);
    ui.frame(page);

    const ImGuiStyle& style = ImGui::GetStyle();
    // The page's content ends one window padding inside the display; the frame's inner margin and the
    // button's own padding come before it.
    const float inner_right = 800.0f - style.WindowPadding.x - style.FramePadding.x * 2;
    const auto copy = ui.locate("Copy");
    const auto retry = ui.locate("Retry");
    const auto title = ui.locate("Checking for addon updates");
    EXPECT_LE(copy.max.x + style.FramePadding.x, inner_right + 1.0f) << "Copy keeps off the frame's border";
    EXPECT_GT(copy.min.x, retry.max.x);
    EXPECT_GT(retry.min.x, title.max.x);
    EXPECT_NEAR(copy.centre().y, title.centre().y, 4.0f);

    ui.click(copy.centre(), page);
    const std::string clipboard = ImGui::GetClipboardText();
    EXPECT_NE(clipboard.find("Checking for addon updates\nError 'Unknown' getting url"), std::string::npos)
        << clipboard;

    ui.frame(page);
    ui.click(ui.locate("Clear").centre(), page);
    EXPECT_TRUE(app.service.list_errors().empty());
    ui.frame(page);
    EXPECT_FALSE(ui.find_text("No errors recorded.").empty());
}

} // namespace
