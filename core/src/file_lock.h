// An exclusive lock held on a file for as long as a FileLock lives, released by the system when the
// process dies (flock on POSIX, an unshared handle on Windows). Lets a process tell a folder another live
// process works in from one a killed process left behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velkyn::core {

class FileLock {
public:
    // create_new refuses a file that exists; existing refuses one that does not; either takes both.
    enum class Open { create_new, existing, either };

    // Opens or creates `path` as `how` says, without following a link, and locks it without waiting;
    // fails when another process (or another open of it in this one) holds it.
    static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path, Open how);

    // Waits until this thread holds the lock of the folder `folder`: for short sections that threads and
    // processes take in turn. POSIX locks the folder itself; Windows, which locks no folder, a file in
    // it named `windows_file`.
    static std::expected<FileLock, std::error_code> wait_for_folder(const std::filesystem::path& folder,
                                                                    std::string_view windows_file);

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
