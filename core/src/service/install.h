// Installing, updating and removing add-ons, and the download-and-unpack step the price-table updater
// shares. Every function may run on any thread on its own service copy; several run at once safely.
#pragma once

#include "core/src/limits.h"
#include "core/src/service/service.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;

namespace velkyn::core {

// A zip archive opened for reading; closed (without writing anything) when destroyed. Owned by one
// thread at a time.
class ZipArchive {
public:
    explicit ZipArchive(zip* archive) : m_archive(archive) {}
    ~ZipArchive();
    ZipArchive(ZipArchive&& other) noexcept
        : m_archive(std::exchange(other.m_archive, nullptr)), m_stored_names(std::move(other.m_stored_names)),
          m_backing(std::move(other.m_backing)) {}
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    zip* get() const { return m_archive; }
    std::uint64_t entry_count() const;
    // The stored name of entry `index`, NUL bytes included; AddonDownloadZipRead with that index when it
    // cannot be read.
    ServiceResult<std::string> entry_name(std::uint64_t index) const;

    // The names as the archive stores them (libzip shows NUL bytes as spaces), one per entry.
    void set_stored_names(std::vector<std::string> names) { m_stored_names = std::move(names); }
    // Keeps what the archive reads from (its bytes in memory) for as long as the archive lives.
    void keep_backing(std::shared_ptr<const void> backing) { m_backing = std::move(backing); }

private:
    zip* m_archive = nullptr;
    std::vector<std::string> m_stored_names;
    std::shared_ptr<const void> m_backing; // released after the archive is closed
};

// Opens the zip archive at `path` (AddonDownloadZipCreate when it is none).
ServiceResult<ZipArchive> open_zip_file(const std::filesystem::path& path);

// Unpacks every entry of `archive`, in archive order, below `destination`, streamed in blocks
// with each entry's CRC-32 checked. Entries whose name holds NUL, does not pass safe_relative_path, or
// that are symbolic links are skipped; existing files are overwritten, other files left alone.
// Errors: AddonDownloadZipRead (an entry cannot be opened), AddonDownloadZipExtract (a folder or file
// cannot be created or written, or the data is damaged). Entries written before a failure stay.
// `archive_size` is the archive file's size in bytes (0: unknown, which skips the checks that need it).
// The sizes the archive declares are checked against `limits` before anything is written and enforced
// while inflating; a breach is AddonDownloadZipExtract naming the limit.
ServiceResult<void> extract_archive(const ZipArchive& archive, const std::filesystem::path& destination,
                                    const ArchiveLimits& limits = {}, std::uint64_t archive_size = 0);

// Downloads `url` into a temporary file (streamed, never held whole), compares its MD5 digest with
// `expected_md5` when that is given and not blank (a mismatch is only logged as a warning), then
// unpacks it into a staging folder inside `addon_dir` and, once all of it unpacked, puts each of its
// top-level entries in place below `addon_dir`, or below `addon_dir`/`subfolder`, replacing the entry of
// that name whole (see StagingArea::commit). Any failure leaves the folder as it was. The temporary file
// and the staging folder are gone when this returns, whatever happened; the returned archive stays
// readable. A download that breaks off or answers with a status other than 2xx unpacks nothing.
ServiceResult<ZipArchive> download_and_extract(const CatalogueClient& api,
                                               const std::filesystem::path& addon_dir, const std::string& url,
                                               const std::optional<std::string>& expected_md5,
                                               const std::optional<std::string>& subfolder);
// The same below the service's `AddOns` folder (its configuration's `addon_dir`).
ServiceResult<ZipArchive> download_and_extract(const AddonService& service, const std::string& url,
                                               const std::optional<std::string>& expected_md5,
                                               const std::optional<std::string>& subfolder);

// The folder names a just-unpacked add-on declares in its manifest's last "## DependsOn:" line, version
// constraints cut off. The manifest is `addon_dir`/`folder`/"{folder}.txt", else the lower-cased name;
// AddonMetadataFileMissing when neither exists, AddonMetadataFile when it cannot be opened.
ServiceResult<std::vector<std::string>> read_declared_dependencies(const std::filesystem::path& addon_dir,
                                                                   std::string_view folder);

enum class InstallOutcome {
    Installed, // unpacked and recorded
    UpToDate,  // the recorded version matches the catalogue and no update was asked for
};

// The install work proper: refreshes the add-on's file details, downloads and unpacks its archive and
// records it with its declared dependencies. Returns the failure instead of reporting it.
ServiceResult<InstallOutcome> install_addon(const AddonService& service, std::int32_t id, bool update);

// Puts a failed install of `id` on the error list under "Error installing {name}" or "Error updating
// {name}".
void report_install_error(const AddonService& service, std::int32_t id, bool update,
                          const ServiceError& error);

// The install task: install_addon, with a failure reported to the error list. Always succeeds.
ServiceResult<void> install(const AddonService& service, std::int32_t id, bool update);

enum class RemoveOutcome {
    Removed,        // rows and folders gone
    NotInCatalogue, // no such add-on id; nothing changed
    NotInstalled,   // the add-on is not installed; nothing changed
    FoldersLeft,    // the rows are gone, but a folder could not be deleted (see the log)
};

// The removal proper, saying what it did: forgets the add-on, then moves its folders out of `AddOns` in
// the same write transaction and deletes them. DbGet / DbDelete on database failures.
ServiceResult<RemoveOutcome> remove_addon(const AddonService& service, std::int32_t id);

// Forgets an installed add-on and deletes its folders below `AddOns`. Only plain folder names are
// deleted (others are skipped with a warning); folder problems are logged, never returned.
// DbGet / DbDelete on database failures.
ServiceResult<void> remove(const AddonService& service, std::int32_t id);

// Forgets every installed add-on without touching the disk. A failure is the database's own error
// (kind Bare: its message is the database's text).
ServiceResult<void> clear_installed(const AddonService& service);

} // namespace velkyn::core
