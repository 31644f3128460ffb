// The catalogue generator: determinism, the shape of the catalogue it builds, and the use of real samples.

#include "tests/standin/test_support.h"
#include "tools/standin/generator.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace velkyn::standin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::read_zip;
using test::TempDir;

// Reads a whole folder tree into memory. Keys are paths relative to root with forward slashes, so
// trees saved in different temporary folders can be compared by name.
std::map<std::string, std::string> folder_bytes(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
    return files;
}

// Manifests of an archive: entries "…/X/X.txt" or "…/X/X.addon".
std::vector<std::string> manifests(const test::ZipRead& zip) {
    std::vector<std::string> out;
    for (const auto& [name, data] : zip.entries) {
        const auto slash = name.rfind('/');
        // Skips names without a folder. A slash at position 0 must go too, because slash - 1 would
        // wrap around and the search below would cover the whole name.
        if (slash == std::string::npos || slash == 0)
            continue;
        // Takes the component just before the file name. For "A/B/B.txt" slash is 3 and the
        // earlier slash is 1, giving "B". For "B/B.txt" there is no earlier slash: npos + 1 wraps
        // to 0 and the length still comes out as 1.
        const std::string folder =
            name.substr(name.rfind('/', slash - 1) + 1, slash - name.rfind('/', slash - 1) - 1);
        const std::string file = name.substr(slash + 1);
        if (file == folder + ".txt" || file == folder + ".addon")
            out.push_back(data);
    }
    return out;
}

// Collects the words of every DependsOn line with their version constraints: "## DependsOn:
// LibA>=30 LibB" gives "LibA>=30" and "LibB". The leading "## " in the search text leaves out
// lines such as "## OptionalDependsOn:".
std::vector<std::string> depends_on_words(const std::string& manifest) {
    std::vector<std::string> words;
    for (std::size_t at = manifest.find("## DependsOn:"); at != std::string::npos;
         at = manifest.find("## DependsOn:", at + 1)) {
        const auto end = manifest.find_first_of("\r\n", at);
        // 13 is the length of "## DependsOn:". If the manifest ends without a line break, end is
        // npos, the count stays huge and substr stops at the end of the text.
        std::istringstream line(manifest.substr(at + 13, end - at - 13));
        for (std::string word; line >> word;)
            words.push_back(word);
    }
    return words;
}

TEST(StandinGenerator, SameSeedGivesTheSameBytes) {
    const auto realdata = find_realdata();
    TempDir a, b, c;
    ASSERT_TRUE(generate(GeneratorOptions{250, 5, realdata}).save(a.path()));
    ASSERT_TRUE(generate(GeneratorOptions{250, 5, realdata}).save(b.path()));
    // The same options with another seed, used only for the last check.
    ASSERT_TRUE(generate(GeneratorOptions{250, 6, realdata}).save(c.path()));
    const auto first = folder_bytes(a.path());
    const auto second = folder_bytes(b.path());
    // Guards against two nearly empty folders passing as equal.
    EXPECT_GT(first.size(), 500u);
    // Equal counts, together with finding each name of the first folder in the second, mean that
    // both hold the same set of files.
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [name, bytes] : first) {
        auto other = second.find(name);
        ASSERT_NE(other, second.end()) << name;
        // Comparing inside EXPECT_TRUE keeps a failure message down to the file name. EXPECT_EQ
        // would print the contents of both files, archives included.
        EXPECT_TRUE(other->second == bytes) << name << " differs between two runs with the same seed";
    }
    // Without this check a generator that ignored its seed would pass.
    EXPECT_NE(read_file(a.path() / "filelist.json"), read_file(c.path() / "filelist.json"));
}

// Generates one catalogue of 700 add-ons for the whole suite and shares it between the tests. They
// reach it through ds(), which returns a const reference, so no test can change what the next one
// sees.
class StandinGeneratedCatalogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dataset = new Dataset(generate(GeneratorOptions{700, 21, find_realdata()}));
    }
    static void TearDownTestSuite() {
        // The suite owns the raw pointer. It is created once before the first test and freed once
        // after the last.
        delete s_dataset;
        s_dataset = nullptr;
    }
    static const Dataset& ds() { return *s_dataset; }
    static Dataset* s_dataset;
};
Dataset* StandinGeneratedCatalogue::s_dataset = nullptr;

TEST_F(StandinGeneratedCatalogue, CategoriesFormATree) {
    std::map<std::string, Json> by_id;
    std::size_t multi_parent = 0;
    for (const auto& cat : ds().categories) {
        // emplace leaves an existing key alone and returns false in second, which is how a
        // repeated id is found.
        EXPECT_TRUE(by_id.emplace(cat["UICATID"].get<std::string>(), cat).second) << "duplicate category";
        multi_parent += cat["UICATParentIDs"].size() >= 2 ? 1 : 0;
    }
    EXPECT_GE(by_id.size(), 60u);
    EXPECT_LE(by_id.size(), 80u);
    EXPECT_GE(multi_parent, 5u);
    for (const char* seeded : {"23", "39", "144", "154"}) {
        ASSERT_TRUE(by_id.contains(seeded)) << seeded;
        EXPECT_EQ(by_id[seeded]["UICATParentIDs"], Json::array({"0"})) << seeded;
    }
    EXPECT_FALSE(by_id.contains("0")) << "the root is the database's own row";
    bool libraries = false;
    // Runs only after by_id is complete, so a category may name a parent that comes later in the
    // list.
    for (const auto& [id, cat] : by_id) {
        libraries = libraries || cat["UICATTitle"] == "Libraries";
        for (const auto& parent : cat["UICATParentIDs"])
            EXPECT_TRUE(parent == "0" || by_id.contains(parent.get<std::string>()))
                << "dangling parent of " << id;
    }
    EXPECT_TRUE(libraries);

    std::map<std::string, std::size_t> counts;
    for (const auto& item : ds().file_list) {
        const std::string cat = item["UICATID"];
        EXPECT_TRUE(by_id.contains(cat)) << "add-on " << item["UID"] << " in unknown category " << cat;
        ++counts[cat];
    }
    // counts[id] creates a zero for a category that no add-on names, so an empty category has to
    // state "0". The catalogue holds these counts as text, hence to_string.
    for (const auto& [id, cat] : by_id)
        EXPECT_EQ(cat["UICATFileCount"], std::to_string(counts[id])) << id;
}

TEST_F(StandinGeneratedCatalogue, AddonsCoverTheCasesClientsMeet) {
    std::set<std::string> ids;
    std::map<std::string, int> dir_users;
    std::size_t non_ascii = 0, unequal_images = 0, absent_images = 0, null_images = 0, absent_compat = 0,
                null_compat = 0, with_millis = 0, multi_dir = 0;
    for (const auto& item : ds().file_list) {
        EXPECT_TRUE(ids.insert(item["UID"].get<std::string>()).second) << "duplicate id " << item["UID"];
        for (const auto& dir : item["UIDir"])
            ++dir_users[dir.get<std::string>()];
        // The comparison adds 0 or 1. The other counters below that use += work the same way.
        multi_dir += item["UIDir"].size() > 1;
        EXPECT_LE(item["UIDir"].size(), 3u);
        const std::string name = item["UIName"];
        // In UTF-8 every byte of a non-ASCII character is 0x80 or above; "Ä" is C3 84. The cast is
        // needed because char may be signed, and then no char would compare as 0x80 or more.
        non_ascii += std::any_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        // An absent key, a null and a list of another length than the thumbnails are separate
        // cases, and an item counts for at most one. The order matters: the key must be known to
        // exist before it is looked up in a const object.
        if (!item.contains("UIIMGs"))
            ++absent_images;
        else if (item["UIIMGs"].is_null())
            ++null_images;
        else if (item["UIIMGs"].size() != item["UIIMG_Thumbs"].size())
            ++unequal_images;
        absent_compat += !item.contains("UICompatibility");
        null_compat += item.contains("UICompatibility") && item["UICompatibility"].is_null();
        // Counts dates whose last three digits are not all zero: 1700000000123 leaves 123, while
        // 1700000000000 leaves 0.
        with_millis += item["UIDate"].get<std::int64_t>() % 1000 != 0;
    }
    EXPECT_EQ(ids.size(), 700u);
    for (const char* known : {"3034", "1245", "57", "7"})
        EXPECT_TRUE(ids.contains(known)) << known;
    // A folder is shared when it is named more than once across all UIDir lists.
    const auto shared =
        std::count_if(dir_users.begin(), dir_users.end(), [](const auto& d) { return d.second > 1; });
    EXPECT_GE(shared, 5) << "forks and bundles share folders";
    EXPECT_GE(multi_dir, 20u);
    EXPECT_GE(non_ascii, 5u);
    EXPECT_GE(unequal_images, 3u);
    EXPECT_GE(absent_images, 3u);
    EXPECT_GE(null_images, 3u);
    // Absent and null together must reach five, and the next line makes sure that null is among
    // them.
    EXPECT_GE(absent_compat + null_compat, 5u);
    EXPECT_GE(null_compat, 1u);
    EXPECT_GE(with_millis, 10u);
}

TEST_F(StandinGeneratedCatalogue, ManifestsDeclareDependenciesOnOtherAddonsFolders) {
    // The folders of all add-ons are collected first, since a manifest may depend on an add-on
    // anywhere in the list.
    std::set<std::string> provided;
    for (const auto& item : ds().file_list)
        for (const auto& dir : item["UIDir"])
            provided.insert(dir.get<std::string>());
    std::size_t constrained = 0, resolvable = 0, unprovided = 0, libraries = 0, checked = 0;
    for (const auto& [id, zip_bytes] : ds().archives) {
        const auto zip = read_zip(zip_bytes);
        ASSERT_TRUE(zip.intact) << id;
        for (const auto& manifest : manifests(zip)) {
            ++checked;
            libraries += manifest.find("## IsLibrary: true") != std::string::npos;
            for (const auto& word : depends_on_words(manifest)) {
                const auto op = word.find_first_of("<=>");
                // Splits the constraint from the folder name: in "LibAddonMenu-2.0>=30" op is 16
                // and the name is the 16 characters before it. Without an operator op is npos and
                // substr returns the whole word.
                constrained += op != std::string::npos;
                (provided.contains(word.substr(0, op)) ? resolvable : unprovided)++;
            }
        }
    }
    EXPECT_GE(checked, 700u);
    EXPECT_GE(libraries, 30u);
    EXPECT_GE(constrained, 30u);
    EXPECT_GE(resolvable, 200u);
    EXPECT_GE(unprovided, 3u) << "a few folders nobody provides";
}

TEST_F(StandinGeneratedCatalogue, DetailsAgreeWithTheFileListAndArchives) {
    ASSERT_EQ(ds().file_details.size(), ds().file_list.size());
    for (const auto& item : ds().file_list) {
        const std::string id = item["UID"];
        // at throws for an unknown id, which fails the test. With the equal sizes checked above,
        // details and list cover the same add-ons.
        const Json& d = ds().file_details.at(id);
        EXPECT_EQ(d["UIVersion"], item["UIVersion"]) << id;
        EXPECT_EQ(d["UIDate"], item["UIDate"]) << id;
        // The digest is recomputed from the archive bytes, so details that went stale after an
        // archive changed would show up here.
        EXPECT_EQ(d["UIMD5"], md5_hex(ds().archives.at(id))) << id;
        // The dataset stores links with a placeholder in front. The links a running server hands
        // out begin with its own base address.
        EXPECT_TRUE(
            d["UIDownload"].get<std::string>().starts_with(std::string(kBasePlaceholder) + "/downloads/"));
        EXPECT_TRUE(d["UIFileName"].get<std::string>().ends_with(".zip"));
    }
}

TEST(StandinGenerator, HarvestMapDataShipsItsEmptyTable) {
    // Also checks that generation works without any real samples.
    for (auto realdata : {std::optional<fs::path>{}, find_realdata()}) {
        // The first pass has no samples folder. The second uses the one found, and repeats the
        // first if there is none.
        const Dataset ds = generate(GeneratorOptions{60, 2, realdata});
        const std::string* archive = ds.archive(3034);
        ASSERT_NE(archive, nullptr);
        const auto zip = read_zip(*archive);
        ASSERT_TRUE(zip.intact);
        bool empty_table = false;
        std::size_t modules = 0;
        for (const auto& [name, data] : zip.entries) {
            // Both the path and the exact bytes must match, and one such entry is enough.
            empty_table = empty_table ||
                          (name == "HarvestMapData/Main/emptyTable.lua" && data == harvestmap_empty_table());
            modules += name.starts_with("HarvestMapData/Modules/HarvestMap") && name.ends_with(".txt");
        }
        EXPECT_TRUE(empty_table);
        EXPECT_EQ(modules, 5u);
        // Every entry must lie under this single folder, so the modules are nested and not beside
        // it.
        EXPECT_EQ(test::top_folders(zip), std::vector<std::string>{"HarvestMapData"});
    }
}

TEST(StandinGenerator, RealSamplesGoIntoArchivesAndTexts) {
    const auto realdata = find_realdata();
    if (!realdata)
        GTEST_SKIP() << "no shared/realdata folder beside the source tree";
    const Dataset ds = generate(GeneratorOptions{80, 4, realdata});

    const auto chat = read_zip(*ds.archive(2248));
    std::map<std::string, std::string> entries(chat.entries.begin(), chat.entries.end());
    // A missing entry looked up with [] and a missing file read with read_file both give an empty
    // string, so the comparison below would pass if both were absent. This check rules that out.
    ASSERT_TRUE(entries.contains("ChatMentions/ChatMentions.txt"));
    EXPECT_EQ(entries["ChatMentions/ChatMentions.txt"],
              read_file(*realdata / "addons/ChatMentions/ChatMentions.txt"));
    EXPECT_EQ(entries["libGarfield/libGarfield.txt"],
              read_file(*realdata / "addons/libGarfield/libGarfield.txt"));

    const Json& lam = ds.file_details.at("7");
    // The sample texts must arrive byte for byte, with no trimming and no change of line endings.
    EXPECT_EQ(lam["UIDescription"], read_file(*realdata / "bbcode/LibAddonMenu-2.0.description.txt"));
    EXPECT_EQ(lam["UIChangeLog"], read_file(*realdata / "bbcode/LibAddonMenu-2.0.changelog.txt"));

    // A recorded catalogue entry keeps its recorded values.
    const Json* cowl = ds.file_list_item(1913);
    ASSERT_NE(cowl, nullptr);
    EXPECT_EQ((*cowl)["UIName"], "Cowl - helm/hat toggle");
    EXPECT_EQ((*cowl)["UIFileInfoURL"], "https://www.esoui.com/downloads/info1913-Cowl-helmhattoggle.html");
}

TEST(StandinGenerator, DefaultSizeCatalogue) {
    const Dataset ds = generate(GeneratorOptions{6000, 1, find_realdata()});
    EXPECT_EQ(ds.addon_count(), 6000u);
    EXPECT_EQ(ds.archives.size(), 6000u);
    // A set drops repeats, so its size equals the list's only if all 6000 ids differ.
    std::set<std::string> ids;
    for (const auto& item : ds.file_list)
        ids.insert(item["UID"].get<std::string>());
    EXPECT_EQ(ids.size(), 6000u);
}

} // namespace
} // namespace velkyn::standin
