#include "core/src/platform.h"

#include "core/src/game_folders.h"
#include "core/src/text.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <memory>

#ifndef NOMINMAX
#define NOMINMAX
#endif
// The shell headers depend on windows.h coming first.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on
#ifdef _MSC_VER
// SHGetKnownFolderPath lives in shell32, CoTaskMemFree in ole32.
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif
#endif

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppFolder = "velkyn";
constexpr std::string_view kDocumentsAddons = "Documents/Elder Scrolls Online/live/AddOns";

#ifdef _WIN32

std::expected<fs::path, std::string> known_folder(REFKNOWNFOLDERID id, std::string_view what) {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    // The shell may hand out a buffer even when it fails; it is ours to free either way.
    std::unique_ptr<wchar_t, void (*)(void*)> owned(raw, &CoTaskMemFree);
    if (FAILED(result) || raw == nullptr) {
        return std::unexpected(std::string(what) + " folder not available: " +
                               std::system_category().message(static_cast<int>(result)));
    }
    return fs::path(raw);
}

// A folder the environment names, when it names one with a drive: %APPDATA% and %USERPROFILE% are what
// players see and what a test or a portable set-up changes; the shell's known folder stands behind them.
std::optional<fs::path> env_folder(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (value == nullptr || *value == L'\0') {
        return std::nullopt;
    }
    fs::path folder(value);
    if (!folder.is_absolute()) {
        return std::nullopt;
    }
    return folder;
}

#else

// An unset variable and an empty one mean the same to every tool that reads these.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

#endif

} // namespace

std::expected<fs::path, std::string> config_dir() {
#ifdef _WIN32
    if (auto named = env_folder(L"APPDATA")) {
        return *named / kAppFolder;
    }
    auto roaming = known_folder(FOLDERID_RoamingAppData, "Roaming application-data");
    if (!roaming) {
        return roaming;
    }
    return *roaming / kAppFolder;
#else
    // The base-directory rules say a relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (const auto xdg = env_value("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg) / kAppFolder;
    }
    auto home = profile_dir();
    if (!home) {
        return home;
    }
    return *home / ".config" / kAppFolder;
#endif
}

std::expected<fs::path, std::string> profile_dir() {
#ifdef _WIN32
    if (auto named = env_folder(L"USERPROFILE")) {
        return *named;
    }
    return known_folder(FOLDERID_Profile, "Profile");
#else
    if (auto home = env_value("HOME")) {
        return fs::path(*home);
    }
    return std::unexpected(std::string("home folder not available: HOME is not set"));
#endif
}

std::expected<fs::path, std::string> default_addon_dir() {
#ifdef _WIN32
    // The Documents known folder, wherever the player or OneDrive moved it: the profile's "Documents"
    // is then an empty leftover, or missing.
    auto documents = known_folder(FOLDERID_Documents, "Documents");
    if (!documents) {
        return documents;
    }
    return *documents / L"Elder Scrolls Online" / L"live" / L"AddOns";
#else
    auto profile = profile_dir();
    if (!profile) {
        return profile;
    }
    return *profile / kDocumentsAddons;
#endif
}

std::expected<fs::path, std::string> onboarding_start_dir() {
    auto profile = profile_dir();
    if (!profile) {
        return profile;
    }
    auto found = find_addon_folders(*profile);
    if (!found.empty()) {
        return found.front();
    }
    return profile;
}

std::optional<std::string> path_to_utf8(const fs::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    if (wide.empty()) {
        return std::string();
    }
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate an error instead of a silent U+FFFD.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), size, nullptr, nullptr);
    return text;
#else
    if (!is_valid_utf8(path.native())) {
        return std::nullopt;
    }
    return path.native();
#endif
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

} // namespace velkyn::core
