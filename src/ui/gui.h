// What the pages draw with besides ImGui itself: the fonts, the image cache, the theme colours and the
// frame's animation flag. One per window; main thread only.
#pragma once

#include "core/src/service/in_flight.h"
#include "src/ui/fonts.h"
#include "src/ui/images.h"
#include "src/ui/theme.h"

#include <cstdint>
#include <map>

namespace velkyn::ui {

struct Gui {
    Fonts fonts;
    ImageCache& images;
    ThemeColors colors{};
    float nav_width = 150.0f; // the navigation panel, dragged between 80 and 200 points
    bool animating = false;   // something moving was drawn: redraw soon even without input
    bool progressing = false; // work that moves on its own was shown: redraw at a low rate
    // The add-ons with work in flight as this frame shows them (the tables draw their state).
    std::map<std::int32_t, core::WorkState> work{};
};

} // namespace velkyn::ui
