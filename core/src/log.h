// The process-wide log: one queued writer thread, a weekly rolling file, one logger per target.
// `logger()` is safe to call from any thread; `init_log`/`shutdown_log` belong to start-up and shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <spdlog/spdlog.h>
#include <string>
#include <string_view>

namespace velkyn::log {

// Log targets named after the module that writes.
inline constexpr std::string_view kApp = "velkyn";
inline constexpr std::string_view kInstalledView = "velkyn::views::installed";
inline constexpr std::string_view kSearchView = "velkyn::views::search";
inline constexpr std::string_view kApi = "velkyn_core::api";
inline constexpr std::string_view kConfig = "velkyn_core::config";
inline constexpr std::string_view kService = "velkyn_core::service";

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct LogOptions {
    std::filesystem::path folder;
    std::size_t queue_lines = 128000;
    std::size_t files_kept = 5;
    Clock clock; // empty: the system clock
};

// The logger for a target. Before `init_log` (and in tests) it writes nowhere unless a test installs sinks.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Opens the weekly log in `options.folder`; the error is the text start-up prints.
std::expected<void, std::string> init_log(const LogOptions& options);

// Writes out every queued line and stops the writer thread.
void shutdown_log();

// A line the log file cannot take (a full disk, a folder gone) is dropped and counted: writing the log
// never fails a caller or ends the program. The first such failure is said once on standard error.
// Lines dropped since `init_log`.
std::uint64_t dropped_lines();
// The sentence saying that log lines are being dropped and why: given once, to the first call after the
// first failure since `init_log` (the window lists it with its errors), else nothing. Any thread.
std::optional<std::string> take_write_failure();

// "velkyn.log.YYYY-MM-DD" for the Sunday (00:00 UTC) that starts the week holding `time`.
std::string log_file_name(std::chrono::system_clock::time_point time);

} // namespace velkyn::log
