// Benchmark helpers: the measuring thread's processor time (on a shared machine the figure that other
// processes' work does not move), and frame figures summed over a benchmark's iterations.
#pragma once

#include <cstdint>
#include <ctime>

namespace velkyn::bench {

inline double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct FrameFigure {
    double cpu_seconds = 0;
    std::int64_t frames = 0;
    double per_frame() const { return frames == 0 ? 0 : cpu_seconds / static_cast<double>(frames); }
};

} // namespace velkyn::bench
