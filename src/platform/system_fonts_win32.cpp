#include "src/platform/system_fonts.h"

#include <memory>

// The shell headers depend on windows.h coming first.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

namespace velkyn::ui {
namespace {

std::filesystem::path fonts_folder() {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Fonts, KF_FLAG_DEFAULT, nullptr, &raw);
    std::unique_ptr<wchar_t, void (*)(void*)> owned(raw, &CoTaskMemFree);
    if (SUCCEEDED(result) && raw != nullptr) {
        return raw;
    }
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    return std::filesystem::path(std::wstring(windows, length)) / L"Fonts";
}

} // namespace

std::vector<std::filesystem::path> cjk_font_files() {
    // The fonts every Windows 10 and 11 installation has: Microsoft YaHei (Chinese, with kana and
    // Hangul), Yu Gothic and MS Gothic (Japanese), Malgun Gothic (Korean).
    const std::filesystem::path folder = fonts_folder();
    return {
        folder / L"msyh.ttc",
        folder / L"YuGothM.ttc",
        folder / L"msgothic.ttc",
        folder / L"malgun.ttf",
    };
}

} // namespace velkyn::ui
