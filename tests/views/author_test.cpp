// The Author page in headless ImGui frames and the way to it: an author cell of any table answers
// ShowAuthor, the App opens the page and "⮪ Close" returns to where the player was.
#include "src/app/app.h"
#include "src/views/author.h"
#include "src/views/pages.h"
#include "tests/views/catalogue_pages.h"
#include "tests/views/headless.h"

#include <gtest/gtest.h>

namespace {

using namespace velkyn;
using app::ResponseKind;
using velkyn::testing::listed;
using views::SortField;

std::vector<std::int32_t> ids(const std::vector<views::AddonInfo>& list) {
    std::vector<std::int32_t> out;
    for (const auto& addon : list) {
        out.push_back(addon.id);
    }
    return out;
}

// Members are initialised in declaration order: `queries` is built from `script` and `heading`
// from `ui`, so those two must stay above them.
struct AuthorTest : ::testing::Test {
    velkyn::testing::Headless ui;
    velkyn::testing::QueryScript script;
    views::CatalogueQueries queries = script.queries();
    views::AuthorState state;
    ImFont* heading = ui.gui().fonts.heading;

    app::ViewResponse draw() { return views::show_author(ui.gui(), state, queries); }
    app::ViewResponse frame() {
        return ui.frame([this] { return draw(); });
    }
    // The text is located before the click's own frames run, so it must already be on screen from
    // an earlier frame. A font narrows the search to text drawn in that face.
    app::ViewResponse click(std::string_view text, ImFont* font = nullptr) {
        return ui.click(ui.locate(text, font).centre(), [this] { return draw(); });
    }
};

TEST_F(AuthorTest, ListsTheAuthorsAddOnsByNameWithItsOwnSortAndClosesBack) {
    views::refresh_author(state, queries);
    EXPECT_TRUE(script.author_calls.empty()) << "no author yet";

    // Opening asks for the list at once. The answer stays pending until the test finishes it,
    // which keeps the next frame in its loading state.
    views::open_author(state, "Ann", queries);
    EXPECT_EQ(script.author_calls, std::vector<std::string>{"Ann"});
    frame();
    EXPECT_TRUE(ui.find_text("⮪ Close", heading).empty()) << "a spinner while it loads";

    // One add-on gets an old date and the names arrive unsorted, so sorting by name and sorting by
    // date must give different orders.
    auto older = listed(2, "beta", "9", "Ann");
    older.date = "2020-01-01 00:00:00 UTC";
    script.author_addons[0]->finish(
        app::AddonList{listed(1, "Gamma", "1", "Ann"), older, listed(3, "Alpha", "5", "Ann")});
    frame();
    // Alpha, beta, Gamma: a case-sensitive sort would put the lower-case beta last and give 3, 1,
    // 2 instead.
    EXPECT_EQ(ids(state.display), (std::vector<std::int32_t>{3, 2, 1}));
    EXPECT_FALSE(ui.find_text("Ann", heading).empty()) << "the heading names the author";
    EXPECT_FALSE(ui.find_text("Name ⏶", heading).empty());

    click("Date", heading);
    EXPECT_EQ(state.sort.field, SortField::Date);
    EXPECT_FALSE(state.sort.ascending);
    EXPECT_EQ(ids(state.display), (std::vector<std::int32_t>{1, 3, 2})) << "newest first";

    views::refresh_author(state, queries);
    EXPECT_EQ(script.author_calls, (std::vector<std::string>{"Ann", "Ann"}));
    // This answer arrives oldest first, the reverse of the newest-first order chosen above, so
    // passing it through unsorted would fail.
    script.author_addons[1]->finish(app::AddonList{older, listed(1, "Gamma", "1", "Ann")});
    frame();
    EXPECT_EQ(ids(state.display), (std::vector<std::int32_t>{1, 2})) << "a new list keeps the chosen order";

    EXPECT_EQ(click("⮪ Close", heading).kind, ResponseKind::Back);
}

TEST_F(AuthorTest, AuthorCellOfATableAnswersShowAuthor) {
    std::vector<views::AddonInfo> list{listed(7, "Solo", "1", "Somebody Longer Named")};
    // The rows point into `list`, so it must stay alive and must not reallocate while the table is
    // drawn.
    std::vector<const views::AddonInfo*> rows{&list[0]};
    SortField field = SortField::Name;
    bool ascending = true;
    const auto table = [&] {
        return views::addon_table(ui.gui(), rows, field, ascending);
    };
    ui.frame(table);
    // The search uses the start of the name because the cell shows a shortened form.
    const app::ViewResponse answer = ui.click(ui.locate("Somebody").centre(), table);
    EXPECT_EQ(answer.kind, ResponseKind::ShowAuthor);
    EXPECT_EQ(answer.author, "Somebody Longer Named") << "the whole name, not the shortened one";
}

TEST(AuthorNavigation, ShowAuthorOpensThePageAndBackReturns) {
    velkyn::testing::TempDir dir;
    velkyn::testing::Script script;
    app::Operations ops = script.operations();
    std::vector<std::string> asked;
    velkyn::testing::Gates<app::AddonList> authors;
    // Each call is recorded and left pending: the test checks which author is asked for, not the
    // list that comes back.
    ops.author_addons = [&](core::AddonService, std::string author) {
        asked.push_back(author);
        return script.open(authors);
    };
    views::Pages pages;
    // `app` is declared last and so destroyed first, before the pages, gates and script that its
    // hooks and operations use.
    app::App app(velkyn::testing::make_service(dir.path()), script.runtime, ops, views::page_hooks(pages));
    app.nav.current = app::View::FindMore;

    app::ViewResponse show = app::ViewResponse::of(ResponseKind::ShowAuthor, 7);
    show.author = "Ann";
    app.respond(show);
    EXPECT_EQ(app.nav.current, app::View::Author);
    EXPECT_EQ(pages.author.author, "Ann");
    EXPECT_EQ(asked, std::vector<std::string>{"Ann"});

    app.refresh();
    EXPECT_EQ(asked, (std::vector<std::string>{"Ann", "Ann"})) << "a refresh reads the author again";

    app.respond(app::ViewResponse::of(ResponseKind::Back));
    EXPECT_EQ(app.nav.current, app::View::FindMore);
    velkyn::testing::Script::release(authors);
}

} // namespace
