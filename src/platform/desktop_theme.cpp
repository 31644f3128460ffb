/*
 * Works out whether the desktop wants dark or light colours. On Windows one registry value
 * decides; elsewhere GTK_THEME is read first and then gsettings is run for up to two keys, with
 * theme_from_answers turning the text into a DesktopTheme. Unknown means that no source gave a
 * usable answer.
 */
#include "src/platform/desktop_theme.h"

#include "src/platform/child_process.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velkyn::ui {
namespace {

bool mentions_dark(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can give for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("dark") != std::string::npos;
}

#ifndef _WIN32
// One key of GNOME's interface settings, without the quotes gsettings prints around text values.
std::string gnome_setting(const std::string& gsettings, const char* key) {
    auto finished = run_captured({gsettings, "get", "org.gnome.desktop.interface", key});
    // A failed run gives the same empty string as a silent source, so the caller simply moves on.
    if (!finished || finished->exit_code != 0) {
        return {};
    }
    std::string value = std::move(finished->out);
    // The scheme is compared exactly later, so "'prefer-dark'\n" has to become "prefer-dark" here.
    std::erase_if(value, [](char c) { return c == '\'' || c == '\n' || c == '\r'; });
    return value;
}
#endif

} // namespace

DesktopTheme theme_from_answers(std::string_view gtk_theme_variable, std::string_view color_scheme,
                                std::string_view gtk_theme_name) {
    // GTK_THEME overrides everything else for GTK programs ("Adwaita:dark"), so it is asked first.
    if (!gtk_theme_variable.empty()) {
        return mentions_dark(gtk_theme_variable) ? DesktopTheme::Dark : DesktopTheme::Light;
    }
    if (color_scheme == "prefer-dark") {
        return DesktopTheme::Dark;
    }
    if (color_scheme == "prefer-light") {
        return DesktopTheme::Light;
    }
    // "default" leaves it to the theme: older desktops only say it through the theme's name.
    if (!gtk_theme_name.empty()) {
        return mentions_dark(gtk_theme_name) ? DesktopTheme::Dark : DesktopTheme::Light;
    }
    // No theme name is known here: "default" then counts as Light, while an empty or unfamiliar
    // scheme stays Unknown.
    return color_scheme == "default" ? DesktopTheme::Light : DesktopTheme::Unknown;
}

DesktopTheme desktop_theme() {
#ifdef _WIN32
    DWORD light = 1;
    DWORD size = sizeof light;
    // RRF_RT_REG_DWORD makes the call fail for a value of another type, so `light` is read only
    // after success.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
        return DesktopTheme::Unknown;
    }
    return light == 0 ? DesktopTheme::Dark : DesktopTheme::Light;
#else
    const char* variable = std::getenv("GTK_THEME");
    if (variable != nullptr && *variable != '\0') {
        return theme_from_answers(variable, {}, {});
    }
    const auto gsettings = find_program("gsettings");
    if (!gsettings) {
        return DesktopTheme::Unknown;
    }
    const std::string scheme = gnome_setting(*gsettings, "color-scheme");
    // A clear preference settles it, which saves starting gsettings a second time for the theme
    // name.
    if (scheme == "prefer-dark" || scheme == "prefer-light") {
        return theme_from_answers({}, scheme, {});
    }
    return theme_from_answers({}, scheme, gnome_setting(*gsettings, "gtk-theme"));
#endif
}

} // namespace velkyn::ui
