// Shared by the fuzz targets: aborting on a broken invariant, so libFuzzer reports it as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velkyn::fuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace velkyn::fuzz
