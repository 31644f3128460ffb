#include "src/platform/system_fonts.h"

namespace velkyn::ui {

std::vector<std::filesystem::path> cjk_font_files() {
    // Where Debian's CJK font packages put their files (fonts-wqy-microhei, fonts-droid-fallback).
    return {
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    };
}

} // namespace velkyn::ui
