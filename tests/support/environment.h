// Test helper: changing this process's environment the same way on every platform (the C runtime's
// copy and the system's, which child processes inherit). Not for use while other threads read it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace velkyn::testing {

// The tests name the folders they move by the Linux variables; on Windows the program reads the data
// folder from %APPDATA%, the profile from %USERPROFILE% and the temporary folder from %TMP%/%TEMP%.
// Setting one of the first sets its Windows names too there.
inline std::vector<std::string> platform_env_names(const std::string& name) {
#ifdef _WIN32
    if (name == "XDG_CONFIG_HOME") {
        return {name, "APPDATA"};
    }
    if (name == "HOME") {
        return {name, "USERPROFILE"};
    }
    if (name == "TMPDIR") {
        return {name, "TMP", "TEMP"};
    }
#endif
    return {name};
}

inline void set_env(const std::string& name, const std::string& value) {
    for (const std::string& each : platform_env_names(name)) {
#ifdef _WIN32
        ::_putenv_s(each.c_str(), value.c_str());
#else
        ::setenv(each.c_str(), value.c_str(), 1);
#endif
    }
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), ""); // an empty value removes the variable
#else
    ::unsetenv(name.c_str());
#endif
}

} // namespace velkyn::testing
