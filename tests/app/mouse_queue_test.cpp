// Mouse transitions fed to the toolkit one per button per frame, without a window.
#include "src/app/mouse_queue.h"

#include <gtest/gtest.h>

namespace {

using velkyn::app::MouseQueue;
using velkyn::app::PointerPosition;
using Buttons = std::array<bool, MouseQueue::kButtons>;

TEST(MouseQueue, PressAndReleaseInOneFrameBecomeAClickOverTwoFrames) {
    MouseQueue queue;
    Buttons down{};
    queue.push(0, true, {10, 20});
    queue.push(0, false, {11, 20});
    const auto first = queue.feed(down);
    EXPECT_TRUE(down[0]) << "the press is seen first";
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->x, 10);
    EXPECT_TRUE(queue.pending()) << "the release waits for the next frame";
    const auto second = queue.feed(down);
    EXPECT_FALSE(down[0]);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->x, 11);
    EXPECT_FALSE(queue.pending());
    EXPECT_FALSE(queue.feed(down).has_value()) << "nothing left: the button stays up";
    EXPECT_FALSE(down[0]);
}

TEST(MouseQueue, ButtonsMoveIndependentlyAndADoubleClickTakesFourFrames) {
    MouseQueue queue;
    Buttons down{};
    for (int i = 0; i < 2; ++i) {
        queue.push(0, true, {});
        queue.push(0, false, {});
    }
    queue.push(3, true, {}); // the back button, within the same frame
    queue.push(3, false, {});
    queue.push(7, true, {}); // beyond the buttons the toolkit knows
    std::vector<std::pair<bool, bool>> frames;
    while (queue.pending()) {
        queue.feed(down);
        frames.emplace_back(down[0], down[3]);
    }
    EXPECT_EQ(frames, (std::vector<std::pair<bool, bool>>{
                          {true, true}, {false, false}, {true, false}, {false, false}}));

    // A change to the state a button already has (a release whose press came before the window
    // existed) is dropped rather than spent on a frame.
    queue.push(1, false, {});
    queue.push(1, true, {});
    queue.feed(down);
    EXPECT_TRUE(down[1]);
    EXPECT_FALSE(queue.pending());
}

} // namespace
