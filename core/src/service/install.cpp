#include "core/src/service/install.h"

#include "core/src/addons.h"
#include "core/src/log.h"
#include "core/src/service/addon_lock.h"
#include "core/src/service/db_access.h"
#include "core/src/service/fs_util.h"
#include "core/src/service/history.h"
#include "core/src/service/in_flight.h"
#include "core/src/service/ownership.h"
#include "core/src/service/queries.h"
#include "core/src/service/staging.h"
#include "core/src/text.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <thread>
#include <unordered_set>
#include <zip.h>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::uint32_t read_u16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

std::uint32_t read_u32(const unsigned char* p) {
    return read_u16(p) | (read_u16(p + 2) << 16);
}

std::uint64_t read_u64(const unsigned char* p) {
    return read_u32(p) | (static_cast<std::uint64_t>(read_u32(p + 4)) << 32);
}

// The stored names of all entries, in central-directory order (which is libzip's index order). libzip
// hands names out with NUL bytes turned into spaces, so a name holding NUL cannot be told apart through
// it; the stored bytes can. Empty when the directory cannot be walked here: the names are then taken as
// libzip gives them, which keeps every path rule intact and only lets such names through as spaces.
std::vector<std::string> stored_entry_names(int fd, std::uint64_t expected_entries) {
    const auto file_size = open_file_size(fd);
    if (!file_size || *file_size < 22) {
        return {};
    }
    const std::uint64_t size = *file_size;
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, 65535 + 22);
    std::vector<unsigned char> tail;
    if (!read_at(fd, size - tail_size, tail_size, tail)) {
        return {};
    }
    std::optional<std::size_t> eocd;
    for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
        if (read_u32(&tail[at]) == 0x06054b50) {
            eocd = at;
            break;
        }
    }
    if (!eocd) {
        return {};
    }
    std::uint64_t count = read_u16(&tail[*eocd + 10]);
    std::uint64_t directory_size = read_u32(&tail[*eocd + 12]);
    std::uint64_t directory_offset = read_u32(&tail[*eocd + 16]);
    if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
        if (*eocd < 20 || read_u32(&tail[*eocd - 20]) != 0x07064b50) {
            return {};
        }
        std::vector<unsigned char> zip64;
        if (!read_at(fd, read_u64(&tail[*eocd - 20 + 8]), 56, zip64) ||
            read_u32(zip64.data()) != 0x06064b50) {
            return {};
        }
        count = read_u64(&zip64[32]);
        directory_size = read_u64(&zip64[40]);
        directory_offset = read_u64(&zip64[48]);
    }
    if (count != expected_entries || directory_offset > size || directory_size > size - directory_offset) {
        return {};
    }
    std::vector<unsigned char> directory;
    if (!read_at(fd, directory_offset, directory_size, directory)) {
        return {};
    }
    std::vector<std::string> names;
    names.reserve(count);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at + 46 > directory.size() || read_u32(&directory[at]) != 0x02014b50) {
            return {};
        }
        const std::size_t name_length = read_u16(&directory[at + 28]);
        if (at + 46 + name_length > directory.size()) {
            return {};
        }
        names.emplace_back(reinterpret_cast<const char*>(&directory[at + 46]), name_length);
        at += 46 + name_length + read_u16(&directory[at + 30]) + read_u16(&directory[at + 32]);
    }
    return names;
}

bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    // Unix mode bits as stored in the archive, whatever the host's own constants are.
    constexpr zip_uint32_t kTypeMask = 0170000;
    constexpr zip_uint32_t kSymlink = 0120000;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kSymlink;
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const {
        if (file != nullptr) {
            zip_fclose(file);
        }
    }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// What is left of the archive's allowance while it unpacks: the declared sizes were checked up front,
// and these keep the inflated data to them in case the declarations lie.
struct UnpackBudget {
    ArchiveLimits limits;
    std::uint64_t written = 0;
};

std::string unpacked_limit_text(const ArchiveLimits& limits) {
    return fmt::format("the limit of {} bytes on an archive's unpacked size", limits.max_unpacked_bytes);
}

// Unpacked data moves in blocks this large: a typical add-on file is written with one call.
constexpr std::size_t kUnpackBlockSize = 64 * 1024;

// The folders of the tree being unpacked that are known to be there, so that the thousands of entries
// sharing a few folders do not each ask the file system again.
class KnownFolders {
public:
    ServiceResult<void> ensure(const fs::path& folder) {
        if (folder.empty() || m_known.contains(folder.native())) {
            return {};
        }
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) {
                return std::unexpected(ServiceError::addon_download_zip_extract(ec.message(), folder));
            }
        }
        m_known.insert(folder.native());
        return {};
    }

private:
    std::unordered_set<fs::path::string_type> m_known;
};

ServiceResult<void> write_entry(zip_file_t* file, const fs::path& target, std::uint64_t declared,
                                UnpackBudget& budget, std::vector<char>& buffer) {
    auto output = create_output_file(target);
    if (!output) {
        return std::unexpected(ServiceError::addon_download_zip_extract(output.error().message(), target));
    }
    // A file cut short by damaged data or a full disk is worth nothing to the game, so it goes.
    const auto fail = [&](std::string reason) {
        output->close();
        std::error_code ignored;
        fs::remove(target, ignored);
        return std::unexpected(ServiceError::addon_download_zip_extract(std::move(reason), target));
    };
    std::uint64_t entry_written = 0;
    for (;;) {
        // libzip checks the CRC-32 when the last block has been read and fails that read on a mismatch.
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            return fail(zip_error_strerror(zip_file_get_error(file)));
        }
        if (n == 0) {
            break;
        }
        entry_written += static_cast<std::uint64_t>(n);
        budget.written += static_cast<std::uint64_t>(n);
        if (entry_written > declared) {
            return fail(fmt::format("the entry unpacks to more than the {} bytes it declares", declared));
        }
        if (budget.written > budget.limits.max_unpacked_bytes) {
            return fail("the archive unpacks to more than " + unpacked_limit_text(budget.limits));
        }
        if (auto written =
                write_all(output->get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return fail(written.message());
        }
    }
    if (auto closed = output->close()) {
        return fail(closed.message());
    }
    return {};
}

// The names of one "## DependsOn:" line: the value after the line's last ": ", split at single spaces,
// each piece cut before its first run of "<", "=" or ">" (never before its first character); empty
// pieces are dropped. nullopt when the line has no ": " at all.
std::optional<std::vector<std::string>> depends_on_names(std::string_view line) {
    const auto separator = line.rfind(": ");
    if (separator == std::string_view::npos || separator < 3) {
        return std::nullopt;
    }
    std::string_view value = line.substr(separator + 2);
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i != value.size() && value[i] != ' ') {
            continue;
        }
        const std::string_view piece = value.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) {
            continue;
        }
        const auto constraint = piece.find_first_of("<=>", 1);
        names.emplace_back(piece.substr(0, constraint));
    }
    return names;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Keeps what an update or removal replaces. The history is a safety net: when it cannot be written (a
// full disk, say) the player's request still goes ahead, with a warning in the log.
void keep_for_rollback(const AddonService& service, std::int32_t id, std::string_view reason) {
    if (auto kept = keep_installed(service, id, reason); !kept) {
        log::logger(log::kService)
            ->warn("Could not keep the installed version of addon {} before its {}: {}", id, reason,
                   kept.error().to_string());
    }
}

// What an install needs from the catalogue's record of the add-on.
struct CatalogueAddon {
    std::string name;
    std::string version;
    std::string date;
    std::optional<std::string> md5;
    std::optional<std::string> download;
};

// None when the add-on is not in the catalogue copy.
ServiceResult<std::optional<CatalogueAddon>> read_catalogue_addon(db::Connection& connection,
                                                                  std::int32_t id) {
    return as_get(db::query_one(
        connection, R"(SELECT "name", "version", "date", "md5", "download" FROM "addon" WHERE "id" = ?)",
        [](const db::Statement& row) {
            return CatalogueAddon{row.column_text(0), row.column_text(1), row.column_text(2),
                                  row.column_optional_text(3), row.column_optional_text(4)};
        },
        id));
}

// The recorded version of the installed add-on; none when it is not installed.
ServiceResult<std::optional<std::string>> read_installed_version(db::Connection& connection,
                                                                 std::int32_t id) {
    return as_get(db::query_value<std::string>(
        connection, R"(SELECT "version" FROM "installed_addon" WHERE "addon_id" = ?)", id));
}

// The add-on's installed record, what it owns, and the dependency decisions that name it as the provider.
ServiceResult<void> delete_install_rows(db::Connection& connection, std::int32_t id) {
    for (const char* sql : {R"(DELETE FROM "installed_folder" WHERE "addon_id" = ?)",
                            R"(DELETE FROM "installed_addon" WHERE "addon_id" = ?)",
                            R"(DELETE FROM "manual_dependency" WHERE "satisfied_by" = ?)"}) {
        if (auto deleted = run_statement(connection, &ServiceError::db_delete, sql, id); !deleted) {
            return deleted;
        }
    }
    return {};
}

} // namespace

ZipArchive::~ZipArchive() {
    if (m_archive != nullptr) {
        zip_discard(m_archive);
    }
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        if (m_archive != nullptr) {
            zip_discard(m_archive);
        }
        m_archive = std::exchange(other.m_archive, nullptr);
        m_stored_names = std::move(other.m_stored_names);
        m_backing = std::move(other.m_backing);
    }
    return *this;
}

std::uint64_t ZipArchive::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

ServiceResult<std::string> ZipArchive::entry_name(std::uint64_t index) const {
    if (index < m_stored_names.size()) {
        return m_stored_names[index];
    }
    const char* name = zip_get_name(m_archive, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) {
        return std::unexpected(ServiceError::addon_download_zip_read(zip_strerror(m_archive), index));
    }
    return std::string(name);
}

ServiceResult<ZipArchive> open_zip_file(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(c_library_path(path).c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        return std::unexpected(ServiceError::addon_download_zip_create(zip_error_text(code)));
    }
    ZipArchive opened(archive);
    if (const UniqueFd fd = open_for_reading(path); fd.get() >= 0) {
        opened.set_stored_names(stored_entry_names(fd.get(), opened.entry_count()));
    }
    return opened;
}

namespace {

// Checks what the central directory declares before anything is written: the total unpacked size, the
// compression ratio of each entry and of the whole archive, and that no two entries share their data
// (the trick that lets a small archive unpack to gigabytes).
ServiceResult<void> check_declared_sizes(const ZipArchive& archive, std::uint64_t archive_size,
                                         const ArchiveLimits& limits, const fs::path& destination) {
    zip_t* za = archive.get();
    const std::uint64_t count = archive.entry_count();
    std::uint64_t total = 0;
    std::uint64_t compressed_total = 0;
    const auto too_big = [&](std::string reason) {
        return std::unexpected(ServiceError::addon_download_zip_extract(std::move(reason), destination));
    };
    for (std::uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(za, index, 0, &stat) != 0) {
            return std::unexpected(ServiceError::addon_download_zip_read(zip_strerror(za), index));
        }
        const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : 0;
        if (size > limits.max_unpacked_bytes - std::min(total, limits.max_unpacked_bytes)) {
            return too_big("the archive declares more than " + unpacked_limit_text(limits));
        }
        total += size;
        compressed_total += compressed;
        if (size >= limits.ratio_floor && size / std::max<std::uint64_t>(compressed, 1) > limits.max_ratio) {
            return too_big(fmt::format("entry {} would expand {} times, over the limit of {} on an entry's "
                                       "compression ratio",
                                       index, size / std::max<std::uint64_t>(compressed, 1),
                                       limits.max_ratio));
        }
    }
    if (archive_size != 0 && compressed_total > archive_size) {
        return too_big("entries of the archive overlap: their compressed data adds up to more than the file");
    }
    if (archive_size != 0 && total >= limits.ratio_floor && total / archive_size > limits.max_ratio) {
        return too_big(fmt::format("the archive would expand {} times its size, over the limit of {} on an "
                                   "archive's compression ratio",
                                   total / archive_size, limits.max_ratio));
    }
    return {};
}

// The downloaded archive, opened for reading. Mapped into memory where the system allows: unpacking
// thousands of entries then reads the file without a system call per block; else libzip reads it through
// a descriptor of its own.
ServiceResult<ZipArchive> open_download(TempFile& temp) {
    if (auto mapped = MappedFile::map(temp.handle())) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(mapped->data(), mapped->size(), 0, &error);
        zip_t* opened = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
        if (opened == nullptr) {
            if (source != nullptr) {
                zip_source_free(source);
            }
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return std::unexpected(ServiceError::addon_download_zip_create(std::move(text)));
        }
        zip_error_fini(&error);
        ZipArchive archive(opened);
        archive.keep_backing(std::make_shared<MappedFile>(std::move(*mapped)));
        return archive;
    }
    if (auto ec = temp.seek_start()) {
        return std::unexpected(ServiceError::addon_download_tmp_file_read(ec.message()));
    }
    auto handle = temp.duplicate_handle();
    if (!handle) {
        return std::unexpected(ServiceError::addon_download_tmp_file_read(handle.error().message()));
    }
    UniqueFd reader(*handle);
    int code = 0;
    zip_t* opened = zip_fdopen(reader.get(), ZIP_RDONLY, &code);
    if (opened == nullptr) {
        return std::unexpected(ServiceError::addon_download_zip_create(zip_error_text(code)));
    }
    reader.release(); // libzip owns and closes it now
    return ZipArchive(opened);
}

ServiceResult<void> extract_entries(const ZipArchive& archive, const fs::path& destination,
                                    const ArchiveLimits& limits, std::uint64_t archive_size) {
    if (destination.empty()) {
        // An unset AddOns folder would make every entry relative to the working folder.
        return std::unexpected(
            ServiceError::addon_download_zip_extract("the AddOns folder is not set", destination));
    }
    if (auto checked = check_declared_sizes(archive, archive_size, limits, destination); !checked) {
        return checked;
    }
    UnpackBudget budget{limits};
    KnownFolders folders;
    std::vector<char> buffer(kUnpackBlockSize);
    zip_t* za = archive.get();
    const std::uint64_t count = archive.entry_count();
    const auto log = log::logger(log::kService);
    for (std::uint64_t index = 0; index < count; ++index) {
        ZipFile file(zip_fopen_index(za, index, 0));
        if (!file) {
            return std::unexpected(ServiceError::addon_download_zip_read(zip_strerror(za), index));
        }
        auto stored = archive.entry_name(index);
        if (!stored) {
            return std::unexpected(std::move(stored.error()));
        }
        const std::string_view name(*stored);
        if (name.find('\0') != std::string_view::npos) {
            continue;
        }
        if (is_symlink_entry(za, index)) {
            // A link unpacked as a link could point anywhere; its target text is no add-on file either.
            log->warn("Skipping symbolic link {} in archive", name);
            continue;
        }
        const auto relative = safe_relative_path(name);
        if (!relative) {
            log->warn("Skipping unsafe archive entry {}", name);
            continue;
        }
        if (!relative->empty() && is_staging_folder_name(relative->begin()->string())) {
            // Velkyn's own records live under these names; an archive must not be able to forge one.
            log->warn("Skipping archive entry {}: the name is reserved for Velkyn's own files", name);
            continue;
        }
        const fs::path target = relative->empty() ? destination : destination / *relative;
        if (name.ends_with('/') || name.ends_with('\\')) {
            if (auto made = folders.ensure(target); !made) {
                return made;
            }
            continue;
        }
        if (relative->empty()) {
            continue; // a file entry naming the destination folder itself ("." or "Foo/..")
        }
        if (auto made = folders.ensure(target.parent_path()); !made) {
            return made;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        const std::uint64_t declared =
            zip_stat_index(za, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        if (auto written = write_entry(file.get(), target, declared, budget, buffer); !written) {
            return written;
        }
    }
    return {};
}

} // namespace

ServiceResult<void> extract_archive(const ZipArchive& archive, const fs::path& destination,
                                    const ArchiveLimits& limits, std::uint64_t archive_size) {
    return extract_entries(archive, destination, limits, archive_size);
}

ServiceResult<ZipArchive> download_and_extract(const CatalogueClient& api, const fs::path& addon_dir,
                                               std::string_view staging_key, const std::string& url,
                                               const std::optional<std::string>& expected_md5,
                                               const std::optional<std::string>& subfolder,
                                               const ReviewTree& review) {
    if (addon_dir.empty()) {
        // An unset AddOns folder would make every entry relative to the working folder.
        return std::unexpected(
            ServiceError::addon_download_zip_extract("the AddOns folder is not set", addon_dir));
    }
    std::error_code ec;
    fs::create_directories(addon_dir, ec);
    // Everything is prepared in a staging folder inside AddOns (same file system, so the final moves are
    // renames): the download, then the unpacked tree. Until the commit nothing under a real name changes,
    // and the staging folder goes when this returns, whatever happened.
    auto staging = StagingArea::create(addon_dir, staging_key);
    if (!staging) {
        return std::unexpected(ServiceError::addon_download_tmp_file(
            fmt::format("{}: {}", display_path(staging.error().path), staging.error().message)));
    }
    auto temp = TempFile::create(staging->folder());
    if (!temp) {
        return std::unexpected(ServiceError::addon_download_tmp_file(temp.error().message()));
    }
    std::error_code write_error;
    // The body goes to disk block by block as it arrives, so no archive is ever held in memory whole.
    auto downloaded = api.download_file_streamed(url, [&](std::string_view block) {
        if (auto ec = temp->write(block)) {
            write_error = ec;
            return false;
        }
        return true;
    });
    if (write_error) {
        return std::unexpected(ServiceError::addon_download_tmp_file_write(write_error.message()));
    }
    if (!downloaded) {
        return std::unexpected(std::move(downloaded.error()));
    }
    // The digest is taken on a second thread while the archive unpacks, from the file the system still
    // holds in memory: hashed on the way in, it held the download up by a third of the unpacking's time.
    // Whatever happens below, the check is over (and logged) before this returns.
    std::optional<std::jthread> digest_check;
    if (expected_md5.has_value() && !trim(*expected_md5).empty()) {
        digest_check.emplace([file = temp->path(), expected = *expected_md5] {
            const auto actual = md5_file(file);
            if (!actual) {
                log::logger(log::kService)
                    ->warn("Could not check the hash of the download: {}", actual.error().message());
            } else if (*actual != expected) {
                log::logger(log::kService)->warn("Expected file hash {}, got {}", expected, *actual);
            }
        });
    }
    report_stage(WorkStage::Unpacking);
    auto opened = open_download(*temp);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    ZipArchive archive = std::move(*opened);
    archive.set_stored_names(stored_entry_names(temp->handle(), archive.entry_count()));
    const std::uint64_t archive_size = open_file_size(temp->handle()).value_or(0);
    if (auto extracted = extract_entries(archive, staging->tree(), api.limits.archive, archive_size);
        !extracted) {
        return std::unexpected(std::move(extracted.error()));
    }
    if (review) {
        if (auto reviewed = review(staging->tree()); !reviewed) {
            return std::unexpected(std::move(reviewed.error()));
        }
    }
    const fs::path destination = subfolder ? addon_dir / *subfolder : addon_dir;
    if (auto committed = staging->commit(destination); !committed) {
        return std::unexpected(
            ServiceError::addon_download_zip_extract(committed.error().message, committed.error().path));
    }
    return archive;
}

ServiceResult<ZipArchive> download_and_extract(const AddonService& service, const std::string& url,
                                               const std::optional<std::string>& expected_md5,
                                               const std::optional<std::string>& subfolder,
                                               const ReviewTree& review) {
    return download_and_extract(service.api, service.config.addon_dir, staging_key(service.data_dir()), url,
                                expected_md5, subfolder, review);
}

ServiceResult<std::vector<std::string>> read_declared_dependencies(const fs::path& addon_dir,
                                                                   std::string_view folder) {
    const fs::path directory = addon_dir / fs::path(std::string(folder));
    fs::path manifest = directory / (std::string(folder) + ".txt");
    std::error_code ec;
    if (!fs::exists(manifest, ec)) {
        manifest = directory / (ascii_lower(folder) + ".txt");
        if (!fs::exists(manifest, ec)) {
            return std::unexpected(ServiceError::addon_metadata_file_missing(std::string(folder)));
        }
    }
    std::ifstream in(manifest, std::ios::binary);
    if (!in) {
        return std::unexpected(ServiceError::addon_metadata_file(
            std::error_code(errno, std::generic_category()).message(), manifest));
    }
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (!is_valid_utf8(line)) {
            break;
        }
        if (line.starts_with("## DependsOn:")) {
            if (auto found = depends_on_names(line)) {
                names = std::move(*found);
            }
        }
    }
    return names;
}

namespace {

// The AddOnVersion a folder's manifest declares, when it has one.
std::optional<std::uint32_t> folder_addon_version(const fs::path& folder) {
    const auto manifest = read_folder_manifest(folder);
    return manifest ? manifest->addon_version : std::nullopt;
}

std::string version_text(const std::optional<std::uint32_t>& version) {
    return version ? std::to_string(*version) : std::string("none");
}

// Decides, for each top-level entry of an unpacked archive that is already in AddOns, whether it goes in:
// the add-on's own folders and new ones do; a folder another installed add-on owns only as a newer copy
// (that add-on's copy kept in history first, as its own update would); a folder nobody owns does, kept
// in history under this add-on first, since Velkyn did not put it there. What does not go in is taken out
// of the tree and named in the report's notes. `brought` gets the names that go in.
ServiceResult<void> review_archive(const AddonService& service, std::int32_t id, const std::string& name,
                                   const fs::path& tree, const std::vector<std::string>& owned,
                                   InstallReport& report, std::vector<std::string>& brought) {
    const fs::path& addon_dir = service.config.addon_dir;
    std::vector<std::string> present;
    std::error_code ec;
    for (auto it = fs::directory_iterator(tree, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string entry = it->path().filename().string();
        std::error_code live_ec;
        if (!fs::exists(fs::symlink_status(addon_dir / it->path().filename(), live_ec))) {
            brought.push_back(std::move(entry));
        } else {
            present.push_back(std::move(entry));
        }
    }
    if (ec) {
        return std::unexpected(ServiceError::addon_download_zip_extract(ec.message(), tree));
    }
    if (present.empty()) {
        return {};
    }
    std::map<std::string, std::vector<std::int32_t>> owners;
    {
        auto connection = read_connection(service);
        if (!connection) {
            return std::unexpected(std::move(connection.error()));
        }
        auto found = other_owners(connection->get(), id, present);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        owners = std::move(*found);
    }
    const auto log = log::logger(log::kService);
    std::vector<std::string> strays;
    for (auto& entry : present) {
        std::error_code link_ec;
        if (fs::is_symlink(fs::symlink_status(addon_dir / fs::path(entry), link_ec))) {
            // A link in AddOns is the player's own arrangement (a development copy, say): never replaced.
            report.notes.push_back(fmt::format("{} kept: it is a link Velkyn did not make", entry));
            if (auto removed = remove_tree(tree / fs::path(entry))) {
                return std::unexpected(
                    ServiceError::addon_download_zip_extract(removed.message(), tree / fs::path(entry)));
            }
            continue;
        }
        const auto owner = owners.find(entry);
        if (owner == owners.end()) {
            if (!std::ranges::binary_search(owned, entry)) {
                strays.push_back(entry);
            }
            brought.push_back(std::move(entry));
            continue;
        }
        const auto bundled = folder_addon_version(tree / fs::path(entry));
        const auto present_version = folder_addon_version(addon_dir / fs::path(entry));
        const std::string owner_name = service.display_name(owner->second.front());
        const bool newer = bundled && (!present_version || *bundled > *present_version);
        if (!newer) {
            const std::string why =
                !bundled && present_version ? fmt::format("{} brings a copy without a version ({} has {})",
                                                          name, owner_name, *present_version)
                : bundled && present_version && *bundled == *present_version
                    ? fmt::format("{} brings the same version ({})", name, *bundled)
                : bundled && present_version
                    ? fmt::format("{} brings an older copy ({} < {})", name, *bundled, *present_version)
                    : fmt::format("it belongs to {}, and neither copy says which is newer", owner_name);
            report.notes.push_back(fmt::format("{} kept: {}", entry, why));
            if (auto removed = remove_tree(tree / fs::path(entry))) {
                return std::unexpected(
                    ServiceError::addon_download_zip_extract(removed.message(), tree / fs::path(entry)));
            }
            continue;
        }
        for (const auto other : owner->second) {
            keep_for_rollback(service, other, "update");
        }
        report.notes.push_back(fmt::format("{} replaced: {} brings a newer copy ({} > {}); {}'s copy is kept",
                                           entry, name, *bundled, version_text(present_version), owner_name));
        brought.push_back(std::move(entry));
    }
    if (!strays.empty()) {
        if (auto kept = keep_folders(service, id, strays, "install"); !kept) {
            // Without a copy to go back to, a folder Velkyn did not put there is not replaced.
            return std::unexpected(std::move(kept.error()));
        }
        for (const auto& stray : strays) {
            log->info("Replacing {}, which no installed addon owned; the old copy is kept", stray);
        }
    }
    return {};
}

} // namespace

ServiceResult<InstallReport> install_addon(const AddonService& service, std::int32_t id, bool update) {
    auto lock = lock_addon(service, id);
    if (!lock) {
        return std::unexpected(std::move(lock.error()));
    }
    if (auto refreshed = refresh_details(service, id); !refreshed) {
        return std::unexpected(std::move(refreshed.error()));
    }

    const fs::path& addon_dir = service.config.addon_dir;
    CatalogueAddon addon;
    std::optional<std::string> installed_version;
    std::vector<std::string> owned;
    {
        // Borrowed only for the reads: a connection is never held across the download.
        auto connection = read_connection(service);
        if (!connection) {
            return std::unexpected(std::move(connection.error()));
        }
        auto found = read_catalogue_addon(connection->get(), id);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        if (!*found) {
            return std::unexpected(ServiceError::addon_not_found(id));
        }
        addon = std::move(**found);
        auto installed = read_installed_version(connection->get(), id);
        if (!installed) {
            return std::unexpected(std::move(installed.error()));
        }
        installed_version = std::move(*installed);
        if (installed_version) {
            auto folders = owned_folders(connection->get(), addon_dir, id);
            if (!folders) {
                return std::unexpected(std::move(folders.error()));
            }
            owned = std::move(*folders);
        }
    }

    const auto log = log::logger(log::kService);
    if (installed_version && *installed_version == addon.version && !update) {
        const bool on_disk = !owned.empty() && std::ranges::all_of(owned, [&](const std::string& dir) {
            return is_real_folder(addon_dir, dir);
        });
        if (on_disk) {
            log->info("Addon {} is already installed and up to date", addon.name);
            return InstallReport{InstallOutcome::UpToDate, {}};
        }
        log->warn("Addon {} is recorded as installed, but its folders are not in AddOns: installing it again",
                  addon.name);
    }
    if (update) {
        log->info("Updating addon: {}", id);
    } else {
        log->info("Installing addon: {}", id);
    }
    if (!addon.download) {
        return std::unexpected(ServiceError::addon_missing_download_url(id));
    }

    if (installed_version) {
        keep_for_rollback(service, id, "update");
    }
    InstallReport report;
    std::vector<std::string> brought;
    auto archive =
        download_and_extract(service, *addon.download, addon.md5, std::nullopt, [&](const fs::path& tree) {
            return review_archive(service, id, addon.name, tree, owned, report, brought);
        });
    if (!archive) {
        return std::unexpected(std::move(archive.error()));
    }
    for (const auto& note : report.notes) {
        log->warn("{}", note);
    }
    auto first = archive->entry_name(0);
    if (!first) {
        return std::unexpected(std::move(first.error()));
    }
    const auto components = ordinary_components(std::string_view(*first).substr(0, first->find('\0')));
    const std::string folder = components.empty() ? std::string() : components.front();
    // No manifest, or one that cannot be opened, means no dependency rows; it does not fail the install.
    const auto dependencies =
        read_declared_dependencies(service.config.addon_dir, folder).value_or(std::vector<std::string>{});

    auto connection = write_connection(service, &ServiceError::db_put);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // One short write transaction after all files are on disk: parallel installs queue on SQLite's busy
    // timeout for the few milliseconds it lasts, and BEGIN IMMEDIATE takes the write lock up front so two
    // of them never deadlock upgrading a read lock.
    if (auto recorded =
            record_install(connection->get(), id, addon.version, addon.date, dependencies, brought);
        !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    report.outcome = InstallOutcome::Installed;
    return report;
}

void report_install_error(const AddonService& service, std::int32_t id, bool update,
                          const ServiceError& error) {
    const std::string name = service.display_name(id);
    const std::string title =
        update ? fmt::format("Error updating {}", name) : fmt::format("Error installing {}", name);
    service.report_error(title, error);
}

void report_install_notes(const AddonService& service, std::int32_t id, const InstallReport& report) {
    if (report.notes.empty()) {
        return;
    }
    std::string message;
    for (const auto& note : report.notes) {
        message += message.empty() ? note : "\n" + note;
    }
    service.report_error(fmt::format("Installed {} beside other add-ons' folders", service.display_name(id)),
                         message);
}

ServiceResult<void> install(const AddonService& service, std::int32_t id, bool update) {
    if (auto done = install_addon(service, id, update); !done) {
        report_install_error(service, id, update, done.error());
    } else {
        report_install_notes(service, id, *done);
    }
    return {};
}

ServiceResult<RemoveReport> remove_addon(const AddonService& service, std::int32_t id) {
    const auto log = log::logger(log::kService);
    log->info("Removing addon with id: {}", id);
    auto lock = lock_addon(service, id);
    if (!lock) {
        return std::unexpected(std::move(lock.error()));
    }
    const fs::path& addon_dir = service.config.addon_dir;
    RemoveReport report;
    std::string name;
    std::vector<std::string> plain;
    {
        auto connection = read_connection(service);
        if (!connection) {
            return std::unexpected(std::move(connection.error()));
        }
        auto found = as_get(db::query_value<std::string>(connection->get(),
                                                         R"(SELECT "name" FROM "addon" WHERE "id" = ?)", id));
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        if (!*found) {
            log->warn("Not a valid addon ID!");
            return RemoveReport{RemoveOutcome::NotInCatalogue, {}};
        }
        name = std::move(**found);
        auto installed = read_installed_version(connection->get(), id);
        if (!installed) {
            return std::unexpected(std::move(installed.error()));
        }
        if (!*installed) {
            log->warn("Addon not installed!");
            return RemoveReport{RemoveOutcome::NotInstalled, {}};
        }
        auto owned = owned_folders(connection->get(), addon_dir, id);
        if (!owned) {
            return std::unexpected(std::move(owned.error()));
        }
        auto others = other_owners(connection->get(), id, *owned);
        if (!others) {
            return std::unexpected(std::move(others.error()));
        }
        std::error_code dir_ec;
        if (!owned->empty() && (addon_dir.empty() || !fs::is_directory(addon_dir, dir_ec))) {
            // Its folders are not "gone": the folder they are in is missing (a mistyped --addon-dir).
            log->warn("{}", ServiceError::addon_delete(addon_dir.empty() ? "the AddOns folder is not set"
                                                                         : "the AddOns folder does not exist",
                                                       addon_dir)
                                .to_string());
            report.outcome = RemoveOutcome::FoldersLeft;
            owned->clear();
        }
        for (auto& dir : *owned) {
            if (const auto shared = others->find(dir); shared != others->end()) {
                report.notes.push_back(fmt::format("{} kept: {} uses it too", dir,
                                                   service.display_name(shared->second.front())));
                continue;
            }
            std::error_code ec;
            const auto status = fs::symlink_status(addon_dir / fs::path(dir), ec);
            if (!fs::exists(status)) {
                log->info("{} is already gone", display_path(addon_dir / fs::path(dir)));
                continue;
            }
            if (!fs::is_directory(status) || !is_plain_folder_name(dir)) {
                // A link put in the folder's place (a development copy, say) is the player's.
                report.notes.push_back(fmt::format("{} kept: it is not a folder Velkyn put there", dir));
                continue;
            }
            plain.push_back(std::move(dir));
        }
    }
    for (const auto& note : report.notes) {
        log->info("{}", note);
    }
    keep_for_rollback(service, id, "remove");
    // The folders are moved out of AddOns (into a staging folder, deleted afterwards) inside the write
    // transaction that deletes the rows: a scan running at the same time either still sees the row or no
    // longer sees the folders, never a folder without its row that it would record again.
    std::optional<StagingArea> area;
    if (!plain.empty()) {
        auto created = StagingArea::create(addon_dir, staging_key(service.data_dir()));
        if (created) {
            area.emplace(std::move(*created));
        } else {
            log->warn("{}",
                      ServiceError::addon_delete(created.error().message, created.error().path).to_string());
            report.outcome = RemoveOutcome::FoldersLeft;
        }
    }
    {
        auto connection = write_connection(service, &ServiceError::db_delete);
        if (!connection) {
            return std::unexpected(std::move(connection.error()));
        }
        // A failed commit keeps the rows; the area then puts the folders back when it goes.
        auto deleted =
            in_transaction(connection->get(), &ServiceError::db_delete, [&]() -> ServiceResult<void> {
                if (auto rows = delete_install_rows(connection->get(), id); !rows) {
                    return rows;
                }
                if (area) {
                    if (auto moved = area->set_aside(addon_dir, plain); !moved) {
                        // The first folder that cannot be moved ends the deletion; the ones after it stay.
                        log->warn("{}", ServiceError::addon_delete(moved.error().message, moved.error().path)
                                            .to_string());
                        report.outcome = RemoveOutcome::FoldersLeft;
                    }
                }
                return {};
            });
        if (!deleted) {
            return std::unexpected(std::move(deleted.error()));
        }
    }
    if (area) {
        if (auto confirmed = area->confirm_removal(); !confirmed) {
            log->warn(
                "{}",
                ServiceError::addon_delete(confirmed.error().message, confirmed.error().path).to_string());
            report.outcome = RemoveOutcome::FoldersLeft;
        }
    }
    if (report.outcome == RemoveOutcome::Removed) {
        log->info("Removed addon {}", name);
    }
    return report;
}

ServiceResult<void> remove(const AddonService& service, std::int32_t id) {
    auto removed = remove_addon(service, id);
    if (!removed) {
        return std::unexpected(std::move(removed.error()));
    }
    if (!removed->notes.empty()) {
        std::string message;
        for (const auto& note : removed->notes) {
            message += message.empty() ? note : "\n" + note;
        }
        service.report_error(fmt::format("Removed {}, keeping some of its folders", service.display_name(id)),
                             message);
    }
    return {};
}

ServiceResult<void> clear_installed(const AddonService& service) {
    auto connection = write_connection(service, &ServiceError::bare);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // What the add-ons owned goes with them: the next scan finds their folders again as untracked ones.
    return in_transaction(connection->get(), &ServiceError::bare, [&]() -> ServiceResult<void> {
        if (auto forgot = as_bare((*connection)->exec(R"(DELETE FROM "installed_folder")")); !forgot) {
            return forgot;
        }
        return as_bare((*connection)->exec(R"(DELETE FROM "installed_addon")"));
    });
}

} // namespace velkyn::core
