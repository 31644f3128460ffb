/*
 * Detects the game by scanning the process list for its executable's name, and lets tasks block
 * until it is gone. A wait alternates between a timed sleep on a shared condition variable and a
 * fresh scan, and ends when a scan finds no game, the caller's cancel flag is set or the shared
 * stop count moves. The mutex guards the stop count, while the number of waiting tasks is a
 * separate atomic. A process list that cannot be opened counts as no game running.
 */
#include "core/src/game_guard.h"

#include <cctype>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h: tlhelp32.h uses its types without including it.
// clang-format off
#include <tlhelp32.h>
// clang-format on
#endif

namespace velkyn::core {

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_waiting{0};
// Each stop_waiting_for_game() counts one up; a wait ends when the count moves. The condition variable
// wakes waits at once instead of at their next look.
std::mutex g_stop_mutex;
std::condition_variable g_stop_signal;
unsigned g_stops = 0;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const auto tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Only the text is lowered, so the suffix must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

#ifndef _WIN32
std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[512];
    // Only the start matters: the command name, or the first argument up to its NUL.
    in.read(buffer, sizeof buffer);
    text.assign(buffer, static_cast<std::size_t>(in.gcount()));
    return text;
}
#endif

} // namespace

bool is_game_process_name(std::string_view name) {
    // Linux ends the comm file with a line break, which would spoil a comparison of endings.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0' || name.back() == ' ')) {
        name.remove_suffix(1);
    }
    const auto separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) {
        name.remove_prefix(separator + 1);
    }
    return ends_with_ignoring_case(name, "eso64.exe") || ends_with_ignoring_case(name, "eso.exe");
}

bool game_running(const fs::path& proc_root) {
#ifdef _WIN32
    (void)proc_root;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        std::string name;
        for (const wchar_t* c = entry.szExeFile; *c != 0; ++c) {
            // The names looked for are plain ASCII, so a "?" for any other character cannot create
            // or hide a match.
            name.push_back(*c < 128 ? static_cast<char>(*c) : '?');
        }
        found = is_game_process_name(name);
    }
    CloseHandle(snapshot);
    return found;
#else
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) {
        return false;
    }
    for (const auto& entry : it) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) {
            continue;
        }
        // A process may end between listing and reading: its files then read empty, which is no match.
        if (is_game_process_name(read_small_file(entry.path() / "comm"))) {
            return true;
        }
        // comm is cut to 15 characters and a process can change it, so the first argument gets a
        // look too.
        const std::string cmdline = read_small_file(entry.path() / "cmdline");
        if (is_game_process_name(std::string_view(cmdline).substr(0, cmdline.find('\0')))) {
            return true;
        }
    }
    return false;
#endif
}

bool wait_for_game_to_close(const std::atomic<bool>* cancel, std::chrono::milliseconds interval,
                            const fs::path& proc_root) {
    if (!game_running(proc_root)) {
        return true;
    }
    ++g_waiting;
    std::unique_lock lock(g_stop_mutex);
    // A count needs no resetting, as a flag would: a stop that moves it from 3 to 4 ends the waits
    // that noted 3, while a later wait notes 4 and goes on.
    const unsigned stops = g_stops;
    bool gone = false;
    while (cancel == nullptr || !cancel->load()) {
        // The count is checked before sleeping too, so a stop that came during the scan ends the
        // wait at once. Setting `cancel` wakes nobody and is seen only after the current interval
        // and scan.
        if (g_stop_signal.wait_for(lock, interval, [stops] { return g_stops != stops; })) {
            break;
        }
        // The scan runs unlocked so that it holds up neither other waits nor
        // stop_waiting_for_game().
        lock.unlock();
        gone = !game_running(proc_root);
        lock.lock();
        if (gone) {
            break;
        }
    }
    lock.unlock();
    --g_waiting;
    return gone;
}

int tasks_waiting_for_game() {
    return g_waiting.load();
}

void stop_waiting_for_game() {
    {
        const std::lock_guard lock(g_stop_mutex);
        ++g_stops;
    }
    g_stop_signal.notify_all();
}

} // namespace velkyn::core
