#include "core/src/service/staging.h"

#include "core/src/file_lock.h"
#include "core/src/fs_atomic.h"
#include "core/src/log.h"
#include "core/src/platform.h"
#include "core/src/service/error.h"
#include "core/src/service/fs_util.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJournalHeader = "velkyn-staging 1";
constexpr std::string_view kCommitted = "committed";
constexpr std::string_view kRemoval = "removal";
constexpr std::string_view kOwnerFile = "owner";
constexpr std::string_view kOwnerTempPrefix = ".owner.";
constexpr std::string_view kLockFile = "lock";
constexpr std::string_view kKeyFile = "staging.key";

bool is_key(std::string_view text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether every folder from `addon_dir` down to `target` is a real folder: recovery must not reach
// through a link into another tree.
bool real_folders_down_to(const fs::path& addon_dir, const fs::path& relative) {
    fs::path at = addon_dir;
    for (const auto& part : relative) {
        at /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(at, ec);
        if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_directory(status))) {
            return false;
        }
    }
    return true;
}

// Whether the area holds nothing but its empty lock file and, at most, the half-written owner file: what
// a process killed before it marked the area leaves. Nothing there is anybody's.
bool holds_only_lock(const fs::path& area) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(area, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code type_ec;
        const std::string name = it->path().filename().string();
        const bool lock = name == kLockFile && it->file_size(type_ec) == 0;
        // write_file_atomic's temporary name for the owner file
        const bool owner_being_written = name.starts_with(kOwnerTempPrefix) && name.ends_with(".tmp");
        if (!it->is_regular_file(type_ec) || !(lock || owner_being_written)) {
            return false;
        }
    }
    return !ec;
}

// An area being set up has no lock file for a moment; one without it is only taken for abandoned once
// it is older than this.
constexpr auto kLocklessGrace = std::chrono::minutes(1);

// Entry names travel as bytes: the file system's own on POSIX (any byte but "/" and NUL), UTF-8 on Windows.
std::string name_of(const fs::path& path) {
#ifdef _WIN32
    return path_to_utf8(path).value_or(std::string());
#else
    return path.native();
#endif
}

fs::path path_of(const std::string& name) {
#ifdef _WIN32
    return path_from_utf8(name);
#else
    return fs::path(name);
#endif
}

// A relative path that climbs out of the folder it is relative to.
bool leaves_folder(const fs::path& relative) {
    return relative.empty() || *relative.begin() == "..";
}

// `target` relative to the AddOns folder as the journal records it: empty for the folder itself.
StagingResult<fs::path> target_in(const fs::path& addon_dir, const fs::path& target) {
    fs::path relative = target.lexically_relative(addon_dir);
    if (leaves_folder(relative)) {
        return std::unexpected(StagingError{"not inside the AddOns folder", target});
    }
    if (relative == ".") {
        relative.clear();
    }
    return relative;
}

StagingResult<FileLock> lock_moves(const fs::path& addon_dir) {
    auto lock = FileLock::wait_for_folder(addon_dir, kMoveLockName);
    if (!lock) {
        return std::unexpected(StagingError{lock.error().message(), addon_dir});
    }
    return std::move(*lock);
}

void remove_file(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Names may hold any byte but "/" and NUL (newlines included), so the journal stores them as hex.
std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

struct Journal {
    fs::path target; // relative to the AddOns folder; empty for the folder itself
    std::vector<std::string> names;
    bool removal = false; // entries were only moved out, nothing new moved in
    bool committed = false;
};

std::string journal_text(const Journal& journal) {
    std::string text(kJournalHeader);
    text += "\ntarget " + to_hex(name_of(journal.target)) + "\n";
    for (const auto& name : journal.names) {
        text += "entry " + to_hex(name) + "\n";
    }
    if (journal.removal) {
        text += std::string(kRemoval) + "\n";
    }
    if (journal.committed) {
        text += std::string(kCommitted) + "\n";
    }
    return text;
}

std::optional<Journal> read_journal(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    if (!std::getline(in, line) || line != kJournalHeader) {
        return std::nullopt;
    }
    Journal journal;
    bool has_target = false;
    while (std::getline(in, line)) {
        if (line.starts_with("target ")) {
            auto target = from_hex(std::string_view(line).substr(7));
            if (!target) {
                return std::nullopt;
            }
            journal.target = path_of(*target);
            has_target = true;
        } else if (line.starts_with("entry ")) {
            auto name = from_hex(std::string_view(line).substr(6));
            if (!name || !is_plain_folder_name(*name)) {
                return std::nullopt;
            }
            journal.names.push_back(std::move(*name));
        } else if (line == kRemoval) {
            journal.removal = true;
        } else if (line == kCommitted) {
            journal.committed = true;
        } else {
            return std::nullopt;
        }
    }
    // A journal is written whole by rename, so a torn one is no journal of ours: nothing to trust.
    if (!has_target || journal.target.is_absolute() ||
        std::ranges::any_of(journal.target, [](const fs::path& part) { return part == ".."; })) {
        return std::nullopt;
    }
    return journal;
}

// Removes any entry: a folder tree (links inside not followed), a file or a link.
void remove_entry(const fs::path& path) {
    if (remove_tree(path)) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

// Puts every entry of `names` back as it was before the commit touched it, last first. An entry whose
// new version is no longer in the tree was moved in and goes; an entry in old/ is moved back.
// After a removal nothing was moved in: an entry at the old place is someone else's and stays.
std::optional<StagingError> undo(const fs::path& area, const fs::path& target,
                                 const std::vector<std::string>& names, bool removal) {
    std::optional<StagingError> problem;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const fs::path staged = area / "tree" / path_of(*it);
        const fs::path aside = area / "old" / path_of(*it);
        const fs::path live = target / path_of(*it);
        if (removal) {
            std::error_code ec;
            if (exists_no_follow(aside) && !exists_no_follow(live)) {
                fs::rename(aside, live, ec);
            }
            if (ec) {
                problem = StagingError{ec.message(), live};
            }
            continue;
        }
        std::error_code link_ec;
        if (!exists_no_follow(staged) && exists_no_follow(live) &&
            !fs::is_symlink(fs::symlink_status(live, link_ec))) {
            remove_entry(live);
            if (exists_no_follow(live)) {
                problem = StagingError{"could not be deleted", live};
                continue;
            }
        }
        if (exists_no_follow(aside)) {
            std::error_code ec;
            fs::rename(aside, live, ec);
            if (ec) {
                problem = StagingError{ec.message(), live};
            }
        }
    }
    return problem;
}

} // namespace

bool is_staging_folder_name(std::string_view name) {
    return name.starts_with(kStagingPrefix);
}

std::string staging_key(const fs::path& data_dir) {
    static std::mutex mutex;
    static std::map<fs::path, std::string> known;
    const std::lock_guard guard(mutex);
    if (const auto found = known.find(data_dir); found != known.end()) {
        return found->second;
    }
    const fs::path file = data_dir / kKeyFile;
    auto read = read_whole_file(file);
    if (!read || !is_key(*read)) {
        // Made aside and linked into place, which fails when another process was first: both then
        // read the one that won.
        std::random_device random;
        std::string key;
        for (int i = 0; i < 4; ++i) {
            key += fmt::format("{:08x}", random());
        }
        const fs::path aside = data_dir / fmt::format("{}.{}", kKeyFile, key.substr(0, 8));
        std::error_code ec;
        if (write_file_atomic(aside, key)) {
            if (read && !is_key(*read)) {
                fs::rename(aside, file, ec); // a damaged key protects nothing
            } else {
                fs::create_hard_link(aside, file, ec);
            }
        }
        fs::remove(aside, ec);
        read = read_whole_file(file);
        if (!read || !is_key(*read)) {
            log::logger(log::kService)->warn("Cannot keep a staging key in {}", display_path(data_dir));
            return {};
        }
    }
    known.emplace(data_dir, *read);
    return *read;
}

StagingResult<StagingArea> StagingArea::create(const fs::path& addon_dir, std::string_view key) {
    fs::path folder;
    std::expected<FileLock, std::error_code> lock = std::unexpected(std::error_code());
    // Another process's clean-up takes an empty area without a lock for one a kill left behind, and may
    // take this one before its lock exists: then a new one is made.
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto created = create_unique_folder(addon_dir / std::string(kStagingPrefix));
        if (!created) {
            return std::unexpected(StagingError{created.error().message(), addon_dir});
        }
        folder = *created;
        lock = FileLock::acquire(folder / kLockFile, FileLock::Open::create_new);
        if (lock || lock.error() != std::errc::no_such_file_or_directory) {
            break;
        }
    }
    if (!lock) {
        remove_entry(folder);
        return std::unexpected(StagingError{lock.error().message(), folder / kLockFile});
    }
    StagingArea area(addon_dir, folder, std::move(*lock));
    if (auto marked = write_file_atomic(folder / kOwnerFile, key); !marked) {
        return std::unexpected(StagingError{marked.error(), folder / kOwnerFile});
    }
    std::error_code ec;
    fs::create_directory(area.tree(), ec);
    if (!ec) {
        fs::create_directory(folder / "old", ec);
    }
    if (ec) {
        return std::unexpected(StagingError{ec.message(), folder});
    }
    return area;
}

StagingArea::~StagingArea() {
    if (!m_removal_names.empty()) {
        if (auto problem = undo(m_folder, m_removal_target, m_removal_names, true)) {
            log::logger(log::kService)
                ->error("Could not put back {}: {}", display_path(problem->path), problem->message);
        }
    }
    if (m_folder.empty()) {
        return;
    }
    // The lock goes last and the owner mark just before it: a process killed on the way leaves an area
    // that is either still locked and marked, so the next start knows it for its own, or holds nothing
    // but its lock.
    std::error_code ec;
    std::vector<fs::path> contents;
    for (auto it = fs::directory_iterator(m_folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != kLockFile && it->path().filename() != kOwnerFile) {
            contents.push_back(it->path());
        }
    }
    for (const auto& entry : contents) {
        remove_entry(entry);
    }
    remove_file(m_folder / kOwnerFile);
#ifdef _WIN32
    m_lock = FileLock(); // Windows deletes no file an open handle holds, the lock file included
#endif
    remove_entry(m_folder);
}

StagingArea::StagingArea(StagingArea&& other) noexcept
    : m_addon_dir(std::exchange(other.m_addon_dir, {})), m_folder(std::exchange(other.m_folder, {})),
      m_lock(std::move(other.m_lock)), m_removal_target(std::exchange(other.m_removal_target, {})),
      m_removal_names(std::exchange(other.m_removal_names, {})) {}

StagingResult<void> StagingArea::set_aside(const fs::path& target, const std::vector<std::string>& names) {
    Journal journal;
    auto relative = target_in(m_addon_dir, target);
    if (!relative) {
        return std::unexpected(std::move(relative.error()));
    }
    journal.target = std::move(*relative);
    journal.names = names;
    journal.removal = true;
    auto move_lock = lock_moves(m_addon_dir);
    if (!move_lock) {
        return std::unexpected(std::move(move_lock.error()));
    }
    const fs::path journal_file = m_folder / "journal";
    if (auto written = write_file_atomic(journal_file, journal_text(journal)); !written) {
        return std::unexpected(StagingError{written.error(), journal_file});
    }
    m_removal_target = target;
    m_removal_names = names;
    for (const auto& name : names) {
        const fs::path live = target / path_of(name);
        if (!exists_no_follow(live)) {
            return std::unexpected(
                StagingError{std::make_error_code(std::errc::no_such_file_or_directory).message(), live});
        }
        std::error_code ec;
        fs::rename(live, m_folder / "old" / path_of(name), ec);
        if (ec) {
            return std::unexpected(StagingError{ec.message(), live});
        }
    }
    return {};
}

StagingResult<void> StagingArea::confirm_removal() {
    const fs::path journal_file = m_folder / "journal";
    Journal journal;
    journal.target = target_in(m_addon_dir, m_removal_target).value_or(fs::path()); // checked by set_aside
    journal.names = m_removal_names;
    journal.removal = true;
    journal.committed = true;
    if (auto written = write_file_atomic(journal_file, journal_text(journal)); !written) {
        return std::unexpected(StagingError{written.error(), journal_file});
    }
    m_removal_names.clear();
    remove_entry(m_folder / "old");
    remove_file(journal_file);
    return {};
}

StagingResult<std::vector<std::string>> StagingArea::commit(const fs::path& target,
                                                            const KeepReplaced& keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(tree(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.push_back(name_of(it->path().filename()));
    }
    if (ec) {
        return std::unexpected(StagingError{ec.message(), tree()});
    }
    std::ranges::sort(names);

    Journal journal;
    auto relative = target_in(m_addon_dir, target);
    if (!relative) {
        return std::unexpected(std::move(relative.error()));
    }
    journal.target = std::move(*relative);
    journal.names = names;
    fs::create_directories(target, ec);
    if (ec) {
        return std::unexpected(StagingError{ec.message(), target});
    }
    // Another commit moving an entry of the same name between our look and our move would make the move
    // fail (or land inside it): commits into one AddOns folder take turns.
    auto move_lock = lock_moves(m_addon_dir);
    if (!move_lock) {
        return std::unexpected(std::move(move_lock.error()));
    }
    const fs::path journal_file = m_folder / "journal";
    if (auto written = write_file_atomic(journal_file, journal_text(journal)); !written) {
        return std::unexpected(StagingError{written.error(), journal_file});
    }

    const fs::path old = m_folder / "old";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path live = target / path_of(names[i]);
        std::error_code moved;
        if (exists_no_follow(live)) {
            fs::rename(live, old / path_of(names[i]), moved);
        }
        if (!moved) {
            fs::rename(tree() / path_of(names[i]), live, moved);
        }
        if (moved) {
            const std::vector<std::string> touched(names.begin(), names.begin() + static_cast<long>(i) + 1);
            if (auto problem = undo(m_folder, target, touched, false)) {
                log::logger(log::kService)
                    ->error("Could not undo a partial replacement: {}: {}", display_path(problem->path),
                            problem->message);
            }
            remove_file(journal_file);
            return std::unexpected(StagingError{moved.message(), live});
        }
    }

    journal.committed = true;
    if (auto written = write_file_atomic(journal_file, journal_text(journal)); !written) {
        // Everything is in place; only the record of it failed. Undo, so no start later guesses wrong.
        if (auto problem = undo(m_folder, target, names, false)) {
            log::logger(log::kService)
                ->error("Could not undo a partial replacement: {}: {}", display_path(problem->path),
                        problem->message);
        }
        remove_file(journal_file);
        return std::unexpected(StagingError{written.error(), journal_file});
    }
    *move_lock = FileLock(); // what is left happens inside this area
    if (keep) {
        for (const auto& name : names) {
            if (exists_no_follow(old / path_of(name))) {
                keep(name, old / path_of(name));
            }
        }
    }
    remove_entry(old);
    remove_file(journal_file);
    return names;
}

std::size_t recover_staging(const fs::path& addon_dir, std::string_view key) {
    const auto log = log::logger(log::kService);
    std::vector<fs::path> areas;
    std::error_code ec;
    for (auto it = fs::directory_iterator(addon_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code type_ec;
        if (is_staging_folder_name(name_of(it->path().filename())) && !it->is_symlink(type_ec) &&
            it->is_directory(type_ec)) {
            areas.push_back(it->path());
        }
    }
    std::size_t cleaned = 0;
    for (const auto& area : areas) {
        auto lock = FileLock::acquire(area / kLockFile, FileLock::Open::existing);
        if (!lock) {
            if (FileLock::held_elsewhere(lock.error())) {
                continue; // a live process works in it
            }
            // No lock file: a kill came between making the area and its lock, or the area is being made
            // right now. Empty, it holds nothing to undo, and removing a folder fails once it is not
            // empty, so a live process only loses the folder it then makes again.
            std::error_code empty_ec;
            if (fs::remove(area, empty_ec)) {
                ++cleaned;
                continue;
            }
            // Not empty: the area may still be brand new, so only an old one is left over.
            std::error_code time_ec;
            const auto changed = fs::last_write_time(area, time_ec);
            if (time_ec || fs::file_time_type::clock::now() - changed < kLocklessGrace) {
                continue;
            }
        }
        const auto owner = read_whole_file(area / kOwnerFile);
        if (!owner || key.empty() || *owner != key) {
            if (holds_only_lock(area)) {
                remove_entry(area);
                ++cleaned;
                continue;
            }
            log->warn("Leaving {} alone: it is not a staging folder this Velkyn made", display_path(area));
            continue;
        }
        if (auto journal = read_journal(area / "journal")) {
            if (!real_folders_down_to(addon_dir, journal->target)) {
                log->warn("Leaving {} alone: its target {} is reached through a link", display_path(area),
                          display_path(addon_dir / journal->target));
                continue;
            }
            const fs::path target = addon_dir / journal->target;
            if (journal->committed) {
                log->info("Finishing an interrupted replacement in {}", display_path(target));
            } else {
                log->warn("Undoing an interrupted replacement in {}", display_path(target));
                if (auto problem = undo(area, target, journal->names, journal->removal)) {
                    // The area stays, so the next start tries again rather than losing the old entry.
                    log->error("Could not undo an interrupted replacement: {}: {}",
                               display_path(problem->path), problem->message);
                    continue;
                }
            }
        }
        remove_entry(area);
        ++cleaned;
    }
    return cleaned;
}

} // namespace velkyn::core
