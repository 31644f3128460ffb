#include "src/app/content_scale.h"

#include <algorithm>
#include <cmath>

namespace velkyn::app {

namespace {

constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 4.0f;
// Eighths: 1.25 and 1.5 stay exact, and a report that wavers slightly does not rebuild the fonts.
constexpr float kSteps = 8.0f;

} // namespace

float tidy_scale(float scale) {
    if (!std::isfinite(scale) || scale <= 0.0f) {
        return 1.0f;
    }
    return std::clamp(std::round(scale * kSteps) / kSteps, kMinScale, kMaxScale);
}

ContentScale content_scale(float scale_x, float scale_y, int window_width, int framebuffer_width) {
    ContentScale scale;
    scale.raster = tidy_scale(std::max(tidy_scale(scale_x), tidy_scale(scale_y)));
    // A minimised window reports no size: its pixels are taken as its coordinates.
    const float pixels_per_coordinate = window_width > 0 && framebuffer_width > 0
                                            ? static_cast<float>(framebuffer_width) / window_width
                                            : 1.0f;
    scale.layout = tidy_scale(scale.raster / pixels_per_coordinate);
    return scale;
}

} // namespace velkyn::app
