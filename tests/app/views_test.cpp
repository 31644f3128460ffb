// The window's drawing side without a window: every glyph the labels use is in the font atlas, and the
// onboarding page's handling of the folder dialog.
#include "src/app/app.h"
#include "src/platform/glyph_map.h"
#include "src/ui/atlas_cache.h"
#include "src/ui/fonts.h"
#include "src/views/onboard.h"
#include "tests/app/app_fixture.h"
#include "tests/support/environment.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <iterator>
#include <set>

namespace {

using namespace velkyn;

// Checks the font atlas, its copy on disk and the onboarding page without opening a window. The
// font tests build an atlas, map label text to the glyphs that stand in for it and look the result
// up in the faces. code_points turns UTF-8 into code points for that lookup and needs well-formed
// input. The onboarding tests put a shell script in place of the folder dialog, poll the page
// until the answer is handled and then read the config and the error list. Both groups keep their
// files in a temporary directory of the test.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte. For € (E2 82 AC) the length is 3, so
        // the mask is 0xFF >> 4 = 0x0F and cp starts as 2. The next two bytes add six bits each: 2
        // becomes 0x82, then 0x20AC.
        char32_t cp = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

TEST(Fonts, EveryLabelGlyphIsInTheAtlasOfEveryTextFace) {
    ImGui::CreateContext();
    // The context owns this atlas, so the font pointers are good until DestroyContext.
    auto fonts = ui::build_fonts(*ImGui::GetIO().Fonts);
    ASSERT_TRUE(fonts.has_value()) << fonts.error();
    // The symbols of the labels, the GitHub mark and text beyond Latin-1.
    const std::string labels =
        "✔❗🔍⛭⚠⊗⮉✚🔄🗙⮪⮋♥🔁🕘➡▶★🗁☀🌙⏶⏷ℹ•…\uE624 "
        "ĀŁőž "
        "Ωλ "
        "Жя "
        "“”–—€";
    const std::string mapped = ui::map_glyphs(labels);
    for (ImFont* font : {fonts->body, fonts->heading, fonts->italic}) {
        for (const char32_t cp : code_points(mapped)) {
            // A larger value would be cut off by the cast to ImWchar, and the lookup would find
            // some other glyph.
            ASSERT_LE(cp, 0xFFFFu);
            // The lookup without fallback gives null for a missing character; FindGlyph would
            // return the fallback glyph and hide the gap.
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
            ASSERT_NE(glyph, nullptr)
                << "U+" << std::hex << static_cast<unsigned>(cp) << " in a " << font->FontSize << "px face";
            // A space has an advance but no pixels, so it does not count as visible.
            if (cp != U' ') {
                EXPECT_TRUE(glyph->Visible) << "U+" << std::hex << static_cast<unsigned>(cp);
            }
        }
    }
    // The stand-ins sit on the text's baseline: their box stays within the line.
    const ImFontGlyph* search = fonts->body->FindGlyphNoFallback(0xE001);
    // Y grows downwards from the top of the line: Y0 is the upper edge of the box and Y1 the lower
    // one, with two points of slack below the font size.
    EXPECT_GE(search->Y0, 0.0f);
    EXPECT_LE(search->Y1, fonts->body->FontSize + 2.0f);
    // The monospace face is not held to the labels' symbols, just to the characters of a date and
    // time.
    for (const char32_t cp : code_points("2024-02-18 10:00:00")) {
        EXPECT_NE(fonts->mono->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr);
    }
    ImGui::DestroyContext();
}

TEST(Fonts, AtAScaleTheGlyphsHaveMorePixelsAndTheSameMeasures) {
    // Local atlases instead of the context's own, so that two can exist side by side.
    ImFontAtlas normal_atlas;
    ImFontAtlas dense_atlas;
    auto normal = ui::build_fonts(normal_atlas);
    auto dense = ui::build_fonts(dense_atlas, nullptr, 2.0f);
    ASSERT_TRUE(normal.has_value() && dense.has_value());
    const std::string text = ui::map_glyphs("Missing Dependencies ⚠ 🔍 – Жя");
    const auto pairs = {std::pair{normal->body, dense->body}, std::pair{normal->heading, dense->heading},
                        std::pair{normal->mono, dense->mono}, std::pair{normal->italic, dense->italic}};
    for (const auto& [a, b] : pairs) {
        // The size in points has to match exactly. Ascent and text width get a tolerance, as
        // rounding to pixels can differ between the two scales.
        EXPECT_EQ(b->FontSize, a->FontSize);
        EXPECT_NEAR(b->Ascent, a->Ascent, 0.5f);
        const float width_a = a->CalcTextSizeA(a->FontSize, FLT_MAX, 0.0f, text.c_str()).x;
        const float width_b = b->CalcTextSizeA(b->FontSize, FLT_MAX, 0.0f, text.c_str()).x;
        EXPECT_NEAR(width_b, width_a, width_a * 0.02f) << a->FontSize << "pt face";
    }
    // The same letter and a symbol drawn into the atlas by hand: the same box in points, twice the pixels.
    for (const ImWchar c : {ImWchar('H'), ImWchar(0xE001)}) {
        const ImFontGlyph* a = normal->body->FindGlyphNoFallback(c);
        const ImFontGlyph* b = dense->body->FindGlyphNoFallback(c);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        EXPECT_NEAR(b->Y0, a->Y0, 1.0f);
        EXPECT_NEAR(b->Y1, a->Y1, 1.0f);
        // V0 and V1 are fractions of the texture height, and the two textures may differ in
        // height, so both are turned into pixel rows first. A glyph of 10 rows in the normal atlas
        // must take 18 to 22 in the dense one.
        const float pixels_a = (a->V1 - a->V0) * static_cast<float>(normal_atlas.TexHeight);
        const float pixels_b = (b->V1 - b->V0) * static_cast<float>(dense_atlas.TexHeight);
        EXPECT_NEAR(pixels_b, 2.0f * pixels_a, 2.0f) << "U+" << std::hex << c;
    }
}

// Expands pairs of first and last character, both included, into a set. The closing 0 has no
// partner and is skipped by the loop condition: {0x30AF, 0x30AF, 0} gives just 0x30AF. Comparing
// sets makes the test independent of how the characters were cut into ranges.
std::set<char32_t> range_points(const std::vector<unsigned short>& ranges) {
    std::set<char32_t> points;
    for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
        // The counter is wider than the range entries, so a range ending at 0xFFFF still ends; a
        // 16-bit counter would wrap to 0.
        for (char32_t c = ranges[i]; c <= ranges[i + 1]; ++c) {
            points.insert(c);
        }
    }
    return points;
}

TEST(Fonts, NameGlyphsAreTheCharactersTheTextFacesLackAndTheCjkFontHas) {
    const auto cjk = ui::load_cjk_font();
    // The expected characters depend on what the installed font holds, so without one the test is
    // skipped, not failed.
    if (!cjk) {
        GTEST_SKIP() << "no CJK font installed (scripts/setup.sh installs fonts-wqy-microhei)";
    }
    const struct {
        std::vector<std::string> names;
        std::string added; // the characters the ranges hold, in code point order
    } cases[] = {
        {{"Map Pins", "Händler-Helfer", "Помощник торговца", "Ézgör Térkép", "★ Set Tracker ★"}, ""},
        {{"クラフト支援"}, "クトフラ援支"},
        {{"퀘스트 도우미"}, "도미스우퀘트"},
        {{"地图标记 Pro", "商人助手 地图"}, "人助商图地手标记"},
        // ⭕ only the symbol font has, 🐟 lies beyond the 16-bit atlas: neither is added.
        {{"⭕ Target", "🐟 Fisherman's Friend"}, ""},
    };
    for (const auto& c : cases) {
        const auto ranges = ui::name_glyph_ranges(c.names, *cjk);
        ASSERT_FALSE(ranges.empty());
        // ImGui reads a range list up to a closing 0, so the list needs one even when no character
        // is added.
        EXPECT_EQ(ranges.back(), 0);
        const auto expected_points = code_points(c.added);
        EXPECT_EQ(range_points(ranges), std::set<char32_t>(expected_points.begin(), expected_points.end()))
            << c.names.front();
    }

    // Symbols beyond the 16-bit range come from the symbol font, when it has them; those of the labels
    // are in the atlas anyway.
    const std::vector<std::string> emoji{"🐟 Fisherman's Friend", "🔥 Burn 🔥", "🧿 Charm", "🔍 Finder"};
    // 🔥 stands twice in its name but is returned once. 🧿 is left out because the symbol font lacks
    // it, and 🔍 because it is a label symbol.
    EXPECT_EQ(ui::name_symbols(emoji), (std::vector<char32_t>{U'\U0001F41F', U'\U0001F525'}));

    // Built into the atlas, every text face draws them; the monospace face is left alone.
    const std::vector<std::string> names{"クラフト支援", "퀘스트 도우미", "🐟 Fisherman's Friend"};
    // glyphs holds the address of the font inside cjk, so cjk has to stay alive until the atlas is
    // built.
    const ui::NameGlyphs glyphs{&*cjk, ui::name_glyph_ranges(names, *cjk), ui::name_symbols(names)};
    ImGui::CreateContext();
    auto fonts = ui::build_fonts(*ImGui::GetIO().Fonts, &glyphs);
    ASSERT_TRUE(fonts.has_value()) << fonts.error();
    for (ImFont* font : {fonts->body, fonts->heading, fonts->italic}) {
        for (const char32_t cp : code_points("クラフト支援퀘스트")) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
            ASSERT_NE(glyph, nullptr) << "U+" << std::hex << static_cast<unsigned>(cp);
            EXPECT_TRUE(glyph->Visible);
        }
    }
    EXPECT_EQ(fonts->mono->FindGlyphNoFallback(0x30AF), nullptr);
    EXPECT_EQ(ui::map_glyphs("🐟"), "\uFFFD") << "until the atlas with the fish is in place";
    // The aliases go in after the atlas that holds the symbols. Set earlier, they would map names
    // to glyphs the atlas in use does not have.
    ui::set_name_symbols(ui::name_symbol_aliases(glyphs.symbols));
    const auto fish = code_points(ui::map_glyphs("🐟"));
    ASSERT_EQ(fish.size(), 1u);
    const ImFontGlyph* drawn = fonts->heading->FindGlyphNoFallback(static_cast<ImWchar>(fish[0]));
    ASSERT_NE(drawn, nullptr);
    EXPECT_TRUE(drawn->Visible);
    EXPECT_EQ(ui::map_glyphs("🧿"), "\uFFFD");
    // The aliases outlast this test's fonts, so they are cleared to keep later map_glyphs calls
    // from returning them.
    ui::set_name_symbols({});
    ImGui::DestroyContext();
}

// An atlas kept between starts comes back as it was built: the same pixels, the same glyphs in every
// face and the names' characters it held; a damaged file or one made for other fonts is not used.
TEST(Fonts, AKeptAtlasComesBackAsBuiltAndADamagedOneIsRefused) {
    velkyn::testing::TempDir dir;
    const std::filesystem::path file = ui::atlas_cache_file(dir.path());
    // The atlas below is built without name glyphs, so the range and the symbol are just carried
    // through the file and must come back as given.
    const std::vector<unsigned short> ranges{0x30AF, 0x30AF, 0};
    const std::vector<char32_t> symbols{U'\U0001F41F'};
    {
        // Drawn for a dense screen: the faces measure in points, their glyphs in pixels.
        ImFontAtlas built;
        auto fonts = ui::build_fonts(built, nullptr, 2.0f);
        ASSERT_TRUE(fonts.has_value()) << fonts.error();
        ASSERT_TRUE(ui::save_atlas(file, built, *fonts, ranges, symbols, 2.0f).has_value());
        auto kept = ui::load_atlas(file);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->ranges, ranges);
        EXPECT_EQ(kept->symbols, symbols);
        EXPECT_EQ(kept->scale, 2.0f);
        const ImFontAtlas& loaded = *kept->atlas;
        ASSERT_EQ(loaded.TexWidth, built.TexWidth);
        ASSERT_EQ(loaded.TexHeight, built.TexHeight);
        // The alpha texture has one byte per pixel, so width times height is its size in bytes.
        EXPECT_EQ(std::memcmp(loaded.TexPixelsAlpha8, built.TexPixelsAlpha8,
                              static_cast<std::size_t>(built.TexWidth) * built.TexHeight),
                  0);
        // ImGui expects a built atlas when a frame starts, so the loaded one has to count as built
        // without another build.
        EXPECT_TRUE(loaded.IsBuilt());
        const std::pair<ImFont*, ImFont*> faces[] = {{fonts->body, kept->fonts.body},
                                                     {fonts->heading, kept->fonts.heading},
                                                     {fonts->mono, kept->fonts.mono},
                                                     {fonts->italic, kept->fonts.italic}};
        const std::string text = ui::map_glyphs("Ärger ★ Жя 🔍 … \uFFFF unknown ☃ wrapped text");
        for (const auto& [original, copy] : faces) {
            ASSERT_EQ(copy->Glyphs.Size, original->Glyphs.Size);
            EXPECT_EQ(copy->FontSize, original->FontSize);
            EXPECT_EQ(copy->Ascent, original->Ascent);
            EXPECT_EQ(copy->FallbackChar, original->FallbackChar);
            EXPECT_EQ(copy->EllipsisChar, original->EllipsisChar);
            for (int i = 0; i < original->Glyphs.Size; ++i) {
                EXPECT_EQ(std::memcmp(&copy->Glyphs[i], &original->Glyphs[i], sizeof(ImFontGlyph)), 0) << i;
            }
            // Measuring wrapped text also goes through the lookup and advance tables, which the
            // comparison of the glyph array does not reach.
            const ImVec2 a = original->CalcTextSizeA(original->FontSize, 120.0f, 120.0f, text.c_str());
            const ImVec2 b = copy->CalcTextSizeA(copy->FontSize, 120.0f, 120.0f, text.c_str());
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.y, b.y);
        }
    }

    std::ifstream in(file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Truncates the file first, so a shorter variant leaves no tail of the one before it.
    const auto write = [&](const std::string& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    };
    std::string other_recipe = whole;
    // The recipe starts at byte 8 + 4 = 12, so this is its ninth byte; the XOR flips a single bit
    // and keeps the file's length.
    other_recipe[20] ^= 0x01; // a byte of the recipe: made for other fonts or ranges
    std::string big_code_point = whole;
    // The first glyph of the first face, after the header: its code point made huge.
    const std::size_t recipe_size = ui::atlas_recipe().size();
    // Follows the order of the fields in the saved file, so a change to the format has to be
    // repeated here or the patch lands in another field. It also depends on this test's data:
    // ranges has three 16-bit entries, 3 * 2 bytes, and symbols one 32-bit entry.
    const std::size_t first_glyph = 8 + 4 + recipe_size + 4 + 3 * 2 + 4 + 4 + 4 + 4 + 4 + 4 + 8 +
                                    sizeof(ImVec4) * (IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1) + 4 * 4 + 3 * 2 +
                                    4;
    ImFontGlyph glyph;
    // Copied out and back with memcpy, because the offset need not be aligned for ImFontGlyph.
    std::memcpy(&glyph, whole.data() + first_glyph, sizeof glyph);
    // About a billion: lookup tables sized by the highest code point would become enormous, so the
    // file has to be refused before they are made.
    glyph.Codepoint = 0x3FFFFFFF;
    std::memcpy(big_code_point.data() + first_glyph, &glyph, sizeof glyph);
    // One byte too few and one too many must both be refused, so the loader has to account for the
    // exact length of the file.
    for (const std::string& damaged : {whole.substr(0, whole.size() - 1), whole.substr(0, 100), whole + "x",
                                       other_recipe, big_code_point, std::string()}) {
        write(damaged);
        EXPECT_FALSE(ui::load_atlas(file).has_value()) << damaged.size();
    }
    std::filesystem::remove(file);
    // No file at all is an ordinary result without a value, as before the first save.
    EXPECT_FALSE(ui::load_atlas(file).has_value());
}

// Each test starts with onboarding switched on and a PATH that holds just the test's own bin
// directory. Dialog programs installed on the machine are therefore not found through it, and the
// test decides whether there is a zenity.
struct OnboardTest : ::testing::Test {
    velkyn::testing::TempDir dir;
    velkyn::testing::Script script;
    std::unique_ptr<app::App> app;
    views::OnboardState onboard;
    // Read while the fixture is constructed, before SetUp changes PATH. getenv returns null for an
    // unset variable, which std::string cannot take, so that case becomes an empty string.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override {
        velkyn::testing::set_env("PATH", (dir / "bin").string());
        core::Config config;
        config.onboard = true;
        app = std::make_unique<app::App>(velkyn::testing::make_service(dir.path(), config), script.runtime,
                                         script.operations());
    }
    // The app goes first, while the script and directory it was made with still exist and PATH has
    // not changed back.
    void TearDown() override {
        app.reset();
        velkyn::testing::set_env("PATH", old_path);
    }
    // Writes the body as an executable zenity; a second call replaces the script. The body has to
    // get by with shell built-ins or absolute paths, as PATH leads to no other programs. The
    // stream is a temporary and closes at the end of its statement, so the file is complete before
    // it is made executable.
    void zenity(const std::string& body) {
        const auto path = dir / "bin" / "zenity";
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    // Opens the dialog and polls the page until its answer has been acted on.
    void choose() {
        auto& slot = onboard.folder_dialog;
        slot.start(app->dialogs.start(ui::DialogKind::Folder, dir.path()));
        // A dialog that never answers leaves the slot pending; the deadline then ends the loop,
        // and the caller's checks fail instead of the run hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (slot.pending() && std::chrono::steady_clock::now() < deadline) {
            views::poll_onboard(*app, onboard);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST_F(OnboardTest, ChosenFolderIsStoredAndSavedAndCancelDisablesDoneAgain) {
    EXPECT_FALSE(onboard.chosen);
    const auto games = dir / "games/AddOns";
    std::filesystem::create_directories(games);
    zenity("echo '" + games.string() + "'\n");
    choose();
    EXPECT_TRUE(onboard.chosen);
    EXPECT_EQ(app->service.config.addon_dir, games);
    // Read back from disk, since the check above sees just the config in memory.
    auto stored = core::Config::load(dir.path());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->addon_dir, games);

    // zenity exits with 1 when the user cancels, so this is an answer and not a failure: the error
    // list stays empty.
    zenity("exit 1\n");
    choose();
    EXPECT_FALSE(onboard.chosen);
    EXPECT_EQ(app->service.config.addon_dir, games) << "cancel keeps the folder";
    EXPECT_TRUE(app->service.list_errors().empty());
}

TEST_F(OnboardTest, MissingDialogProgramIsListedAndOpensTheTextField) {
    // No zenity was written, so there is no program to start.
    choose();
    EXPECT_FALSE(onboard.chosen);
    const auto errors = app->service.list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Selecting addon directory");
    EXPECT_TRUE(app->service.config.addon_dir.empty());
    EXPECT_TRUE(onboard.folder_entry.open) << "onboarding cannot reach the Errors page";
    EXPECT_EQ(onboard.folder_entry.reason, "no file dialog available: install zenity or kdialog");
    EXPECT_EQ(ui::dialog_unavailable(), onboard.folder_entry.reason);
}

TEST_F(OnboardTest, ChosenFolderChecksDecideDone) {
    const auto live = dir / "game/live";
    // This is the one add-on folder that the messages below count.
    std::filesystem::create_directories(live / "AddOns/Alpha");
    std::ofstream(live / "AddOns/Alpha/Alpha.txt") << "## Title: Alpha\n";
    struct Case {
        std::filesystem::path chosen;
        bool done_enabled;
        std::filesystem::path stored; // the folder kept afterwards
        std::string message;
    };
    // The cases run in order on one app and build on each other: the missing folder is refused and
    // leaves the folder stored by the first case.
    const std::vector<Case> cases{
        {live, true, live / "AddOns",
         "The chosen folder holds an AddOns folder; using " + (live / "AddOns").string() +
             ". It holds 1 add-on folder."},
        {dir / "missing", false, live / "AddOns",
         "The folder " + (dir / "missing").string() + " does not exist."},
        {live / "AddOns", true, live / "AddOns", "It holds 1 add-on folder."},
    };
    for (const auto& c : cases) {
        views::choose_onboard_folder(*app, onboard, c.chosen);
        EXPECT_EQ(onboard.chosen, c.done_enabled) << c.chosen;
        EXPECT_EQ(app->service.config.addon_dir, c.stored) << c.chosen;
        EXPECT_EQ(onboard.message, c.message);
    }
}

TEST_F(OnboardTest, DoneEndsOnboardingAndLoadsTheChosenFoldersList) {
    // The app has asked for the installed list by now. Ending that run with an empty list lets the
    // size checks tell it from the load that finish_onboarding starts.
    script.installed.back()->finish(app::InstalledList{});
    app->update({});
    ASSERT_EQ(script.installed.size(), 1u);
    std::filesystem::create_directories(dir / "AddOns");
    views::choose_onboard_folder(*app, onboard, dir / "AddOns");
    views::finish_onboarding(*app);
    EXPECT_FALSE(app->service.config.onboard);
    EXPECT_FALSE(core::Config::load(dir.path())->onboard);
    ASSERT_EQ(script.installed.size(), 2u) << "the list appears without a restart";
    EXPECT_EQ(app->layout(), app::Layout::Normal) << "a reload keeps the window, with a status line";
    script.installed.back()->finish(app::InstalledList{velkyn::testing::addon(7, "Seven")});
    app->update({});
    EXPECT_EQ(app->layout(), app::Layout::Normal);
    // The first list was empty, so id 7 can only come from the second load.
    EXPECT_EQ(app->installed_ids, (std::set<std::int32_t>{7}));
}

} // namespace
