// An exclusive lock held on a file for as long as a FileLock lives, released by the system when the
// process dies (flock on POSIX, an unshared handle on Windows). Lets a process tell a folder another live
// process works in from one a killed process left behind.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace velkyn::core {

class FileLock {
public:
    enum class Open { create_new, existing };

    // Opens (or creates, refusing an existing file) `path` without following a link and locks it
    // without waiting; fails when another process holds it.
    static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path, Open how);

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const;

    // Whether an error of acquire() means another process holds the lock (rather than, say, no file).
    static bool held_elsewhere(const std::error_code& error);

private:
    void release();

#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Creates a new folder named `prefix` followed by six random characters, beside nothing of the same name.
std::expected<std::filesystem::path, std::error_code>
create_unique_folder(const std::filesystem::path& prefix);

} // namespace velkyn::core
