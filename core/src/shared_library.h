// Shared libraries opened at run time, for the few whose chain of dependencies should not load with
// every start: opened by file name and kept for the rest of the process. Safe on any thread.
#pragma once

#include <string>

namespace velkyn::core {

// The library `file` ("libcurl.so.4", "librsvg-2-2.dll"), or null when it cannot be opened; the system's
// reason then goes to `why` when one is given.
void* open_shared_library(const char* file, std::string* why = nullptr);

// The address of `name` in `library`, or null.
void* shared_library_symbol(void* library, const char* name);

// Points `function` at `name` in `library`; whether it is there.
template <class Function> bool find_function(void* library, Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(shared_library_symbol(library, name));
    return function != nullptr;
}

} // namespace velkyn::core
