/*
 * Checks that write_file_atomic leaves a target with either its complete old content or its
 * complete new content, and no temporary file beside it. The tests replace files of different
 * sizes, provoke failures with a folder, a missing parent and a size limit, then compare the
 * content and the folder listing. A failure comes back as the system's own error text.
 */
#include "core/src/fs_atomic.h"
#include "tests/config/test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::read_file;
using test::write_file;

class WriteFileAtomic : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path target = temp.path() / "data.json";
};

TEST_F(WriteFileAtomic, CreatesAndReplacesWholeFilesWithoutLeftovers) {
    const std::string big(200'000, 'x'); // larger than one write usually takes

    ASSERT_TRUE(write_file_atomic(target, big));
    EXPECT_EQ(read_file(target), big);

    // Going from long to short and then to nothing shows that no tail of the older content remains
    // and that empty content is valid.
    ASSERT_TRUE(write_file_atomic(target, "short"));
    EXPECT_EQ(read_file(target), "short");

    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"data.json"});
}

TEST_F(WriteFileAtomic, FailureLeavesTheTargetAsItWasAndNoTemporaryFile) {
    // The target is a folder with something in it, which must neither be replaced nor emptied.
    fs::create_directories(target / "inside");
    auto written = write_file_atomic(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"data.json"});

    // A missing parent folder is an error; it is not created on the way.
    written = write_file_atomic(temp.path() / "missing" / "data.json", "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No such file or directory");
}

TEST_F(WriteFileAtomic, WriteCutShortKeepsTheOldContent) {
    fs::remove_all(target);
    write_file(target, "old content");
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is made with a file size limit, which Windows does not have";
#else
    // The file size limit fails the write part-way the way a full disk does, and works as root too.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Of the 10,000 bytes, 4,096 fit. The system may report that first part as a short but
    // successful write and fail only the next one, so a short count must not be taken for the end.
    small.rlim_cur = 4096;

    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto written = write_file_atomic(target, std::string(10'000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    // The limit is lifted before any assertion can leave the test, so later tests can write
    // freely.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(read_file(target), "old content");
    EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"data.json"});
#endif
}

TEST_F(WriteFileAtomic, KeepsPermissionsAndWritesThroughSymbolicLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows, and POSIX permissions do not exist there";
#endif
    const auto real = temp.path() / "real.json";
    write_file(real, "old");
    // A newly made file would get default permissions, so the mode of the old file has to be
    // carried over.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, target);

    ASSERT_TRUE(write_file_atomic(target, "new"));

    // Renaming a new file onto the link itself would turn the link into a plain file and leave
    // real.json with "old"; the link has to be followed first.
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

} // namespace
} // namespace velkyn::core
