/*
 * Works out relative paths and folder names from plain text before they reach the file system, and
 * does the descriptor work behind downloads, digests and unpacking. The name functions share one
 * splitter, so they agree on where a component starts and ends. The sys_ wrappers hide the
 * difference between the Windows C runtime and POSIX, and most of the loops and owner classes
 * below are built on them. Failures are mostly read from errno, which has to happen before another
 * call can change it. A TempFile must be rewound with seek_start before a duplicate of it is read,
 * because both share one position and writing leaves it at the end.
 */
#include "core/src/service/fs_util.h"

#include "core/src/md5.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velkyn::core {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// "C:" and "C:..." — a Windows drive prefix, which would make the rest of the path absolute there.
bool has_drive_prefix(std::string_view piece) {
    // The size test comes first because both characters are read after it. "C:" and "c:x" match;
    // "C" and "1:" do not.
    return piece.size() >= 2 && piece[1] == ':' &&
           ((piece[0] >= 'A' && piece[0] <= 'Z') || (piece[0] >= 'a' && piece[0] <= 'z'));
}

// Splits at both separators; empty pieces (a leading root, doubled separators) are kept as empty views
// so callers can tell where the name started.
std::vector<std::string_view> split_pieces(std::string_view name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so the final piece is pushed without a closing
    // separator; the end test comes first, so name[i] stays in range. "/a\b" gives "", "a" and
    // "b", and an empty name gives one empty piece. The pieces are views into `name` and must not
    // outlive it.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i])) {
            pieces.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::error_code last_error() {
    // Callers build this value in their return statement, before local descriptor owners are
    // destroyed, so the close in a destructor cannot replace the code.
    return {errno, std::generic_category()};
}

// The few descriptor calls this file makes, under one name on each system. Descriptors are the C
// runtime's on Windows, which libzip's zip_fdopen takes as they are.
#ifdef _WIN32
int sys_open(const std::filesystem::path& path, int flags, int mode = 0) {
    // Without _O_BINARY the runtime would translate line ends, changing the bytes written and the
    // digests read.
    return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}
int sys_close(int fd) {
    return ::_close(fd);
}
long long sys_read(int fd, void* buffer, std::size_t size) {
    // _read takes a 32-bit count and returns an int, so one call is capped at 1 GiB. Callers must
    // accept a short count and loop.
    return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
long long sys_write(int fd, const void* buffer, std::size_t size) {
    return ::_write(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
constexpr int kReadOnly = _O_RDONLY;
constexpr int kCreateExclusive = _O_RDWR | _O_CREAT | _O_EXCL;
constexpr int kNewFileMode = _S_IREAD | _S_IWRITE;
#else
int sys_open(const std::filesystem::path& path, int flags, int mode = 0) {
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
int sys_close(int fd) {
    return ::close(fd);
}
long long sys_read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
long long sys_write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}
constexpr int kReadOnly = O_RDONLY;
// With O_EXCL the open fails with EEXIST when the name is taken, which is the signal
// TempFile::create retries on.
constexpr int kCreateExclusive = O_RDWR | O_CREAT | O_EXCL;
constexpr int kNewFileMode = 0600;
#endif

} // namespace

std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
    // A C call would stop at the NUL and use a shorter name than the one examined here.
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Used as a stack: "a/b/../c" pushes a and b, pops b and pushes c, giving "a/c". In
    // "a/../../b" the second ".." finds the stack empty and the name is refused.
    std::vector<std::string_view> kept;
    const auto pieces = split_pieces(name);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (has_drive_prefix(piece)) {
            // "C:\x" becomes "x", but "a/C:/x" is refused, and so is "/C:/x", whose first piece is
            // the empty one before the slash.
            if (i != 0) {
                return std::nullopt;
            }
            // "C:foo" is drive-relative on Windows: the prefix goes, "foo" stays.
            piece.remove_prefix(2);
        }
        // Dropping empty pieces is what ignores a leading root: "/etc/x" becomes "etc/x". A bare
        // "C:" is also empty by now.
        if (piece.empty() || piece == ".") {
            continue;
        }
        if (piece == "..") {
            if (kept.empty()) {
                return std::nullopt;
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    std::filesystem::path relative;
    for (const auto piece : kept) {
        relative /= std::filesystem::path(std::string(piece));
    }
    return relative;
}

std::vector<std::string> ordinary_components(std::string_view name) {
    std::vector<std::string> out;
    const auto pieces = split_pieces(name);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (i == 0 && has_drive_prefix(piece)) {
            piece.remove_prefix(2);
        }
        // Here ".." is skipped, not resolved, and nothing makes the call fail: "a/../b" gives "a"
        // and "b", where safe_relative_path gives "b".
        if (piece.empty() || piece == "." || piece == ".." || has_drive_prefix(piece)) {
            continue;
        }
        out.emplace_back(piece);
    }
    return out;
}

bool is_plain_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || has_drive_prefix(name)) {
        return false;
    }
    for (const char c : name) {
        // Both separators are refused on every system, although a backslash is a legal file name
        // character on POSIX.
        if (is_separator(c) || c == '\0') {
            return false;
        }
    }
    return true;
}

std::error_code remove_tree(const std::filesystem::path& target) {
    std::error_code ec;
    // symlink_status describes the link itself, so a link to a folder takes the branch that
    // removes just the link and does not reach remove_all.
    const auto status = std::filesystem::symlink_status(target, ec);
    if (ec) {
        return ec;
    }
    if (std::filesystem::is_symlink(status)) {
        std::filesystem::remove(target, ec);
        return ec;
    }
    if (!std::filesystem::is_directory(status)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    // remove_all never enters symbolic links inside the tree: it removes the links themselves.
    std::filesystem::remove_all(target, ec);
    return ec;
}

std::expected<std::string, std::error_code> md5_file(const std::filesystem::path& path) {
    UniqueFd fd = open_for_reading(path);
    if (fd.get() < 0) {
        return std::unexpected(last_error());
    }
    Md5 md5;
    char buffer[kIoBlockSize];
    for (;;) {
        const auto n = sys_read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // An interrupted read has delivered nothing, so repeating it skips no bytes.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (n == 0) {
            break;
        }
        // Only the first n bytes are fresh; the rest of the buffer may still hold the previous
        // block. A 10000-byte file typically arrives as 8192 and then 1808 bytes.
        md5.update(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return md5.hex_digest();
}

std::string c_library_path(const std::filesystem::path& path) {
#ifdef _WIN32
    const auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.native();
#endif
}

UniqueFd open_for_reading(const std::filesystem::path& path) {
    return UniqueFd(sys_open(path, kReadOnly));
}

bool read_at(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out) {
    // The buffer gets its full size before anything is read, so after a false return its contents
    // are incomplete and must not be used. A size of 0 succeeds without reading.
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
#ifdef _WIN32
        // A positioned read through the handle, as pread does: no shared file position to disturb.
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        // The 64-bit position is split into two halves: 4294967301 becomes Offset 5 and OffsetHigh
        // 1.
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!ReadFile(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), out.data() + done, chunk, &n, &at) ||
            n == 0) {
            return false;
        }
#else
        // A short count is normal, and the next round asks for the rest at offset + done. Zero
        // means the file ended before `size` bytes were read.
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            return false;
        }
#endif
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> open_file_size(int fd) {
#ifdef _WIN32
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0) {
        return std::nullopt;
    }
#else
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
#endif
    return static_cast<std::uint64_t>(info.st_size);
}

UniqueFd::~UniqueFd() {
    // Descriptor 0 is valid, so emptiness is marked by -1 and tested by sign.
    if (m_fd >= 0) {
        sys_close(m_fd);
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test, assigning an object to itself would close its descriptor and leave it
    // empty.
    if (this != &other) {
        if (m_fd >= 0) {
            sys_close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::error_code UniqueFd::close() {
    if (m_fd < 0) {
        return {};
    }
    // Ownership is given up before closing, even if the close fails. Otherwise the destructor
    // would close the number again, when it might already belong to another file.
    const int fd = std::exchange(m_fd, -1);
    return sys_close(fd) == 0 ? std::error_code{} : last_error();
}

std::expected<TempFile, std::error_code> TempFile::create(const std::filesystem::path& folder) {
    // An exclusive create of a random name, as mkstemp does, so two downloads never share a name.
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, seeded once, needs no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".tmp";
        for (int i = 0; i < 6; ++i) {
            name += kAlphabet[random() % kAlphabet.size()];
        }
        const auto path = folder / name;
        const int fd = sys_open(path, kCreateExclusive, kNewFileMode);
        if (fd >= 0) {
            return TempFile(path, fd);
        }
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // fail the same way each time. With 62 characters in six places there are about 56.8
        // billion names, so 100 attempts are ample.
        if (errno != EEXIST) {
            return std::unexpected(last_error());
        }
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

TempFile::~TempFile() {
    // Closing comes before removal because Windows does not delete a file that the C runtime still
    // holds open.
    if (m_fd >= 0) {
        sys_close(m_fd);
    }
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}

// The source path is explicitly emptied, since a plain move leaves its value unspecified and the
// source's destructor could then delete the file that now belongs here.
TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_fd(std::exchange(other.m_fd, -1)) {}

std::error_code TempFile::write(std::string_view bytes) {
    return write_all(m_fd, bytes);
}

#ifdef _WIN32

std::error_code TempFile::seek_start() {
    return ::_lseeki64(m_fd, 0, SEEK_SET) < 0 ? last_error() : std::error_code{};
}

std::expected<int, std::error_code> TempFile::duplicate_handle() const {
    const int fd = ::_dup(m_fd);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    return fd;
}

std::expected<UniqueFd, std::error_code> create_output_file(const std::filesystem::path& target) {
    // Windows has no O_NOFOLLOW: a link where the file belongs goes first, so nothing is written through it.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(target, ec);
    // A failed status query, as for a target that does not exist yet, is not an error here; the
    // open below creates the file or reports the reason.
    if (!ec && std::filesystem::is_symlink(status)) {
        std::filesystem::remove(target, ec);
        if (ec) {
            return std::unexpected(ec);
        }
    } else if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    UniqueFd file(sys_open(target, _O_WRONLY | _O_CREAT | _O_TRUNC, kNewFileMode));
    if (file.get() < 0) {
        return std::unexpected(last_error());
    }
    return file;
}

#else

std::error_code TempFile::seek_start() {
    return ::lseek(m_fd, 0, SEEK_SET) < 0 ? last_error() : std::error_code{};
}

std::expected<int, std::error_code> TempFile::duplicate_handle() const {
    // A plain dup would clear close-on-exec on the copy. The caller owns the returned descriptor
    // and must close it.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    return fd;
}

std::expected<UniqueFd, std::error_code> create_output_file(const std::filesystem::path& target) {
    // No O_TRUNC: the file is emptied only once it is known to be a regular file. O_NONBLOCK keeps the
    // open of a FIFO without a reader (or of a device) from waiting forever.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(target.c_str(), kFlags, 0644);
    if (fd < 0 && errno == ELOOP) {
        // A link where the file belongs: writing through it could land anywhere, so the link goes and a
        // plain file takes its place.
        if (::unlink(target.c_str()) != 0) {
            return std::unexpected(last_error());
        }
        // O_EXCL makes this open fail if something new has appeared under the name since the
        // unlink.
        fd = ::open(target.c_str(), kFlags | O_EXCL, 0644);
    }
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    // Owned from here on, so each early return below closes it.
    UniqueFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::unexpected(last_error());
    }
    // Devices and FIFOs that have a reader get this far; a folder already fails the open for
    // writing.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // Only a file with content is emptied: truncating a new, empty one changes nothing but marks it on
    // ext4 for a forced write-out at close, which made every unpacked file wait for the disk.
    if ((info.st_size != 0 && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_error());
    }
    return file;
}

#endif

#ifdef _WIN32

std::expected<MappedFile, std::error_code> MappedFile::map(int) {
    return std::unexpected(std::make_error_code(std::errc::not_supported));
}

MappedFile::~MappedFile() = default;

#else

std::expected<MappedFile, std::error_code> MappedFile::map(int fd) {
    const auto size = open_file_size(fd);
    if (!size) {
        return std::unexpected(last_error());
    }
    // mmap rejects a length of zero. The upper limit matters where size_t has 32 bits: the cast
    // below would turn 5 GiB into 1 GiB and map only part of the file.
    if (*size == 0 || *size > std::numeric_limits<std::size_t>::max()) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // The mapping outlives the descriptor, so the caller may close `fd` afterwards.
    void* data = ::mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        return std::unexpected(last_error());
    }
    return MappedFile(data, static_cast<std::size_t>(*size));
}

MappedFile::~MappedFile() {
    if (m_data != nullptr) {
        ::munmap(m_data, m_size);
    }
}

#endif

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = sys_write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        // A write may take only part of the data: if 4 of 10 bytes went out, the next call gets
        // the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace velkyn::core
