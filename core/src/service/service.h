// The add-on service: the one object through which the program reaches configuration, database,
// catalogue and the error list. Copies are cheap; each background task works on its own copy, which
// shares the database pool, the HTTP client and the error list (all thread-safe) but owns its Config.
#pragma once

#include "core/src/api.h"
#include "core/src/config.h"
#include "core/src/service/error.h"
#include "core/src/service/in_flight.h"
#include "db/src/database.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {

struct ErrorRecord {
    std::string title;
    std::string message;
    UtcTime time;
};

// Failures that reach the player, in the order they happened. Thread-safe; the lock is held only to
// append, copy or clear, never across I/O.
class ErrorList {
public:
    void add(ErrorRecord record);
    std::vector<ErrorRecord> list() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<ErrorRecord> m_records;
};

inline constexpr std::string_view kDatabaseFileName = "addons.db";
// On Windows, the file in the data folder whose lock start-ups take in turn while they prepare the database
// (elsewhere the folder itself is locked).
inline constexpr std::string_view kMigrationLockName = "addons.db.lock";

class AddonService {
public:
    // Builds the service at start-up: feed discovery when the configuration has no feed URLs (saving
    // them), the database file, the pool and the migrations. The error is the text start-up prints.
    static std::expected<AddonService, std::string>
    assemble(Config config, const std::filesystem::path& data_dir, Endpoints endpoints = {});

    AddonService(Config config, CatalogueClient api, std::shared_ptr<db::Pool> db,
                 std::filesystem::path data_dir);

    // Saves the changes from `base` (the configuration as this program last read or saved it) to
    // `changed` onto the file as stored now, keeping what another program saved meanwhile (see
    // save_config_changes). A failure goes to the error list under "Saving config"; true when saved.
    bool save_config(const Config& base, const Config& changed) const;

    void report_error(std::string_view title, std::string_view message) const;
    void report_error(std::string_view title, const ServiceError& error) const;
    std::vector<ErrorRecord> list_errors() const;
    void clear_errors() const;

    // "{name} (#{id})" when the catalogue copy knows the add-on, else "addon {id}".
    std::string display_name(std::int32_t id) const;

    const std::filesystem::path& data_dir() const { return m_data_dir; }
    std::filesystem::path config_file() const { return m_data_dir / kConfigFileName; }
    std::filesystem::path database_file() const { return m_data_dir / kDatabaseFileName; }

    Config config;
    CatalogueClient api;
    std::shared_ptr<db::Pool> db;
    // The add-ons with an install, update or removal running, shared by every copy.
    std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();

private:
    std::shared_ptr<ErrorList> m_errors;
    std::filesystem::path m_data_dir;
};

// Borrows a connection for a read; a failure is DbGet.
ServiceResult<db::PooledConnection> read_connection(const AddonService& service);

// Borrows a connection for a write; a failure is made by `make` (DbPutError unless said otherwise).
// Borrowed only once the data to write is ready, so no pooled connection waits on the network. Other
// tasks may write at the same time: a transaction's BEGIN IMMEDIATE queues the writer behind them on the
// busy timeout rather than failing halfway.
ServiceResult<db::PooledConnection>
write_connection(const AddonService& service, ServiceError (*make)(std::string) = &ServiceError::db_put);

} // namespace velkyn::core
