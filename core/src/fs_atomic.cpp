/*
 * Reads whole files and replaces whole files by way of a temporary sibling. A write first follows
 * a symbolic link to the real file, creates a temporary file under a fresh name beside it, fills,
 * flushes and closes it, then renames it over the target; the Windows and POSIX variants keep the
 * same order. The temporary name carries the writer's process id, which the clean-up parses back
 * out to tell leftovers from files still being written, so naming and parsing must change
 * together. The only state shared between threads is the atomic counter used in those names.
 */
#include "core/src/fs_atomic.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fmt/format.h>
#include <random>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fstream>
#include <iterator>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

// The exclusive create refuses a name that is taken; only a clash is worth another name.
constexpr int kNameAttempts = 8;

std::atomic<unsigned> g_temp_counter{0};

#ifdef _WIN32
unsigned long process_id() {
    return GetCurrentProcessId();
}
#else
unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}
#endif

// Unique among threads (counter), processes (pid) and leftovers of earlier runs (random part).
fs::path temp_name(const fs::path& target) {
    const auto pid = process_id();
    // One generator per thread, seeded on first use, so drawing a number needs no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    auto name = target.filename();
    // For target "a.txt", process 41, counter 0 and random part 77 the name becomes
    // "a.txt.41.0.77.tmp", before the leading dot added below.
    name += fmt::format(".{}.{}.{}.tmp", pid, g_temp_counter.fetch_add(1), random() & 0xFFFFFF);
    // A rename cannot cross file systems, so the temporary file goes into the target's own folder.
    return target.parent_path() / fs::path(".").concat(name.native());
}

// Writes go to the file the link points at: replacing the link itself would silently detach the target.
fs::path resolve_links(const fs::path& target) {
    std::error_code error;
    if (fs::is_symlink(target, error)) {
        // An error while resolving is not reported; the path is then used as given.
        auto resolved = fs::weakly_canonical(target, error);
        if (!error) {
            return resolved;
        }
    }
    return target;
}

#ifdef _WIN32

std::string last_error() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}

std::expected<void, std::string> write_and_replace(const fs::path& target, std::string_view bytes) {
    fs::path temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temp_name(target);
        file =
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    // Reached after a hard error or after eight clashes; no temporary file was created, so there
    // is nothing to remove.
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(last_error());
    }
    std::string failure;
    while (!bytes.empty() && failure.empty()) {
        // WriteFile takes a 32-bit length, so large content goes out in pieces of at most 1 GiB:
        // 2.5 GiB is offered as 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            failure = last_error();
        }
        bytes.remove_prefix(written);
    }
    // The flush has to come before the rename, or the new name could reach the disk ahead of its
    // data.
    if (failure.empty() && !FlushFileBuffers(file)) {
        failure = last_error();
    }
    // The file was opened without sharing, so it must be closed before it can be moved or deleted.
    // An earlier failure is kept over one from closing.
    if (!CloseHandle(file) && failure.empty()) {
        failure = last_error();
    }
    if (failure.empty() &&
        !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = last_error();
    }
    if (!failure.empty()) {
        // The error text was taken before this call, which may change the last error.
        DeleteFileW(temp.c_str());
        return std::unexpected(failure);
    }
    return {};
}

#else

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno_text(errno));
        }
        // write may take fewer bytes than offered: with 10 offered and 4 taken, the next round
        // offers the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return std::unexpected(errno_text(errno));
        }
    }
    return {};
}

// Makes the rename itself survive a power cut. Some file systems refuse to sync a folder; the data is
// already on disk then, so that refusal is no reason to report failure.
void sync_folder(const fs::path& folder) {
    // An empty parent means the target is a bare file name, whose folder is the current one.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)sync(fd);
        ::close(fd);
    }
}

std::expected<void, std::string> write_and_replace(const fs::path& target, std::string_view bytes) {
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temp = temp_name(target);
        // 0666 lets the umask decide for a new file, as for any other file the user's programs create.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return std::unexpected(errno_text(errno));
    }
    auto result = write_all(fd, bytes);
    if (result) {
        struct stat existing {};
        // The bits are copied while the file still has its temporary name, so readers of the
        // target do not see a moment with the default ones.
        if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            // Best effort: a mode we may not set is no reason to keep the old content.
            (void)::fchmod(fd, existing.st_mode & 07777);
        }
        result = sync(fd);
    }
    // Linux releases the descriptor even when close reports an error, so it is never retried; the error
    // itself still counts, since some file systems only report a failed write here.
    if (::close(fd) != 0 && result) {
        result = std::unexpected(errno_text(errno));
    }
    if (result && ::rename(temp.c_str(), target.c_str()) != 0) {
        result = std::unexpected(errno_text(errno));
    }
    // Whichever step failed, only the temporary file has to go: the rename is the one step that
    // touches the target.
    if (!result) {
        ::unlink(temp.c_str());
        return result;
    }
    sync_folder(target.parent_path());
    return {};
}

#endif

} // namespace

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
#ifdef _WIN32
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // EIO stands in when errno is 0, since an error code of zero would read as success.
        return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    return bytes;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    std::string bytes;
    char buffer[16 * 1024];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // Zero bytes means the end of the file. The size is not asked for beforehand, so a file
        // that reports none is still read whole.
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::error_code(error, std::generic_category()));
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
#endif
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes) {
    return write_and_replace(resolve_links(target), bytes);
}

// Names pick the candidates; a file then goes only if its process is not found running and it is a
// regular file. A process id since reused by another program merely keeps the file for a later
// pass. A folder that cannot be opened gives 0, and an error while listing ends the pass with the
// count so far.
std::size_t remove_stale_temp_files(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // ".{name}.{pid}.{counter}.{random}.tmp", as temp_name makes them.
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.') || !name.ends_with(".tmp")) {
            continue;
        }
        // Searching from the right copes with dots in the target's own name:
        // ".a.b.txt.41.0.77.tmp" loses ".tmp", then gives up 77, 0 and 41 in turn.
        const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
        const auto random_at = stem.rfind('.');
        const auto counter_at =
            random_at == std::string_view::npos ? random_at : stem.rfind('.', random_at - 1);
        // A dot at position 0 ends the search, because 0 - 1 would wrap round and search the whole
        // text again.
        const auto pid_at = counter_at == std::string_view::npos || counter_at == 0
                                ? std::string_view::npos
                                : stem.rfind('.', counter_at - 1);
        if (pid_at == std::string_view::npos || pid_at == 0) {
            continue;
        }
        const std::string_view pid_text = stem.substr(pid_at + 1, counter_at - pid_at - 1);
        // Turns away other hidden files that happen to end in ".tmp", and leaves stoul nothing but
        // digits.
        if (pid_text.empty() || pid_text.size() > 10 ||
            !std::ranges::all_of(pid_text, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const unsigned long pid = std::stoul(std::string(pid_text));
        bool alive = pid == process_id();
#ifndef _WIN32
        // Signal 0 delivers nothing and only tests for the process. A failure other than ESRCH,
        // such as EPERM for another user's process, still means it exists.
        alive = alive || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#else
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {
            alive = true;
            CloseHandle(process);
        }
#endif
        std::error_code type_ec;
        // is_regular_file follows links, so links are ruled out separately.
        if (alive || it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) {
            continue; // its writer may still be at work
        }
        std::error_code remove_ec;
        // remove gives false when the file is already gone, so only files deleted by this call are
        // counted.
        if (fs::remove(it->path(), remove_ec)) {
            ++removed;
        }
    }
    return removed;
}

} // namespace velkyn::core
