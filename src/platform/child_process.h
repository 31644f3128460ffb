// Helper programs the window starts (file dialogs, the desktop's settings), always from an argument
// vector and never through a shell. POSIX only; Windows uses its own interfaces instead.
#pragma once

#ifndef _WIN32

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velkyn::ui {

struct Finished {
    int exit_code = -1;
    std::string out;
};

// Told when the child starts and when it has ended. `started` returning false ends the child at once
// (the window is closing and nobody will read the answer).
struct ChildWatch {
    std::function<bool(pid_t)> started;
    std::function<void(pid_t)> ended;
};

// The first executable `name` along PATH.
std::optional<std::string> find_program(const std::string& name);

// Runs `args` (the program's full path first) with standard output captured, standard input and error
// on /dev/null and no other descriptor inherited, and waits for it.
std::expected<Finished, std::string> run_captured(const std::vector<std::string>& args,
                                                  const ChildWatch& watch = {});

} // namespace velkyn::ui

#endif
