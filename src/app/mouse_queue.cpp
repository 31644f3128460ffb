/*
 * Spreads queued button changes over frames: feed applies what it can and leaves the rest in order
 * for the next call.
 */
#include "src/app/mouse_queue.h"

namespace velkyn::app {

void MouseQueue::push(int button, bool down, PointerPosition at) {
    if (button < 0 || static_cast<std::size_t>(button) >= kButtons) {
        return;
    }
    m_queue.push_back({static_cast<std::size_t>(button), down, at});
}

std::optional<PointerPosition> MouseQueue::feed(std::array<bool, kButtons>& down) {
    std::array<bool, kButtons> fed{};
    std::optional<PointerPosition> at;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (fed[it->button]) {
            ++it; // this button changed in this frame already; its later changes keep their order
            continue;
        }
        // Dropping a repeat does not use up the button's turn: for down, down, up, the second call
        // skips the repeat and applies the up.
        if (down[it->button] != it->down) {
            down[it->button] = it->down;
            fed[it->button] = true;
            at = it->at;
        }
        it = m_queue.erase(it);
    }
    return at;
}

} // namespace velkyn::app
