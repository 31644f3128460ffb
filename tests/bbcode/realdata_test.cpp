// The real ESOUI descriptions and change logs from ../shared/realdata/bbcode: every one converts without
// losing text a reader would see, with the links, lists, code blocks and images of the web page.
// Expectations come from simple patterns over the raw text, independent of the parser.

#include "bbcode-render/src/layout.h"
#include "dump.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace velkyn::bbcode_test {
namespace {

namespace fs = std::filesystem;
using namespace bbcode_render;

// The repository root comes from VELKYN_SOURCE_DIR, or from the working directory when that is
// unset, so a run from a build folder needs the variable. The texts lie in a sibling of that root.
// Nothing here checks that the folder exists; SKIP_WITHOUT_REALDATA does.
fs::path realdata_folder() {
    const char* source = std::getenv("VELKYN_SOURCE_DIR");
    const fs::path root = source ? fs::path(source) : fs::current_path();
    return root / ".." / "shared" / "realdata" / "bbcode";
}

// Binary mode keeps each CRLF pair as stored, which the line-ending test and the exact code
// comparisons depend on. A file that cannot be opened yields an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An absent folder gives an empty vector, so a loop over the result would pass without checking
// anything. Each test that loops over it therefore skips first.
std::vector<fs::path> realdata_files() {
    std::vector<fs::path> files;
    const fs::path folder = realdata_folder();
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".txt") {
                files.push_back(entry.path());
            }
        }
    }
    // directory_iterator promises no order; sorting makes failures come out in the same order on
    // every machine.
    std::sort(files.begin(), files.end());
    return files;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. Put it first in a test, before any file
// is read.
#define SKIP_WITHOUT_REALDATA()                                                                              \
    if (!fs::is_directory(realdata_folder())) {                                                              \
        GTEST_SKIP() << "no real texts: " << realdata_folder()                                               \
                     << " is absent (../shared not beside the repository)";                                  \
    }

// Layout puts line breaks around blocks that the source need not have, so texts are compared with
// blanks removed. Only these four ASCII characters go; a multi-byte space such as U+00A0 stays and
// has to match.
std::string without_whitespace(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// Matches the tags that vanish from the shown text. The quoted alternatives let a "]" stand inside
// an argument: [url="a]b"] is one match up to the last bracket. Arguments cannot span lines, as in
// the parser. Names not listed here, such as [Intricate], are left in place because the reader
// sees them. img is left out because its content has to go too, which expected_visible_text
// handles.
const std::regex& known_tag() {
    static const std::regex re(
        R"(\[/?(b|i|u|s|strike|size|color|font|url|email|list|ul|ol|li|indent|code|highlight|pre|quote|spoiler|blur|center|left|right|youtube)(=("[^"\r\n]*"|'[^'\r\n]*'|[^\]\r\n]*))?\]|\[\*\])",
        std::regex::icase);
    return re;
}

// What the web page shows as text: the source without its markup and without images.
std::string expected_visible_text(const std::string& source) {
    // [\s\S] is used because "." does not match line breaks. The lazy *? ends at the nearest
    // [/img]; a greedy match would run from the first image to the last and delete the text
    // between them.
    static const std::regex image(R"(\[img\][\s\S]*?\[/img\])", std::regex::icase);
    // Images go first, while their tags still mark where the address begins and ends.
    return std::regex_replace(std::regex_replace(source, image, ""), known_tag(), "");
}

std::string visible_text(const BlockList& blocks) {
    return plain_text(blocks);
}

// Totals for one walk over a block tree, with the vectors in visiting order so they can be
// compared by index with regex matches. The texts are owned strings, so a Counts may outlive the
// Document it was filled from; several tests pass a temporary one. The walk only adds, so start
// each text with a new Counts.
struct Counts {
    std::size_t lists = 0;
    std::size_t items = 0;
    std::size_t code = 0;
    std::vector<std::string> code_texts;
    std::vector<std::string> link_targets;
    std::vector<std::string> link_labels;
    std::vector<std::string> images;
};

void count_blocks(const BlockList& blocks, Counts& counts);

// Target and label are pushed together, so the same index in both vectors means the same link. The
// label is then walked as well, which is how an image inside a link gets counted.
void count_inlines(const InlineList& items, Counts& counts) {
    for (const Inline& item : items) {
        if (const auto* link = std::get_if<Link>(&item.value)) {
            counts.link_targets.emplace_back(link->target);
            // plain_text takes blocks, so the label is wrapped in a single paragraph to be read by
            // the same rules as a whole document.
            counts.link_labels.push_back(visible_text({Block{Paragraph{link->label}}}));
            count_inlines(link->label, counts);
        } else if (const auto* image = std::get_if<Image>(&item.value)) {
            counts.images.emplace_back(image->url);
        }
    }
}

// Walks depth first, adding a list's own items before visiting them. A list of one item that holds
// a list of four gives lists = 2 and items = 1 + 4 = 5.
void count_blocks(const BlockList& blocks, Counts& counts) {
    for (const Block& block : blocks) {
        if (const auto* p = std::get_if<Paragraph>(&block.value)) {
            count_inlines(p->items, counts);
        } else if (const auto* list = std::get_if<List>(&block.value)) {
            ++counts.lists;
            counts.items += list->items.size();
            for (const BlockList& item : list->items) {
                count_blocks(item, counts);
            }
        } else if (const auto* code = std::get_if<Code>(&block.value)) {
            // Code is a leaf: its text is taken whole and nothing below it is visited.
            ++counts.code;
            counts.code_texts.emplace_back(code->text);
        } else {
            // The remaining block kinds are handled by shape, not by name.
            std::visit(
                [&](const auto& b) {
                    // A kind with a blocks member is entered; for the others this branch is
                    // dropped at compile time, which is why it must be if constexpr. A new
                    // container that names its children differently would compile and be passed
                    // over silently, leaving the counts too low.
                    if constexpr (requires { b.blocks; }) {
                        count_blocks(b.blocks, counts);
                    }
                },
                block.value);
        }
    }
}

// Each smatch holds iterators into text, not copies, so the string passed in must stay alive and
// unchanged while the matches are used. The callers pass a named local, never a temporary. Matches
// do not overlap and come in source order.
std::vector<std::smatch> all_matches(const std::string& text, const std::regex& re) {
    std::vector<std::smatch> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        out.push_back(*it);
    }
    return out;
}

// The exact number also protects the looping tests, which would pass on an empty folder.
TEST(RealTexts, AllElevenArePresent) {
    SKIP_WITHOUT_REALDATA();
    EXPECT_EQ(realdata_files().size(), 11u);
}

TEST(RealTexts, NoTextIsLost) {
    SKIP_WITHOUT_REALDATA();
    for (const fs::path& file : realdata_files()) {
        const std::string source = read_file(file);
        const Document doc = layout_bbcode(source);
        const BlockList& blocks = doc.blocks();
        const std::string shown = visible_text(blocks);
        // Compares the whole text at once, so lost, repeated and reordered characters all fail,
        // not just missing ones.
        EXPECT_EQ(without_whitespace(shown), without_whitespace(expected_visible_text(source)))
            << file.filename();
        // Every close tag found its element: none is shown literally.
        EXPECT_EQ(shown.find("[/"), std::string::npos) << file.filename();
    }
}

TEST(RealTexts, LinksListsCodeAndImagesAsOnTheWebPage) {
    SKIP_WITHOUT_REALDATA();
    // Group 1 is the optional opening quote and \1 demands the same at the end; group 2 is the
    // target and group 3 the label. For [url="x"]y[/url] they are a quote, x and y. A bare [url]
    // without an argument does not match, so a text using one would upset the count comparison
    // below.
    const std::regex url_tag(R"(\[url=("?)([^"\]\r\n]*)\1\]([\s\S]*?)\[/url\])", std::regex::icase);
    // Matches only the plain form. The comparison of list counts holds as long as the texts do not
    // use [list=1], [ul] or [ol].
    const std::regex list_tag(R"(\[list\])", std::regex::icase);
    const std::regex item_marker(R"(\[\*\])");
    // The \1 makes the close tag repeat the opening name, so [code] is not ended by [/highlight].
    // Group 3 is the content.
    const std::regex code_tag(R"(\[(code|highlight)(=[^\]]*)?\]([\s\S]*?)\[/\1\])", std::regex::icase);
    const std::regex image_tag(R"(\[img\]([\s\S]*?)\[/img\])", std::regex::icase);
    for (const fs::path& file : realdata_files()) {
        SCOPED_TRACE(file.filename().string());
        const std::string source = read_file(file);
        Counts counts;
        count_blocks(layout_bbcode(source).blocks(), counts);

        const auto urls = all_matches(source, url_tag);
        // ASSERT, because the loop indexes both vectors with one i and would run past the end if
        // they differed. It leaves the whole test, so later files go unchecked after such a
        // failure.
        ASSERT_EQ(counts.link_targets.size(), urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            EXPECT_EQ(counts.link_targets[i], urls[i][2].str());
            // Reduces the label as expected_visible_text does a whole text, images before tags.
            // The comparison after it keeps whitespace, so it is stricter than the one in
            // NoTextIsLost.
            const std::string label = std::regex_replace(
                std::regex_replace(urls[i][3].str(),
                                   std::regex(R"(\[img\][\s\S]*?\[/img\])", std::regex::icase), ""),
                known_tag(), "");
            EXPECT_EQ(counts.link_labels[i], label);
        }
        EXPECT_EQ(counts.lists, all_matches(source, list_tag).size());
        EXPECT_EQ(counts.items, all_matches(source, item_marker).size());

        const auto codes = all_matches(source, code_tag);
        ASSERT_EQ(counts.code, codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // Known tags vanish inside code too, but everything else, line endings included, has
            // to match byte for byte.
            EXPECT_EQ(counts.code_texts[i], std::regex_replace(codes[i][3].str(), known_tag(), ""));
        }
        const auto images = all_matches(source, image_tag);
        ASSERT_EQ(counts.images.size(), images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(counts.images[i], images[i][1].str());
        }
    }
}

// The source string is a temporary that is gone when this returns, so callers rely on the Document
// not needing it any more.
Document layout_file(const char* name) {
    return layout_bbcode(read_file(realdata_folder() / name));
}

// Flattens the blocks into their text runs in visiting order, dropping the other inline kinds.
std::vector<TextRun> runs_of(const BlockList& blocks) {
    std::vector<TextRun> runs;
    for_each_inline(blocks, [&](const Inline& item) {
        if (const auto* run = std::get_if<TextRun>(&item.value)) {
            runs.push_back(*run);
        }
    });
    return runs;
}

// Gives the first run that contains the text, or null. A phrase that changes style halfway is
// split over several runs and is not found, so search for words within one style. The pointer aims
// into the caller's vector, which must outlive it unchanged.
const TextRun* find_run(const std::vector<TextRun>& runs, std::string_view text) {
    for (const TextRun& run : runs) {
        if (run.text.find(text) != std::string::npos) {
            return &run;
        }
    }
    return nullptr;
}

// Two different paths keep brackets visible. [1] is not a tag to the parser and stays text, while
// [Intricate] does become an element and has its tag written out again because the name is
// unknown.
TEST(RealTexts, BracketsThatAreNotMarkupStayVisible) {
    SKIP_WITHOUT_REALDATA();
    const std::string shifter = plain_text(layout_file("LibShifterBox.description.txt").blocks());
    EXPECT_NE(shifter.find("Shift items with the [<] and [>] buttons"), std::string::npos);
    EXPECT_NE(shifter.find("({[1] = \"AAA\", [2] = \"BBB\", [3] = \"CCC\"})"), std::string::npos);

    const std::string assistant = plain_text(layout_file("PersonalAssistant.description.txt").blocks());
    EXPECT_NE(assistant.find("Select if items with [Intricate] trait should be transferred"),
              std::string::npos);
    EXPECT_NE(assistant.find("Items with [Ornate] trait can be marked as junk"), std::string::npos);

    const std::string changes = plain_text(layout_file("PersonalAssistant.changelog.txt").blocks());
    EXPECT_NE(changes.find("add option to NOT mark [Intricate] items as junk (#66)"), std::string::npos);

    const std::string shifter_changes = plain_text(layout_file("LibShifterBox.changelog.txt").blocks());
    EXPECT_NE(shifter_changes.find("[RegisterCallback] and [UnregisterCallback]"), std::string::npos);
}

// An unknown tag such as [Intricate] stays open until something closes it; in a list the next item
// does, so it swallows nothing beyond its own item.
TEST(RealTexts, UnknownTagInsideAListItemEndsWithTheItem) {
    SKIP_WITHOUT_REALDATA();
    const Document doc = layout_file("PersonalAssistant.description.txt");
    const BlockList& blocks = doc.blocks();
    bool found = false;
    for (const Block& block : blocks) {
        const auto* list = std::get_if<List>(&block.value);
        // The list test covers blocks of other kinds, for which the pointer is null. Writing i + 1
        // < size() keeps a following item within reach and is also right for an empty list, where
        // size() - 1 would wrap around.
        for (std::size_t i = 0; list && i + 1 < list->items.size(); ++i) {
            const std::string item = plain_text(list->items[i]);
            if (item.find("[Intricate]") == std::string::npos) {
                continue;
            }
            EXPECT_EQ(item,
                      "Select if items with [Intricate] trait should be transferred from/to the bank\n");
            // Position 0 means the next item starts with this text, so the unclosed tag did not
            // draw it in.
            EXPECT_EQ(plain_text(list->items[i + 1]).find("Define a specific amount of lockpicks"), 0u);
            found = true;
        }
    }
    // Without this the test would pass if no item held the tag at all.
    EXPECT_TRUE(found);
}

TEST(RealTexts, NestedColoursSizesAndQuote) {
    SKIP_WITHOUT_REALDATA();
    const Document doc = layout_file("LibAddonMenu-2.0.description.txt");
    const BlockList& blocks = doc.blocks();
    const std::vector<TextRun> runs = runs_of(blocks);

    const TextRun* users = find_run(runs, "Users:");
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(dump_style(users->style), "/b/16");

    const TextRun* important = find_run(runs, "IMPORTANT");
    ASSERT_NE(important, nullptr);
    EXPECT_EQ(dump_style(important->style), "/b/#ff0000/22");

    // Three neighbouring pieces show a style being nested and restored: the middle one adds bold
    // and replaces the colour, and the last one is back to the first one's colour without bold.
    // The size is 18 throughout.
    const TextRun* path = find_run(runs, "user:/AddOns/");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(dump_style(path->style), "/#00ffff/18");
    const TextRun* other = find_run(runs, "<some other addon>");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(dump_style(other->style), "/b/#ff8c00/18");
    const TextRun* tail = find_run(runs, "/Libs/LibAddonMenu-2.0");
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(dump_style(tail->style), "/#00ffff/18");

    // The IMPORTANT notice is one quote holding the guide link.
    std::size_t quotes = 0;
    for (const Block& block : blocks) {
        if (const auto* quote = std::get_if<Quote>(&block.value)) {
            ++quotes;
            // A separate Counts, so only links inside this quote are seen.
            Counts inside;
            count_blocks(quote->blocks, inside);
            ASSERT_EQ(inside.link_targets.size(), 1u);
            EXPECT_TRUE(inside.link_targets[0].starts_with("https://kyzderp.notion.site/"));
            EXPECT_EQ(inside.link_labels[0], "Check Kyzderp's guide for more detailed instructions");
        }
    }
    EXPECT_EQ(quotes, 1u);
}

TEST(RealTexts, QuotedHighlightIsCodeAndLineEndingsSurvive) {
    SKIP_WITHOUT_REALDATA();
    const std::string source = read_file(realdata_folder() / "LibAddonMenu-2.0.description.txt");
    // Checks the test data, not the converter: if a checkout had rewritten the line endings, the
    // CRLF expectation below would fail for a misleading reason.
    ASSERT_NE(source.find("\r\n"), std::string::npos) << "fixture lost its CRLF line endings";
    Counts counts;
    count_blocks(layout_bbcode(source).blocks(), counts);
    ASSERT_EQ(counts.code, 3u);
    EXPECT_EQ(counts.code_texts[0], "## DependsOn: LibAddonMenu-2.0");
    EXPECT_EQ(counts.code_texts[1], "## DependsOn: LibAddonMenu-2.0>=30");
    EXPECT_TRUE(counts.code_texts[2].starts_with("local LAM = LibAddonMenu2\r\nlocal saveData = {}"));
    EXPECT_TRUE(counts.code_texts[2].ends_with("LAM:RegisterOptionControls(panelName, optionsData)"));
}

TEST(RealTexts, NestedListInPersonalAssistant) {
    SKIP_WITHOUT_REALDATA();
    const Document doc = layout_file("PersonalAssistant.description.txt");
    const BlockList& blocks = doc.blocks();
    // "PA Integration" is a list of one item that holds a list of four.
    bool found = false;
    for (const Block& block : blocks) {
        const auto* list = std::get_if<List>(&block.value);
        // The order matters: the null and empty checks come before items[0] is touched.
        if (!list || list->items.empty() ||
            !plain_text(list->items[0]).starts_with("Support for various FCO ItemSaver marks")) {
            continue;
        }
        ASSERT_EQ(list->items.size(), 1u);
        const BlockList& item = list->items[0];
        // The item's own text is expected as block 0 and the inner list as block 1, so at least
        // two blocks must exist before item[1] is read.
        ASSERT_GE(item.size(), 2u);
        const auto* inner = std::get_if<List>(&item[1].value);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->items.size(), 4u);
        EXPECT_FALSE(inner->ordered);
        EXPECT_EQ(plain_text(inner->items[3]), "PAJunk: Locked items will not be sold");
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST(RealTexts, LinkedImageAndUtf8InDonationText) {
    SKIP_WITHOUT_REALDATA();
    const Document doc = layout_file("PersonalAssistant.donation.txt");
    const BlockList& blocks = doc.blocks();
    // The literal is split because a hex escape takes in every hex digit that follows; without the
    // break, the c of "charg" would become part of \xA9.
    EXPECT_NE(plain_text(blocks).find("Merci beaucoup d'avoir t\xC3\xA9l\xC3\xA9"
                                      "charg\xC3\xA9"),
              std::string::npos);
    EXPECT_NE(plain_text(blocks).find(":banana:"), std::string::npos);
    const std::string dumped = dump_blocks(blocks);
    // The brackets after the link hold its label, here an image and no text, so this shows that
    // the image stayed inside its link.
    EXPECT_NE(dumped.find("link(https://www.buymeacoffee.com/klingo)[img(http://files.klingonium.com/"
                          "default-yellow-60.png)]"),
              std::string::npos)
        << dumped;
}

TEST(RealTexts, ChangeLogLinksAndIndent) {
    SKIP_WITHOUT_REALDATA();
    Counts assistant;
    count_blocks(layout_file("PersonalAssistant.changelog.txt").blocks(), assistant);
    EXPECT_EQ(assistant.link_targets.size(), 215u);

    const Document lam_doc = layout_file("LibAddonMenu-2.0.changelog.txt");
    const BlockList& lam = lam_doc.blocks();
    std::size_t indents = 0;
    for (const Block& block : lam) {
        // Counts top-level blocks only; an indent nested in another block would not add to the
        // nine.
        indents += std::holds_alternative<Indent>(block.value) ? 1 : 0;
    }
    EXPECT_EQ(indents, 9u);
    const std::string dumped = dump_blocks(lam);
    EXPECT_NE(dumped.find(R"(link(https://github.com/sirinsidiator/ESO-LibAddonMenu/issues/155)["#155"])"),
              std::string::npos);
}

// A tag inside a code block is markup, and only its text is kept. In this description's Lua sample the
// index expression masterList[i] is read as an italic tag, so the code block shows "masterList" (the
// web page shows masterList[i]). Pinned here so a change of that rule is a conscious one.
TEST(RealTexts, TagLikeIndexInsideCodeIsMarkup) {
    SKIP_WITHOUT_REALDATA();
    Counts counts;
    count_blocks(layout_file("LibTextFilter.description.txt").blocks(), counts);
    ASSERT_GE(counts.code, 1u);
    // The line break directly after masterList shows that the tag left nothing behind.
    EXPECT_NE(counts.code_texts[0].find("local data = masterList\n"), std::string::npos);
    EXPECT_EQ(counts.code_texts[0].find("[i]"), std::string::npos);
}

} // namespace
} // namespace velkyn::bbcode_test
