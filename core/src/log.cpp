#include "core/src/log.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fmt/chrono.h>
#include <map>
#include <mutex>
#include <spdlog/details/file_helper.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <thread>
#include <vector>

namespace velkyn::log {
namespace {

constexpr std::string_view kPrefix = "velkyn.log";
// How long a log file that could not be opened is left before the next try: each try waits for the
// file a few times, which the writer thread should not do for every line.
constexpr auto kReopenPause = std::chrono::minutes(1);

// Lines that could not be written since the log was opened, and why the first one could not.
struct WriteFailures {
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string reason; // of the first failure
    bool taken = false; // take_write_failure has given the sentence out
};

WriteFailures& failures() {
    static WriteFailures instance;
    return instance;
}

std::string failure_sentence(std::string_view reason) {
    return fmt::format("The log cannot be written ({}): its lines are dropped until it can be; everything "
                       "else carries on",
                       reason);
}

// A full disk or a vanished folder must not end the program: the lines are dropped and counted, and the
// first failure is said on standard error at once (the window also lists it, see take_write_failure).
void note_dropped(std::uint64_t lines, std::string_view reason) {
    auto& f = failures();
    f.dropped += lines;
    {
        std::lock_guard lock(f.mutex);
        if (f.failed.load()) {
            return;
        }
        f.reason = std::string(reason);
        f.failed = true;
    }
    fmt::print(stderr, "velkyn: {}\n", failure_sentence(reason));
    std::fflush(stderr);
}

std::chrono::sys_days week_start(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time);
    return day - (weekday{day} - Sunday);
}

// Writes to "velkyn.log.<Sunday>" and moves to a new file when a new week starts, keeping the newest few.
class WeeklyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    WeeklyFileSink(std::filesystem::path folder, std::size_t files_kept, Clock clock)
        : m_folder(std::move(folder)), m_files_kept(files_kept), m_clock(std::move(clock)) {
        open_period(m_clock());
    }

protected:
    // spdlog's file writes throw when the disk refuses them; here, on the writer thread, that would end
    // the program, so a line that cannot be written is dropped instead.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        try {
            const auto now = m_clock();
            if (now >= m_period_end || (!m_open && now >= m_reopen_at)) {
                open_period(now);
            }
            if (!m_open) {
                note_dropped(1, m_open_error);
                return;
            }
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            m_file.write(formatted);
            ++m_unflushed;
        } catch (const std::exception& error) {
            note_dropped(1, error.what());
        }
    }

    void flush_() override {
        if (!m_open) {
            return; // a closed file_helper would flush every stream of the process
        }
        try {
            m_file.flush();
        } catch (const std::exception& error) {
            // What the flush could not write is lost with the lines written since the last flush.
            note_dropped(m_unflushed, error.what());
        }
        m_unflushed = 0;
    }

private:
    void open_period(std::chrono::system_clock::time_point now) {
        const auto start = week_start(now);
        m_period_end = start + std::chrono::days{7};
        m_file.close();
        m_open = false;
        m_unflushed = 0;
        try {
            m_file.open((m_folder / log_file_name(now)).string(), false);
            m_open = true;
        } catch (const std::exception& error) {
            m_open_error = error.what();
            m_reopen_at = now + kReopenPause;
            if (!m_opened_once) {
                throw; // at start-up the caller says why the log cannot be opened
            }
            return;
        }
        m_opened_once = true;
        remove_old_files();
    }

    void remove_old_files() {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(kPrefix) && entry.is_regular_file(ec)) {
                files.push_back(entry.path());
            }
        }
        if (files.size() <= m_files_kept) {
            return;
        }
        // Date suffixes sort in time order, so the first names are the oldest weeks.
        std::sort(files.begin(), files.end());
        const auto current = m_folder / log_file_name(m_clock());
        std::size_t excess = files.size() - m_files_kept;
        for (const auto& file : files) {
            if (excess == 0) {
                break;
            }
            if (file == current) {
                continue;
            }
            std::filesystem::remove(file, ec);
            --excess;
        }
    }

    std::filesystem::path m_folder;
    std::size_t m_files_kept;
    Clock m_clock;
    std::chrono::system_clock::time_point m_period_end{};
    spdlog::details::file_helper m_file;
    bool m_open = false;
    bool m_opened_once = false;
    std::string m_open_error;
    std::chrono::system_clock::time_point m_reopen_at{};
    std::uint64_t m_unflushed = 0; // lines written since the last flush
};

// Hands lines to one writer thread, so no caller waits on the disk. The queue grows with use up to its
// limit instead of reserving room for every line up front: a full reservation is tens of megabytes,
// touched page by page at start-up, for a queue that is nearly always empty. When the limit is reached
// the oldest waiting line gives way, so a burst never blocks a task.
class QueuedSink final : public spdlog::sinks::sink {
public:
    QueuedSink(spdlog::sink_ptr target, std::size_t limit)
        : m_target(std::move(target)), m_limit(std::max<std::size_t>(limit, 1)),
          m_writer([this] { write_lines(); }) {}

    ~QueuedSink() override { stop(); }

    void log(const spdlog::details::log_msg& msg) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_stopped) {
                if (m_queue.size() >= m_limit) {
                    m_queue.pop_front();
                }
                m_queue.emplace_back(msg);
                m_wake.notify_one();
                return;
            }
        }
        m_target->log(msg); // after shutdown a late line is written straight away rather than lost
    }

    // Returns once every line queued before the call is in the file.
    void flush() override {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_stopped || (m_queue.empty() && !m_writing); });
    }

    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    // Writes out every queued line, then ends the writer thread.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            m_stopping = true;
        }
        m_wake.notify_one();
        m_writer.join();
    }

private:
    void write_lines() {
        std::deque<spdlog::details::log_msg_buffer> batch;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_writing = false;
                m_idle.notify_all();
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty()) {
                    m_stopped = true;
                    m_idle.notify_all();
                    return;
                }
                batch.swap(m_queue);
                m_writing = true;
            }
            for (const auto& line : batch) {
                m_target->log(line);
            }
            // Each batch reaches the file at once: a reader of the log (or a crash) sees it promptly.
            m_target->flush();
            batch.clear();
        }
    }

    spdlog::sink_ptr m_target;
    std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<spdlog::details::log_msg_buffer> m_queue;
    bool m_writing = false;
    bool m_stopping = false;
    bool m_stopped = false;
    std::thread m_writer; // last: it starts running in the constructor
};

struct LogState {
    std::mutex mutex;
    // Every logger writes to this one fan-out, so sinks added later (the file, a test's capture) reach
    // loggers that already exist.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<QueuedSink> queue;
    spdlog::sink_ptr file_sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LogState& state() {
    static LogState instance;
    return instance;
}

std::shared_ptr<spdlog::logger> make_logger(LogState& s, std::string_view target) {
    std::shared_ptr<spdlog::logger> made;
    if (s.queue) {
        made = std::make_shared<spdlog::logger>(std::string(target), s.queue);
    } else {
        made = std::make_shared<spdlog::logger>(std::string(target), s.fanout);
    }
    made->set_level(spdlog::level::info);
    return made;
}

} // namespace

std::uint64_t dropped_lines() {
    return failures().dropped.load();
}

std::optional<std::string> take_write_failure() {
    auto& f = failures();
    if (!f.failed.load()) {
        return std::nullopt;
    }
    std::lock_guard lock(f.mutex);
    if (f.taken) {
        return std::nullopt;
    }
    f.taken = true;
    return failure_sentence(f.reason);
}

std::string log_file_name(std::chrono::system_clock::time_point time) {
    return fmt::format("{}.{:%Y-%m-%d}", kPrefix, week_start(time));
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (const auto found = s.loggers.find(target); found != s.loggers.end()) {
        return found->second;
    }
    auto made = make_logger(s, target);
    s.loggers.emplace(std::string(target), made);
    return made;
}

std::expected<void, std::string> init_log(const LogOptions& options) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.queue) {
        return std::unexpected(std::string("a log subscriber is already installed"));
    }
    {
        // A new log starts with no failures of its own.
        auto& f = failures();
        std::lock_guard failures_lock(f.mutex);
        f.dropped = 0;
        f.failed = false;
        f.reason.clear();
        f.taken = false;
    }
    Clock clock = options.clock ? options.clock : [] {
        return std::chrono::system_clock::now();
    };
    try {
        auto sink = std::make_shared<WeeklyFileSink>(options.folder, options.files_kept, std::move(clock));
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v",
                                                                        spdlog::pattern_time_type::utc));
        sink->set_level(spdlog::level::info);
        s.file_sink = sink;
        s.queue = std::make_shared<QueuedSink>(s.fanout, options.queue_lines);
    } catch (const std::exception& error) {
        // The folder and the system's reason, so a read-only or missing data folder is recognisable.
        return std::unexpected("failed to initialize rolling file appender: cannot write the log in " +
                               options.folder.string() + ": " + error.what());
    }
    s.fanout->add_sink(s.file_sink);
    // Loggers made before now wrote synchronously; from here on every target goes through the queue.
    s.loggers.clear();
    auto plain = make_logger(s, kApp);
    s.loggers.emplace(std::string(kApp), plain);
    spdlog::set_default_logger(plain);
    return {};
}

void shutdown_log() {
    auto& s = state();
    std::shared_ptr<QueuedSink> queue;
    {
        std::lock_guard lock(s.mutex);
        s.loggers.clear();
        queue = std::move(s.queue);
    }
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(std::string(kApp), s.fanout));
    // Loggers handed out earlier may outlive this; their lines now go straight to the sinks.
    if (queue) {
        queue->stop();
    }
    std::lock_guard lock(s.mutex);
    if (s.file_sink) {
        s.file_sink->flush();
        s.fanout->remove_sink(s.file_sink);
        s.file_sink.reset();
    }
}

} // namespace velkyn::log
