/*
 * Turns the calling thread's stack into numbered text lines where glibc provides backtrace, and
 * into an empty string elsewhere.
 */
#include "core/src/stack_trace.h"

#include <cstdlib>
#include <fmt/format.h>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace velkyn::core {

std::string capture_stack_trace(int skip) {
#if defined(__GLIBC__)
    void* frames[48];
    const int count = ::backtrace(frames, 48);
    char** symbols = ::backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        return {};
    }
    std::string text;
    // Frame 0 is this function.
    for (int i = 1 + skip; i < count; ++i) {
        // With `skip` 2 the loop starts at frame 3, which is printed as 0.
        text += fmt::format("{:>4}: {}\n", i - 1 - skip, symbols[i]);
    }
    // The array and its strings are one allocation, so one free releases both.
    std::free(symbols);
    return text;
#else
    (void)skip;
    return {};
#endif
}

} // namespace velkyn::core
