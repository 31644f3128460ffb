// The window's widgets: label text through the glyph map, heading and strong text, buttons that can be
// disabled or show one glyph, the filter field, the spinner and progress bars, the work-in-flight bar and the
// popular badge. Main thread, inside a frame.
#pragma once

#include "src/ui/gui.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::ui {

// Label text as the atlas holds it (symbols above U+FFFF at their stand-ins).
std::string glyphs(std::string_view text);

void text(std::string_view text);
void text_colored(const ImVec4& color, std::string_view text);
void text_wrapped(std::string_view text);
// The small vertical gap between the parts of a page.
void gap();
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

// Width of `text` as a label in the current font.
float text_width(std::string_view text);

// Puts the next item of `width` beside the last one when it fits there, else at the next line's start:
// a row that wraps in a narrow window instead of running off its edge.
void next_in_row(float width);

// Text in `colour` that acts as a link: underlined under the hand cursor, with `tooltip` (unless empty)
// on hover; true when clicked.
bool link(std::string_view label, const ImVec4& colour, std::string_view tooltip = {});

// The size of an icon button.
inline const ImVec2 kIconButtonSize(24.0f, 22.0f);

// A button of kIconButtonSize showing `glyph` in the heading face and `colour`, with `tooltip` on hover.
bool icon_button(Gui& gui, std::string_view glyph, std::string_view tooltip, const ImVec4& colour);

// A one-line text field with the hint "Search ..." and a "🗙" button that empties it, shown always or
// only while there is text.
void filter_field(Gui& gui, std::string& text, bool always_show_clear = true);

// The work in flight on add-on `id` as this frame shows it, or null.
const core::WorkState* work_in_flight(const Gui& gui, std::int32_t id);

// Where that work stands, as a bar `size` large: empty while queued, the download's share (a sweeping
// segment while its size is unknown), full while unpacking; its label ("downloading 42 %") on hover.
void work_bar(Gui& gui, const core::WorkState& work, ImVec2 size);

// One line for work in flight in place of the button that started it: the bar, then "{what}: {state}"
// ("LibAddonMenu-2.0: downloading 42 %"), both centred on a button's height.
void work_line(Gui& gui, const core::WorkState& work, std::string_view what);

// The yellow "★" for popular add-ons.
void popular_badge(Gui& gui);

} // namespace velkyn::ui
