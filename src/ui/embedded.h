// Files built into the executable: the fonts of the window and its icon. Read-only data; any thread.
#pragma once

#include <cstddef>
#include <span>

namespace velkyn::ui::embedded {

std::span<const unsigned char> dejavu_sans();
std::span<const unsigned char> dejavu_sans_oblique();
std::span<const unsigned char> dejavu_sans_mono();
std::span<const unsigned char> symbola();
std::span<const unsigned char> font_awesome();
std::span<const unsigned char> icon_png();

} // namespace velkyn::ui::embedded
