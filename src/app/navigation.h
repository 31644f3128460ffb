// Which page is shown, the page before it and the way back. Main thread only.
#pragma once

#include "src/app/view.h"

#include <vector>

namespace velkyn::app {

class Navigation {
public:
    View current = View::Installed;
    View previous = View::None;

    // Remembers the current page on the history and shows `view`.
    void navigate(View view);
    // Returns to the page on top of the history; the None at the bottom is never consumed, so going
    // back from the first page does nothing.
    void go_back();

    const std::vector<View>& history() const { return m_history; }

private:
    std::vector<View> m_history{View::None};
};

} // namespace velkyn::app
