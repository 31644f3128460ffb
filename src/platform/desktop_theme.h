// Whether the desktop asks applications for light or dark colours: what the "System" theme follows.
#pragma once

#include <filesystem>
#include <string_view>

namespace velkyn::ui {

enum class DesktopTheme { Unknown, Light, Dark };

// Asks the desktop. On Linux this may start `gsettings`, so it belongs on a worker thread.
DesktopTheme desktop_theme();

// The desktop's answer kept from the last run, in the data folder: the first frame takes its colours
// before the desktop is asked again (Unknown when nothing, or something unreadable, is kept).
std::filesystem::path desktop_theme_file(const std::filesystem::path& data_dir);
DesktopTheme remembered_desktop_theme(const std::filesystem::path& file);
void remember_desktop_theme(const std::filesystem::path& file, DesktopTheme theme);

// The decision from what a Linux desktop answered: the GTK_THEME variable, then GNOME's colour-scheme
// preference, then the name of the GTK theme (empty when that source said nothing).
DesktopTheme theme_from_answers(std::string_view gtk_theme_variable, std::string_view color_scheme,
                                std::string_view gtk_theme_name);

} // namespace velkyn::ui
