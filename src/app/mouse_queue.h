// Mouse button transitions as the window system reports them, handed to the toolkit one per button per
// frame: the toolkit only sees whether a button is down when a frame starts, so a press and release
// between two frames would otherwise vanish. Main thread only (the window system calls back on it).
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

namespace velkyn::app {

struct PointerPosition {
    double x = 0.0;
    double y = 0.0;
};

class MouseQueue {
public:
    static constexpr std::size_t kButtons = 5;

    // Records a press or release of `button` (others than the first kButtons are ignored) with the
    // pointer where it happened.
    void push(int button, bool down, PointerPosition at);

    // Applies the oldest queued change of each button to `down`, at most one per button; a change to
    // the state a button already has is dropped. Returns where the last applied change happened, so
    // the frame sees the pointer there.
    std::optional<PointerPosition> feed(std::array<bool, kButtons>& down);

    // Changes wait for later frames: the loop must not sleep before it has fed them.
    bool pending() const { return !m_queue.empty(); }

private:
    struct Transition {
        std::size_t button;
        bool down;
        PointerPosition at;
    };
    std::deque<Transition> m_queue;
};

} // namespace velkyn::app
