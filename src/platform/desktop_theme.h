// Whether the desktop asks applications for light or dark colours: what the "System" theme follows.
#pragma once

#include <string_view>

namespace velkyn::ui {

enum class DesktopTheme { Unknown, Light, Dark };

// Asks the desktop. On Linux this may start `gsettings`, so it belongs on a worker thread.
DesktopTheme desktop_theme();

// The decision from what a Linux desktop answered: the GTK_THEME variable, then GNOME's colour-scheme
// preference, then the name of the GTK theme (empty when that source said nothing).
DesktopTheme theme_from_answers(std::string_view gtk_theme_variable, std::string_view color_scheme,
                                std::string_view gtk_theme_name);

} // namespace velkyn::ui
