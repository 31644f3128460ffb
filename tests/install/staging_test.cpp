// Staged replacement of AddOns entries: whole swaps, undo on failure, and what a start finds after the
// owning process was killed in the middle of a commit.
#include "core/src/service/staging.h"
#include "tests/install/install_support.h"
#include "tests/support/latch.h"

#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velkyn::core {
namespace {

using velkyn::testing::read_text;
using velkyn::testing::TempDir;
using velkyn::testing::tree;
using velkyn::testing::write_text;
namespace fs = std::filesystem;

// Stands for the installation's key that staging_key keeps in the data folder.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::vector<std::string> staging_folders(const fs::path& addons) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(addons)) {
        if (entry.is_directory() && is_staging_folder_name(entry.path().filename().string())) {
            out.push_back(entry.path().filename().string());
        }
    }
    return out;
}

TEST(StagingArea, ReplacesEachTopLevelEntryWholeAndLeavesTheRest) {
    TempDir dir;
    const fs::path addons = dir / "AddOns";
    write_text(addons / "Foo" / "Foo.txt", "old manifest");
    write_text(addons / "Foo" / "gone.lua", "only in the old version");
    write_text(addons / "Other" / "Other.txt", "not part of it");
    const auto other_before = tree(addons / "Other");
    std::map<std::string, std::map<std::string, std::string>> kept;
    {
        auto area = StagingArea::create(addons, kKey);
        ASSERT_TRUE(area.has_value()) << area.error().message;
        write_text(area->tree() / "Foo" / "Foo.txt", "new manifest");
        write_text(area->tree() / "Bar" / "Bar.txt", "brand new");
        // While it is prepared, nothing of it shows under its real name, and the scan skips the area.
        EXPECT_FALSE(fs::exists(addons / "Bar"));
        EXPECT_EQ(read_text(addons / "Foo" / "Foo.txt"), "old manifest");

        auto moved = area->commit(
            addons, [&](const std::string& name, const fs::path& replaced) { kept[name] = tree(replaced); });
        ASSERT_TRUE(moved.has_value()) << moved.error().message;
        EXPECT_EQ(*moved, (std::vector<std::string>{"Bar", "Foo"}));
    }
    EXPECT_EQ(tree(addons / "Foo"), (std::map<std::string, std::string>{{"Foo.txt", "new manifest"}}));
    EXPECT_EQ(read_text(addons / "Bar" / "Bar.txt"), "brand new");
    EXPECT_EQ(tree(addons / "Other"), other_before);
    // Only the replaced entry is offered for keeping, with its old content intact.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept["Foo"], (std::map<std::string, std::string>{{"Foo.txt", "old manifest"},
                                                               {"gone.lua", "only in the old version"}}));
    EXPECT_TRUE(staging_folders(addons).empty());
}

// Two add-ons that ship the same library folder, installed at once: both commits succeed one after the
// other, and the folder is always one of them whole.
TEST(StagingArea, CommitsOfTheSameFolderAtOnceTakeTurns) {
    TempDir dir;
    const fs::path addons = dir / "AddOns";
    fs::create_directories(addons);
    const auto version = [](int who) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < 20; ++i) {
            files["file" + std::to_string(i) + ".lua"] = "from " + std::to_string(who);
        }
        return files;
    };
    for (int round = 0; round < 100; ++round) {
        std::vector<std::string> errors(2);
        velkyn::testing::Latch prepared(2);
        std::vector<std::thread> installs;
        for (int who = 0; who < 2; ++who) {
            installs.emplace_back([&, who] {
                auto area = StagingArea::create(addons, kKey);
                if (!area) {
                    errors[who] = area.error().message;
                    prepared.count_down();
                    return;
                }
                for (const auto& [name, text] : version(who)) {
                    write_text(area->tree() / "LibShared" / name, text);
                }
                prepared.arrive_and_wait();
                if (auto moved = area->commit(addons); !moved) {
                    errors[who] = moved.error().message + ": " + moved.error().path.string();
                }
            });
        }
        for (auto& install : installs) {
            install.join();
        }
        EXPECT_EQ(errors, (std::vector<std::string>{"", ""})) << "round " << round;
        const auto shared = tree(addons / "LibShared");
        EXPECT_TRUE(shared == version(0) || shared == version(1)) << "round " << round;
    }
    EXPECT_TRUE(staging_folders(addons).empty());
}

TEST(StagingArea, FilesReplaceFilesInASubfolderWithoutTouchingItsNeighbours) {
    TempDir dir;
    const fs::path addons = dir / "AddOns";
    write_text(addons / "Trade" / "Trade.txt", "the add-on itself");
    write_text(addons / "Trade" / "Table.lua", "old table");
    auto area = StagingArea::create(addons, kKey);
    ASSERT_TRUE(area.has_value());
    write_text(area->tree() / "Table.lua", "new table");
    ASSERT_TRUE(area->commit(addons / "Trade").has_value());
    EXPECT_EQ(read_text(addons / "Trade" / "Table.lua"), "new table");
    EXPECT_EQ(read_text(addons / "Trade" / "Trade.txt"), "the add-on itself");
}

TEST(StagingArea, AFailedMoveUndoesTheEntriesAlreadySwapped) {
    TempDir dir;
    const fs::path addons = dir / "AddOns";
    write_text(addons / "A" / "A.txt", "old A");
    write_text(addons / "B" / "B.txt", "old B");
    const auto before = tree(addons);
    {
        auto area = StagingArea::create(addons, kKey);
        ASSERT_TRUE(area.has_value());
        write_text(area->tree() / "A" / "A.txt", "new A");
        write_text(area->tree() / "B" / "B.txt", "new B");
        // Something already lies where B's old folder would be set aside, so B's move fails after A's
        // went through.
        write_text(area->folder() / "old" / "B" / "in the way", "x");
        auto moved = area->commit(addons);
        ASSERT_FALSE(moved.has_value());
        EXPECT_EQ(moved.error().path, addons / "B");
    }
    EXPECT_EQ(tree(addons), before);
}

TEST(StagingArea, AStartLeavesAreasOfLiveProcessesAndCleansAbandonedOnes) {
    TempDir dir;
    const fs::path addons = dir / "AddOns";
    fs::create_directories(addons);
    auto live = StagingArea::create(addons, kKey);
    ASSERT_TRUE(live.has_value());
    write_text(live->tree() / "Foo" / "Foo.txt", "being unpacked");
    // An area whose owner died while unpacking: no journal, no lock holder.
    const fs::path abandoned = addons / (std::string(kStagingPrefix) + "dead01");
    write_text(abandoned / "lock", "");
    write_text(abandoned / "owner", kKey);
    write_text(abandoned / "tree" / "Half" / "Half.txt", "half");
    // One that only looks like an area (an archive or another program made it): it is not ours to clean.
    const fs::path foreign = addons / (std::string(kStagingPrefix) + "forged");
    write_text(foreign / "lock", "");
    write_text(foreign / "owner", "fedcba9876543210fedcba9876543210");
    write_text(foreign / "tree" / "Half" / "Half.txt", "half");
    // One killed between making its folder and its lock: empty, it goes at once.
    const fs::path unlocked = addons / (std::string(kStagingPrefix) + "dead02");
    fs::create_directories(unlocked);
    // A recent one without a lock that is not empty is left for a while: its owner may still be making it.
    const fs::path young = addons / (std::string(kStagingPrefix) + "young1");
    write_text(young / "tree" / "x", "");

    EXPECT_EQ(recover_staging(addons, kKey), 2u);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(foreign / "tree" / "Half" / "Half.txt"));
    EXPECT_TRUE(fs::exists(live->tree() / "Foo" / "Foo.txt"));
    EXPECT_FALSE(fs::exists(addons / "Half"));
}

// The owner is killed at a random moment of a commit of many entries; whatever moment it was, the next
// start leaves either every old entry or every new one, never a mix, and no staging folder.
TEST(StagingArea, AKilledCommitIsFinishedOrUndoneWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "the commit is killed in a forked child, and Windows has no fork";
#else
    constexpr int kEntries = 120;
    std::mt19937 random(12345);
    for (int round = 0; round < 10; ++round) {
        TempDir dir;
        const fs::path addons = dir / "AddOns";
        for (int i = 0; i < kEntries; i += 2) { // every other entry exists before
            write_text(addons / fmt::format("E{:03}", i) / "v", "old");
        }
        write_text(addons / "Untouched" / "v", "keep");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto area = StagingArea::create(addons, kKey);
            if (!area) {
                ::_exit(2);
            }
            for (int i = 0; i < kEntries; ++i) {
                write_text(area->tree() / fmt::format("E{:03}", i) / "v", "new");
            }
            (void)!::write(ready[1], "x", 1);
            (void)area->commit(addons);
            ::pause(); // the area stays as the commit left it until the kill
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        recover_staging(addons, kKey);
        EXPECT_TRUE(staging_folders(addons).empty()) << "round " << round;
        std::set<std::string> states;
        for (int i = 0; i < kEntries; ++i) {
            const fs::path file = addons / fmt::format("E{:03}", i) / "v";
            if (fs::exists(file)) {
                states.insert(read_text(file));
            } else if (i % 2 == 1) {
                states.insert("old"); // had no old entry, and has none now
            } else {
                states.insert("lost");
            }
        }
        EXPECT_EQ(states.size(), 1u) << "round " << round << ": a mix of old and new entries";
        EXPECT_FALSE(states.contains("lost"));
        if (states == std::set<std::string>{"old"}) {
            for (int i = 1; i < kEntries; i += 2) {
                EXPECT_FALSE(fs::exists(addons / fmt::format("E{:03}", i))) << "round " << round;
            }
        }
        EXPECT_EQ(read_text(addons / "Untouched" / "v"), "keep");
    }
#endif
}

} // namespace
} // namespace velkyn::core
