#include "core/src/service/history.h"

#include "core/src/addons.h"
#include "core/src/fs_atomic.h"
#include "core/src/log.h"
#include "core/src/service/addon_lock.h"
#include "core/src/service/db_access.h"
#include "core/src/service/fs_util.h"
#include "core/src/service/install.h"
#include "core/src/service/ownership.h"
#include "core/src/service/queries.h"
#include "core/src/service/staging.h"
#include "core/src/service/sync.h"
#include "core/src/text.h"

#include <algorithm>
#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>
#include <zip.h>

namespace velkyn::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHistoryFolder = "history";
constexpr std::string_view kSettingsSuffix = ".settings";
// Older than this, a kept version's files without a description are a killed keep's leftovers.
constexpr auto kUnfinishedAge = std::chrono::hours(1);

// What the database says of an installed add-on.
struct InstalledRecord {
    std::string name;
    std::string version;
    std::string date;
    std::vector<std::string> folders;
};

ServiceResult<std::optional<InstalledRecord>> read_installed(const AddonService& service, std::int32_t id) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    auto record = as_get(db::query_one(
        connection->get(),
        R"(SELECT COALESCE(a."name", ''), i."version", i."date" FROM "installed_addon" i )"
        R"(LEFT JOIN "addon" a ON a."id" = i."addon_id" WHERE i."addon_id" = ?)",
        [](const db::Statement& row) {
            return InstalledRecord{row.column_text(0), row.column_text(1), row.column_text(2), {}};
        },
        id));
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        return std::optional<InstalledRecord>{};
    }
    auto folders = owned_folders(connection->get(), service.config.addon_dir, id);
    if (!folders) {
        return std::unexpected(std::move(folders.error()));
    }
    (*record)->folders = std::move(*folders);
    return std::move(*record);
}

// Saved settings kept with an archive lie in a folder of the same name.
fs::path settings_folder_of(const fs::path& archive) {
    return fs::path(archive).replace_extension(std::string(kSettingsSuffix));
}

std::string stamp_of(UtcTime time) {
    return fmt::format("{:020}", time.time_since_epoch().count());
}

std::uint64_t size_of_tree(const fs::path& path) {
    std::error_code ec;
    std::uint64_t total = 0;
    if (fs::is_regular_file(path, ec)) {
        return fs::file_size(path, ec);
    }
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            total += it->file_size(size_ec);
        }
    }
    return total;
}

// Packs `folders` of `addon_dir` into a new zip archive at `target`. Links and special files are left
// out: a kept version holds what the add-on itself brought.
ServiceResult<void> pack_folders(const fs::path& addon_dir, const std::vector<std::string>& folders,
                                 const fs::path& target) {
    int code = 0;
    zip_t* archive = zip_open(c_library_path(target).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(ServiceError::addon_download_zip_create(text));
    }
    const auto fail = [&](std::string text) -> ServiceResult<void> {
        zip_discard(archive);
        std::error_code ec;
        fs::remove(target, ec);
        return std::unexpected(ServiceError::bare(std::move(text)));
    };
    for (const auto& folder : folders) {
        const fs::path root = addon_dir / folder;
        if (zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            return fail(zip_strerror(archive));
        }
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            const auto status = it->symlink_status(type_ec);
            const std::string name = folder + "/" + it->path().lexically_relative(root).generic_string();
            if (fs::is_directory(status)) {
                if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                    return fail(zip_strerror(archive));
                }
            } else if (fs::is_regular_file(status)) {
                zip_source_t* source = zip_source_file(archive, c_library_path(it->path()).c_str(), 0, -1);
                if (source == nullptr) {
                    return fail(zip_strerror(archive));
                }
                if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
                    zip_source_free(source);
                    return fail(zip_strerror(archive));
                }
            }
        }
        if (ec) {
            return fail(fmt::format("{}: {}", display_path(root), ec.message()));
        }
    }
    if (zip_close(archive) < 0) {
        return fail(zip_strerror(archive));
    }
    return {};
}

nlohmann::json to_json(const KeptVersion& kept) {
    return {{"addon_id", kept.addon_id}, {"name", kept.name},
            {"version", kept.version},   {"date", kept.date},
            {"folders", kept.folders},   {"settings", kept.settings},
            {"reason", kept.reason},     {"kept_at", format_rfc3339(kept.kept_at)}};
}

std::optional<KeptVersion> read_entry(const fs::path& meta) {
    const auto json = nlohmann::json::parse(read_whole_file(meta).value_or(""), nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    KeptVersion kept;
    try {
        kept.addon_id = json.at("addon_id").get<std::int32_t>();
        kept.name = json.at("name").get<std::string>();
        kept.version = json.at("version").get<std::string>();
        kept.date = json.value("date", std::string());
        kept.folders = json.at("folders").get<std::vector<std::string>>();
        kept.settings = json.value("settings", std::vector<std::string>{});
        kept.reason = json.value("reason", std::string());
        const auto time = parse_rfc3339(json.at("kept_at").get<std::string>());
        if (!time) {
            return std::nullopt;
        }
        kept.kept_at = *time;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    kept.archive = fs::path(meta).replace_extension(".zip");
    std::error_code ec;
    if (!fs::is_regular_file(kept.archive, ec)) {
        return std::nullopt;
    }
    kept.size = size_of_tree(kept.archive) + size_of_tree(settings_folder_of(kept.archive));
    return kept;
}

void delete_entry(const KeptVersion& kept) {
    std::error_code ec;
    // The description goes first: an entry without one is no longer listed, whatever else remains.
    fs::remove(fs::path(kept.archive).replace_extension(".json"), ec);
    fs::remove(kept.archive, ec);
    fs::remove_all(settings_folder_of(kept.archive), ec);
}

std::vector<KeptVersion> read_all(const fs::path& root, std::optional<std::int32_t> id) {
    std::vector<KeptVersion> entries;
    std::error_code ec;
    std::vector<fs::path> folders;
    if (id) {
        folders.push_back(root / std::to_string(*id));
    } else {
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            folders.push_back(it->path());
        }
    }
    for (const auto& folder : folders) {
        std::error_code list_ec;
        for (fs::directory_iterator it(folder, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
            if (it->path().extension() != ".json") {
                continue;
            }
            if (auto kept = read_entry(it->path())) {
                entries.push_back(std::move(*kept));
            }
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const KeptVersion& a, const KeptVersion& b) { return a.kept_at > b.kept_at; });
    return entries;
}

// What a packing killed midway leaves: an archive, libzip's temporary file or a settings folder whose
// description was never written. Only old ones go, so another process's keep in progress is left alone.
void sweep_unfinished(const fs::path& root) {
    const auto cutoff = fs::file_time_type::clock::now() - kUnfinishedAge;
    std::error_code ec;
    for (fs::directory_iterator addon(root, ec), end; !ec && addon != end; addon.increment(ec)) {
        std::vector<fs::path> unfinished;
        std::error_code list_ec;
        for (fs::directory_iterator it(addon->path(), list_ec); !list_ec && it != end;
             it.increment(list_ec)) {
            const std::string name = it->path().filename().string();
            const std::string stamp = name.substr(0, name.find('.'));
            std::error_code entry_ec;
            if (name.ends_with(".json") || fs::exists(addon->path() / (stamp + ".json"), entry_ec)) {
                continue;
            }
            const auto written = fs::last_write_time(it->path(), entry_ec);
            if (!entry_ec && written < cutoff) {
                unfinished.push_back(it->path());
            }
        }
        for (const auto& path : unfinished) {
            log::logger(log::kService)
                ->info("Removing {}, left by a keep that did not finish", display_path(path));
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
}

// Drops entries the limits no longer allow: copies of one add-on beyond the allowed number, then the
// oldest entries of all while the total is over its size. A copy is never dropped for sharing its
// version with a newer one: the two may hold different files and settings.
void prune(const fs::path& root, const KeptVersion& newest, const HistoryLimits& limits) {
    const auto log = log::logger(log::kService);
    sweep_unfinished(root);
    std::size_t kept_of_addon = 0;
    for (const auto& entry : read_all(root, newest.addon_id)) {
        if (entry.archive != newest.archive && kept_of_addon >= limits.versions_per_addon) {
            log->info("Dropping kept version {} of {}: {} copies of an add-on are kept", kept_label(entry),
                      entry.name, limits.versions_per_addon);
            delete_entry(entry);
            continue;
        }
        ++kept_of_addon;
    }
    auto all = read_all(root, std::nullopt);
    std::uint64_t total = 0;
    for (const auto& entry : all) {
        total += entry.size;
    }
    for (auto it = all.rbegin(); it != all.rend() && total > limits.total_bytes; ++it) {
        log->info("Dropping kept version {} of {} to stay within the history's size", kept_label(*it),
                  it->name);
        total -= it->size;
        delete_entry(*it);
    }
}

ServiceResult<void> record_installed(const AddonService& service, std::int32_t id, const KeptVersion& kept) {
    const auto dependencies = kept.folders.empty()
                                  ? std::vector<std::string>{}
                                  : read_declared_dependencies(service.config.addon_dir, kept.folders.front())
                                        .value_or(std::vector<std::string>{});
    auto connection = write_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return record_install(connection->get(), id, kept.version, kept.date, dependencies, kept.folders);
}

// Sets the installed row's version alone (no row: nothing to do). Empty marks it unknown.
ServiceResult<void> set_installed_version(const AddonService& service, std::int32_t id,
                                          const std::string& version) {
    auto connection = write_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return run_statement(connection->get(), &ServiceError::db_put,
                         R"(UPDATE "installed_addon" SET "version" = ? WHERE "addon_id" = ?)", version, id);
}

// The saved-settings files of a kept version: file name and contents.
using SettingsFiles = std::vector<std::pair<std::string, std::string>>;

ServiceResult<SettingsFiles> read_kept_settings(const KeptVersion& kept) {
    SettingsFiles files;
    for (const auto& file : kept.settings) {
        const fs::path path = settings_folder_of(kept.archive) / file;
        auto bytes = read_whole_file(path);
        if (!bytes) {
            return std::unexpected(ServiceError::bare(fmt::format("{}: cannot be read", display_path(path))));
        }
        files.emplace_back(file, std::move(*bytes));
    }
    return files;
}

ServiceResult<void> write_settings(const AddonService& service, const SettingsFiles& files) {
    const fs::path target = saved_variables_dir(service.config.addon_dir);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) {
        return std::unexpected(ServiceError::bare(fmt::format("{}: {}", display_path(target), ec.message())));
    }
    for (const auto& [file, bytes] : files) {
        if (auto written = write_file_atomic(target / file, bytes); !written) {
            return std::unexpected(
                ServiceError::bare(fmt::format("{}: {}", display_path(target / file), written.error())));
        }
    }
    return {};
}

// Whether writing `files` would change a settings file the game folder holds now.
bool replaces_present_settings(const AddonService& service, const SettingsFiles& files) {
    const fs::path target = saved_variables_dir(service.config.addon_dir);
    for (const auto& [file, bytes] : files) {
        const auto present = read_whole_file(target / file);
        if (present && *present != bytes) {
            return true;
        }
    }
    return false;
}

} // namespace

fs::path history_dir(const AddonService& service) {
    return service.data_dir() / kHistoryFolder;
}

fs::path saved_variables_dir(const fs::path& addon_dir) {
    return addon_dir.parent_path() / "SavedVariables";
}

namespace {

// The version the first of `folders` with a manifest declares: its Version, else its AddOnVersion.
std::optional<std::string> disk_version(const fs::path& addon_dir, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        const auto manifest = read_folder_manifest(addon_dir / fs::path(folder));
        if (!manifest) {
            continue;
        }
        if (manifest->version && !trim(*manifest->version).empty()) {
            return std::string(trim(*manifest->version));
        }
        if (manifest->addon_version) {
            return std::to_string(*manifest->addon_version);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Packs `kept.folders` (real folders only) and their saved settings as a new history entry of
// `kept.addon_id`, then drops what the limits no longer allow. Nothing when none of the folders is there.
ServiceResult<std::optional<KeptVersion>> keep_copy(const AddonService& service, KeptVersion kept,
                                                    const HistoryLimits& limits) {
    const fs::path& addon_dir = service.config.addon_dir;
    std::vector<std::string> folders;
    for (auto& folder : kept.folders) {
        std::error_code ec;
        // Folder names come from the records: only plain names that are real folders are packed.
        if (is_plain_folder_name(folder) && fs::is_directory(fs::symlink_status(addon_dir / folder, ec))) {
            folders.push_back(std::move(folder));
        }
    }
    kept.folders = std::move(folders);
    if (kept.folders.empty()) {
        return std::optional<KeptVersion>{};
    }
    const fs::path folder = history_dir(service) / std::to_string(kept.addon_id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ServiceError::bare(fmt::format("{}: {}", display_path(folder), ec.message())));
    }
    kept.kept_at = std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now());
    const std::string stamp = stamp_of(kept.kept_at);
    kept.archive = folder / (stamp + ".zip");
    const auto discard = [&] {
        std::error_code ignored;
        fs::remove(kept.archive, ignored);
        fs::remove_all(settings_folder_of(kept.archive), ignored);
    };
    if (auto packed = pack_folders(addon_dir, kept.folders, kept.archive); !packed) {
        discard();
        return std::unexpected(std::move(packed.error()));
    }
    const fs::path saved = saved_variables_dir(addon_dir);
    for (const auto& name : kept.folders) {
        const fs::path file = saved / (name + ".lua");
        std::error_code file_ec;
        if (!fs::is_regular_file(file, file_ec)) {
            continue;
        }
        fs::create_directories(settings_folder_of(kept.archive), file_ec);
        fs::copy_file(file, settings_folder_of(kept.archive) / file.filename(), file_ec);
        if (file_ec) {
            discard();
            return std::unexpected(
                ServiceError::bare(fmt::format("{}: {}", display_path(file), file_ec.message())));
        }
        kept.settings.push_back(file.filename().string());
    }
    // The description is written last and makes the entry exist.
    if (auto written =
            write_file_atomic(fs::path(kept.archive).replace_extension(".json"), to_json(kept).dump(2));
        !written) {
        discard();
        return std::unexpected(ServiceError::bare(written.error()));
    }
    kept.size = size_of_tree(kept.archive) + size_of_tree(settings_folder_of(kept.archive));
    log::logger(log::kService)
        ->info("Kept version {} of {} before its {}", kept.version, kept.name, kept.reason);
    prune(history_dir(service), kept, limits);
    return std::optional<KeptVersion>{std::move(kept)};
}

} // namespace

ServiceResult<std::optional<KeptVersion>> keep_installed(const AddonService& service, std::int32_t id,
                                                         std::string_view reason,
                                                         const HistoryLimits& limits) {
    auto record = read_installed(service, id);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    if (!*record || service.config.addon_dir.empty()) {
        return std::optional<KeptVersion>{};
    }
    // An unknown version is what a rollback cut short leaves: the files are one of two versions that
    // are both kept already, and no name would be honest for them.
    if ((*record)->version.empty()) {
        log::logger(log::kService)->info("Not keeping {}: its installed version is unknown", (*record)->name);
        return std::optional<KeptVersion>{};
    }
    KeptVersion kept;
    kept.addon_id = id;
    kept.name = (*record)->name;
    // The files are labelled by what they say they are: after a restore the record says 0 over files
    // of any version.
    kept.version = disk_version(service.config.addon_dir, (*record)->folders).value_or((*record)->version);
    kept.date = (*record)->date;
    kept.reason = std::string(reason);
    kept.folders = std::move((*record)->folders);
    return keep_copy(service, std::move(kept), limits);
}

ServiceResult<std::optional<KeptVersion>> keep_folders(const AddonService& service, std::int32_t id,
                                                       const std::vector<std::string>& folders,
                                                       std::string_view reason, const HistoryLimits& limits) {
    if (service.config.addon_dir.empty() || folders.empty()) {
        return std::optional<KeptVersion>{};
    }
    KeptVersion kept;
    kept.addon_id = id;
    kept.name = service.display_name(id);
    // Labelled by what the files say they are; they were never recorded.
    kept.version = disk_version(service.config.addon_dir, folders).value_or("0");
    kept.date =
        format_catalogue_date(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    kept.reason = std::string(reason);
    kept.folders = folders;
    return keep_copy(service, std::move(kept), limits);
}

ServiceResult<std::vector<KeptVersion>> list_history(const AddonService& service,
                                                     std::optional<std::int32_t> id) {
    sweep_unfinished(history_dir(service));
    return read_all(history_dir(service), id);
}

void sweep_unfinished_history(const fs::path& data_dir) {
    sweep_unfinished(data_dir / kHistoryFolder);
}

ServiceResult<KeptVersion> rollback(const AddonService& service, std::int32_t id,
                                    const std::optional<std::string>& version, bool with_settings) {
    auto lock = lock_addon(service, id);
    if (!lock) {
        return std::unexpected(std::move(lock.error()));
    }
    auto record = read_installed(service, id);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    const auto entries = read_all(history_dir(service), id);
    const auto chosen =
        version ? std::find_if(entries.begin(), entries.end(),
                               [&](const KeptVersion& entry) { return kept_matches(entry, *version); })
                : rollback_target(*record ? std::optional<std::string>((*record)->version) : std::nullopt,
                                  entries);
    if (chosen == entries.end()) {
        return std::unexpected(ServiceError::bare(
            version ? fmt::format("No kept version {} of {}", *version, service.display_name(id))
                    : fmt::format("No kept version of {} to roll back to", service.display_name(id))));
    }
    // The settings are read before anything is kept: a keep of the same version drops this entry.
    SettingsFiles settings;
    if (with_settings) {
        auto files = read_kept_settings(*chosen);
        if (!files) {
            return std::unexpected(std::move(files.error()));
        }
        settings = std::move(*files);
    }
    const fs::path& addon_dir = service.config.addon_dir;
    auto archive = open_zip_file(chosen->archive);
    if (!archive) {
        return std::unexpected(std::move(archive.error()));
    }
    auto staging = StagingArea::create(addon_dir, staging_key(service.data_dir()));
    if (!staging) {
        return std::unexpected(
            ServiceError::addon_download_zip_extract(staging.error().message, staging.error().path));
    }
    if (auto unpacked = extract_archive(*archive, staging->tree()); !unpacked) {
        return std::unexpected(std::move(unpacked.error()));
    }
    // What is installed now is kept first, so the rollback can itself be undone; of the same version
    // only when settings the player has now would be overwritten.
    if (*record && ((*record)->version != chosen->version ||
                    (with_settings && replaces_present_settings(service, settings)))) {
        if (auto kept = keep_installed(service, id, "rollback"); !kept) {
            return std::unexpected(std::move(kept.error()));
        }
    }
    // Between the swap and its record the row would name a version that is not on disk, and a process
    // killed there would leave it so: the row says "unknown" over the swap, which the update check
    // takes as out of date and which is never kept under a false name.
    if (*record) {
        if (auto marked = set_installed_version(service, id, ""); !marked) {
            return std::unexpected(std::move(marked.error()));
        }
    }
    if (auto committed = staging->commit(addon_dir); !committed) {
        if (*record) {
            (void)set_installed_version(service, id, (*record)->version);
        }
        return std::unexpected(
            ServiceError::addon_download_zip_extract(committed.error().message, committed.error().path));
    }
    if (auto recorded = record_installed(service, id, *chosen); !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    if (with_settings) {
        if (auto restored = write_settings(service, settings); !restored) {
            return std::unexpected(std::move(restored.error()));
        }
    }
    log::logger(log::kService)->info("Rolled back {} to version {}", chosen->name, chosen->version);
    return *chosen;
}

std::string kept_label(const KeptVersion& kept) {
    return fmt::format("{}, kept {:%Y-%m-%d %H:%M}", kept.version,
                       std::chrono::floor<std::chrono::minutes>(kept.kept_at));
}

bool kept_matches(const KeptVersion& kept, std::string_view selector) {
    return kept.version == selector || format_rfc3339(kept.kept_at) == selector;
}

std::vector<KeptVersion>::const_iterator rollback_target(const std::optional<std::string>& installed_version,
                                                         const std::vector<KeptVersion>& kept) {
    if (!installed_version) {
        return kept.begin();
    }
    return std::find_if(kept.begin(), kept.end(),
                        [&](const KeptVersion& entry) { return entry.version != *installed_version; });
}

ServiceResult<KeptVersion> restore_settings(const AddonService& service, std::int32_t id) {
    const auto entries = read_all(history_dir(service), id);
    const auto newest = std::find_if(entries.begin(), entries.end(),
                                     [](const KeptVersion& entry) { return !entry.settings.empty(); });
    if (newest == entries.end()) {
        return std::unexpected(
            ServiceError::bare(fmt::format("No saved settings of {} are kept", service.display_name(id))));
    }
    // Read first: keeping the settings in place may drop this entry, when it is of the same version.
    auto files = read_kept_settings(*newest);
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    // The settings it overwrites are kept first, as an update keeps them, so putting them back can be
    // undone the same way.
    if (replaces_present_settings(service, *files)) {
        if (auto kept = keep_installed(service, id, "settings restore"); !kept) {
            return std::unexpected(std::move(kept.error()));
        }
    }
    if (auto restored = write_settings(service, *files); !restored) {
        return std::unexpected(std::move(restored.error()));
    }
    return *newest;
}

std::uint64_t history_size(const AddonService& service) {
    return size_of_tree(history_dir(service));
}

ServiceResult<void> clear_history(const AddonService& service) {
    std::error_code ec;
    fs::remove_all(history_dir(service), ec);
    if (ec) {
        return std::unexpected(
            ServiceError::bare(fmt::format("{}: {}", display_path(history_dir(service)), ec.message())));
    }
    return {};
}

} // namespace velkyn::core
