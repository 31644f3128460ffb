#pragma once
// Draws a converted BBCode Document with Dear ImGui: styled runs wrapped across style changes, links,
// inline images with their clicked-image window, video links, lists, indents, code, spoilers, quotes and
// alignment. The text is placed once per width (and again when a spoiler opens or an image's size
// becomes known); a frame then draws only what lies in the visible part of the scroll area.
// Main thread only, inside an ImGui frame.

#include "bbcode-render/src/layout.h"
#include "bbcode-render/src/viewer.h"

#include <functional>
#include <imgui.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::bbcode_render {

// An image as the window's image cache has it: still loading, failed, or ready with its texture.
struct ShownImage {
    enum class State { Loading, Failed, Ready };
    State state = State::Loading;
    ImTextureID texture = nullptr;
    float width = 0.0f; // pixels of the source image
    float height = 0.0f;
};

// What drawing takes from the window: faces, theme colours, images and the browser.
struct ShowEnv {
    ImFont* body = nullptr;    // the proportional face; its size is what a 14-point run is drawn at
    ImFont* heading = nullptr; // a larger proportional face, the source for large runs (optional)
    ImFont* italic = nullptr;  // the oblique face (optional: body instead)
    ImFont* mono = nullptr;    // code blocks and the image window's address (optional: body instead)
    ImVec4 text{1, 1, 1, 1};   // normal text
    ImVec4 strong{1, 1, 1, 1}; // bold text without a colour of its own
    ImVec4 link{0.35f, 0.6f, 1, 1};
    // Looks an image up, starting its load on the first ask.
    std::function<ShownImage(std::string_view url)> image;
    // Opens a web address (video links, "Open in browser").
    std::function<void(std::string_view url)> open_in_browser;
};

// The ImGui colour of a run's style: its own colour, else strong when bold, else the normal text colour.
ImVec4 run_colour(const TextStyle& style, const ShowEnv& env);

// Draws `doc` at the cursor across the available width, inside the current (scrolling) window. Clicks on
// links land in `viewer.clicked_link`; clicks on images open the image window. `id_salt` keeps the ids
// of several texts on one page apart (spoiler states, the image window).
void show_bbcode(const ShowEnv& env, const Document& doc, Viewer& viewer, std::string_view id_salt);

// The height the last `show_bbcode` of this viewer took; 0 before the first.
float shown_height(const Viewer& viewer);

} // namespace velkyn::bbcode_render
