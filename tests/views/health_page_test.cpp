/*
 * Draws a prepared health report in headless ImGui frames and checks the groups, the answer of
 * each fix button and how a typed API version is taken over. The fixture fills the state before
 * each test, so the page has a finished report from its first frame. A click draws the page, finds
 * the label in that frame and returns the page's response, which carries the add-on id of the
 * finding's action. The navigation label and the API version field are tested on the state alone,
 * without a frame.
 */
#include "src/views/health.h"
#include "tests/views/headless.h"

#include <gtest/gtest.h>

namespace velkyn {
namespace {

using app::ResponseKind;
using core::Finding;
using core::FindingKind;
using core::FixKind;
using core::Severity;

Finding finding(Severity severity, FindingKind kind, std::string addon, core::FixAction action = {}) {
    Finding out;
    out.severity = severity;
    out.kind = kind;
    out.addon = std::move(addon);
    // `addon` was moved from on the line above, so this and the texts below must read `out.addon`.
    // Building the texts from the name lets a test find one finding's sentence on the page.
    out.folders = {out.addon};
    out.game = "What the game does with " + out.addon + ".";
    out.fix = "What to do about " + out.addon + ".";
    out.action = std::move(action);
    return out;
}

struct HealthPageTest : ::testing::Test {
    velkyn::testing::Headless ui;
    views::HealthState state;

    void SetUp() override {
        core::HealthReport report;
        // The number and the text both appear on the page, as "Using 101046: estimated: from two
        // recent releases."
        report.api_version = {101046, "estimated: from two recent releases", true};
        report.addon_count = 4;
        report.manifest_count = 5;
        // Two errors, one warning and one note: the counts in the group headings and in the
        // navigation label follow from this list. Only "Old" has no action, so it offers no fix to
        // click.
        report.findings = {
            finding(Severity::Error, FindingKind::MissingDependency, "Maps",
                    {FixKind::Install, 1200, "LibMainMenu-2.0"}),
            finding(Severity::Error, FindingKind::DependencyTooOld, "Chat",
                    {FixKind::Update, 2171, "LibZone"}),
            finding(Severity::Warning, FindingKind::WrapperFolder, "Bags",
                    {FixKind::ShowDetails, 42, "Bags"}),
            finding(Severity::Info, FindingKind::OutOfDate, "Old"),
        };
        state.report = std::move(report);
    }
    app::ViewResponse draw() { return views::show_health(ui.gui(), state); }
    app::ViewResponse frame() {
        return ui.frame([this] { return draw(); });
    }
    app::ViewResponse click(std::string_view label) {
        // The label is looked up in the last drawn frame, so the page is drawn first. A label that
        // is not on screen makes locate() throw, which fails the test.
        frame();
        return ui.click(ui.locate(label).centre(), [this] { return draw(); });
    }
    bool shows(std::string_view text, ImFont* font = nullptr) { return !ui.find_text(text, font).empty(); }
};

TEST_F(HealthPageTest, GroupsBySeverityAndAnswersEachFixButton) {
    frame();
    EXPECT_TRUE(shows("Errors: the game will not load these (2)", ui.gui().fonts.heading));
    EXPECT_TRUE(shows("Warnings: loaded, but not as meant (1)", ui.gui().fonts.heading));
    EXPECT_TRUE(shows("Notes (1)", ui.gui().fonts.heading));
    EXPECT_TRUE(shows("What the game does with Maps."));
    EXPECT_FALSE(shows("What the game does with Old.")) << "notes start folded";
    EXPECT_TRUE(shows("Using 101046: estimated: from two recent releases."));

    // The button's text takes the name from the finding's action, not the add-on that has the
    // problem: the finding on "Maps" offers LibMainMenu-2.0 and answers with its id, 1200.
    const auto install = click("✚ Install LibMainMenu-2.0");
    EXPECT_EQ(install.kind, ResponseKind::Install);
    EXPECT_EQ(install.addon_id, 1200);
    const auto update = click("⮉ Update LibZone");
    EXPECT_EQ(update.kind, ResponseKind::Update);
    EXPECT_EQ(update.addon_id, 2171);
    const auto details = click("ℹ Bags");
    EXPECT_EQ(details.kind, ResponseKind::ShowDetails);
    EXPECT_EQ(details.addon_id, 42);
}

TEST_F(HealthPageTest, AnInstallUnderWayShowsWhereItStandsInPlaceOfItsButton) {
    core::WorkState queued;
    // Work is keyed by add-on id. 1200 is the id in the "Maps" finding's action, so only that
    // button gives way, and a default WorkState reads as queued.
    ui.gui().work = {{1200, queued}};
    frame();
    EXPECT_TRUE(shows("LibMainMenu-2.0: queued"));
    EXPECT_FALSE(shows("✚ Install LibMainMenu-2.0"));
    EXPECT_TRUE(shows("⮉ Update LibZone")) << "other fixes keep their buttons";
}

TEST_F(HealthPageTest, NavigationCountsErrorsOnceAReportIsThere) {
    // Only the two errors count, not the warning or the note. A state without a report shows no
    // number at all.
    EXPECT_EQ(views::health_nav_label(state), "♥ Health (2)");
    EXPECT_EQ(views::health_nav_label(views::HealthState{}), "♥ Health");
}

TEST_F(HealthPageTest, ApiVersionFieldTakesNumbersOrReturnsToTheEstimate) {
    // Cleared before each try, so that a true value afterwards can only come from
    // apply_api_version.
    state.stale = false;
    state.api_text = "101047";
    views::apply_api_version(state);
    EXPECT_EQ(state.api_version, 101047u);
    EXPECT_TRUE(state.stale);

    state.stale = false;
    // Starts with digits on purpose: a number followed by other characters is refused as a whole,
    // not read as 10.
    state.api_text = "10x";
    views::apply_api_version(state);
    EXPECT_EQ(state.api_version, 101047u) << "a refused text keeps the number in use";
    EXPECT_FALSE(state.stale);
    EXPECT_FALSE(state.api_problem.empty());

    // Blanks count as an empty field: the typed number is dropped, the earlier problem text goes
    // away and the report becomes stale again.
    state.api_text = "  ";
    views::apply_api_version(state);
    EXPECT_EQ(state.api_version, std::nullopt);
    EXPECT_TRUE(state.stale);
    EXPECT_TRUE(state.api_problem.empty());
}

} // namespace
} // namespace velkyn
