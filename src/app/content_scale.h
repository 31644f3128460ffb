// How large the window draws for the monitor it is on: the layout is measured in points, which the
// window maps onto its coordinates and pixels by the monitor's content scale. Plain values; any thread.
#pragma once

namespace velkyn::app {

struct ContentScale {
    float layout = 1.0f; // window coordinates per point: what the platform does not scale itself
    float raster = 1.0f; // pixels per point: how finely the fonts are drawn
};

// The scale the window system reports for a monitor, made usable: rounded to eighths, kept between
// 0.5 and 4; a missing or broken value (zero, negative, not a number) gives 1.
float tidy_scale(float scale);

// From the monitor's content scale (per axis; the larger one counts) and the window's width in window
// coordinates and in framebuffer pixels. Where the platform already gives more pixels than coordinates
// (macOS, Wayland) only the rest is left to the layout; where coordinates are pixels (X11, Windows) the
// layout takes all of it. The fonts are always drawn at the full scale.
ContentScale content_scale(float scale_x, float scale_y, int window_width, int framebuffer_width);

} // namespace velkyn::app
