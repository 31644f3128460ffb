#include "core/src/stack_trace.h"

#include <cstdint>
#include <fmt/format.h>
#include <windows.h>

namespace velkyn::core {

// Windows keeps no symbol names in a MinGW executable: each frame is its module and the offset inside it,
// which addr2line turns into a source line on the build machine.
std::string capture_stack_trace(int skip) {
    void* frames[48];
    // Frame 0 is this function.
    const USHORT count = CaptureStackBackTrace(static_cast<DWORD>(1 + skip), 48, frames, nullptr);
    std::string text;
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        char name[MAX_PATH] = "?";
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCSTR>(frames[i]), &module)) {
            const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
            const char* base = name;
            for (DWORD k = 0; k < length; ++k) {
                if (name[k] == '\\' || name[k] == '/') {
                    base = name + k + 1;
                }
            }
            text += fmt::format("{:>4}: {}+{:#x}\n", i, base,
                                reinterpret_cast<std::uintptr_t>(frames[i]) -
                                    reinterpret_cast<std::uintptr_t>(module));
        } else {
            text += fmt::format("{:>4}: {}\n", i, frames[i]);
        }
    }
    return text;
}

} // namespace velkyn::core
