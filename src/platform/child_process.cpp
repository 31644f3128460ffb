/*
 * Looks programs up in PATH and runs one to its end, gathering its standard output. The spawn does
 * no search of its own, so the first argument must be a path, such as find_program returns. The
 * calling thread blocks until the output closes and the child is reaped, and both watch callbacks
 * run on it.
 */
#include "src/platform/child_process.h"

#ifndef _WIN32

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velkyn::ui {

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // With "/a:/b" the passes see "/a", then "/b"; the last entry has no colon and empties
        // `rest`, ending the loop.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty()) {
            continue;
        }
        const std::string candidate = std::string(dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::expected<Finished, std::string> run_captured(const std::vector<std::string>& args,
                                                  const ChildWatch& watch) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of the child; the dup2 copy on descriptor 1 lacks the flag
    // and survives.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("cannot create a pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this write end stayed open, the read loop would never see end of file.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return std::unexpected("cannot start " + args.front());
    }
    // A refused child gets SIGTERM but is still read and reaped below.
    if (watch.started && !watch.started(pid)) {
        kill(pid, SIGTERM);
    }
    Finished finished;
    char buffer[4096];
    while (true) {
        const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) {
            finished.out.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (watch.ended) {
        watch.ended(pid);
    }
    // Exit status 3 gives 3; death by a signal gives -1.
    finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

} // namespace velkyn::ui

#endif
