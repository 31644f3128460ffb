// The small window shown when start-up fails (no network on the first start, an unreadable
// configuration): the message, "Retry" and "Quit", so a player who started the program from the desktop
// learns why it did not open. Main thread, inside a frame.
#pragma once

#include <string_view>

namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

enum class FatalAnswer { None, Retry, Quit };

// Draws the whole window; while `retrying`, a spinner stands in for the buttons. `failed_retries`
// counts the retries that failed, so that one failing the same way is still seen to have run.
FatalAnswer draw_fatal(ui::Gui& gui, std::string_view message, bool retrying, int failed_retries = 0);

} // namespace velkyn::views
