// Test helper: whether a test that takes a permission away can expect to be refused. Any thread.
#pragma once

#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velkyn::testing {

// Why taking read or write permission away from a file or folder stops nothing here, or nothing when it
// does: root passes through POSIX permissions, and Windows has none (its read-only attribute does not
// stop reading, nor changes inside a folder).
inline std::optional<std::string> permissions_do_not_apply() {
#ifdef _WIN32
    return "Windows has no POSIX file permissions";
#else
    if (::geteuid() == 0) {
        return "permissions do not stop root";
    }
    return std::nullopt;
#endif
}

} // namespace velkyn::testing
