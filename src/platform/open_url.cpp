/*
 * Hands an address or a local path to the desktop's default handler: ShellExecuteW on Windows, an
 * xdg-open process elsewhere. open_url filters by scheme, host and control characters before it
 * starts anything, while open_path only makes its path absolute. Both return a failure seen at
 * once as the error; outside Windows, a later one reaches the callback from a detached thread. The
 * two reporting functions send both kinds to the service's error list.
 */
#include "src/platform/open_url.h"

#include "src/platform/wide_text.h"

#include <cctype>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives the handler this
// process's environment.
extern char** environ;
#endif

namespace velkyn::ui {

namespace {

std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {};
    }
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        // isalnum is undefined for negative values, and a byte of UTF-8 text can be negative as a
        // plain char, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return {};
        }
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

#ifdef _WIN32
std::expected<void, std::string> shell_open(const std::wstring& target) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; anything lower is an error code, kept in
    // the message.
    if (result <= 32) {
        return std::unexpected("the default handler could not be started (" + std::to_string(result) + ")");
    }
    return {};
}

#else
// xdg-open returns quickly for most desktops but may stay while the browser starts: it is reaped
// off-thread, where its exit status tells whether a handler was found.
std::expected<void, std::string> xdg_open(const std::string& target, OpenFailed failed) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The handler gets an empty standard input, so it cannot read from the terminal this program
    // was started in.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string program = "xdg-open";
    // The target is one argument of its own, so spaces, quotes or "&" in it have no special
    // meaning.
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself, so errno is not consulted.
    const int spawned = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(std::string("xdg-open could not be started"));
    }
    // The thread outlives this call, so it owns copies of all it uses. It waits even without a
    // callback, since an unreaped child would stay a zombie.
    std::thread([pid, failed = std::move(failed), target] {
        int status = 0;
        // A wait interrupted by a signal is repeated. After any other error status is still 0,
        // which reads as a clean exit, so nothing is reported.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!failed) {
            return;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            failed("xdg-open could not open " + target + " (exit status " +
                   std::to_string(WEXITSTATUS(status)) + ")");
        } else if (WIFSIGNALED(status)) {
            failed("xdg-open was ended by signal " + std::to_string(WTERMSIG(status)) + " while opening " +
                   target);
        }
    }).detach();
    return {};
}
#endif

} // namespace

bool is_openable_url(std::string_view url) {
    const std::string scheme = scheme_of(url);
    if (scheme == "mailto") {
        // "mailto:" is 7 characters long, so at least one must follow it.
        return url.size() > 7;
    }
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    // The address must name a host; "http:foo" or a bare scheme opens nothing useful.
    const std::string_view rest = url.substr(scheme.size() + 1);
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
}

std::expected<void, std::string> open_url(std::string_view url, OpenFailed failed) {
    if (!is_openable_url(url)) {
        return std::unexpected("not an http, https or mailto address: " + std::string(url));
    }
    // The check above does not look past the first character of the host. Comparing as unsigned
    // lets UTF-8 bytes from 0x80 up through; as negative values they would be refused.
    for (const char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return std::unexpected(std::string("the address holds control characters"));
        }
    }
#ifdef _WIN32
    (void)failed; // the shell reports its failure at once
    return shell_open(widen(url));
#else
    return xdg_open(std::string(url), std::move(failed));
#endif
}

// The path need not exist: absolute only completes it from the current directory, so a missing
// file is left to the handler.
std::expected<void, std::string> open_path(const std::filesystem::path& path, OpenFailed failed) {
    std::error_code ec;
    // An absolute path cannot be mistaken for an option of the handler.
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
#ifdef _WIN32
    (void)failed;
    return shell_open(absolute.wstring());
#else
    return xdg_open(absolute.string(), std::move(failed));
#endif
}

namespace {

// The handler reports from its own thread: the copy shares the error list, nothing of the window.
OpenFailed report_to(const core::AddonService& service) {
    return [service](const std::string& message) {
        service.report_error(kTitleOpenLink, message);
    };
}

} // namespace

void open_url_or_report(const core::AddonService& service, std::string_view url) {
    // A failure is listed once: an error returned here means that no thread was started that could
    // call the callback.
    if (auto opened = open_url(url, report_to(service)); !opened) {
        service.report_error(kTitleOpenLink, opened.error());
    }
}

void open_path_or_report(const core::AddonService& service, const std::filesystem::path& path) {
    if (auto opened = open_path(path, report_to(service)); !opened) {
        service.report_error(kTitleOpenLink, opened.error());
    }
}

} // namespace velkyn::ui
