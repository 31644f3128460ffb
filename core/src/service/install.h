// Installing, updating and removing add-ons, and the download-and-unpack step the price-table updater
// shares. Every function may run on any thread on its own service copy; several run at once safely.
#pragma once

#include "core/src/limits.h"
#include "core/src/service/service.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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
// unpacks it into a staging folder inside `addon_dir` (marked with `staging_key`) and, once all of it
// unpacked, puts each of its top-level entries in place below `addon_dir`, or below `addon_dir`/`subfolder`,
// replacing the entry of that name whole (see StagingArea::commit). Any failure leaves the folder as it was.
// The temporary file and the staging folder are gone when this returns, whatever happened; the returned
// archive stays readable. A download that breaks off or answers with a status other than 2xx unpacks nothing.
//
// `review`, when given, sees the unpacked tree before anything is put in place: it may take top-level
// entries out of it (they then stay as they are below `addon_dir`), and an error from it ends the
// operation with nothing changed.
using ReviewTree = std::function<ServiceResult<void>(const std::filesystem::path& tree)>;
ServiceResult<ZipArchive> download_and_extract(const CatalogueClient& api,
                                               const std::filesystem::path& addon_dir,
                                               std::string_view staging_key, const std::string& url,
                                               const std::optional<std::string>& expected_md5,
                                               const std::optional<std::string>& subfolder,
                                               const ReviewTree& review = {});
// The same below the service's `AddOns` folder (its configuration's `addon_dir`).
ServiceResult<ZipArchive> download_and_extract(const AddonService& service, const std::string& url,
                                               const std::optional<std::string>& expected_md5,
                                               const std::optional<std::string>& subfolder,
                                               const ReviewTree& review = {});

// The folder names a just-unpacked add-on declares in its manifest's last "## DependsOn:" line, version
// constraints cut off. The manifest is `addon_dir`/`folder`/"{folder}.txt", else the lower-cased name;
// AddonMetadataFileMissing when neither exists, AddonMetadataFile when it cannot be opened.
ServiceResult<std::vector<std::string>> read_declared_dependencies(const std::filesystem::path& addon_dir,
                                                                   std::string_view folder);

enum class InstallOutcome {
    Installed, // unpacked and recorded
    UpToDate,  // the recorded version matches the catalogue, its folders are there, and no update was asked
};

// What an install did, with what the player should hear of beside it: folders of other add-ons that the
// archive also carried and that were kept, or replaced by a newer copy.
struct InstallReport {
    InstallOutcome outcome = InstallOutcome::Installed;
    std::vector<std::string> notes;
};

// The install work proper: refreshes the add-on's file details, downloads and unpacks its archive and
// records it with its declared dependencies and the folders it put in place. A top-level folder of the
// archive that another installed add-on owns is replaced only by a newer copy (by its manifest's
// AddOnVersion), the old one kept in history first; otherwise it stays and a note says why. Holds the
// add-on's lock (see lock_addon) throughout. Returns the failure instead of reporting it.
ServiceResult<InstallReport> install_addon(const AddonService& service, std::int32_t id, bool update);

// Puts a failed install of `id` on the error list under "Error installing {name}" or "Error updating
// {name}".
void report_install_error(const AddonService& service, std::int32_t id, bool update,
                          const ServiceError& error);

// Puts what an install of `id` did to other add-ons' folders (its report's notes), when anything, on the
// error list under "Installed {name} beside other add-ons' folders", so the window's player hears of it.
void report_install_notes(const AddonService& service, std::int32_t id, const InstallReport& report);

// The install task: install_addon, with a failure or notes reported to the error list. Always succeeds.
ServiceResult<void> install(const AddonService& service, std::int32_t id, bool update);

enum class RemoveOutcome {
    Removed,        // rows gone, and every folder it alone owned
    NotInCatalogue, // no such add-on id; nothing changed
    NotInstalled,   // the add-on is not installed; nothing changed
    FoldersLeft,    // the rows are gone, but a folder could not be deleted (see the log)
};

struct RemoveReport {
    RemoveOutcome outcome = RemoveOutcome::Removed;
    // Folders it owned that stay, each with why: another add-on owns them too, or it is a link.
    std::vector<std::string> notes;
};

// The removal proper, saying what it did: forgets the add-on, then moves the folders it owns and no other
// installed add-on owns out of `AddOns` in the same write transaction and deletes them. A folder already
// gone is not a failure. Holds the add-on's lock throughout. DbGet / DbDelete on database failures.
ServiceResult<RemoveReport> remove_addon(const AddonService& service, std::int32_t id);

// remove_addon for the window's task: folder problems are logged, never returned; folders it kept are
// named on the error list under "Removed {name}, keeping some of its folders".
ServiceResult<void> remove(const AddonService& service, std::int32_t id);

// Forgets every installed add-on without touching the disk. A failure is the database's own error
// (kind Bare: its message is the database's text).
ServiceResult<void> clear_installed(const AddonService& service);

} // namespace velkyn::core
