// The add-on lists' rules without drawing: the sort order with updates on top, re-sorting only on a
// change, text shortening, the update rule, the library split and the name filter.
#include "core/src/log.h"
#include "src/views/installed.h"
#include "src/views/ui_helpers.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace {

using namespace velkyn;
using views::AddonInfo;
using views::SortField;

AddonInfo row(std::int32_t id, std::string name) {
    AddonInfo info;
    info.id = id;
    info.name = std::move(name);
    info.author_name = "author";
    info.version = "1.0";
    info.date = "2024-01-01 00:00:00 UTC";
    return info;
}

std::vector<std::int32_t> ids(const std::vector<AddonInfo>& list) {
    std::vector<std::int32_t> out;
    for (const auto& addon : list) {
        out.push_back(addon.id);
    }
    return out;
}

std::vector<std::int32_t> ids(const std::vector<const AddonInfo*>& list) {
    std::vector<std::int32_t> out;
    for (const auto* addon : list) {
        out.push_back(addon->id);
    }
    return out;
}

// Five add-ons whose every key orders them differently; none has an update.
std::vector<AddonInfo> sample() {
    std::vector<AddonInfo> list;
    auto add = [&list](std::int32_t id, std::string name, std::string author, std::string date,
                       std::optional<std::string> total, std::optional<std::string> monthly,
                       std::optional<std::string> likes) {
        AddonInfo info = row(id, std::move(name));
        info.author_name = std::move(author);
        info.date = std::move(date);
        info.download_total = std::move(total);
        info.download_monthly = std::move(monthly);
        info.favorite_total = std::move(likes);
        list.push_back(std::move(info));
    };
    add(30, "beta", "Zed", "2023-05-01 10:00:00 UTC", "700", "9", "abc");
    add(-4, "Älpha", "adam", "2024-02-01 10:00:00 UTC", "x12", "50", "3");
    add(7, "alpha", "Mia", "2022-12-31 23:59:59 UTC", "15000", std::nullopt, "40");
    add(12, "Gamma", "ÉMILE", "2024-02-01 09:00:00 UTC", std::nullopt, "2147483648", "1000");
    add(2, "delta", "bob", "2019-01-01 00:00:00 UTC", "-5", "-1", std::nullopt);
    return list;
}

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
        SCOPED_TRACE(std::string(views::sort_field_text(c.field)));
        auto list = sample();
        views::sort_addons(list, c.field, true);
        EXPECT_EQ(ids(list), c.ascending);
        views::sort_addons(list, c.field, false);
        EXPECT_EQ(ids(list), std::vector<std::int32_t>(c.ascending.rbegin(), c.ascending.rend()));
    }
}

TEST(SortAddons, EqualKeysKeepTheirOrderAscendingAndAreReversedDescending) {
    std::vector<AddonInfo> list{row(1, "same"), row(2, "Same"), row(3, "SAME")};
    views::sort_addons(list, SortField::Name, true);
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{1, 2, 3}));
    // Descending reverses the whole sorted list, ties included.
    views::sort_addons(list, SortField::Name, false);
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{3, 2, 1}));
}

TEST(SortAddons, UpdatesStayOnTopInBothDirections) {
    auto list = sample();
    for (auto& addon : list) {
        addon.installed = true;
        addon.installed_version = addon.version;
    }
    list[0].installed_version = "0.9"; // id 30, 0 likes ("abc")
    list[3].installed_version.reset(); // id 12, 1000 likes: no installed version counts as an update
    views::sort_addons(list, SortField::Likes, false);
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{12, 30, 7, -4, 2}));
    views::sort_addons(list, SortField::Likes, true);
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{30, 12, 2, -4, 7}));
}

TEST(UpdateAvailable, AnyTextDifferenceOfAnInstalledAddOn) {
    struct Case {
        bool installed;
        std::optional<std::string> installed_version;
        std::string version;
        bool update;
    };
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
        EXPECT_EQ(views::update_available(addon), c.update)
            << c.installed << " " << c.installed_version.value_or("(none)") << " " << c.version;
    }
}

TEST(Counters, NumbersThatDoNotParseCountAsZeroAndOnlyAbove5000IsPopular) {
    const std::pair<std::optional<std::string>, std::int32_t> values[] = {
        {std::nullopt, 0}, {"", 0},        {"abc", 0}, {"12abc", 0},
        {" 12", 0},        {"-7", -7},     {"+7", 7},  {"2147483647", INT32_MAX},
        {"2147483648", 0}, {"5000", 5000},
    };
    for (const auto& [text, value] : values) {
        EXPECT_EQ(views::count_value(text), value) << text.value_or("(none)");
    }
    AddonInfo addon = row(1, "a");
    for (const auto& [total, popular] : {std::pair<std::optional<std::string>, bool>{"5000", false},
                                         {"5001", true},
                                         {"abc", false},
                                         {std::nullopt, false}}) {
        addon.download_total = total;
        EXPECT_EQ(views::is_popular(addon), popular) << total.value_or("(none)");
    }
}

struct SortChangeTest : ::testing::Test {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    std::shared_ptr<spdlog::logger> logger = log::logger(log::kInstalledView);

    void SetUp() override { logger->sinks().push_back(sink); }
    void TearDown() override { logger->sinks().pop_back(); }
    std::size_t lines() { return sink->last_formatted().size(); }
};

TEST_F(SortChangeTest, SortsAndLogsOnlyWhenFieldOrDirectionChanged) {
    views::SortState state;
    auto list = sample();
    EXPECT_FALSE(views::apply_sort_change(state, list, log::kInstalledView));
    EXPECT_EQ(lines(), 0u);

    // A new field starts in its own direction, whatever the flag said.
    state.field = SortField::Date;
    state.ascending = true;
    EXPECT_TRUE(views::apply_sort_change(state, list, log::kInstalledView));
    EXPECT_FALSE(state.ascending);
    EXPECT_EQ(ids(list), (std::vector<std::int32_t>{-4, 12, 30, 7, 2}));
    ASSERT_EQ(lines(), 1u);
    const auto raw = sink->last_raw();
    const auto& line = raw.back();
    EXPECT_EQ(std::string(line.payload.data(), line.payload.size()), "Sorting addons");
    EXPECT_EQ(line.level, spdlog::level::info);
    EXPECT_FALSE(views::apply_sort_change(state, list, log::kInstalledView)) << "nothing changed since";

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
    views::click_header(SortField::TotalDownloads, field, ascending);
    EXPECT_EQ(field, SortField::TotalDownloads);
    EXPECT_FALSE(ascending);
}

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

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
        EXPECT_TRUE(valid_utf8(result)) << text;
    }
}

TEST(LowerCase, AsciiAndUnicodeWithInvalidBytesKept) {
    EXPECT_EQ(views::lower_case("LibAddonMenu-2.0"), "libaddonmenu-2.0");
    EXPECT_EQ(views::lower_case("ÄÖÜ ΣΑΣ Жя"), "äöü σας жя"); // final sigma included
    EXPECT_EQ(views::lower_case("İ"), "i̇");                   // full mapping: two code points
    EXPECT_EQ(views::lower_case("A\xFF"
                                "B"),
              "a\xFF"
              "b");
}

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
    for (auto& addon : display) {
        addon.installed = true;
        addon.installed_version = "1.0";
    }
    display[3].installed_version = "0.9";
    display[1].installed_version = "0.8";

    const auto split = views::installed_rows(display, "");
    EXPECT_EQ(ids(split.addons), (std::vector<std::int32_t>{1, 3, 4}));
    EXPECT_EQ(ids(split.libraries), (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(split.updates, (std::vector<std::int32_t>{2, 4}));

    const auto filtered = views::installed_rows(display, views::lower_case("LIB"));
    EXPECT_EQ(ids(filtered.addons), (std::vector<std::int32_t>{2, 3, 5})) << "libraries included";
    EXPECT_TRUE(filtered.libraries.empty());
    EXPECT_EQ(filtered.updates, (std::vector<std::int32_t>{2, 4})) << "updates ignore the filter";

    EXPECT_TRUE(views::installed_rows(display, "nothing like it").addons.empty());
}

TEST(Filter, MatchesLowerCasedNamesAnywhere) {
    const std::vector<AddonInfo> list{row(1, "ÉLAN Vital"), row(2, "Élan"), row(3, "Balance"),
                                      row(4, "plain")};
    EXPECT_EQ(ids(views::filter_addons(list, views::lower_case("éLa"))), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(ids(views::filter_addons(list, "an")), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(ids(views::filter_addons(list, "")).size(), 4u);
}

TEST(SetInstalled, ReloadIsSortedByTheCurrentChoiceWithoutAnotherSort) {
    views::InstalledState state;
    state.sort.field = SortField::Id;
    state.sort.ascending = false;
    views::set_installed(state, sample());
    EXPECT_EQ(ids(state.display), (std::vector<std::int32_t>{30, 12, 7, 2, -4}));
    EXPECT_FALSE(views::apply_sort_change(state.sort, state.display, log::kInstalledView));
}

} // namespace
