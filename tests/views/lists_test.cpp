// The window's list rules without drawing: re-sorting only on a change, header clicks, text shortening,
// the library split with the update rule's rows, and a reload sorted by the current choice.
#include "core/src/log.h"
#include "src/views/addon_list.h"
#include "src/views/installed.h"
#include "tests/support/addon_samples.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace {

using namespace velkyn;
using velkyn::testing::ids;
using velkyn::testing::row;
using velkyn::testing::sample;
using views::AddonInfo;
using views::SortField;

// Attaches a ring buffer to the installed view's logger so that a test can count the messages a
// sort writes. The buffer holds 16 entries, so lines() is a true count only up to that number.
struct SortChangeTest : ::testing::Test {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    std::shared_ptr<spdlog::logger> logger = log::logger(log::kInstalledView);

    void SetUp() override { logger->sinks().push_back(sink); }
    // The logger is fetched by name and outlives the test, so the sink must come off again.
    // pop_back() takes the last one, which is right as long as a test adds no sink of its own.
    void TearDown() override { logger->sinks().pop_back(); }
    std::size_t lines() { return sink->last_formatted().size(); }
};

TEST_F(SortChangeTest, SortsAndLogsOnlyWhenFieldOrDirectionChanged) {
    views::SortState state;
    auto list = sample();
    // A fresh state has no change to apply, so the list is neither sorted nor logged.
    EXPECT_FALSE(views::apply_sort_change(state, list, log::kInstalledView));
    EXPECT_EQ(lines(), 0u);

    // A new field starts in its own direction, whatever the flag said.
    state.field = SortField::Date;
    // Set against Date's own direction, so the false checked below shows that the field change
    // overwrote it.
    state.ascending = true;
    EXPECT_TRUE(views::apply_sort_change(state, list, log::kInstalledView));
    EXPECT_FALSE(state.ascending);
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{-4, 12, 30, 7, 2}));
    ASSERT_EQ(lines(), 1u);
    // `line` refers into this copy of the buffer, so the copy needs a name to stay alive. The
    // payload is a view without a closing null, hence the string built from pointer and size.
    const auto raw = sink->last_raw();
    const auto& line = raw.back();
    EXPECT_EQ(std::string(line.payload.data(), line.payload.size()), "Sorting addons");
    EXPECT_EQ(line.level, spdlog::level::info);
    EXPECT_FALSE(views::apply_sort_change(state, list, log::kInstalledView)) << "nothing changed since";

    // The field stays the same this time, so the flag counts as a choice and is kept: the order is
    // the previous one reversed.
    state.ascending = true;
    EXPECT_TRUE(views::apply_sort_change(state, list, log::kInstalledView));
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{2, 7, 30, 12, -4}));
    EXPECT_EQ(lines(), 2u);

    state.field = SortField::Id; // as the sort combo does: the direction is left alone...
    state.ascending = false;
    EXPECT_TRUE(views::apply_sort_change(state, list, log::kInstalledView));
    EXPECT_TRUE(state.ascending) << "...and the change puts ID's own direction in place";
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{-4, 2, 7, 12, 30}));
}

TEST(HeaderClick, CurrentFieldFlipsAndAnotherStartsInItsDefaultDirection) {
    SortField field = SortField::Likes;
    bool ascending = false;
    views::click_header(SortField::Name, field, ascending);
    EXPECT_EQ(field, SortField::Name);
    EXPECT_TRUE(ascending);
    views::click_header(SortField::Name, field, ascending);
    EXPECT_FALSE(ascending);
    // The flag is already false before this click. A plain flip would make it true, so false shows
    // that the new field brought its own direction.
    views::click_header(SortField::TotalDownloads, field, ascending);
    EXPECT_EQ(field, SortField::TotalDownloads);
    EXPECT_FALSE(ascending);
}

// The limit is n + 4 because " ..." takes four bytes itself: a shortened text is at most 15 + 4 =
// 19 bytes, no longer than the longest text left whole. The cut moves back to the start of a
// character, as with "ab" and three symbols, which keeps 2 + 12 = 14 bytes.
TEST(TruncateText, ShortensPastNPlusFourBytesWithoutSplittingACharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Nineteen bytes long", "Nineteen bytes long"},  // 19 = 15 + 4: whole
        {"Twenty bytes is long", "Twenty bytes is ..."}, // 20: first 15 bytes and " ..."
        {"ÄÖÜäöüßÄÖÜ", "ÄÖÜäöüß ..."},                   // byte 15 is inside the second "Ä": cut before it
        {"aÄÖÜäöüßÄÖÜ", "aÄÖÜäöüß ..."},                 // byte 15 starts a character: 15 bytes kept
        {"ab🔍🔍🔍🔍🔍", "ab🔍🔍🔍 ..."},                        // inside a four-byte symbol
        {"日本語のアドオン名前です", "日本語のア ..."},
    };
    for (const auto& [text, shortened] : cases) {
        const std::string result = views::truncate_text(text, 15);
        EXPECT_EQ(result, shortened) << text;
        // Catches a split character on its own, even if an expected text above were wrong.
        EXPECT_TRUE(core::is_valid_utf8(result)) << text;
    }
}

// A text without a space comes back whole, and an empty one stays empty.
TEST(DatePart, TextBeforeTheFirstSpace) {
    EXPECT_EQ(views::date_part("2024-02-18 10:00:00 UTC"), "2024-02-18");
    EXPECT_EQ(views::date_part("2024-02-18"), "2024-02-18");
    EXPECT_EQ(views::date_part(""), "");
}

TEST(InstalledRows, LibrariesApartUnlessFilteringAndUpdatesInDisplayOrder) {
    std::vector<AddonInfo> display{row(1, "Map Pins"), row(2, "LibAddonMenu"), row(3, "LibLower"),
                                   row(4, "Combat Alerts"), row(5, "LibGPS")};
    display[1].category = "Libraries";
    display[2].category = "libraries"; // another letter case is not the library category
    display[4].category = "Libraries";
    // Every row starts out installed at 1.0. The two lines after the loop then make ids 4 and 2
    // differ from the catalogue, one below it and one above.
    for (auto& addon : display) {
        addon.installed = true;
        addon.installed_version = "1.0";
    }
    display[3].installed_version = "0.9";
    display[1].installed_version = "1.1"; // the catalogue went back to 1.0: an update all the same

    // An empty filter means no filter, and only then are the libraries split off. Id 3 stays with
    // the add-ons because its category differs in letter case.
    const auto split = views::installed_rows(display, "");
    EXPECT_EQ(ids(split.addons), (std::vector<std::int32_t>{1, 3, 4}));
    EXPECT_EQ(ids(split.libraries), (std::vector<std::int32_t>{2, 5}));
    // Ids 2 and 4 are a library and an add-on: the updates run across both groups in display
    // order.
    EXPECT_EQ(split.updates, (std::vector<std::int32_t>{2, 4}));

    // The filter is passed in lower case, which the caller sees to, and it is compared with names
    // in any case: "lib" finds LibAddonMenu, LibLower and LibGPS.
    const auto filtered = views::installed_rows(display, views::lower_case("LIB"));
    EXPECT_EQ(ids(filtered.addons), (std::vector<std::int32_t>{2, 3, 5})) << "libraries included";
    EXPECT_TRUE(filtered.libraries.empty());
    EXPECT_EQ(filtered.updates, (std::vector<std::int32_t>{2, 4})) << "updates ignore the filter";

    EXPECT_TRUE(views::installed_rows(display, "nothing like it").addons.empty());
}

TEST(SetInstalled, ReloadIsSortedByTheCurrentChoiceWithoutAnotherSort) {
    views::InstalledState state;
    state.sort.field = SortField::Id;
    // The opposite of ID's own direction. If set_installed sorted without marking the choice as
    // applied, the next apply_sort_change would take it for a new field, turn the flag to
    // ascending and sort again.
    state.sort.ascending = false;
    views::set_installed(state, sample());
    EXPECT_EQ(ids(state.display), (std::vector<std::int32_t>{30, 12, 7, 2, -4}));
    EXPECT_FALSE(views::apply_sort_change(state.sort, state.display, log::kInstalledView));
}

} // namespace
