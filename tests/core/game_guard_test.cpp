// The game guard: which process names are the game, a process list read from a folder laid out as
// /proc is, the real process list with a program running under the game's name, and waiting for it.
#include "core/src/game_guard.h"
#include "core/src/service/addon_work.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

// Most of these tests make the game run or stop with a made-up Linux process folder; Windows reads its
// real process list, which only a real process changes (the last test).
#ifdef _WIN32
#define VELKYN_SKIP_WITHOUT_PROC() GTEST_SKIP() << "a made-up /proc folder stands in for the game"
#else
#define VELKYN_SKIP_WITHOUT_PROC() static_cast<void>(0)
#endif

TEST(GameGuard, GameProcessNames) {
    struct Case {
        std::string_view name;
        bool game;
    };
    const Case cases[] = {
        {"eso64.exe", true},
        {"ESO64.EXE\n", true},
        {"eso.exe", true},
        {R"(C:\Program Files (x86)\Zenimax Online\The Elder Scrolls Online\game\client\eso64.exe)", true},
        {"/home/p/.steam/steamapps/common/Zenimax Online/The Elder Scrolls Online/game/client/eso64.exe",
         true},
        {"eso64.exe.bak", false},
        {"eso64", false},
        {"notepad.exe", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_game_process_name(c.name), c.game) << c.name;
    }
}

void fake_process(const fs::path& proc, std::string_view pid, std::string_view comm,
                  std::string_view cmdline) {
    fs::create_directories(proc / pid);
    std::ofstream(proc / pid / "comm") << comm;
    std::ofstream(proc / pid / "cmdline", std::ios::binary) << cmdline;
}

TEST(GameGuard, ReadsTheProcessListByCommandNameOrFirstArgument) {
    VELKYN_SKIP_WITHOUT_PROC();
    velkyn::testing::TempDir proc;
    fake_process(proc.path(), "1", "systemd\n", std::string("/sbin/init\0splash", 17));
    fake_process(proc.path(), "self", "eso64.exe\n", "eso64.exe"); // not a process number
    EXPECT_FALSE(game_running(proc.path()));

    // Under Wine the command name can be the loader's while the first argument is the game.
    fake_process(proc.path(), "4242", "wine64-preload\n", std::string("Z:\\games\\eso64.exe\0-x", 21));
    EXPECT_TRUE(game_running(proc.path()));
    fs::remove_all(proc / "4242");
    fake_process(proc.path(), "77", "eso.exe\n", "");
    EXPECT_TRUE(game_running(proc.path()));
}

TEST(GameGuard, WaitingEndsWhenTheGameCloses) {
    VELKYN_SKIP_WITHOUT_PROC();
    velkyn::testing::TempDir proc;
    fake_process(proc.path(), "100", "eso64.exe\n", "");
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(tasks_waiting_for_game(), 1);
        fs::remove_all(proc / "100");
    });
    EXPECT_TRUE(wait_for_game_to_close(nullptr, std::chrono::milliseconds(5), proc.path()));
    closer.join();
    EXPECT_EQ(tasks_waiting_for_game(), 0);

    fake_process(proc.path(), "100", "eso64.exe\n", "");
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(wait_for_game_to_close(&cancel, std::chrono::milliseconds(5), proc.path()));
}

// Quit's Cancel gives up unclaimed work held back for the game (a dependency resolve, the price table):
// the work is not done under the running game, and waits begun afterwards wait again.
TEST(GameGuard, AQuitGivesUpTheWaitsUnderWayAndTheirWork) {
    VELKYN_SKIP_WITHOUT_PROC();
    velkyn::testing::TempDir proc;
    fake_process(proc.path(), "100", "eso64.exe\n", "");
    bool ran = false;
    std::thread quitter([] {
        while (tasks_waiting_for_game() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop_waiting_for_game();
    });
    const auto result = after_the_game(
        [&]() -> ServiceResult<void> {
            ran = true;
            return {};
        },
        std::chrono::milliseconds(5), proc.path());
    quitter.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Stopped waiting for the game to close");
    EXPECT_FALSE(ran);

    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(tasks_waiting_for_game(), 1) << "a wait begun after the quit waits";
        cancel = true;
    });
    EXPECT_FALSE(wait_for_game_to_close(&cancel, std::chrono::milliseconds(5), proc.path()));
    canceller.join();

    fs::remove_all(proc / "100");
    EXPECT_TRUE(after_the_game(
                    [&]() -> ServiceResult<void> {
                        ran = true;
                        return {};
                    },
                    std::chrono::milliseconds(5), proc.path())
                    .has_value());
    EXPECT_TRUE(ran);
}

TEST(GameGuard, ClaimedWorkSaysItWaitsForTheGameAndACancelEndsTheWait) {
    VELKYN_SKIP_WITHOUT_PROC();
    velkyn::testing::TempDir proc;
    InFlight registry;
    auto claim = registry.claim(3, AddonWork::Update);
    ASSERT_TRUE(claim.has_value());
    EXPECT_TRUE(wait_for_game(claim->progress(), std::chrono::milliseconds(5), proc.path()));
    EXPECT_EQ(registry.state(3)->stage, WorkStage::Queued) << "no game: no waiting shown";

    fake_process(proc.path(), "100", "eso64.exe\n", "");
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(registry.state(3)->stage, WorkStage::WaitingForGame);
        fs::remove_all(proc / "100");
    });
    EXPECT_TRUE(wait_for_game(claim->progress(), std::chrono::milliseconds(5), proc.path()));
    closer.join();
    EXPECT_EQ(registry.state(3)->stage, WorkStage::Queued);

    // Quit's Cancel reaches work that waits for the game: it stops waiting and is left undone.
    fake_process(proc.path(), "100", "eso64.exe\n", "");
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        registry.cancel_all();
    });
    EXPECT_FALSE(wait_for_game(claim->progress(), std::chrono::milliseconds(5), proc.path()));
    canceller.join();
}

TEST(GameGuard, SeesARealProcessRunningUnderTheGamesName) {
    velkyn::testing::TempDir dir;
    const fs::path game = dir / "eso64.exe";
    EXPECT_FALSE(game_running());
    // The stand-in serves until it is ended: a program that stays, under the game's name.
    fs::copy_file(STANDIN_EXE, game);
    {
        velkyn::testing::ChildProcess running(game.string(), {"--generate", "1", "--no-realdata"}, {});
        ASSERT_TRUE(running.started());
        EXPECT_TRUE(game_running());
    }
    EXPECT_FALSE(game_running());
}

} // namespace
} // namespace velkyn::core
