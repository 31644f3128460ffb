// The font files of the system that draw Chinese, Japanese and Korean add-on names, most complete first.
// Pure: any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace velkyn::ui {

// Where the platform keeps them; a file may be missing (the caller tries the next one).
std::vector<std::filesystem::path> cjk_font_files();

} // namespace velkyn::ui
