// UTF-8 text as the wide strings the Windows API takes. Windows only; any thread.
#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>
#include <windows.h>

namespace velkyn::ui {

inline std::wstring widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

} // namespace velkyn::ui
#endif
