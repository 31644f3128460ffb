// Small drawing helpers of the window shell: label text through the glyph map, heading and strong text,
// buttons that can be disabled, and the spinner. Main thread, inside a frame.
#pragma once

#include "src/ui/gui.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkyn::ui {

// Label text as the atlas holds it (symbols above U+FFFF at their stand-ins).
std::string glyphs(std::string_view text);

void text(std::string_view text);
void text_colored(const ImVec4& color, std::string_view text);
void text_wrapped(std::string_view text);
void heading(Gui& gui, std::string_view text);
void strong(Gui& gui, std::string_view text);

// The longest start of `text` (already through the glyph map) that fits `width` in the current font,
// with "…" when something was cut.
std::string elide(const std::string& text, float width);

// A button in the given font (body when null), greyed out and inert when not enabled.
bool button(std::string_view label, bool enabled = true, ImFont* font = nullptr);

// A turning arc of the given radius, drawn where the cursor is; marks the frame as animating.
void spinner(Gui& gui, float radius);
// The spinner in the middle of the space left in the current area.
void centred_spinner(Gui& gui, float radius);

// A small bar filled to `fraction` (0 to 1), or a segment sweeping across it when the share is unknown;
// either way the frame is marked as progressing, so it is drawn again at a low rate.
void progress_bar(Gui& gui, std::optional<float> fraction, ImVec2 size);

// Width of `label` in `font` as a button, for right-aligning it.
float button_width(std::string_view label, ImFont* font = nullptr);

} // namespace velkyn::ui
