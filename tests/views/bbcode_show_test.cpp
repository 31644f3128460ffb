// BBCode texts drawn in headless ImGui frames: which face and colour each kind of run gets, where blocks
// land, and what clicks on links, videos, images and spoilers do. Only what is in view is drawn.
#include "bbcode-render/src/show.h"
#include "tests/views/headless.h"

#include <gtest/gtest.h>

namespace {

using namespace velkyn;
using bbcode_render::Document;
using bbcode_render::layout_bbcode;
using bbcode_render::Viewer;
using Box = velkyn::testing::Headless::Box;

// The environment handed to the renderer takes its fonts from `ui`, and its callbacks record into
// `opened`, so a test sees every address sent to the browser. `ui` is declared before `body`,
// which is initialised from it.
struct ShowBbcode : ::testing::Test {
    velkyn::testing::Headless ui;
    std::vector<std::string> opened;
    bbcode_render::ShowEnv env;
    ImFont* body = ui.gui().fonts.body;

    void SetUp() override {
        ui::Gui& gui = ui.gui();
        env.body = gui.fonts.body;
        env.heading = gui.fonts.heading;
        env.italic = gui.fonts.italic;
        env.mono = gui.fonts.mono;
        env.text = ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
        env.strong = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
        env.link = ImVec4(0.2f, 0.6f, 1.0f, 1.0f);
        // No image loads in these tests: every image stays a placeholder.
        env.image = [](std::string_view) {
            return bbcode_render::ShownImage{bbcode_render::ShownImage::State::Failed};
        };
        // Records the address instead of starting a browser. The callback captures the fixture, so
        // it is valid for as long as the test object lives.
        env.open_in_browser = [this](std::string_view url) {
            opened.emplace_back(url);
        };
    }

    // The returned callable keeps references to the document and the viewer, so both must outlive
    // every frame drawn with it. Clicks are reported through the viewer or the environment, hence
    // the empty response. The id "text" also becomes part of the image window's name, which a test
    // below looks up.
    std::function<app::ViewResponse()> page(const Document& doc, Viewer& viewer) {
        return [this, &doc, &viewer] {
            bbcode_render::show_bbcode(env, doc, viewer, "text");
            return app::ViewResponse{};
        };
    }
    void draw(const Document& doc, Viewer& viewer) { ui.frame(page(doc, viewer)); }

    // The colour of the first glyph drawn at `box`.
    static ImU32 colour_at(const Box& box) {
        // Matches the box's top-left corner exactly against the vertices of the last rendered
        // frame, so the box must come from that same frame. The first vertex found at that point
        // wins, and 0 means that nothing was drawn there.
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if (v.pos.x == box.min.x && v.pos.y == box.min.y) {
                    return v.col;
                }
            }
        }
        return 0;
    }
};

TEST_F(ShowBbcode, EachKindOfRunHasItsFaceAndColour) {
    // An empty `colour` means that the case checks the font alone.
    struct Case {
        const char* source;
        const char* shown;
        ImFont* font;
        std::optional<ImU32> colour;
    };
    // Bold keeps the body face and stands out by the strong colour, while italic, large and code
    // text change face. The hexadecimal colour FF8000 must arrive as 255, 128, 0. An unknown tag
    // such as [foo] stays visible as plain text.
    const std::vector<Case> cases{
        {"plain words", "plain", body, ImGui::ColorConvertFloat4ToU32(env.text)},
        {"[b]Heavy[/b]", "Heavy", body, ImGui::ColorConvertFloat4ToU32(env.strong)},
        {"[i]Slanted[/i]", "Slanted", ui.gui().fonts.italic, std::nullopt},
        {"[color=#FF8000]Orange[/color]", "Orange", body, IM_COL32(255, 128, 0, 255)},
        {"[size=7]Large[/size]", "Large", ui.gui().fonts.heading, std::nullopt},
        {"[url=https://example.org/a]Linked[/url]", "Linked", body, ImGui::ColorConvertFloat4ToU32(env.link)},
        {"[code]x = 1[/code]", "x = 1", ui.gui().fonts.mono, std::nullopt},
        {"[youtube]abc_DEF-123[/youtube]", "▶ youtube:abc_DEF-123", body, std::nullopt},
        {"[foo]bar[/foo]", "[foo]bar", body, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const Document doc = layout_bbcode(c.source);
        Viewer viewer;
        draw(doc, viewer);
        const auto found = ui.find_text(c.shown, c.font);
        // This must be an ASSERT: `found.front()` below is undefined on an empty result. A failure
        // ends the whole test, so later cases do not run.
        ASSERT_EQ(found.size(), 1u);
        if (c.colour) {
            EXPECT_EQ(colour_at(found.front()), *c.colour);
        }
    }
}

TEST_F(ShowBbcode, ColoursTooCloseToTheBackgroundAreMovedAwayFromIt) {
    // Texts are written for a dark page: navy on the dark theme and white on the light one would vanish.
    const Document doc = layout_bbcode("[color=#000080]Navy[/color] [color=white]White[/color]");
    // Weighted sum of red, green and blue, from 0 to 1. Navy has only blue at 128 of 255, giving
    // 0.114 * 0.502, about 0.06, so passing 0.4 on the dark theme proves that it was lightened.
    // White starts at 1 and must fall below 0.6 on the light theme.
    const auto brightness = [](ImU32 c) {
        const ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
        return 0.299f * v.x + 0.587f * v.y + 0.114f * v.z;
    };
    Viewer viewer;
    draw(doc, viewer);
    EXPECT_GT(brightness(colour_at(ui.locate("Navy"))), 0.4f);
    EXPECT_EQ(colour_at(ui.locate("White")), IM_COL32_WHITE);
    // The document is not laid out again after the theme changes, so the colour correction has to
    // happen while drawing and not be stored in the layout.
    ui::apply_theme(core::Style::Light);
    draw(doc, viewer);
    EXPECT_EQ(colour_at(ui.locate("Navy")), IM_COL32(0, 0, 128, 255));
    EXPECT_LT(brightness(colour_at(ui.locate("White"))), 0.6f);
    ui::apply_theme(core::Style::Dark);
}

TEST_F(ShowBbcode, BlocksAreIndentedAlignedAndStacked) {
    const Document doc = layout_bbcode("Top line\n[list][*]bullet one[*]bullet two[/list]"
                                       "[list=1][*]first[*]second[/list]"
                                       "[indent]pushed in[/indent]"
                                       "[quote]quoted words[/quote]"
                                       "[center]middle[/center][right]edge[/right]");
    Viewer viewer;
    draw(doc, viewer);
    const Box top = ui.locate("Top line");
    const auto bullets = ui.find_text("•");
    ASSERT_EQ(bullets.size(), 2u);
    const Box one = ui.locate("bullet one");
    EXPECT_GT(bullets[0].min.x, top.min.x) << "lists are indented";
    EXPECT_GT(one.min.x, bullets[0].max.x) << "the item follows its marker";
    // Lines may touch: the second item can start up to one pixel above the bottom of the first.
    EXPECT_GT(ui.locate("bullet two").min.y, one.max.y - 1.0f);
    EXPECT_LT(ui.locate("1.").max.x, ui.locate("first").min.x);
    EXPECT_LT(ui.locate("2.").max.x, ui.locate("second").min.x);
    EXPECT_GT(ui.locate("pushed in").min.x, top.min.x);
    EXPECT_GT(ui.locate("quoted words").min.x, top.min.x);

    const float width = ImGui::GetIO().DisplaySize.x;
    const Box middle = ui.locate("middle");
    // The 30 pixels here and the 40 below leave room for window padding and a scrollbar, which
    // shift the text area within the display.
    EXPECT_NEAR(middle.centre().x, width / 2, 30.0f);
    EXPECT_GT(ui.locate("edge").max.x, width - 40.0f);

    // Top to bottom in the text's order.
    float y = 0.0f;
    for (const char* text :
         {"Top line", "bullet one", "first", "pushed in", "quoted words", "middle", "edge"}) {
        const float at = ui.locate(text).min.y;
        EXPECT_GT(at, y) << text;
        // Each text must start strictly below the one before, so the centred and right-aligned
        // blocks may not share a line although no line break separates them.
        y = at;
    }
}

TEST_F(ShowBbcode, LongTextsWrapAtTheWidthAcrossStyleChanges) {
    // Narrow enough that the forty words cannot fit on one line. It is set before the first frame,
    // so the layout never sees another width.
    ImGui::GetIO().DisplaySize = ImVec2(300.0f, 600.0f);
    std::string source;
    for (int i = 0; i < 20; ++i) {
        // Plain and bold words alternate, so wrapping has to carry the position on from one run to
        // the next instead of starting afresh with each style.
        source += "word" + std::to_string(i) + " [b]bold" + std::to_string(i) + "[/b] ";
    }
    const Document doc = layout_bbcode(source);
    Viewer viewer;
    draw(doc, viewer);
    const Box first = ui.locate("word0");
    const Box last = ui.locate("bold19");
    EXPECT_GT(last.min.y, first.max.y) << "the text goes on over several lines";
    for (int i = 0; i < 20; ++i) {
        EXPECT_LT(ui.locate("bold" + std::to_string(i)).max.x, 300.0f) << i;
    }
}

TEST_F(ShowBbcode, LinksReportTheirTargetVideosOpenTheWatchPage) {
    const Document doc =
        layout_bbcode("See [url=https://example.org/page]the page[/url] or [url]https://x.example/bare[/url]"
                      "\n[youtube]abc_DEF-123[/youtube]");
    Viewer viewer;
    draw(doc, viewer);
    // Kept in a variable because the hover check further down uses the same spot again after other
    // clicks.
    const auto page_link = ui.locate("the page").centre();
    ui.click(page_link, page(doc, viewer));
    EXPECT_EQ(viewer.clicked_link, "https://example.org/page");
    // Emptied by hand so that the next value can only come from the second click.
    viewer.clicked_link.reset();
    ui.click(ui.locate("https://x.example/bare").centre(), page(doc, viewer));
    EXPECT_EQ(viewer.clicked_link, "https://x.example/bare");
    EXPECT_TRUE(opened.empty()) << "a text's links are the page's to open";

    // Hovering shows the target in a tooltip.
    ImGui::GetIO().MousePos = page_link;
    // ImGui hides a new tooltip for its first frame while it measures the size, so the second draw
    // is the one that shows it. The link's visible text is "the page", so the address can be found
    // in the tooltip alone.
    draw(doc, viewer);
    draw(doc, viewer);
    EXPECT_EQ(ui.find_text("https://example.org/page").size(), 1u);

    // Unlike a link, a video goes straight to `open_in_browser`, with its id placed in the watch
    // address.
    ui.click(ui.locate("▶ youtube:abc_DEF-123").centre(), page(doc, viewer));
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.youtube.com/watch?v=abc_DEF-123"});
}

TEST_F(ShowBbcode, SpoilersOpenOneByOne) {
    const Document doc = layout_bbcode("[spoiler]first secret[/spoiler][blur]second secret[/blur]");
    Viewer viewer;
    draw(doc, viewer);
    EXPECT_EQ(ui.find_text("Spoiler").size(), 1u);
    EXPECT_EQ(ui.find_text("Hidden").size(), 1u);
    EXPECT_TRUE(ui.find_text("first secret").empty());
    // Taken while both sections are closed, as the reference for how far opening the first one
    // moves the second.
    const float hidden_y = ui.locate("Hidden").min.y;

    // The click changes the viewer's state; the extra draw then shows the page laid out with it.
    ui.click(ui.locate("Spoiler").centre(), page(doc, viewer));
    draw(doc, viewer);
    EXPECT_EQ(ui.find_text("first secret").size(), 1u);
    EXPECT_TRUE(ui.find_text("second secret").empty()) << "each spoiler keeps its own state";
    EXPECT_GT(ui.locate("Hidden").min.y, hidden_y) << "the opened section pushes the rest down";

    ui.click(ui.locate("Spoiler").centre(), page(doc, viewer));
    draw(doc, viewer);
    EXPECT_TRUE(ui.find_text("first secret").empty());
}

TEST_F(ShowBbcode, AClickedImageOpensItsWindowUntilClosed) {
    const Document doc = layout_bbcode("[img]https://images.example.net/shot.png?size=2[/img]");
    Viewer viewer;
    draw(doc, viewer);
    // The placeholder of the image that did not load sits at the text's top left.
    const ImVec2 image =
        ImVec2(ImGui::GetStyle().WindowPadding.x + 10.0f, ImGui::GetStyle().WindowPadding.y + 10.0f);
    // The point is worked out from the window padding plus 10 pixels, so it hits the placeholder
    // only while the image comes first in the text.
    ImGui::GetIO().MousePos = image;
    draw(doc, viewer);
    draw(doc, viewer);
    EXPECT_EQ(ui.find_text("images.example.net").size(), 1u) << "the tooltip names the host";
    ui.click(image, page(doc, viewer));
    // The full address, query included, is kept in the viewer, and the image window checked below
    // is shown for it.
    ASSERT_EQ(viewer.clicked_image, "https://images.example.net/shot.png?size=2");
    draw(doc, viewer);
    EXPECT_EQ(ui.find_text("Image").size(), 1u);
    ui.click(ui.locate("Open in browser").centre(), page(doc, viewer));
    EXPECT_EQ(opened, std::vector<std::string>{"https://images.example.net/shot.png?size=2"});

    // The window's close button sits at its title bar's right end.
    const ImGuiWindow* window = ImGui::FindWindowByName("Image###text-image");
    // ImGui derives a window's identity from the part after "###", here "text-image", so the
    // lookup depends on the id passed in `page`.
    ASSERT_NE(window, nullptr);
    const ImRect title = window->TitleBarRect();
    // The button is a square of one font size, set in from the right end by the frame padding.
    // With a font size of 16 and a padding of 4, its centre lies 12 pixels left of the end.
    ui.click(ImVec2(title.Max.x - ImGui::GetFontSize() / 2 - ImGui::GetStyle().FramePadding.x,
                    title.GetCenter().y),
             page(doc, viewer));
    // Closing empties the same field that the click on the image filled, so that field alone
    // decides whether the window is open.
    EXPECT_FALSE(viewer.clicked_image.has_value());
}

TEST_F(ShowBbcode, OnlyTheVisiblePartOfALongTextIsDrawn) {
    std::string source;
    for (int i = 0; i < 3000; ++i) {
        source += "[b]Entry " + std::to_string(i) + "[/b] with some words after it\n";
    }
    const Document doc = layout_bbcode(source);
    Viewer viewer;
    draw(doc, viewer);
    // The space after the number belongs to the plain run behind the bold one, so the match spans
    // both runs.
    EXPECT_EQ(ui.find_text("Entry 0 ").size(), 1u);
    EXPECT_TRUE(ui.find_text("Entry 1500 ").empty());
    // At least 10 pixels for each of the 3000 lines: the height covers the whole text, including
    // what was not drawn, so that scrolling works.
    EXPECT_GT(bbcode_render::shown_height(viewer), 3000 * 10.0f);
    int vertices = 0;
    for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l) {
        vertices += ImGui::GetDrawData()->CmdLists[l]->VtxBuffer.Size;
    }
    // The limit is 40 lines of 60 glyphs with 4 vertices each, 9600 in all. Drawing every line
    // would take over 300,000.
    EXPECT_LT(vertices, 40 * 4 * 60) << "about forty lines of glyph quads, not three thousand";

    // Scrolled to the middle, the middle is drawn and the top is not.
    ImGui::SetScrollY(ImGui::FindWindowByName("page"), bbcode_render::shown_height(viewer) / 2);
    // ImGui applies a requested scroll position when the window next begins, so it has no effect
    // until another frame is drawn.
    draw(doc, viewer);
    draw(doc, viewer);
    EXPECT_TRUE(ui.find_text("Entry 0 ").empty());
    bool middle = false;
    // Half the height lands near entry 1500, but the exact line depends on font and window size.
    // One hit among the hundred entries around it is enough.
    for (int i = 1450; i < 1550 && !middle; ++i) {
        middle = !ui.find_text("Entry " + std::to_string(i) + " ").empty();
    }
    EXPECT_TRUE(middle);
}

} // namespace
