// Background tasks: a runtime whose threads may block on network and disk, and the result cell through
// which the window or the command line picks up a task's value. All members are thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace velkyn::core {

// The cell a task writes its result into once; the reader either polls without blocking (the frame
// loop) or waits (the command line).
template <class T> class TaskHandle {
public:
    TaskHandle() = default;

    // True when the task has finished and its value has not been taken yet. Never blocks: a cell whose
    // lock is busy counts as not finished this time.
    bool is_finished() const {
        if (!m_cell) {
            return false;
        }
        std::unique_lock lock(m_cell->mutex, std::try_to_lock);
        return lock.owns_lock() && m_cell->value.has_value();
    }

    // Takes the value when it is there; never blocks.
    std::optional<T> try_take() {
        if (!m_cell) {
            return std::nullopt;
        }
        std::optional<T> value;
        {
            std::unique_lock lock(m_cell->mutex, std::try_to_lock);
            if (!lock.owns_lock() || !m_cell->value.has_value()) {
                return std::nullopt;
            }
            value = std::move(m_cell->value);
            m_cell->value.reset();
        }
        // Once the task's job has ended this handle holds the last reference: the cell, its mutex with it,
        // goes here, so the lock must already be released.
        m_cell.reset();
        return value;
    }

    // Blocks until the task has finished and takes its value.
    T wait() {
        std::unique_lock lock(m_cell->mutex);
        m_cell->ready.wait(lock, [this] { return m_cell->value.has_value(); });
        T value = std::move(*m_cell->value);
        m_cell->value.reset();
        lock.unlock();
        m_cell.reset();
        return value;
    }

    bool valid() const { return m_cell != nullptr; }

private:
    friend class TaskRuntime;
    struct Cell {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    std::shared_ptr<Cell> m_cell;
};

// Runs tasks on threads that are started as needed: a task that waits for a download holds its thread,
// so the runtime grows past the number of cores instead of queueing I/O behind CPU-count workers.
class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t max_threads = 64);
    // Waits for the tasks that are running or queued.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Called (on the task's thread) after every task has stored its result: the window wakes its event
    // loop with it.
    void set_wake(std::function<void()> wake);

    template <class F> auto spawn(F&& task) -> TaskHandle<std::invoke_result_t<std::decay_t<F>>> {
        using T = std::invoke_result_t<std::decay_t<F>>;
        TaskHandle<T> handle;
        handle.m_cell = std::make_shared<typename TaskHandle<T>::Cell>();
        post([cell = handle.m_cell, task = std::forward<F>(task), this]() mutable {
            T value = run_guarded<T>(task);
            {
                std::lock_guard lock(cell->mutex);
                cell->value.emplace(std::move(value));
            }
            cell->ready.notify_all();
            wake();
        });
        return handle;
    }

    std::size_t thread_count() const;

private:
    // A task that throws must not take the program down: the exception is logged and becomes the task's
    // error value (an expected's error, else the type's empty value).
    template <class T, class F> static T run_guarded(F& task) {
        try {
            return task();
        } catch (const std::exception& error) {
            return failed_value<T>(log_escaped_exception(error.what()));
        } catch (...) {
            return failed_value<T>(log_escaped_exception("an unknown exception"));
        }
    }

    template <class T> static T failed_value(const std::string& what) {
        if constexpr (requires { typename T::error_type; }) {
            using E = typename T::error_type;
            if constexpr (requires { E::bare(what); }) {
                return T(std::unexpect, E::bare(what));
            } else if constexpr (std::is_constructible_v<E, const std::string&>) {
                return T(std::unexpect, E(what));
            } else {
                static_assert(std::is_default_constructible_v<T>, "a task's result needs an error value");
                return T{};
            }
        } else {
            static_assert(std::is_default_constructible_v<T>, "a task's result needs an error value");
            return T{};
        }
    }

    // Logs the exception at error level; returns the text the task's error carries.
    static std::string log_escaped_exception(std::string_view what);

    void post(std::function<void()> job);
    void worker();
    void wake();

    const std::size_t m_max_threads;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::function<void()> m_wake;
};

} // namespace velkyn::core
