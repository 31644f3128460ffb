// The path rules that keep archive entries and catalogue folder names inside AddOns, and tree removal
// that never follows links.
#include "core/src/service/fs_util.h"
#include "tests/install/install_support.h"

#include <gtest/gtest.h>

namespace velkyn::core {
namespace {

using velkyn::testing::read_text;
using velkyn::testing::TempDir;
using velkyn::testing::write_text;
namespace fs = std::filesystem;

TEST(SafeRelativePath, KeepsEntriesInsideTheDestination) {
    struct Case {
        std::string name;
        std::optional<std::string> expected; // generic form; nullopt: the entry is skipped
    };
    // Depth decides the climbing cases: in "Foo/../../evil.txt" Foo goes one down, the first ".."
    // returns to the destination and the second leaves it. "Foo/.." stops at the destination, so
    // it yields an empty path, not nullopt. The name with a NUL needs its length of 17 spelled
    // out, or the string would end at "Foo/a" and pass as an ordinary name.
    const std::vector<Case> cases = {
        {"Foo/Foo.txt", "Foo/Foo.txt"},
        {"Foo/", "Foo"},
        {"/Foo/Foo.txt", "Foo/Foo.txt"},   // a root at the start is ignored
        {"//Foo//Bar.lua", "Foo/Bar.lua"}, // doubled separators are one
        {"./Foo/./a.lua", "Foo/a.lua"},
        {"Foo/Libs/../a.lua", "Foo/a.lua"}, // ".." inside stays inside
        {"Foo/..", ""},
        {"../evil.txt", std::nullopt},
        {"Foo/../../evil.txt", std::nullopt},
        {"Foo/../..u/p.txt", "..u/p.txt"}, // a name that starts with two dots is an ordinary name
        {"..", std::nullopt},
        {"Foo\\..\\..\\evil.txt", std::nullopt}, // Windows separators climb too
        {"Foo\\Bar.lua", "Foo/Bar.lua"},
        {"C:/Foo/Foo.txt", "Foo/Foo.txt"}, // a drive prefix at the start is ignored
        {"C:\\Windows\\evil.dll", "Windows/evil.dll"},
        {"c:Foo/a.lua", "Foo/a.lua"},
        {"Foo/C:/evil.txt", std::nullopt}, // a drive prefix later skips the entry
        {"Foo/d:evil.txt", std::nullopt},
        {std::string("Foo/a\0/../../../x", 17), std::nullopt},
        {"Foo/ünïcødé.lua", "Foo/ünïcødé.lua"},
        {"Foo/:colon.lua", "Foo/:colon.lua"},
    };
    for (const auto& c : cases) {
        const auto got = safe_relative_path(c.name);
        // This must stop the test on a mismatch, because the expected value is dereferenced below
        // whenever a path came back.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->generic_string(), *c.expected) << c.name;
            // Joining an absolute path to the destination with the / operator would discard the
            // destination.
            EXPECT_FALSE(got->is_absolute()) << c.name;
        }
    }
}

TEST(SafeRelativePath, OrdinaryComponentsNameTheAddonFolder) {
    EXPECT_EQ(ordinary_components("Foo/Foo.txt"), (std::vector<std::string>{"Foo", "Foo.txt"}));
    // Here ".." is dropped instead of resolved or refused, so the first component left is still
    // the folder name.
    EXPECT_EQ(ordinary_components("/../Foo/./x"), (std::vector<std::string>{"Foo", "x"}));
    EXPECT_EQ(ordinary_components("C:\\Foo\\x"), (std::vector<std::string>{"Foo", "x"}));
    // A bare root has no components, so a caller cannot count on a first one.
    EXPECT_TRUE(ordinary_components("/").empty());
}

TEST(PlainFolderName, OnlySingleNamesPass) {
    for (const std::string_view good : {"Foo", "LibAddonMenu-2.0", "Foo Bar", "..Foo", "Foo.."}) {
        EXPECT_TRUE(is_plain_folder_name(good)) << good;
    }
    // The element type is written out because the list mixes literals with a string_view, which a
    // plain braced list could not deduce. The explicit length of 4 keeps the NUL inside the name.
    for (const std::string_view bad : std::initializer_list<std::string_view>{
             "", ".", "..", "Foo/Bar", "../Foo", "/", "/etc", "Foo\\Bar", "\\\\server", "C:", "C:Foo",
             "d:\\x", std::string_view("Fo\0o", 4)}) {
        EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
    }
}

TEST(RemoveTree, RemovesFoldersAndLinksWithoutFollowingThem) {
    TempDir dir;
    write_text(dir / "outside" / "keep.txt", "keep");
    write_text(dir / "AddOns" / "Foo" / "Foo.txt", "x");
    fs::create_directory_symlink(dir / "outside", dir / "AddOns" / "Foo" / "inner-link");
    fs::create_directory_symlink(dir / "outside", dir / "AddOns" / "Linked");

    // The result is an error code, so false means success.
    EXPECT_FALSE(remove_tree(dir / "AddOns" / "Foo"));
    EXPECT_FALSE(fs::exists(dir / "AddOns" / "Foo"));
    EXPECT_FALSE(remove_tree(dir / "AddOns" / "Linked"));
    // symlink_status looks at the link itself. A plain exists would follow it and also report a
    // dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "AddOns" / "Linked")));
    // Both links led to this folder, one nested in the removed tree and one passed as the root, so
    // the file survives only if neither was followed.
    EXPECT_EQ(read_text(dir / "outside" / "keep.txt"), "keep");

    // A missing path is reported as an error, not counted as already removed, and a plain file is
    // refused and left in place.
    EXPECT_EQ(remove_tree(dir / "AddOns" / "Missing"), std::errc::no_such_file_or_directory);
    write_text(dir / "AddOns" / "file", "x");
    EXPECT_EQ(remove_tree(dir / "AddOns" / "file"), std::errc::not_a_directory);
    EXPECT_TRUE(fs::exists(dir / "AddOns" / "file"));
}

TEST(CreateOutputFile, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    write_text(dir / "victim.txt", "original");
    fs::create_symlink(dir / "victim.txt", dir / "target.lua");
    auto file = create_output_file(dir / "target.lua");
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_FALSE(write_all(file->get(), "new"));
    // Closing reports its own error and comes before the file is read back.
    EXPECT_FALSE(file->close());
    EXPECT_FALSE(fs::is_symlink(dir / "target.lua"));
    EXPECT_EQ(read_text(dir / "target.lua"), "new");
    EXPECT_EQ(read_text(dir / "victim.txt"), "original");

    // A plain file that is there already is emptied first, not overwritten in place.
    auto again = create_output_file(dir / "target.lua");
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // The shorter text makes the difference visible: writing "n" over "new" in place would leave
    // "new".
    EXPECT_FALSE(write_all(again->get(), "n"));
    EXPECT_FALSE(again->close());
    EXPECT_EQ(read_text(dir / "target.lua"), "n");
}

TEST(TempFile, IsNamedAsTheDownloadsExpectAndRemovedWhenDone) {
    TempDir dir;
    // Declared outside the block so that the path can still be checked after the TempFile is
    // destroyed.
    fs::path where;
    {
        auto temp = TempFile::create(dir.path());
        ASSERT_TRUE(temp.has_value());
        where = temp->path();
        EXPECT_TRUE(where.filename().string().starts_with(".tmp"));
        // Four characters for ".tmp" and six more that complete the name.
        EXPECT_EQ(where.filename().string().size(), 10u);
        EXPECT_FALSE(temp->write("abc"));
        EXPECT_TRUE(fs::exists(where));
    }
    EXPECT_FALSE(fs::exists(where));
}

TEST(Md5File, DigestsWholeFilesInBlocks) {
    TempDir dir;
    write_text(dir / "empty", "");
    write_text(dir / "abc", "abc");
    // Three full blocks and a tail of 17 bytes, so both the repeated reads and a short last one
    // count towards the digest.
    write_text(dir / "big", std::string(3 * kIoBlockSize + 17, 'x'));
    EXPECT_EQ(md5_file(dir / "empty").value(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_file(dir / "abc").value(), "900150983cd24fb0d6963f7d28e17f72");
    // The expected value is taken over the same content in one piece, so block boundaries must not
    // affect the result.
    EXPECT_EQ(md5_file(dir / "big").value(), standin::md5_hex(std::string(3 * kIoBlockSize + 17, 'x')));
    EXPECT_FALSE(md5_file(dir / "missing").has_value());
}

} // namespace
} // namespace velkyn::core
