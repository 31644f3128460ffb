// File-system routines of the add-on service: the path rules that keep archive entries and catalogue
// folder names inside the `AddOns` folder, tree removal that never follows links, MD5 digests and the
// self-removing temporary download file. Free functions and single-owner objects: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velkyn::core {

// The relative path an archive entry name stands for, built from its components ("/" and "\" both
// separate them, since archives made on Windows use either): ordinary components are kept, "." is
// dropped, ".." removes the last kept component. Gives nullopt, so the entry is skipped, when ".." would
// climb above the start, when a root or drive prefix ("C:") appears after the start, or when the name
// holds a NUL character. A root or drive prefix at the start is ignored. The result may be empty.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// The ordinary components of an entry name in order, with the same separators as above; roots, drive
// prefixes, "." and ".." are left out. Used to find the folder an archive installs.
std::vector<std::string> ordinary_components(std::string_view name);

// True when `name` names exactly one folder directly inside another: not empty, not "." or "..", without
// "/", "\", NUL or a drive prefix. Catalogue folder names (`UIDir`) must pass before anything is deleted.
bool is_plain_folder_name(std::string_view name);

// Removes `target` and everything below it without following symbolic links: a link (to a folder or
// not) is removed as a link, and links inside the tree are removed, never entered. A missing target or
// one that is neither a folder nor a link is an error (ENOENT, ENOTDIR).
std::error_code remove_tree(const std::filesystem::path& target);

// Block size of every streamed read and write of downloads, digests and unpacking.
inline constexpr std::size_t kIoBlockSize = 8192;

// MD5 of a whole file, read in blocks of kIoBlockSize; the error is the OS's.
std::expected<std::string, std::error_code> md5_file(const std::filesystem::path& path);

// A new, uniquely named file ".tmp" + six letters and digits in `folder`, open for reading and writing.
// Removed from the folder when the object is destroyed, whatever happened.
class TempFile {
public:
    static std::expected<TempFile, std::error_code> create(const std::filesystem::path& folder);
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Appends all of `bytes`.
    std::error_code write(std::string_view bytes);
    std::error_code seek_start();
    // A second descriptor on the same open file, for a reader that takes ownership of it.
    std::expected<int, std::error_code> duplicate_handle() const;

    const std::filesystem::path& path() const { return m_path; }
    int handle() const { return m_fd; }

private:
    TempFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

    std::filesystem::path m_path;
    int m_fd = -1;
};

// An owned file descriptor, closed when destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes now, so a failing close (a full disk reported late) is seen.
    std::error_code close();

private:
    int m_fd = -1;
};

// A whole open file mapped read-only into memory, unmapped when destroyed. Not every system offers it
// here, and an empty file cannot be mapped: the error then says so, and the file is read through its
// descriptor instead. The file must not shrink while mapped (only the program's own files qualify).
class MappedFile {
public:
    static std::expected<MappedFile, std::error_code> map(int fd);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const void* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    MappedFile(void* data, std::size_t size) : m_data(data), m_size(size) {}

    void* m_data = nullptr;
    std::size_t m_size = 0;
};

// `path` as C libraries that take a `const char*` name expect it: the bytes on POSIX, UTF-8 on Windows
// (libzip's convention there).
std::string c_library_path(const std::filesystem::path& path);

// `path` opened for reading; holds no descriptor (and errno says why) when that fails.
UniqueFd open_for_reading(const std::filesystem::path& path);

// Reads exactly `size` bytes at `offset` without moving the file's position; false on error or end.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out);

// The size of the open file `fd`.
std::optional<std::uint64_t> open_file_size(int fd);

// Creates or empties the regular file `target` for writing. An existing symbolic link at `target` is
// replaced by the new file rather than written through; anything else that is not a regular file (a
// FIFO, a device, a folder) is refused without blocking or being changed. The error is the OS's.
std::expected<UniqueFd, std::error_code> create_output_file(const std::filesystem::path& target);

// Writes all of `bytes` to `fd`.
std::error_code write_all(int fd, std::string_view bytes);

} // namespace velkyn::core
