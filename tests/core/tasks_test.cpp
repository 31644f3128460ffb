#include "core/src/http.h"
#include "core/src/tasks.h"
#include "tests/support/local_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
// The C library that unlocks a mutex is not instrumented, so AddressSanitizer does not see an unlock of
// memory already freed. The sanitizer build links this program with --wrap=pthread_mutex_unlock: every
// unlock made by its own code passes here first, and the read below is instrumented, so an unlock of a
// destroyed mutex is reported with the stack that made it.
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);
extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
    [[maybe_unused]] const volatile unsigned char probe =
        *reinterpret_cast<const volatile unsigned char*>(mutex);
    return __real_pthread_mutex_unlock(mutex);
}
#endif

namespace velkyn::core {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, BlockingTasksRunTogetherBeyondTheNumberOfCores) {
    TaskRuntime runtime;
    constexpr int kTasks = 24;
    std::mutex mutex;
    std::condition_variable all_here;
    int arrived = 0;
    std::vector<TaskHandle<bool>> handles;
    for (int i = 0; i < kTasks; ++i) {
        // Each task waits until every task has started: only possible when all run at once.
        handles.push_back(runtime.spawn([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            all_here.notify_all();
            return all_here.wait_for(lock, 20s, [&] { return arrived == kTasks; });
        }));
    }
    for (auto& handle : handles) {
        EXPECT_TRUE(handle.wait());
    }
}

TEST(TaskRuntime, ResultIsTakenOnceAndWakesTheReader) {
    std::atomic<int> wakes{0};
    TaskRuntime runtime(2);
    runtime.set_wake([&] { ++wakes; });
    auto handle = runtime.spawn([] { return 42; });
    while (!handle.is_finished()) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(handle.try_take(), std::optional<int>(42));
    EXPECT_FALSE(handle.try_take().has_value());
    EXPECT_FALSE(handle.valid());
    EXPECT_EQ(wakes.load(), 1);
}

// The runtime's job drops its reference to the result cell when it ends (here the runtime has even
// stopped), so the handle that takes the value frees the cell: its mutex must be unlocked before that.
TEST(TaskRuntime, TakingTheLastReferenceToAResultFreesItOnlyAfterUnlocking) {
    TaskHandle<std::string> handle;
    {
        TaskRuntime runtime(1);
        handle = runtime.spawn([] { return std::string(100, 'x'); });
    }
    ASSERT_TRUE(handle.is_finished());
    EXPECT_EQ(handle.try_take(), std::optional<std::string>(std::string(100, 'x')));
    EXPECT_FALSE(handle.valid());
}

TEST(HttpClient, AtMostSixRequestsAtOnceToOneHost) {
    velkyn::testing::LocalServer local;
    std::atomic<int> current{0};
    std::atomic<int> peak{0};
    local.server().new_task_queue = [] {
        return new httplib::ThreadPool(32);
    };
    local.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        const int now = ++current;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(100ms);
        --current;
        response.set_content("ok", "text/plain");
    });
    local.start();
    auto http = HttpClient::create();
    TaskRuntime runtime;
    std::vector<TaskHandle<bool>> handles;
    for (int i = 0; i < 18; ++i) {
        handles.push_back(runtime.spawn([&] { return http->get(local.url("/slow")).has_value(); }));
    }
    for (auto& handle : handles) {
        EXPECT_TRUE(handle.wait());
    }
    EXPECT_LE(peak.load(), kMaxRequestsPerHost);
    EXPECT_GE(peak.load(), 2) << "requests to one host must still overlap";
}

TEST(TaskRuntime, AThrowingTaskGivesAnErrorValueInsteadOfEndingTheProgram) {
    TaskRuntime runtime;
    auto expected =
        runtime.spawn([]() -> std::expected<int, std::string> { throw std::runtime_error("boom"); });
    auto plain = runtime.spawn([]() -> std::vector<int> { throw 42; });
    const auto value = expected.wait();
    ASSERT_FALSE(value.has_value());
    EXPECT_NE(value.error().find("boom"), std::string::npos);
    EXPECT_TRUE(plain.wait().empty());
    // The runtime goes on running tasks.
    EXPECT_EQ(runtime.spawn([] { return 7; }).wait(), 7);
}

} // namespace
} // namespace velkyn::core
