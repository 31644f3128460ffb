// Staged replacement of top-level entries of the `AddOns` folder: new files are prepared in a hidden
// staging folder on the same file system, then each top-level entry is swapped in by renames, recorded in
// a journal so that a process killed in the middle leaves a state the next start finishes or undoes.
// Nothing half-prepared is ever visible under its real name.
//
// Layout of one staging area, a folder directly inside `AddOns`:
//   .velkyn-staging-XXXXXX/lock      held (FileLock) by the owning process while it lives
//   .velkyn-staging-XXXXXX/owner     this installation's staging key: the area is Velkyn's own
//   .velkyn-staging-XXXXXX/tree/     what is being prepared; its top-level entries are what a commit moves
//   .velkyn-staging-XXXXXX/old/      entries a commit replaced, until the commit is complete
//   .velkyn-staging-XXXXXX/journal   the commit in progress
// A StagingArea is owned by one thread at a time; different areas work in parallel, also across processes.
//
// Archives unpack into AddOns too, so an area's name alone proves nothing: an archive could carry a folder
// that looks like one, with a journal naming other add-ons' folders. Archive entries with a reserved name
// are refused, and recovery acts only on areas whose owner file holds the key kept in the data folder,
// which no archive can know; it never follows a link out of AddOns.
#pragma once

#include "core/src/file_lock.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkyn::core {

// The name every staging folder starts with. The installed scan skips such folders.
inline constexpr std::string_view kStagingPrefix = ".velkyn-staging-";

// Commits and removals lock the `AddOns` folder while they move entries, so two of them naming the same
// entry (add-ons sharing a library folder) run one after the other. Where a folder cannot be locked
// (Windows) this file inside it is.
inline constexpr std::string_view kMoveLockName = ".velkyn-staging-moves.lock";

bool is_staging_folder_name(std::string_view name);

// This installation's staging key, kept in `data_dir` (made on first use; any thread or process).
// Empty when it can be neither read nor made: areas are then made without a key, and recovery leaves
// every area alone.
std::string staging_key(const std::filesystem::path& data_dir);

struct StagingError {
    std::string message;          // the OS's text, or what went wrong
    std::filesystem::path path{}; // the file or folder concerned, when there is one
};

template <class T> using StagingResult = std::expected<T, StagingError>;

// Receives each entry a commit replaced, once the commit is certain: `name` is its name in the target
// folder, `replaced` where the old entry lies now. It may move `replaced` elsewhere (same file system) to
// keep it; whatever is left there is deleted afterwards. Not called for entries that were new.
using KeepReplaced = std::function<void(const std::string& name, const std::filesystem::path& replaced)>;

class StagingArea {
public:
    // Creates a new staging area inside `addon_dir` (which must exist), takes its lock and marks it with
    // `key` (see staging_key).
    static StagingResult<StagingArea> create(const std::filesystem::path& addon_dir, std::string_view key);

    // Deletes the area and everything left in it (an uncommitted tree, a finished commit's leftovers).
    ~StagingArea();
    StagingArea(StagingArea&& other) noexcept;
    StagingArea& operator=(StagingArea&&) = delete;
    StagingArea(const StagingArea&) = delete;
    StagingArea& operator=(const StagingArea&) = delete;

    // The folder to prepare the new entries in.
    std::filesystem::path tree() const { return m_folder / "tree"; }
    // The area itself: scratch files placed here (a download) go with it.
    const std::filesystem::path& folder() const { return m_folder; }

    // Replaces, all or nothing, each top-level entry of tree() in `target` (the `AddOns` folder or a
    // folder below it, created when missing): an existing entry of the same name is renamed aside, the new
    // one renamed in; other entries of `target` are left alone. On failure every entry is back as it was
    // and the error names what failed. Returns the names moved in, sorted. Call once.
    StagingResult<std::vector<std::string>> commit(const std::filesystem::path& target,
                                                   const KeepReplaced& keep = {});

    // Removal in two steps: moves the named entries of `target` into the area, in order, stopping at the
    // first that cannot be moved (its error is returned; the ones before stay moved). Until
    // confirm_removal() the removal is unfinished: destroying the area, or the next start after a kill,
    // puts the moved entries back where nothing new has taken their place.
    StagingResult<void> set_aside(const std::filesystem::path& target, const std::vector<std::string>& names);
    // Records the removal as done; the moved entries are deleted with the area.
    StagingResult<void> confirm_removal();

private:
    StagingArea(std::filesystem::path addon_dir, std::filesystem::path folder, FileLock lock)
        : m_addon_dir(std::move(addon_dir)), m_folder(std::move(folder)), m_lock(std::move(lock)) {}

    std::filesystem::path m_addon_dir;
    std::filesystem::path m_folder;
    FileLock m_lock;
    // Set between set_aside and confirm_removal.
    std::filesystem::path m_removal_target;
    std::vector<std::string> m_removal_names;
};

// Run at start before anything installs: for each staging area in `addon_dir` that no live process
// holds and that `key` marks as this installation's, finishes a commit that was recorded complete or
// undoes one that was not, then deletes the area. Areas without the key are left alone (an empty one
// goes). Problems are logged; returns the number of areas cleaned up.
std::size_t recover_staging(const std::filesystem::path& addon_dir, std::string_view key);

} // namespace velkyn::core
