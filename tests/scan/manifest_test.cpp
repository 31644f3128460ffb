/*
 * Checks the manifest reader and its helpers for colour codes, dependency words and lossy UTF-8
 * decoding. Tables of fixed inputs pin single rules by comparing the result with an expected value
 * or with an empty manifest. Random texts are then run through both the hand-written matchers and
 * PCRE2 patterns, whose answers must agree. The last test reads real manifests from a shared
 * folder and is skipped where that folder does not exist.
 */
#include "core/src/addons.h"
#include "core/src/platform.h"
#include "core/src/text.h"
#include "tests/support/temp_dir.h"

// pcre2.h needs this before it is included: it maps the plain pcre2_ names to the 8-bit functions,
// which take the bytes of a std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pcre2.h>
#include <random>
#include <span>

namespace velkyn::core {
namespace {

using Deps = std::vector<ManifestDependency>;

AddonManifest parse(std::string_view text) {
    return parse_manifest(text);
}

TEST(ReadManifest, Directives) {
    const auto manifest = parse("## Title: |cFF0000Red|r Addon\n"
                                "## Author: Someone: Else\n" // the directive runs to the last ": "
                                "## Author: @me\n"
                                "## APIVersion: 101041 101042\n"
                                "## AddOnVersion: +0105\n"
                                "## Version: 1.2.3b\n"
                                "## DependsOn: LibA>=3 LibB\n"
                                "## DependsOn: LibC<=007\n"
                                "## OptionalDependsOn: LibOpt>2\n"
                                "## IsLibrary: true\n"
                                "## SavedVariables: Whatever\n");
    EXPECT_EQ(manifest.title, "Red Addon");
    EXPECT_EQ(manifest.author, "@me");
    EXPECT_EQ(manifest.api_version, 101041u);
    EXPECT_EQ(manifest.api_version_2, 101042u);
    EXPECT_EQ(manifest.addon_version, 105u);
    EXPECT_EQ(manifest.version, "1.2.3b");
    // Only the number of a constraint is kept, not its operator: LibA>=3 and LibC<=007 become 3
    // and 7. A word without one has no version, and the second DependsOn line adds to the first.
    EXPECT_EQ(manifest.depends_on, (Deps{{"LibA", 3}, {"LibB", std::nullopt}, {"LibC", 7}}));
    EXPECT_EQ(manifest.optional_depends_on, (Deps{{"LibOpt", 2}}));
    EXPECT_EQ(manifest.is_library, true);
}

TEST(ReadManifest, NothingBeforeAnyLineIsRead) {
    EXPECT_EQ(parse(""), AddonManifest{});
    EXPECT_EQ(parse("# Title: not a directive\n; comment\nFoo.lua\n##Title: no space\n"), AddonManifest{});
}

// Lines that must leave the manifest as it was, each on its own.
TEST(ReadManifest, SkippedLines) {
    // One unreadable constraint discards the whole line, so LibA>=x LibB adds neither name, even
    // though LibB alone would be fine.
    const std::string_view lines[] = {
        "## Title: A: B",                // directive "Title: A"
        "## Title:",                     // no ": "
        "## title: lower case",          // directives are case-sensitive
        " ## Title: indented",           // must start with "## "
        "## APIVersion: 100025, 100026", // the comma makes the first word unreadable
        "## APIVersion: 1e5",
        "## APIVersion: -1",
        "## APIVersion: 4294967296", // beyond 32 bits
        "## APIVersion: +",
        "## AddOnVersion: {VERSION_ADDON}",
        "## AddonVersion: 7", // misspelt in real manifests; not ours to guess
        "## DependsOn: LibA>=x LibB",
        "## DependsOn: LibA>=",
        "## DependsOn: LibA>=1 LibB>=",
        "## IsLibrary: TRUE",
        "## IsLibrary: 1",
    };
    for (const auto line : lines) {
        EXPECT_EQ(parse(line), AddonManifest{}) << line;
    }
}

TEST(ReadManifest, ApiVersionWords) {
    struct Case {
        std::string_view value;
        std::uint32_t first;
        std::optional<std::uint32_t> second;
    };
    // The first word must be a number for anything to be stored, the second is optional and later
    // ones are ignored. In 101034 x the second fails, which leaves 101034 alone.
    const Case cases[] = {
        {"100018", 100018, std::nullopt},
        {"101034 101033", 101034, 101033},
        {"101034  \t101033 9", 101034, 101033},
        {"101034 x", 101034, std::nullopt}, // the first word parsed before the failure stays
        {"101034 ", 101034, std::nullopt},
        {"+7", 7, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto manifest = parse(fmt::format("## APIVersion: {}\n", c.value));
        EXPECT_EQ(manifest.api_version, c.first) << c.value;
        EXPECT_EQ(manifest.api_version_2, c.second) << c.value;
    }
}

TEST(ReadManifest, LaterLinesReplaceOrAccumulate) {
    const auto manifest = parse("## Title: First\n## Title: Second\n## Version: 1\n## Version: 2\n"
                                "## DependsOn: A\n## DependsOn: B>=x\n## DependsOn: C\n"
                                "## IsLibrary: true\n## IsLibrary: false\n");
    EXPECT_EQ(manifest.title, "Second");
    EXPECT_EQ(manifest.version, "2");
    // B>=x spoils only its own line; the lines before and after it still count.
    EXPECT_EQ(manifest.depends_on, (Deps{{"A", std::nullopt}, {"C", std::nullopt}}));
    EXPECT_EQ(manifest.is_library, false);
}

TEST(ReadManifest, LineEndingsByteOrderMarkAndInvalidBytes) {
    const std::string body = "## Title: T~## Version: 1.5~## DependsOn: LibX>=2~";
    for (const std::string_view ending : {"\n", "\r\n", "\r"}) {
        // Were the byte order mark not dropped, the first line would not begin with "## " and the
        // title would be lost.
        std::string text = "\xEF\xBB\xBF" + body;
        for (std::size_t at; (at = text.find('~')) != std::string::npos;) {
            text.replace(at, 1, ending);
        }
        const auto manifest = parse(text);
        EXPECT_EQ(manifest.title, "T") << ending.size();
        EXPECT_EQ(manifest.version, "1.5");
        EXPECT_EQ(manifest.depends_on, (Deps{{"LibX", 2}}));
    }
    // cp1252 bytes are not UTF-8: each becomes U+FFFD and the rest of the file still counts.
    const auto manifest = parse("## Title: Scrolls\xAE and \xE2\x84\x22\n## Version: 2\n");
    // AE cannot start a character and gives one U+FFFD. E2 84 begins a three-byte sequence that
    // the quote (22) cannot complete, so the two bytes share one U+FFFD and the quote is kept.
    EXPECT_EQ(manifest.title, "Scrolls\xEF\xBF\xBD and \xEF\xBF\xBD\"");
    EXPECT_EQ(manifest.version, "2");
}

TEST(ReadManifest, MixedLineEndingsInOneFile) {
    // \r\r\n is a lone CR and then a CRLF, and \n\r an LF and then a CR. Both only add an empty
    // line, and no stray \r may stick to the value before it.
    const auto manifest =
        parse("## Title: A\r\r\n## Version: 1\n\r## DependsOn: X\r## Author: B\r\n\n## AddOnVersion: 7");
    EXPECT_EQ(manifest.title, "A");
    EXPECT_EQ(manifest.version, "1");
    EXPECT_EQ(manifest.depends_on, (Deps{{"X", std::nullopt}}));
    EXPECT_EQ(manifest.author, "B");
    EXPECT_EQ(manifest.addon_version, 7u); // the last line needs no ending
}

TEST(ReadManifest, ColourCodes) {
    // A code is |c, six characters that are not white space, text without a |, and |r. In the
    // nested case the outer text meets a | too early, so only the inner code goes. The result is
    // not scanned again, or |cE12000Lui Extended|r would lose its code as well.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"|cFF0000Red|r Addon", "Red Addon"},
        {"Wykkyd Outfitter |c8866002.3.6.4 |r", "Wykkyd Outfitter 2.3.6.4 "},
        {"|cE12000L|cFFFFB0ui E|rxtended|r", "|cE12000Lui Extended|r"}, // nested codes: the inner one only
        {"|c12345 x|r", "|c12345 x|r"},                                 // a space among the six
        {"|cFF0000no end", "|cFF0000no end"},
        {"|c||||||x|r", "x"}, // "|" is not white space, so it may be one of the six
        {"|c|||||||x|r", "|c|||||||x|r"},
        {"|c\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9t|r", "t"}, // six characters, not bytes
        {"a|cFF0000b|r|cFF0000c|rd", "abcd"},
    };
    for (const auto& [title, expected] : cases) {
        EXPECT_EQ(strip_colour_codes(title), expected) << title;
    }
}

TEST(ReadManifest, FileThatCannotBeOpened) {
    velkyn::testing::TempDir dir;
    const auto missing = read_manifest(dir / "Nope.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    // The unnamed stream is destroyed at the end of this statement, which writes and closes the
    // file before it is read. Binary mode keeps \r\n as it is on every platform.
    std::ofstream(dir / "Foo.txt", std::ios::binary) << "## Version: 3\r\n";
    EXPECT_EQ(read_manifest(dir / "Foo.txt").value().version, "3");
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    // Bytes that could still begin a valid character count as one unit: E2 82 gives one U+FFFD.
    // After ED only 80 to 9F may follow, and after F4 only 80 to 8F, so in the last two invalid
    // cases every byte is replaced singly.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82", "\xEF\xBF\xBD"}, // truncated three-byte sequence: one replacement
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong lead bytes are never valid
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(decode_utf8_lossy(bytes), expected);
        // Valid input comes back unchanged and the invalid inputs do not, so the same table also
        // checks the validator.
        EXPECT_EQ(is_valid_utf8(bytes), bytes == expected);
    }
}

// The matchers are written by hand; these compare them with the patterns they stand for, run by PCRE2,
// on many generated inputs.
class Pcre2 {
public:
    // UTF and UCP make . and \S work on whole characters with Unicode white space, so that \S{6}
    // counts six characters, not bytes. The match data is sized from the pattern, so it has room
    // for all its groups.
    explicit Pcre2(std::string_view pattern, std::uint32_t options = 0) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               PCRE2_UTF | PCRE2_UCP | options, &error, &offset, nullptr);
        EXPECT_NE(m_code, nullptr);
        m_match = pcre2_match_data_create_from_pattern(m_code, nullptr);
    }
    ~Pcre2() {
        pcre2_match_data_free(m_match);
        pcre2_code_free(m_code);
    }
    // A copy would free the same two pointers a second time.
    Pcre2(const Pcre2&) = delete;
    Pcre2& operator=(const Pcre2&) = delete;

    // A negative result is either no match or an error, and both count as false. The positions
    // stay in m_match for group() to read.
    bool match(std::string_view text) {
        return pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, m_match,
                           nullptr) >= 0;
    }
    // Call it after a successful match() on the same text, since the positions come from that
    // match. A group that took no part gives nullopt, which differs from a group that matched an
    // empty string.
    std::optional<std::string> group(std::string_view text, const char* name) {
        PCRE2_SIZE length = 0;
        if (pcre2_substring_length_byname(m_match, reinterpret_cast<PCRE2_SPTR>(name), &length) != 0) {
            return std::nullopt;
        }
        const auto number = pcre2_substring_number_from_name(m_code, reinterpret_cast<PCRE2_SPTR>(name));
        const auto* ovector = pcre2_get_ovector_pointer(m_match);
        // The start of group n is at index 2n: in the word pattern below, version is group 4 and
        // starts at ovector[8].
        return std::string(text.substr(ovector[2 * number], length));
    }
    std::string replace_all(std::string_view text, std::string_view replacement) {
        // The colour replacement only shortens the text, so this leaves ample room, including for
        // the terminating zero. length goes in as the capacity and comes back as the size written
        // without that zero.
        std::string out(text.size() * 2 + 64, '\0');
        PCRE2_SIZE length = out.size();
        pcre2_substitute(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         PCRE2_SUBSTITUTE_GLOBAL, m_match, nullptr,
                         reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                         reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        out.resize(length);
        return out;
    }

private:
    pcre2_code* m_code = nullptr;
    pcre2_match_data* m_match = nullptr;
};

std::string random_text(std::mt19937& random, std::span<const std::string_view> pieces,
                        std::size_t max_pieces) {
    std::string text;
    const auto count = std::uniform_int_distribution<std::size_t>(0, max_pieces)(random);
    // pieces must not be empty, or size() - 1 would wrap round. max_pieces counts pieces rather
    // than bytes, and a count of 0 gives an empty text.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        text += pieces[pick(random)];
    }
    return text;
}

TEST(ManifestMatchers, AgreeWithTheRegularExpressions) {
    // The fixed seed repeats the same texts on each run with the same standard library. The three
    // loops share the generator, so a changed count or piece list in one also changes the inputs
    // of those after it.
    std::mt19937 random(20240219);
    Pcre2 colour(R"(\|c\S{6}(?<text>[^\|]*)\|r)");
    // Characters of both kinds around the edges: ASCII and Unicode spaces, multi-byte letters, "|c", "|r".
    const std::string_view colour_pieces[] = {"|c",
                                              "|r",
                                              "|",
                                              "c",
                                              "r",
                                              "F",
                                              "0",
                                              " ",
                                              "\t",
                                              "\xC3\xA9",
                                              "\xE3\x80\x80" /* ideographic space */,
                                              "\xC2\xA0",
                                              "x"};
    for (int i = 0; i < 20000; ++i) {
        const auto text = random_text(random, colour_pieces, 24);
        ASSERT_EQ(strip_colour_codes(text), colour.replace_all(text, "${text}")) << text;
    }

    Pcre2 word(R"(^(?P<name>.+?)(([<=>]+)(?P<version>.*))?$)", PCRE2_DOLLAR_ENDONLY);
    const std::string_view word_pieces[] = {"<", "=", ">", ">=", "L", "ib", "1", "0", "\xC3\xA9", "x"};
    for (int i = 0; i < 20000; ++i) {
        const auto text = random_text(random, word_pieces, 8);
        // L>=1 splits into L and 1, L>= into L and an empty version, and L1 has no version. The
        // name takes at least one character, so >=1 gives the name > and the version 1, and an
        // empty text has no match.
        const auto split = split_dependency_word(text);
        ASSERT_EQ(split.has_value(), word.match(text)) << text;
        if (split) {
            ASSERT_EQ(std::string(split->name), word.group(text, "name")) << text;
            const auto version = word.group(text, "version");
            ASSERT_EQ(split->version.has_value(), version.has_value()) << text;
            if (version) {
                ASSERT_EQ(std::string(*split->version), *version) << text;
            }
        }
    }

    // The line pattern, seen through the one directive whose value is kept as it is.
    Pcre2 line(R"(^## (?P<directive>.*): (?P<value>.*))");
    const std::string_view line_pieces[] = {"Author", ": ", ":", " ", "#", "x", "\xC3\xA9"};
    for (int i = 0; i < 20000; ++i) {
        // The fixed prefix gets every text past the start of the pattern; random pieces alone
        // would rarely do so.
        const auto text = "## " + random_text(random, line_pieces, 8);
        // The directive is greedy and runs to the last ": ", so Author: x: x has the directive
        // Author: x and must leave the author empty.
        const bool is_author = line.match(text) && line.group(text, "directive") == "Author";
        const auto expected = is_author ? *line.group(text, "value") : std::string();
        ASSERT_EQ(parse(text).author, expected) << text;
    }
}

// Real manifests, read straight from the shared folder.
TEST(ReadManifest, RealManifests) {
    const auto realdata = velkyn::testing::realdata_dir();
    if (!realdata) {
        GTEST_SKIP() << "no shared real-data folder on this machine";
    }
    const auto addons = *realdata / "addons";
    const auto read = [&](const char* relative) {
        auto manifest = read_manifest(addons / relative);
        // A file that cannot be read is reported here, and the empty manifest lets the other
        // checks go on.
        EXPECT_TRUE(manifest.has_value()) << relative;
        return manifest.value_or(AddonManifest{});
    };

    // Byte order mark + CRLF; an empty DependsOn value adds nothing.
    const auto lib_combat = read("LibCombat/LibCombat.txt");
    EXPECT_EQ(lib_combat.title, "LibCombat");
    EXPECT_EQ(lib_combat.version, "69");
    EXPECT_EQ(lib_combat.addon_version, 69u);
    EXPECT_EQ(lib_combat.api_version_2, 101038u);
    EXPECT_EQ(lib_combat.is_library, true);
    EXPECT_TRUE(lib_combat.depends_on.empty());
    EXPECT_EQ(lib_combat.optional_depends_on, (Deps{{"LibDebugLogger", std::nullopt}}));

    // Classic Mac line endings and cp1252 bytes.
    const auto wykkyd = read("wykkydsOutfitter/wykkydsOutfitter.txt");
    EXPECT_EQ(wykkyd.api_version, 100018u);
    // Titles are not trimmed: the trailing space is kept.
    EXPECT_EQ(wykkyd.title, "Wykkyd Outfitter 2.3.6.4 ");
    EXPECT_EQ(wykkyd.author, "|cFF2222Ravalox Darkshire|r"); // only titles lose their colour codes
    EXPECT_EQ(wykkyd.optional_depends_on.size(), 4u);

    // Comma-separated API versions.
    const auto lib_chat = read("ChatMentions/Libs/libChat3/libChat3.txt");
    // The comma makes the first word unreadable, so the field keeps its initial 0.
    EXPECT_EQ(lib_chat.api_version, 0u);
    EXPECT_EQ(lib_chat.version, "10");
    EXPECT_EQ(lib_chat.title, "libChat3 (Provision's update)");

    // Two DependsOn lines accumulate; constraints are stripped from the names.
    const auto master_merchant = read("MasterMerchant/MasterMerchant.txt");
    // ASSERT, because the lines below index up to 7.
    ASSERT_EQ(master_merchant.depends_on.size(), 8u);
    EXPECT_EQ(master_merchant.depends_on[1], (ManifestDependency{"LibAddonMenu-2.0", 43}));
    EXPECT_EQ(master_merchant.depends_on[7], (ManifestDependency{"LibPrice", 70530}));
    EXPECT_EQ(master_merchant.optional_depends_on.size(), 26u);

    // Leading zeros in constraints.
    const auto lib_sets = read("LibSets/LibSets.txt");
    EXPECT_EQ(lib_sets.addon_version, 703u);

    // cp1252 in a comment line does not hide the directives after it.
    const auto grubmaster = read("Grubmaster/Grubmaster.txt");
    EXPECT_EQ(grubmaster.version, "1.07");
    EXPECT_EQ(grubmaster.depends_on,
              (Deps{{"LibFoodDrinkBuff", std::nullopt}, {"LibCustomMenu", std::nullopt}}));
    EXPECT_EQ(grubmaster.api_version, 100031u);

    // The misspelt "AddonVersion" is not "AddOnVersion"; unfilled build placeholders are not numbers.
    EXPECT_FALSE(read("CombatMetronome/CombatMetronome.txt").addon_version.has_value());
    const auto assistant = read("PersonalAssistant/PersonalAssistant.txt");
    // version is text and keeps the placeholder as written, while addon_version must be a number
    // and stays unset.
    EXPECT_EQ(assistant.version, "{VERSION_NUMBER}");
    EXPECT_FALSE(assistant.addon_version.has_value());

    const auto lui = read("LuiExtended/LuiExtended.addon");
    // Nested codes again: the outer pair stays, as in ColourCodes.
    EXPECT_EQ(lui.title, "|cE12000Lui Extended|r");
    EXPECT_EQ(lui.depends_on, (Deps{{"LuiMedia", 7133}, {"LuiData", 7227}}));
}

} // namespace
} // namespace velkyn::core
