// Dataset building helpers and the dataset folder format.

#include "tests/standin/test_support.h"
#include "tools/standin/dataset.h"

#include <gtest/gtest.h>

namespace velkyn::standin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::read_zip;
using test::TempDir;

// Derives name and folder from the id, so listings with different ids never share a folder: 10
// gives "Addon 10" and "Addon10".
AddonListing listing_of(std::int32_t id, std::string version = "1.0") {
    AddonListing listing;
    listing.id = id;
    listing.name = "Addon " + std::to_string(id);
    listing.version = std::move(version);
    listing.dirs = {"Addon" + std::to_string(id)};
    return listing;
}

// Compares field by field, so a field added to Dataset is covered by the round trip only once it
// is added here as well.
void expect_same(const Dataset& a, const Dataset& b) {
    EXPECT_EQ(a.global_config, b.global_config);
    EXPECT_EQ(a.game_config, b.game_config);
    EXPECT_EQ(a.categories, b.categories);
    EXPECT_EQ(a.file_list, b.file_list);
    EXPECT_EQ(a.file_details, b.file_details);
    EXPECT_EQ(a.archives, b.archives);
    // Equal sizes, together with finding every key of a in b, mean that the key sets are the same.
    // A missing region makes at() throw.
    ASSERT_EQ(a.price_tables.size(), b.price_tables.size());
    for (const auto& [region, table] : a.price_tables) {
        EXPECT_EQ(table.version, b.price_tables.at(region).version);
        EXPECT_EQ(table.archive, b.price_tables.at(region).archive);
    }
    EXPECT_EQ(a.harvestmap.maps_per_zone, b.harvestmap.maps_per_zone);
    EXPECT_EQ(a.harvestmap.nodes_per_map, b.harvestmap.nodes_per_map);
    EXPECT_EQ(a.harvestmap.data_version, b.harvestmap.data_version);
    ASSERT_EQ(a.fixed_replies.size(), b.fixed_replies.size());
    for (const auto& [path, reply] : a.fixed_replies) {
        const auto& other = b.fixed_replies.at(path);
        EXPECT_EQ(reply.status, other.status);
        EXPECT_EQ(reply.content_type, other.content_type);
        EXPECT_EQ(reply.body, other.body);
    }
    EXPECT_EQ(a.php_escaping, b.php_escaping);
}

TEST(StandinDataset, SaveAndLoadRoundTrip) {
    Dataset ds;
    ds.put_category(53, "Libraries", {144, 154});
    ds.put_category(77, "Ünïcødé ★", {53});
    AddonListing lib = listing_of(10, "r34");
    lib.category_id = "53";
    lib.is_library = true;
    lib.addon_version = 34;
    lib.thumbs = std::vector<std::string>{std::string(kBasePlaceholder) + "/preview/tiny/pvw1.png"};
    // An empty list is not the same as no list, which compatibility shows after its reset. Both
    // forms have to survive saving and loading.
    lib.images = std::vector<std::string>{};
    lib.compatibility.reset();
    ds.put_addon(lib);
    AddonListing odd = listing_of(11);
    odd.name = "名前 🐟";
    // The path that leads upwards is only a name inside the archive, not a file that save creates.
    odd.files = {{"../evil.txt", "x"}, {"Odd/Odd.txt", "## Title: Odd\r\n"}};
    ds.append_addon(odd)["UIDate"] = -1; // a shape the client must reject survives the round trip
    ds.recount_categories();
    // The largest 64-bit unsigned value. It would be changed by a detour through a signed integer
    // or a double.
    ds.price_tables["na"].version = 18446744073709551615ull;
    ds.harvestmap = HarvestMapBehaviour{2, 3, 18};
    ds.fixed_replies["/v3/game/ESO/filedetails/12.json"] = FixedReply{200, "application/json", "[]"};
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end. The byte 0xff is not valid UTF-8, so the folder format has to keep bodies that a
    // JSON string cannot hold directly.
    ds.fixed_replies["/odd"] = FixedReply{500, "application/octet-stream", std::string("\0\xff\x01", 3)};
    ds.php_escaping = false;

    TempDir dir;
    ASSERT_TRUE(ds.save(dir.path()));
    auto loaded = Dataset::load(dir.path());
    ASSERT_TRUE(loaded) << loaded.error();
    expect_same(ds, *loaded);

    // Saves the loaded copy a second time and compares the files byte by byte, which catches
    // differences that comparing parsed values would miss, such as formatting.
    TempDir again;
    ASSERT_TRUE(loaded->save(again.path()));
    for (const char* file :
         {"dataset.json", "filelist.json", "categorylist.json", "filedetails/11.json", "archives/10.zip"})
        EXPECT_EQ(read_file(dir.path() / file), read_file(again.path() / file)) << file;
    const Json on_disk = Json::parse(read_file(dir.path() / "filedetails/10.json"));
    ASSERT_TRUE(on_disk.is_array());
    EXPECT_EQ(on_disk.size(), 1u) << "details are stored as served";
}

TEST(StandinDataset, LoadReportsBrokenFolders) {
    TempDir dir;
    EXPECT_FALSE(Dataset::load(dir.path() / "missing"));
    EXPECT_FALSE(Dataset::load(dir.path())) << "no dataset.json";

    // Starts from a folder that loads, so that the failure that follows comes from the damaged
    // file. Each stream below is a temporary in its own statement and is closed, with its text
    // written out, before the next load.
    ASSERT_TRUE(Dataset{}.save(dir.path()));
    ASSERT_TRUE(Dataset::load(dir.path()));
    { std::ofstream(dir.path() / "filelist.json") << "[{"; }
    EXPECT_FALSE(Dataset::load(dir.path()));
    // Saving again replaces the damaged list, so the next failure is due to the details file
    // alone. It also relies on save creating the filedetails folder even for an empty dataset.
    ASSERT_TRUE(Dataset{}.save(dir.path()));
    { std::ofstream(dir.path() / "filedetails" / "5.json") << "{}"; }
    EXPECT_FALSE(Dataset::load(dir.path())) << "details must be a non-empty array";
    { std::ofstream(dir.path() / "dataset.json") << "{\"format\": \"something else\"}"; }
    EXPECT_FALSE(Dataset::load(dir.path()));
}

TEST(StandinDataset, SaveKeepsToItsOwnFiles) {
    TempDir dir;
    Dataset ds;
    ds.put_addon(listing_of(1));
    ds.put_addon(listing_of(2));
    ASSERT_TRUE(ds.save(dir.path()));
    { std::ofstream(dir.path() / "notes.txt") << "mine"; }
    // Removing the add-on changes only the dataset in memory. The archive from the first save is
    // still on disk until the second one clears it away.
    ds.remove_addon(2);
    ASSERT_TRUE(ds.save(dir.path()));
    EXPECT_FALSE(fs::exists(dir.path() / "archives" / "2.zip")) << "stale archives go";
    EXPECT_EQ(read_file(dir.path() / "notes.txt"), "mine") << "other files stay";

    // Written straight into the map, past put_addon, because an id there is an integer and could
    // not form such a key.
    ds.archives["../../escape"] = "x";
    EXPECT_FALSE(ds.save(dir.path())) << "keys become file names and must stay inside the folder";
}

TEST(StandinDataset, PutAddonReplacesInPlace) {
    Dataset ds;
    for (std::int32_t id : {5, 6, 7})
        ds.put_addon(listing_of(id));
    // Kept as a copy, because put_addon replaces the record that details(6) points to.
    const std::string old_md5 = ds.details(6)->at("UIMD5");

    AddonListing newer = listing_of(6, "2.0");
    newer.dirs = {"Renamed", "Second"};
    ds.put_addon(newer);
    ASSERT_EQ(ds.addon_count(), 3u);
    EXPECT_EQ(ds.file_list[1]["UID"], "6") << "position kept";
    EXPECT_EQ(ds.file_list[1]["UIVersion"], "2.0");
    EXPECT_NE(ds.details(6)->at("UIMD5"), old_md5);
    // Details and archive are renewed together, so the digest must fit the new bytes and not just
    // differ from the old one.
    EXPECT_EQ(ds.details(6)->at("UIMD5"), md5_hex(*ds.archive(6)));
    EXPECT_EQ(test::top_folders(read_zip(*ds.archive(6))), (std::vector<std::string>{"Renamed", "Second"}));

    // Unlike put_addon it does not replace an entry with the same id, so three entries become
    // four. Tests can build lists with duplicates this way.
    ds.append_addon(listing_of(6, "3.0"));
    EXPECT_EQ(ds.addon_count(), 4u) << "append_addon lists an id twice";

    EXPECT_TRUE(ds.remove_addon(5));
    // A second removal finds nothing and says so with false. The lookups below answer a missing id
    // with a null pointer, so callers must check before they dereference.
    EXPECT_FALSE(ds.remove_addon(5));
    EXPECT_EQ(ds.file_list_item(5), nullptr);
    EXPECT_EQ(ds.archive(5), nullptr);
    EXPECT_EQ(ds.details(5), nullptr);
}

TEST(StandinDataset, GeneratedArchiveDeclaresTheListing) {
    AddonListing listing = listing_of(9, "3.1");
    listing.dirs = {"Main", "MainData"};
    listing.depends_on = {"LibFoo>=12", "LibBar"};
    listing.addon_version = 301;
    listing.is_library = true;
    const auto files = default_addon_files(listing);
    // Two folders with two files each. The manifests, named after their folders, are at index 0
    // and 2.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "Main/Main.txt");
    EXPECT_NE(files[0].data.find("## DependsOn: LibFoo>=12 LibBar\n"), std::string::npos);
    EXPECT_NE(files[0].data.find("## AddOnVersion: 301\n"), std::string::npos);
    EXPECT_NE(files[0].data.find("## IsLibrary: true\n"), std::string::npos);
    EXPECT_NE(files[0].data.find("## Version: 3.1\n"), std::string::npos);
    EXPECT_EQ(files[2].name, "MainData/MainData.txt");
    // Dependencies are declared by the main folder only, the first in dirs.
    EXPECT_EQ(files[2].data.find("DependsOn"), std::string::npos);
}

TEST(StandinDataset, CategoriesAndCounts) {
    Dataset ds;
    ds.put_category(20, "Bags");
    // The same id replaces the category instead of adding a second one. Ids go in as integers and
    // come out as strings, so parent 23 is stored as "23".
    ds.put_category(20, "Bags, Bank, Inventory", {23});
    ASSERT_EQ(ds.categories.size(), 1u);
    EXPECT_EQ(ds.categories[0]["UICATTitle"], "Bags, Bank, Inventory");
    EXPECT_EQ(ds.categories[0]["UICATParentIDs"], Json::array({"23"}));
    EXPECT_TRUE(ds.categories[0]["UICATICON"].get<std::string>().starts_with(kBasePlaceholder));
    for (std::int32_t id : {1, 2}) {
        AddonListing listing = listing_of(id);
        listing.category_id = "20";
        ds.put_addon(listing);
    }
    // Counts the listings whose category_id matches, here two with "20", and stores the result as
    // the string "2".
    ds.recount_categories();
    EXPECT_EQ(ds.categories[0]["UICATFileCount"], "2");
}

} // namespace
} // namespace velkyn::standin
