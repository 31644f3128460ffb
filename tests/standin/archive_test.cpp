// Zip writer, digests, price-table archives and HarvestMap answers: the pure building blocks of the stand-in.

#include "tests/standin/test_support.h"
#include "tools/standin/archive.h"
#include "tools/standin/dataset.h"

#include <gtest/gtest.h>

namespace velkyn::standin {
namespace {

using test::read_zip;

TEST(StandinArchive, ZipRoundTripsThroughAnIndependentReader) {
    const std::string big(5000, 'a'); // compresses: written deflated
    const std::string noise = "\x01\x9f\x33\xc4\x10\xee";
    // A trailing slash is how zip marks a folder, which carries no data. The third field turns
    // compression off, so raw.bin is stored as it is while the others use the default.
    const std::vector<ZipEntry> entries = {
        {"Foo/", ""},
        {"Foo/Foo.txt", "## Title: Foo\r\n## Version: 1.0\r\n"},
        {"Foo/Libs/LibBar/LibBar.lua", big},
        {"Foo/empty.lua", ""},
        {"Foo/raw.bin", noise, false},
        {"Ünïcødé/名前.txt", "utf-8 name"},
        // Hostile names are written exactly as given: tests of the unpacker need them.
        {"../evil.txt", "evil"},
        {"/Foo/abs.txt", "absolute"},
    };
    const std::string zip = make_zip(entries);
    const auto read = read_zip(zip);
    ASSERT_TRUE(read.opened);
    EXPECT_TRUE(read.intact);
    ASSERT_EQ(read.entries.size(), entries.size());
    // Entries are compared by position, so the archive must keep the order of the input as well as
    // its names and bytes.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read.entries[i].first, entries[i].name);
        EXPECT_EQ(read.entries[i].second, entries[i].data);
    }
    EXPECT_LT(zip.size(), big.size()) << "the repetitive entry should have been deflated";
    // This holds only because the default modification time is a constant and not the clock.
    EXPECT_EQ(make_zip(entries), zip) << "same entries, same bytes";
    EXPECT_NE(make_zip(entries, 1600000000), zip) << "the modification time is part of the bytes";
}

TEST(StandinArchive, EmptyArchiveIsValid) {
    // An archive without entries still needs its closing record, otherwise a reader could not open
    // it.
    const auto read = read_zip(make_zip({}));
    EXPECT_TRUE(read.opened);
    EXPECT_TRUE(read.entries.empty());
}

TEST(StandinArchive, Md5MatchesKnownDigests) {
    // Empty input has a digest too, and the result is written as 32 lowercase hex digits.
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(StandinArchive, CorruptedArchiveOpensButFailsToRead) {
    // Both storage methods are needed: damage to deflated data can break decompression, but in a
    // stored entry only the checksum can reveal it.
    for (bool deflate : {true, false}) {
        const std::string zip =
            make_zip({{"Foo/", ""}, {"Foo/Foo.txt", std::string(3000, 'x') + "tail", deflate}});
        const std::string bad = corrupt_zip(zip);
        // The length must not change, because the directory at the end of a zip refers to entries
        // by offset. That is what lets the damaged archive still open, with the failure showing
        // only when contents are read.
        ASSERT_EQ(bad.size(), zip.size());
        ASSERT_NE(bad, zip);
        const auto read = read_zip(bad);
        EXPECT_TRUE(read.opened) << "deflate=" << deflate;
        EXPECT_FALSE(read.intact) << "deflate=" << deflate;
    }
}

TEST(StandinArchive, PriceTableArchiveCarriesItsVersion) {
    const auto read = read_zip(make_price_table_archive("EU", 4711, 25));
    ASSERT_TRUE(read.intact);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].first, "PriceTableEU.lua");
    // The version sits on the first line as a Lua comment, so it can be read without parsing the
    // table that follows.
    EXPECT_TRUE(read.entries[0].second.starts_with("--Version = 4711\n"));
    EXPECT_EQ(read.entries[1].first, "ItemLookUpTable_EN.lua");
    EXPECT_EQ(make_price_table_archive("EU", 4711, 25), make_price_table_archive("EU", 4711, 25));
    // Equal arguments give equal bytes, while a version one higher is enough to change the
    // archive.
    EXPECT_NE(make_price_table_archive("EU", 4711, 25), make_price_table_archive("EU", 4712, 25));
}

TEST(StandinHarvestMap, AnswerFollowsTheUploadedZone) {
    const HarvestMapBehaviour behaviour;
    struct Case {
        std::string body;
        int status;
        std::string starts_with;
    };
    // The variable name at the start of the upload decides the zone, and the unknown XX is refused
    // like empty or meaningless text. A byte order mark and a line break before the name are
    // skipped. The spacing of the upload does not matter: "= {}" and "=\n{}" are both answered
    // with the name, " =" and a brace on the next line.
    const std::vector<Case> cases = {
        {"HarvestAD_SavedVars" + harvestmap_empty_table(), 200, "HarvestAD_SavedVars =\n{"},
        {"HarvestDLC_SavedVars =\n{}", 200, "HarvestDLC_SavedVars =\n{"},
        {"HarvestDC_SavedVars = {}", 200, "HarvestDC_SavedVars =\n{"},
        {"\xEF\xBB\xBF\r\nHarvestNF_SavedVars = {}", 200, "HarvestNF_SavedVars =\n{"},
        {"HarvestEP_SavedVars = {}", 200, "HarvestEP_SavedVars =\n{"},
        {"HarvestXX_SavedVars = {}", 400, "Error:"},
        {"", 400, "Error:"},
        {"garbage", 400, "Error:"},
    };
    for (const auto& c : cases) {
        const auto answer = harvestmap_answer(behaviour, c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        // The failure message is cut to 60 characters, since a full answer could be long.
        EXPECT_TRUE(answer.body.starts_with(c.starts_with)) << answer.body.substr(0, 60);
    }
}

TEST(StandinHarvestMap, AnswerIsDeterministicAndNamesTheRequest) {
    HarvestMapBehaviour behaviour;
    behaviour.maps_per_zone = 3;
    behaviour.nodes_per_map = 5;
    const std::string body = "HarvestEP_SavedVars = { [\"data\"] = { [1] = 2 } }";
    const auto a = harvestmap_answer(behaviour, body);
    EXPECT_EQ(a.body, harvestmap_answer(behaviour, body).body);
    // One added space changes both values that the answer repeats from the request: its digest,
    // and its size, which goes from 48 to 49 bytes.
    EXPECT_NE(a.body, harvestmap_answer(behaviour, body + " ").body);
    EXPECT_NE(a.body.find("[\"requestMD5\"] = \"" + md5_hex(body) + "\""), std::string::npos);
    // The comma belongs to the search text, so that 48 cannot match the start of a longer number
    // such as 480.
    EXPECT_NE(a.body.find("[\"requestBytes\"] = " + std::to_string(body.size()) + ","), std::string::npos);
    EXPECT_NE(a.body.find("[\"dataVersion\"] = 17,"), std::string::npos);
}

} // namespace
} // namespace velkyn::standin
