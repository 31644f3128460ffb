/*
 * Runs posted jobs in queue order on threads started on demand. One mutex guards the queue, the
 * thread list, the idle count, the stop flag and the wake callback; jobs and the callback run
 * without it.
 */
#include "core/src/tasks.h"

#include "core/src/log.h"

namespace velkyn::core {

// A cap of 0 becomes 1, since otherwise no thread would start and jobs would stay queued.
TaskRuntime::TaskRuntime(std::size_t max_threads) : m_max_threads(max_threads == 0 ? 1 : max_threads) {}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    // Joined without the mutex, which the workers need to empty the queue and leave.
    for (auto& thread : m_threads) {
        thread.join();
    }
}

std::string TaskRuntime::log_escaped_exception(std::string_view what) {
    std::string text = "the task failed unexpectedly: " + std::string(what);
    log::logger(log::kService)->error("{}", text);
    return text;
}

void TaskRuntime::set_wake(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

std::size_t TaskRuntime::thread_count() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void TaskRuntime::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
        // Queued jobs beyond the idle threads get a thread of their own while the cap allows.
        if (m_queue.size() > m_idle && m_threads.size() < m_max_threads) {
            // With one idle thread, a second queued job gives 2 > 1 and starts a thread, which
            // waits for the mutex until `post` releases it.
            m_threads.emplace_back([this] { worker(); });
        }
    }
    m_work.notify_one();
}

void TaskRuntime::worker() {
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_idle;
        m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty()) {
            return; // stopping, and nothing left to run
        }
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

void TaskRuntime::wake() {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the callback runs unlocked and may itself call `set_wake` or `post`
        // without deadlock.
        wake = m_wake;
    }
    if (wake) {
        wake();
    }
}

} // namespace velkyn::core
