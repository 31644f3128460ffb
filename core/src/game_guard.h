// Whether the game is running. The game keeps its add-ons' saved settings in memory and writes them at
// logout, on a UI reload and at loading screens, and reads add-on files while it runs, so nothing may
// change below the game's user folder while it runs. Safe on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

namespace velkyn::core {

// The message a refused operation gives while the game runs.
inline constexpr std::string_view kGameRunningMessage =
    "The game is running: close it first (changes to its files while it runs get overwritten)";
// The line the window shows for work held back while the game runs.
inline constexpr std::string_view kWaitingForGame = "Waiting for the game to close";

// Whether a process's command name or first argument names the game's executable: "eso64.exe" or
// "eso.exe", in any letter case, after any folder part (Windows or Unix separators).
bool is_game_process_name(std::string_view name);

// Whether a process of the game runs now. On Linux the process list is `proc_root` (normally "/proc");
// the game runs under Wine or Proton there, which shows its executable's name in the process list.
bool game_running(const std::filesystem::path& proc_root = "/proc");

// Blocks until no game process runs, looking every `interval`, or until `cancel` is set or
// stop_waiting_for_game() is called. Returns whether the game is gone (false: given up). While it waits it
// counts in tasks_waiting_for_game(), so the window can tell the player why nothing happens.
bool wait_for_game_to_close(const std::atomic<bool>* cancel = nullptr,
                            std::chrono::milliseconds interval = std::chrono::seconds(2),
                            const std::filesystem::path& proc_root = "/proc");

// How many tasks of this process wait in wait_for_game_to_close now.
int tasks_waiting_for_game();

// Ends every wait in wait_for_game_to_close under way now, each returning false: for quitting, when
// work held back for the game is given up (waits begun later are not affected).
void stop_waiting_for_game();

} // namespace velkyn::core
