// The window of a failed start-up in headless frames: the message as the player reads it, "Retry" and
// "Quit", and the spinner in their place while a retry runs.
#include "src/views/fatal.h"
#include "tests/views/headless.h"

#include <gtest/gtest.h>

namespace {

using namespace velkyn;
using views::FatalAnswer;

TEST(FatalWindow, ShowsTheMessageAndAnswersRetryAndQuit) {
    velkyn::testing::Headless ui(ImVec2(600.0f, 260.0f));
    const std::string message =
        "Error 'Unknown' getting url http://127.0.0.1:9/v3/globalconfig.json: refused";
    bool retrying = false;
    int failed_retries = 0;
    FatalAnswer answer = FatalAnswer::None;
    const auto page = [&] {
        if (const auto given = views::draw_fatal(ui.gui(), message, retrying, failed_retries);
            given != FatalAnswer::None) {
            answer = given;
        }
        return app::ViewResponse{};
    };
    ui.frame(page);
    EXPECT_FALSE(ui.find_text("⚠ Velkyn could not start", ui.gui().fonts.heading).empty());
    EXPECT_FALSE(ui.find_text("Error 'Unknown' getting url").empty());
    EXPECT_TRUE(ui.find_text("Tried again").empty()) << "nothing was tried again yet";
    for (const auto& [label, expected] : std::vector<std::pair<std::string, FatalAnswer>>{
             {"Retry", FatalAnswer::Retry}, {"Quit", FatalAnswer::Quit}}) {
        answer = FatalAnswer::None;
        ui.frame(page);
        ui.click(ui.locate(label).centre(), page);
        EXPECT_EQ(answer, expected) << label;
    }
    retrying = true;
    ui.frame(page);
    EXPECT_TRUE(ui.find_text("Quit").empty());
    EXPECT_FALSE(ui.find_text("Retrying...").empty());

    // A retry that fails the same way still shows that it ran.
    retrying = false;
    for (const auto& [count, text] : std::vector<std::pair<int, std::string>>{
             {1, "Tried again 1 time; the last try failed as above."},
             {2, "Tried again 2 times; the last try failed as above."}}) {
        failed_retries = count;
        ui.frame(page);
        EXPECT_FALSE(ui.find_text(text).empty()) << text;
    }
    EXPECT_FALSE(ui.find_text("Retry").empty());
}

} // namespace
