// The App-side holder of one kind of background task: the pending handle, the last value, the error not
// yet reported and whether the value has been acted on. Main thread only; the handle's cell is the one
// thing shared with the worker.
#pragma once

#include "core/src/service/error.h"
#include "core/src/tasks.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velkyn::app {

// What one poll saw: nothing to do, still pending, or the task ended in this call.
enum class PollResult { Idle, Pending, Succeeded, Failed };

// The message text under which a failure is listed.
inline std::string error_text(const core::ServiceError& error) {
    return error.to_string();
}
inline std::string error_text(const std::string& error) {
    return error;
}

// `T` is the task's value (void for tasks that only finish); `E` its error, a ServiceError or a text.
template <class T, class E = core::ServiceError> class TaskSlot {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Result = std::expected<T, E>;
    using Handle = core::TaskHandle<Result>;

    // Drops the previous value and error: a restarted task counts as running until it finishes.
    void start(Handle handle) {
        m_handle = std::move(handle);
        m_value.reset();
        m_error.reset();
        m_consumed = false;
    }

    // Takes a finished result without waiting; a failure is reported once, under `title`, to `sink`
    // (anything with `report_error(title, message)`, normally the service).
    template <class Sink> PollResult poll(std::string_view title, const Sink& sink) {
        PollResult result = m_handle.valid() ? PollResult::Pending : PollResult::Idle;
        if (auto taken = m_handle.try_take()) {
            m_handle = Handle{};
            if (taken->has_value()) {
                if constexpr (std::is_void_v<T>) {
                    m_value.emplace();
                } else {
                    m_value.emplace(std::move(**taken));
                }
                result = PollResult::Succeeded;
            } else {
                m_error = error_text(taken->error());
                result = PollResult::Failed;
            }
        }
        if (m_error) {
            const std::string message = std::move(*m_error);
            m_error.reset();
            sink.report_error(title, message);
        }
        return result;
    }

    // A value that nobody has acted on yet, and no newer run pending.
    bool ready() const { return m_value.has_value() && !m_handle.valid() && !m_consumed; }
    // Started and not finished; a restart counts as running because start drops the old value.
    bool running() const { return m_handle.valid() && !m_value.has_value(); }
    bool pending() const { return m_handle.valid(); }

    // Marks the value as acted on and hands it out, once per start; nothing when not ready.
    Value* consume() {
        if (!ready()) {
            return nullptr;
        }
        m_consumed = true;
        return &*m_value;
    }

    const std::optional<Value>& value() const { return m_value; }
    std::optional<Value>& value() { return m_value; }
    bool consumed() const { return m_consumed; }

    // Forgets everything; a pending task keeps running but its result is never read.
    void clear() { *this = TaskSlot{}; }

private:
    Handle m_handle;
    std::optional<Value> m_value;
    std::optional<std::string> m_error;
    bool m_consumed = false;
};

} // namespace velkyn::app
