// The window's content scale from what the window system reports, without a window.
#include "src/app/content_scale.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using velkyn::app::content_scale;
using velkyn::app::tidy_scale;

// 1.26 * 8 = 10.08 rounds to 10 eighths, which is 1.25. Values outside 0.5 to 4 move to the nearer
// end, while zero, negative, NaN and infinite reports mean no usable scale and give 1. Eighths are
// exact in a float, so plain equality works.
TEST(ContentScale, ReportedScalesAreTidiedAndBrokenOnesCountAsOne) {
    const struct {
        float reported;
        float tidy;
    } cases[] = {
        {1.0f, 1.0f},
        {1.25f, 1.25f},
        {1.5f, 1.5f},
        {2.0f, 2.0f},
        {1.26f, 1.25f}, // a wavering report rounds to its eighth
        {0.2f, 0.5f},
        {9.0f, 4.0f},
        {0.0f, 1.0f},
        {-2.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tidy_scale(c.reported), c.tidy) << c.reported;
    }
}

// The raster scale is the larger axis. The layout scale is that divided by the pixels per window
// coordinate: 1920 / 960 = 2 turns a reported 2.0 into a layout of 1. A window of size 0 has no
// such ratio and is expected to keep the full scale.
TEST(ContentScale, TheLayoutTakesWhatThePlatformDoesNotScaleAndTheFontsAlwaysTheWhole) {
    const struct {
        float x, y;
        int window, framebuffer;
        float layout, raster;
        const char* what;
    } cases[] = {
        {1.0f, 1.0f, 960, 960, 1.0f, 1.0f, "a normal screen"},
        {1.5f, 1.5f, 1440, 1440, 1.5f, 1.5f, "coordinates are pixels (X11, Windows)"},
        {2.0f, 2.0f, 960, 1920, 1.0f, 2.0f, "the platform doubles the pixels itself (macOS, Wayland)"},
        {1.5f, 2.0f, 1000, 1000, 2.0f, 2.0f, "the larger axis counts"},
        {2.0f, 2.0f, 0, 0, 2.0f, 2.0f, "a minimised window"},
    };
    for (const auto& c : cases) {
        const auto scale = content_scale(c.x, c.y, c.window, c.framebuffer);
        EXPECT_EQ(scale.layout, c.layout) << c.what;
        EXPECT_EQ(scale.raster, c.raster) << c.what;
    }
}

} // namespace
