/*
 * Start-up and shared plumbing of the service: turns a configuration and a data folder into a
 * ready AddonService, then gives its callers error reporting and database connections. assemble
 * settles the feed URLs first, then under the data folder's lock creates the database file, opens
 * the pool, applies the migrations and clears leftovers. The first step that fails ends it with a
 * text. Later failures go through report_error into the log and into one ErrorList that copies of
 * a service share by pointer.
 */
#include "core/src/service/service.h"

#include "core/src/file_lock.h"
#include "core/src/fs_atomic.h"
#include "core/src/log.h"
#include "core/src/service/history.h"
#include "core/src/service/staging.h"
#include "migration/src/migrator.h"

#include <fmt/format.h>
#include <fstream>

namespace velkyn::core {

void ErrorList::add(ErrorRecord record) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on adding.
std::vector<ErrorRecord> ErrorList::list() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

void ErrorList::clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

// The error list is made here and held by pointer, so copying the service shares it, and const
// methods can still add to it.
AddonService::AddonService(Config config_, CatalogueClient api_, std::shared_ptr<db::Pool> db_,
                           std::filesystem::path data_dir)
    : config(std::move(config_)), api(std::move(api_)), db(std::move(db_)),
      m_errors(std::make_shared<ErrorList>()), m_data_dir(std::move(data_dir)) {}

namespace {

// What a killed process left: an install's staging folder (finished or undone, then deleted) and the
// temporary files of whole-file rewrites in the data folder.
void clean_leftovers(const Config& config, const std::filesystem::path& data_dir) {
    // With the error_code overload a missing or unreadable AddOns folder counts as no directory
    // and skips the recovery instead of throwing.
    std::error_code ec;
    if (!config.addon_dir.empty() && std::filesystem::is_directory(config.addon_dir, ec)) {
        // The key ties staging areas to this data folder: recover_staging finishes or undoes only
        // those whose owner file holds the same key.
        recover_staging(config.addon_dir, staging_key(data_dir));
    }
    remove_stale_temp_files(data_dir);
    sweep_unfinished_history(data_dir);
}

} // namespace

std::expected<AddonService, std::string>
AddonService::assemble(Config config, const std::filesystem::path& data_dir, Endpoints endpoints) {
    CatalogueClient api(std::move(endpoints));
    // file_list alone picks the branch; the other three URLs are then taken as stored, even when
    // empty.
    if (!config.file_list.empty()) {
        api.file_list = config.file_list;
        api.file_details = config.file_details;
        api.list_files = config.list_files;
        api.category_list = config.category_list;
    } else {
        if (auto discovered = api.discover_feeds(); !discovered) {
            return std::unexpected(discovered.error().to_string());
        }
        log::logger(log::kService)->info("Saving config");
        config.file_list = api.file_list;
        config.file_details = api.file_details;
        config.list_files = api.list_files;
        config.category_list = api.category_list;
        // Saved before the database is touched, so if a later step fails, the next start finds the
        // URLs and skips discovery.
        if (auto saved = config.save(data_dir / kConfigFileName); !saved) {
            return std::unexpected(saved.error().to_string());
        }
    }

    // Two first starts at once (the window and the command line, say) would create the file and apply
    // the same migrations side by side, the one failing on what the other just made: they take turns.
    auto lock = FileLock::wait_for_folder(data_dir, kMigrationLockName);
    // The lock is held until assemble returns, so it also covers the clean-up below.
    if (!lock) {
        return std::unexpected(fmt::format("unable to lock the data folder {}: {}", display_path(data_dir),
                                           lock.error().message()));
    }
    const auto database_file = data_dir / kDatabaseFileName;
    std::error_code ec;
    if (!std::filesystem::exists(database_file, ec)) {
        // Appending never empties a file another process made in the meantime.
        std::ofstream created(database_file, std::ios::binary | std::ios::app);
        if (!created) {
            return std::unexpected(
                fmt::format("unable to create database file {}", display_path(database_file)));
        }
    }
    auto pool = db::Pool::open(database_file);
    if (!pool) {
        return std::unexpected(
            fmt::format("unable to open database {}: {}", display_path(database_file), pool.error().message));
    }
    if (auto migrated = migration::apply_all(**pool); !migrated) {
        return std::unexpected(fmt::format("migration failed: {}", migrated.error().message));
    }
    // Must come before the return, which moves config away.
    clean_leftovers(config, data_dir);
    return AddonService(std::move(config), std::move(api), std::move(*pool), data_dir);
}

bool AddonService::save_config(const Config& base, const Config& changed) const {
    if (auto saved = save_config_changes(config_file(), base, changed); !saved) {
        report_error("Saving config", saved.error());
        return false;
    }
    return true;
}

// Logs first, then appends to the shared list. The clock's tick differs between platforms, so the
// time is cast to nanoseconds.
void AddonService::report_error(std::string_view title, std::string_view message) const {
    log::logger(log::kService)->error("{}: {}", title, message);
    m_errors->add(ErrorRecord{
        std::string(title), std::string(message),
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())});
}

void AddonService::report_error(std::string_view title, const ServiceError& error) const {
    report_error(title, error.to_string());
}

std::vector<ErrorRecord> AddonService::list_errors() const {
    return m_errors->list();
}

void AddonService::clear_errors() const {
    m_errors->clear();
}

std::string AddonService::display_name(std::int32_t id) const {
    const auto fallback = fmt::format("addon {}", id);
    auto connection = db->acquire();
    if (!connection) {
        return fallback;
    }
    auto name =
        db::query_value<std::string>(connection->get(), R"(SELECT "name" FROM "addon" WHERE "id" = ?)", id);
    // Two layers: the outer is a failed query, the inner a missing value. Both give the fallback,
    // unreported: id 7 named "Map" yields "Map (#7)", otherwise "addon 7".
    if (!name || !*name) {
        return fallback;
    }
    return fmt::format("{} (#{})", **name, id);
}

ServiceResult<db::PooledConnection> read_connection(const AddonService& service) {
    auto connection = service.db->acquire();
    if (!connection) {
        return std::unexpected(ServiceError::db_get(connection.error()));
    }
    return std::move(*connection);
}

// `make` receives only the message text, so a deleting caller can pass its own error maker and
// keep its error kind even when no connection could be had.
ServiceResult<db::PooledConnection> write_connection(const AddonService& service,
                                                     ServiceError (*make)(std::string)) {
    auto connection = service.db->acquire();
    if (!connection) {
        return std::unexpected(make(connection.error().message));
    }
    return std::move(*connection);
}

} // namespace velkyn::core
