// download_and_extract against the stand-in: hostile entry names and link entries, broken downloads and
// archives, and the digest check that only warns.
#include "core/src/service/install.h"
#include "tests/install/install_support.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::addon_listing;
using velkyn::testing::build_zip;
using velkyn::testing::LogCapture;
using velkyn::testing::RawEntry;
using velkyn::testing::read_text;
using velkyn::testing::tree;
using velkyn::testing::write_text;
namespace fs = std::filesystem;

// Every test here starts with add-on 7 listed and the server running. Tests then swap the served
// bytes with serve_archive, or the replies with set_faults, and read the effect from the files
// under AddOns and the returned error kind.
class DownloadAndExtract : public velkyn::testing::InstallFixture {
protected:
    // The base set-up comes before start, and the dataset is filled before it is moved away.
    void SetUp() override {
        InstallFixture::SetUp();
        standin::Dataset dataset;
        dataset.put_addon(addon_listing(7, {"Good"}));
        start(std::move(dataset));
    }

    // With no arguments there is no digest to compare and no subfolder, so add-ons unpack directly
    // into AddOns.
    ServiceResult<ZipArchive> fetch(std::optional<std::string> md5 = std::nullopt,
                                    std::optional<std::string> subfolder = std::nullopt) {
        return download_and_extract(service(), download_url(7), md5, subfolder);
    }
};

TEST_F(DownloadAndExtract, HostileEntriesNeverLeaveTheAddonsFolder) {
    // The names climb with either separator, start at a root or a drive, carry a drive later on,
    // or hold a control byte. Entries with a third value of true are links whose content is the
    // target. Good/linkdir comes first as a link and then as the parent of a file, so writing that
    // link would send pwned.txt outside.
    serve_archive(7, build_zip(
                         {
                             {"Good/Good.txt", "## Title: Good\n"},
                             {"../evil.txt", "climbed"},
                             {"Good/../../evil2.txt", "climbed"},
                             {"Good\\..\\..\\evil3.txt", "climbed"},
                             {"/Abs/Abs.txt", "rooted"},
                             {"C:/Drive/Drive.txt", "drive"},
                             {"Good/C:/evil4.txt", "late drive"},
                             {"Good/escape", "../../outside", true},
                             {"Good/linkdir", "../../outside", true},
                             {"Good/linkdir/pwned.txt", "through the link?"},
                             {"Good/nul\x01/../../../nul-escape.txt", "nul"},
                             {"Good/nul\x01hidden.txt", "nul"},
                             {"./Good/./dot.lua", "dot"},
                         },
                         root()));
    // A link already on disk where a file goes is replaced, not written through.
    fs::create_directories(addons() / "Good");
    // The target is the outside sentinel, so writing through this link would change a file that
    // expect_outside_untouched watches over.
    fs::create_symlink(root() / "outside" / "sentinel.txt", addons() / "Good" / "Good.txt");

    auto archive = fetch();
    ASSERT_TRUE(archive.has_value()) << archive.error().to_string();
    // The returned archive still lists skipped entries: of the 13, five end up as files and eight
    // are passed over.
    EXPECT_EQ(archive->entry_count(), 13u);

    const auto files = tree(addons());
    // Good/linkdir is expected as a real folder, because the link entry is skipped and the folder
    // is then created for pwned.txt. Good/escape and both names with the control byte must be
    // absent altogether.
    const std::map<std::string, std::string> expected = {
        {"Abs", "<dir>"},
        {"Abs/Abs.txt", "rooted"},
        {"Drive", "<dir>"},
        {"Drive/Drive.txt", "drive"},
        {"Good", "<dir>"},
        {"Good/Good.txt", "## Title: Good\n"},
        {"Good/dot.lua", "dot"},
        {"Good/linkdir", "<dir>"},
        {"Good/linkdir/pwned.txt", "through the link?"},
    };
    EXPECT_EQ(files, expected);
    // The comparison above sees only what lies under AddOns, so files that climbed out have to be
    // looked for separately.
    EXPECT_FALSE(fs::exists(root() / "evil.txt"));
    EXPECT_FALSE(fs::exists(root() / "evil2.txt"));
    EXPECT_FALSE(fs::exists(root() / "evil3.txt"));
    EXPECT_FALSE(fs::exists(root() / "nul-escape.txt"));
    expect_outside_untouched();
}

TEST_F(DownloadAndExtract, ANewVersionReplacesItsFolderWholeAndLeavesItsNeighbours) {
    write_text(addons() / "Sub" / "Good" / "Good.txt", "old");
    write_text(addons() / "Sub" / "Good" / "stale.lua", "from an older version");
    write_text(addons() / "Sub" / "Neighbour" / "Neighbour.txt", "not in the archive");
    // The folder entry takes index 0, which is why the file is read back as entry 1 below.
    serve_archive(7, build_zip({{"Good/", ""}, {"Good/Good.txt", "new"}}, root()));
    auto archive = fetch(std::nullopt, "Sub");
    ASSERT_TRUE(archive.has_value()) << archive.error().to_string();
    EXPECT_EQ(read_text(addons() / "Sub" / "Good" / "Good.txt"), "new");
    // Files the new version no longer ships go with the old folder.
    EXPECT_FALSE(fs::exists(addons() / "Sub" / "Good" / "stale.lua"));
    // Replacement is per add-on folder, not per subfolder: Sub/Good is swapped whole while
    // Sub/Neighbour, which the archive does not name, stays.
    EXPECT_EQ(read_text(addons() / "Sub" / "Neighbour" / "Neighbour.txt"), "not in the archive");
    // The archive stays readable although its temporary file is gone.
    EXPECT_EQ(archive->entry_name(1).value(), "Good/Good.txt");
    expect_outside_untouched();
}

TEST_F(DownloadAndExtract, BrokenDownloadsAndArchivesUnpackNothing) {
    // Each row pairs one fault with the error kind of the stage it breaks: fetching, reading the
    // body, opening the archive or unpacking an entry.
    struct Case {
        std::string what;
        standin::Fault fault;
        ErrorKind kind;
    };
    // Faults are limited to this download path.
    const std::string prefix = "/downloads/file7/";
    const std::vector<Case> cases = {
        {"connection dropped mid-body",
         {.path_prefix = prefix, .close_after = 200},
         ErrorKind::ApiParseResponse},
        {"first half only",
         {.path_prefix = prefix, .truncate_archive = true},
         ErrorKind::AddonDownloadZipCreate},
        {"damaged entry data",
         {.path_prefix = prefix, .corrupt_archive = true},
         ErrorKind::AddonDownloadZipExtract},
        {"error page", {.path_prefix = prefix, .http_status = 404}, ErrorKind::ApiGetUrl},
        {"a good archive under an error status",
         {.path_prefix = prefix, .http_status = 500, .keep_body = true},
         ErrorKind::ApiGetUrl},
    };
    std::string big(200000, 'x');
    // 7919 is 304 * 26 + 15, so each letter is 15 places after the last, modulo 26: a, p, e, t and
    // so on, through the whole alphabet before it repeats.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + (i * 7919 % 26));
    }
    serve_archive(7, build_zip({{"Good/Good.txt", big}, {"Good/Good.lua", "lua"}}, root()));
    for (const auto& c : cases) {
        server().set_faults({c.fault});
        auto archive = fetch();
        ASSERT_FALSE(archive.has_value()) << c.what;
        EXPECT_EQ(archive.error().kind, c.kind) << c.what << ": " << archive.error().to_string();
        // AddOns is not emptied between cases, so it must stay empty through all of them; a
        // leftover from one case would fail the later ones too.
        EXPECT_TRUE(tree(addons()).empty()) << c.what;
        expect_outside_untouched();
    }
    server().clear_faults();
    // The same archive unpacks once the faults are cleared, which shows that the failures above
    // came from the faults and not from the archive.
    ASSERT_TRUE(fetch().has_value());
    EXPECT_EQ(read_text(addons() / "Good" / "Good.txt"), big);

    // An empty reply cannot be mapped into memory: it is opened the other way and still is no archive.
    fs::remove_all(addons() / "Good");
    serve_archive(7, "");
    auto empty = fetch();
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, ErrorKind::AddonDownloadZipCreate) << empty.error().to_string();
    // Good was deleted before this fetch, so an empty tree means the empty reply wrote nothing.
    EXPECT_TRUE(tree(addons()).empty());
}

TEST_F(DownloadAndExtract, UnreachableServerIsApiGetUrl) {
    auto archive =
        download_and_extract(service(), "http://127.0.0.1:9/archive.zip", std::nullopt, std::nullopt);
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(archive.error().kind, ErrorKind::ApiGetUrl);
    expect_outside_untouched();
}

TEST_F(DownloadAndExtract, DigestMismatchIsOnlyLogged) {
    const std::string bytes = *server().dataset().archive(7);
    const std::string actual = standin::md5_hex(bytes);
    struct Case {
        std::optional<std::string> expected;
        bool warns;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {actual, false},
        {"   ", false}, // blank: no check at all
        {"0123456789abcdef0123456789abcdef", true},
        {" " + actual, true}, // compared untrimmed
    };
    for (const auto& c : cases) {
        // Without this, the file left by the previous case would satisfy the existence check even
        // if nothing was unpacked.
        fs::remove_all(addons() / "Good");
        LogCapture log;
        auto archive = fetch(c.expected);
        ASSERT_TRUE(archive.has_value()) << archive.error().to_string();
        EXPECT_TRUE(fs::exists(addons() / "Good" / "Good.txt"));
        // Comparing with the flag checks both directions: a warning where one is due, and silence
        // where none is.
        EXPECT_EQ(log.contains_prefix("warning Expected file hash"), c.warns) << c.expected.value_or("none");
        if (c.warns) {
            // The message quotes the expected digest as it was passed, so the last case has two
            // spaces after "hash". Dereferencing is fine because the rows that warn all hold a
            // value.
            EXPECT_TRUE(
                log.contains(fmt::format("warning Expected file hash {}, got {}", *c.expected, actual)));
        }
    }
    expect_outside_untouched();
}

TEST_F(DownloadAndExtract, UnsetAddonsFolderWritesNothing) {
    // Joining an empty path with "Good" gives the relative path "Good", which would land in the
    // current directory; that is why the test looks there.
    service().config.addon_dir.clear();
    auto archive = fetch();
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(archive.error().kind, ErrorKind::AddonDownloadZipExtract);
    EXPECT_FALSE(fs::exists(fs::current_path() / "Good"));
    expect_outside_untouched();
}

} // namespace
} // namespace velkyn::core
