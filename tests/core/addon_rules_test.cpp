// The add-on list rules the window and the command line share: the update rule, counters and popularity,
// the sort order with updates on top and the name filter.
#include "core/src/addon_rules.h"
#include "core/src/text.h"
#include "tests/support/addon_samples.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::ids;
using velkyn::testing::row;
using velkyn::testing::sample;

// The expected orders rest on the rows of sample(), so a change to those rows means working out
// this table again.
TEST(SortAddons, EachFieldInBothDirections) {
    struct Case {
        SortField field;
        std::vector<std::int32_t> ascending;
    };
    // Names and authors compare lower-cased byte by byte ("ä" sorts after every ASCII letter); dates as
    // text; counters as numbers where absent, non-numeric and out-of-range texts are all 0.
    const Case cases[] = {
        {SortField::Name, {7, 30, 2, 12, -4}},
        {SortField::Author, {-4, 2, 7, 30, 12}},
        {SortField::Date, {2, 7, 30, 12, -4}},
        {SortField::TotalDownloads, {2, -4, 12, 30, 7}},
        {SortField::MonthlyDownloads, {2, 7, 12, 30, -4}},
        {SortField::Likes, {30, 2, -4, 7, 12}},
        {SortField::Id, {-4, 2, 7, 12, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.field));
        // Each field starts from a fresh copy, because rows with equal keys keep their incoming
        // order and would otherwise carry over the order of the previous field.
        auto list = sample();
        core::sort_addons(list, c.field, true);
        EXPECT_EQ(ids(list), c.ascending);
        core::sort_addons(list, c.field, false);
        // The exact reverse holds as long as the sample does not mix updates with other rows,
        // since updates stay on top in both directions.
        EXPECT_EQ(ids(list), std::vector<std::int32_t>(c.ascending.rbegin(), c.ascending.rend()));
    }
}

TEST(SortAddons, EqualKeysKeepTheirOrderAscendingAndAreReversedDescending) {
    // The three names are equal once lower-cased, so the ids reveal what happens to ties.
    std::vector<AddonInfo> list{row(1, "same"), row(2, "Same"), row(3, "SAME")};
    core::sort_addons(list, SortField::Name, true);
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{1, 2, 3}));
    // Descending reverses the whole sorted list, ties included.
    core::sort_addons(list, SortField::Name, false);
    // A stable sort with the comparison turned round would leave 1, 2, 3 here. Callers see 3, 2, 1
    // because the finished ascending list is turned over.
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{3, 2, 1}));
}

TEST(SortAddons, UpdatesStayOnTopInBothDirections) {
    auto list = sample();
    // Every row is first made up to date, so that the two changes below are the only updates in
    // the list.
    for (auto& addon : list) {
        addon.installed = true;
        addon.installed_version = addon.version;
    }
    list[0].installed_version = "0.9"; // id 30, 0 likes ("abc")
    list[3].installed_version.reset(); // id 12, 1000 likes: no installed version counts as an update
    core::sort_addons(list, SortField::Likes, false);
    // The updates 12 (1000 likes) and 30 (0 likes) come first, sorted among themselves, and then
    // the others by falling likes.
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{12, 30, 7, -4, 2}));
    core::sort_addons(list, SortField::Likes, true);
    // The direction turns round inside each group, but the groups do not change places: 30 and 12
    // still lead, although 12 has the most likes.
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{30, 12, 2, -4, 7}));
}

TEST(UpdateAvailable, AnyTextDifferenceOfAnInstalledAddOn) {
    struct Case {
        bool installed;
        std::optional<std::string> installed_version;
        std::string version;
        bool update;
    };
    // A missing installed version compares like an empty text: it differs from "1.0" but not from
    // "". The comparison does not trim, so "1.0 " is an update over "1.0", and a row that is not
    // installed never is one, whatever its versions say.
    const Case cases[] = {
        {true, "1.0", "1.0", false},
        {true, "1.1", "1.0", true}, // no ordering: an older catalogue
                                    // version still differs
        {true, std::nullopt, "1.0", true},
        {true, std::nullopt, "", false},
        {true, "1.0 ", "1.0", true},
        {false, std::nullopt, "1.0", false},
        {false, "0.1", "1.0", false},
    };
    for (const Case& c : cases) {
        AddonInfo addon = row(1, "a");
        addon.installed = c.installed;
        addon.installed_version = c.installed_version;
        addon.version = c.version;
        EXPECT_EQ(core::update_available(addon), c.update)
            << c.installed << " " << c.installed_version.value_or("(none)") << " " << c.version;
    }
}

TEST(Counters, NumbersThatDoNotParseCountAsZeroAndOnlyAbove5000IsPopular) {
    // The whole text has to be a number: "12abc" and " 12" give 0 and not 12, while a leading sign
    // is accepted. 2147483648 is one more than INT32_MAX and gives 0; it is not clamped to the
    // maximum.
    const std::pair<std::optional<std::string>, std::int32_t> values[] = {
        {std::nullopt, 0}, {"", 0},        {"abc", 0}, {"12abc", 0},
        {" 12", 0},        {"-7", -7},     {"+7", 7},  {"2147483647", INT32_MAX},
        {"2147483648", 0}, {"5000", 5000},
    };
    for (const auto& [text, value] : values) {
        EXPECT_EQ(core::count_value(text), value) << text.value_or("(none)");
    }
    AddonInfo addon = row(1, "a");
    // The first element spells out the pair type so that the compiler can deduce it for the braced
    // ones after it. The limit itself, 5000, is not popular yet, and a total that does not parse
    // counts as 0.
    for (const auto& [total, popular] : {std::pair<std::optional<std::string>, bool>{"5000", false},
                                         {"5001", true},
                                         {"abc", false},
                                         {std::nullopt, false}}) {
        addon.download_total = total;
        EXPECT_EQ(core::is_popular(addon), popular) << total.value_or("(none)");
    }
}

TEST(Filter, MatchesLowerCasedNamesAnywhere) {
    const std::vector<AddonInfo> list{row(1, "ÉLAN Vital"), row(2, "Élan"), row(3, "Balance"),
                                      row(4, "plain")};
    // The search text is lower-cased before the call. "éLa" becomes "éla" and finds both "ÉLAN
    // Vital" and "Élan", so case folding has to cover letters outside ASCII too.
    EXPECT_EQ(ids(core::filter_addons(list, core::lower_case("éLa"))), (std::vector<std::int32_t>{1, 2}));
    // "Balance" matches in the middle of the word; "plain" has the two letters, but not next to
    // each other.
    EXPECT_EQ(ids(core::filter_addons(list, "an")), (std::vector<std::int32_t>{1, 2, 3}));
    // An empty search text keeps the whole list.
    EXPECT_EQ(ids(core::filter_addons(list, "")).size(), 4u);
}

} // namespace
} // namespace velkyn::core
