// Test helper: a one-shot countdown that threads wait on, as std::latch. libstdc++ 12 builds std::latch on
// std::atomic::wait, which without a futex (MinGW-w64 on Windows) can miss its wake-up and wait forever;
// a mutex and a condition variable cannot. Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velkyn::testing {

class Latch {
public:
    explicit Latch(std::ptrdiff_t count) : m_count(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down(std::ptrdiff_t n = 1) {
        std::lock_guard lock(m_mutex);
        m_count -= n;
        if (m_count <= 0) {
            m_zero.notify_all();
        }
    }

    void wait() {
        std::unique_lock lock(m_mutex);
        m_zero.wait(lock, [this] { return m_count <= 0; });
    }

    void arrive_and_wait(std::ptrdiff_t n = 1) {
        count_down(n);
        wait();
    }

    bool try_wait() {
        std::lock_guard lock(m_mutex);
        return m_count <= 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    std::ptrdiff_t m_count;
};

} // namespace velkyn::testing
