// Test helpers for the database tests: an empty database file in a temporary folder, log capture and
// unwrapping of results. TempDatabase and LogCapture belong to one test; ok() may be called from any thread.
#pragma once

#include "db/src/database.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkyn::db::testing {

class TempDatabase {
public:
    // The program creates the file as an empty file before opening it; do the same.
    TempDatabase() { std::ofstream(path()).close(); }

    std::filesystem::path dir() const { return m_dir.path(); }
    std::filesystem::path path() const { return m_dir / "addons.db"; }

private:
    velkyn::testing::TempDir m_dir;
};

// Routes the default logger into memory for its lifetime; lines read "<level> <message>".
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level) : m_previous(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
        logger->set_level(level);
        spdlog::set_default_logger(std::move(logger));
    }
    ~LogCapture() { spdlog::set_default_logger(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> take() {
        std::lock_guard lock(m_sink->lines_mutex);
        return std::exchange(m_sink->lines, {});
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            const auto level = spdlog::level::to_string_view(message.level);
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::string(level.data(), level.size()) + " " +
                            std::string(message.payload.data(), message.payload.size()));
        }
        void flush_() override {}
    };

    std::shared_ptr<spdlog::logger> m_previous;
    std::shared_ptr<Sink> m_sink = std::make_shared<Sink>();
};

// Unwraps a result; an error becomes an exception, which GoogleTest reports as a failure with its message.
template <class T> T ok(DbResult<T> result) {
    if (!result) {
        throw std::runtime_error("database error " + std::to_string(result.error().code) + ": " +
                                 result.error().message);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// First column of the first row of a query, for counts and single values.
inline int64_t query_int(Connection& connection, std::string_view sql) {
    Statement statement = ok(connection.prepare(sql));
    if (!ok(statement.step())) {
        throw std::runtime_error("no row from: " + std::string(sql));
    }
    return statement.column_int64(0);
}

inline std::optional<std::string> query_text(Connection& connection, std::string_view sql) {
    Statement statement = ok(connection.prepare(sql));
    if (!ok(statement.step())) {
        throw std::runtime_error("no row from: " + std::string(sql));
    }
    return statement.column_optional_text(0);
}

} // namespace velkyn::db::testing
