/*
 * Keeps the pages left behind as a stack; going back pops it and leaves `previous` untouched.
 */
#include "src/app/navigation.h"

namespace velkyn::app {

void Navigation::navigate(View view) {
    m_history.push_back(current);
    previous = current;
    current = view;
}

void Navigation::go_back() {
    if (m_history.empty()) {
        return;
    }
    const View top = m_history.back();
    m_history.pop_back();
    if (top != View::None) {
        current = top;
    } else {
        m_history.push_back(top);
    }
}

} // namespace velkyn::app
