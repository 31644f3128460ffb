/*
 * Implements an exclusive lock that lasts as long as an open system handle, once for Windows and
 * once for POSIX, and a helper that creates a folder with a fresh name. `acquire` fails at once
 * when the lock is taken, and `held_elsewhere` tells that failure from others; `wait_for_folder`
 * blocks instead. Both hand back a `FileLock` that owns its handle: moving passes the ownership
 * on, and `release` or the destructor closes the handle and so frees the lock. The file itself is
 * not deleted on release.
 */
#include "core/src/file_lock.h"

#include <cerrno>
#include <random>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace velkyn::core {

namespace fs = std::filesystem;

#ifdef _WIN32

std::expected<FileLock, std::error_code> FileLock::acquire(const fs::path& path, Open how) {
    // No sharing: while this handle is open nobody else opens the file, and the system closes it with the
    // process. FILE_FLAG_OPEN_REPARSE_POINT keeps a link from redirecting the lock elsewhere.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                how == Open::create_new ? CREATE_NEW
                                : how == Open::existing ? OPEN_EXISTING
                                                        : OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A failed open gives INVALID_HANDLE_VALUE, not null. It must not get into a `FileLock`, where
    // anything but null counts as held.
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    FileLock lock;
    lock.m_handle = handle;
    return lock;
}

// The folder must exist already, since only the file in it is created. Sharing is allowed here so
// that several waiters can open the file; the exclusion comes from `LockFileEx`.
std::expected<FileLock, std::error_code> FileLock::wait_for_folder(const fs::path& folder,
                                                                   std::string_view windows_file) {
    const fs::path path = folder / fs::path(windows_file);
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    // Offset 0 with the largest length covers the whole file, even an empty one. Without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is free.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        // Read before `CloseHandle`, which may change the last error.
        const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
        CloseHandle(handle);
        return std::unexpected(error);
    }
    FileLock lock;
    lock.m_handle = handle; // closing the handle releases the lock
    return lock;
}

void FileLock::release() {
    if (m_handle != nullptr) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

bool FileLock::held() const {
    return m_handle != nullptr;
}

// The category is compared too, because the same number means something else in another category.
bool FileLock::held_elsewhere(const std::error_code& error) {
    return error.category() == std::system_category() &&
           (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_LOCK_VIOLATION);
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Moving a lock onto itself must not reach `release`, which would close the very handle being
    // kept.
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

#else

std::expected<FileLock, std::error_code> FileLock::acquire(const fs::path& path, Open how) {
    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and could keep the lock after this process closed its own. O_NOFOLLOW refuses a
    // path whose last part is a symbolic link.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW |
                      (how == Open::create_new ? O_CREAT | O_EXCL
                       : how == Open::either   ? O_CREAT
                                               : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // The file's existence is not the lock: one left by an ended process can be locked again,
    // though `create_new` refuses it. If another holder has it, LOCK_NB fails at once with the
    // error `held_elsewhere` looks for.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::error_code error(errno, std::generic_category());
        ::close(fd);
        return std::unexpected(error);
    }
    FileLock lock;
    lock.m_fd = fd;
    return lock;
}

std::expected<FileLock, std::error_code> FileLock::wait_for_folder(const fs::path& folder, std::string_view) {
    // The folder's own lock: nothing is left behind in it, and a linked folder shares its target's lock.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // flock locks belong to the open file, so two threads of one process also wait for each other.
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal can interrupt the wait without the lock being taken, so EINTR tries again; any
        // other error ends the wait.
        if (errno != EINTR) {
            const std::error_code error(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(error);
        }
    }
    FileLock lock;
    lock.m_fd = fd;
    return lock;
}

void FileLock::release() {
    // Descriptor 0 is valid, so -1 marks an empty lock. Resetting it makes a second call, such as
    // the destructor's, do nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool FileLock::held() const {
    return m_fd >= 0;
}

bool FileLock::held_elsewhere(const std::error_code& error) {
    // POSIX lets EAGAIN and EWOULDBLOCK be different numbers, so both are checked.
    return error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block;
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

#endif

FileLock::~FileLock() {
    release();
}

// The suffix is joined on without a separator: "/tmp/x-" may become "/tmp/x-aB3dE9". The parent
// folder must exist, as only the last level is created.
std::expected<fs::path, std::error_code> create_unique_folder(const fs::path& prefix) {
    // The same alphabet and length as mkdtemp, drawn from a generator seeded per thread.
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = prefix;
        std::string suffix(6, ' ');
        for (auto& c : suffix) {
            c = kAlphabet[random() % kAlphabet.size()];
        }
        folder += suffix;
        // Creating the folder is itself the test for a free name, so two programs that draw the
        // same suffix cannot both get it.
        if (fs::create_directory(folder, error)) {
            return folder;
        }
        // A real failure, such as a missing parent, would hit every other name as well, so it is
        // returned without another try.
        if (error) {
            return std::unexpected(error);
        }
        // create_directory returns false without an error when the name exists: draw another.
    }
    // Reached when all 100 names drawn were taken.
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

} // namespace velkyn::core
