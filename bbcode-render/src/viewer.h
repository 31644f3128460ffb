#pragma once
// What a reader did with one displayed BBCode text, and what its drawing keeps between frames. Plain
// state without the GUI toolkit, so the application's state can hold it; only the drawing (show.h)
// reads and writes it, on the main thread.

#include <memory>
#include <optional>
#include <string>

namespace velkyn::bbcode_render {

// Owned by the page that shows the text, one per text; reset it when the text's Document is replaced.
struct Viewer {
    std::optional<std::string> clicked_image; // shown in the image window while set
    std::optional<std::string> clicked_link;  // the caller takes and clears it

    struct Placed; // the text placed for one width; defined by the drawing
    std::shared_ptr<Placed> placed;
};

} // namespace velkyn::bbcode_render
