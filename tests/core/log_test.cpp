#include "core/src/log.h"
#include "tests/support/latch.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace velkyn::log {
namespace {

using namespace std::chrono;

system_clock::time_point at(int y, unsigned m, unsigned d, int hour = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

TEST(Log, FileIsNamedAfterTheSundayThatStartsTheWeek) {
    EXPECT_EQ(log_file_name(at(2024, 2, 18)), "velkyn.log.2024-02-18");     // Sunday 00:00
    EXPECT_EQ(log_file_name(at(2024, 2, 24, 23)), "velkyn.log.2024-02-18"); // Saturday night
    EXPECT_EQ(log_file_name(at(2024, 2, 17, 23)), "velkyn.log.2024-02-11");
    EXPECT_EQ(log_file_name(at(2024, 1, 2)), "velkyn.log.2023-12-31"); // across a year
}

TEST(Log, SixWeeksOfLinesLeaveFiveFilesAndEveryLineIsWritten) {
    velkyn::testing::TempDir dir;
    std::atomic<std::int64_t> now{at(2024, 2, 14).time_since_epoch().count()};
    LogOptions options;
    options.folder = dir.path();
    options.clock = [&now] {
        return system_clock::time_point{system_clock::duration{now.load()}};
    };
    ASSERT_TRUE(init_log(options).has_value());
    EXPECT_FALSE(init_log(options).has_value()) << "a second subscriber must be refused";

    for (int week = 0; week < 6; ++week) {
        logger(kService)->info("line of week {}", week);
        logger(kApi)->debug("dropped below info");
        // The writer thread reads the clock when it writes: let it take the line before the clock moves on.
        logger(kService)->flush();
        const auto file = dir / log_file_name(options.clock());
        for (int wait = 0; wait < 200 && !std::filesystem::exists(file); ++wait) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        std::this_thread::sleep_for(milliseconds(20));
        now += duration_cast<system_clock::duration>(days{7}).count();
    }
    shutdown_log();

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    const std::set<std::string> expected = {"velkyn.log.2024-02-18", "velkyn.log.2024-02-25",
                                            "velkyn.log.2024-03-03", "velkyn.log.2024-03-10",
                                            "velkyn.log.2024-03-17"};
    EXPECT_EQ(names, expected);

    std::ifstream last(dir / "velkyn.log.2024-03-17");
    std::stringstream text;
    text << last.rdbuf();
    EXPECT_NE(text.str().find("info velkyn_core::service: line of week 5"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("dropped below info"), std::string::npos);
}

// The queue holds a bounded number of lines: while the writer is held up, the oldest waiting lines give
// way to new ones instead of blocking the caller, and a flush returns only once the rest is in the file.
TEST(Log, AFullQueueDropsTheOldestWaitingLinesAndFlushWaitsForTheRest) {
    velkyn::testing::TempDir dir;
    std::atomic<bool> hold{false};
    velkyn::testing::Latch writer_held(1);
    velkyn::testing::Latch release(1);
    const auto fixed = at(2024, 2, 14);
    LogOptions options;
    options.folder = dir.path();
    options.queue_lines = 4;
    options.clock = [&] {
        // The file sink reads the clock for each line it writes: the first line after `hold` stops there.
        if (hold.exchange(false)) {
            writer_held.count_down();
            release.wait();
        }
        return fixed;
    };
    ASSERT_TRUE(init_log(options).has_value());
    const auto service = logger(kService);
    hold = true;
    service->info("line 0");
    writer_held.wait();
    for (int i = 1; i < 10; ++i) {
        service->info("line {}", i);
    }
    release.count_down();
    service->flush();

    std::ifstream file(dir / log_file_name(fixed));
    std::stringstream text;
    text << file.rdbuf();
    for (int i = 0; i < 10; ++i) {
        const bool kept = i == 0 || i >= 6;
        EXPECT_EQ(text.str().find(fmt::format("line {}\n", i)) != std::string::npos, kept) << i << text.str();
    }
    shutdown_log();
}

TEST(Log, UnwritableFolderFailsWithTheStartUpMessage) {
    velkyn::testing::TempDir dir;
    LogOptions options;
    std::ofstream(dir / "blocker") << "a file where the folder should be";
    options.folder = dir / "blocker" / "logs";
    const auto result = init_log(options);
    ASSERT_FALSE(result.has_value());
    // The start-up text first, then which folder and why, so the player can act on it.
    EXPECT_TRUE(result.error().starts_with("failed to initialize rolling file appender: ")) << result.error();
    EXPECT_NE(result.error().find((dir / "blocker" / "logs").string()), std::string::npos) << result.error();
}

// A full disk refuses the log's writes and flushes on the writer thread: the lines are dropped and
// counted, standard error hears of it once, the sentence is handed out once, and nothing ends the program.
TEST(Log, AFullDiskDropsAndCountsLinesAndSaysSoOnce) {
    velkyn::testing::SmallDisk disk(64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not() << " (needs root)";
    }
    LogOptions options;
    options.folder = disk.path();
    ASSERT_TRUE(init_log(options).has_value());
    logger(kService)->info("written while there is room");
    logger(kService)->flush();
    disk.fill();

    ::testing::internal::CaptureStderr();
    const std::string filler(200, 'x');
    for (int batch = 0; batch < 5; ++batch) {
        for (int i = 0; i < 200; ++i) {
            logger(kService)->info("line {} of batch {}: {}", i, batch, filler);
        }
        logger(kService)->flush();
    }
    shutdown_log(); // its last flush meets the full disk too
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_GE(dropped_lines(), 200u);
    std::size_t times = 0;
    for (auto at = said.find("The log cannot be written"); at != std::string::npos;
         at = said.find("The log cannot be written", at + 1)) {
        ++times;
    }
    EXPECT_EQ(times, 1u) << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    const auto sentence = take_write_failure();
    ASSERT_TRUE(sentence.has_value());
    EXPECT_TRUE(sentence->starts_with("The log cannot be written (")) << *sentence;
    EXPECT_NE(sentence->find("No space left on device"), std::string::npos) << *sentence;
    EXPECT_FALSE(take_write_failure().has_value()) << "said once";
}

} // namespace
} // namespace velkyn::log
