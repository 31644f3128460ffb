/*
 * Opens a library at run time and looks up addresses in it, through the Windows loader or dlopen.
 * Nothing here closes a library.
 */
#include "core/src/shared_library.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velkyn::core {

void* open_shared_library(const char* file, std::string* why) {
#ifdef _WIN32
    void* library = reinterpret_cast<void*>(LoadLibraryA(file));
    if (library == nullptr && why != nullptr) {
        *why = "error " + std::to_string(GetLastError());
    }
#else
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the open
    // instead of a later call.
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && why != nullptr) {
        const char* reason = dlerror();
        *why = reason != nullptr ? reason : "it could not be opened";
    }
#endif
    return library;
}

void* shared_library_symbol(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

} // namespace velkyn::core
