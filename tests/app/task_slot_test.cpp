// TaskSlot: what start drops, that a value is acted on once, and that a failure is listed once under the
// slot's title.
#include "src/app/task_slot.h"
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace velkyn;
using velkyn::testing::Gate;

// Takes a task slot through start, poll and consume with runs whose outcome the test decides. A
// gate is opened through the script and its task handed to the slot; the test then finishes or
// fails that gate by hand. poll moves the outcome into the slot or into the service's error list,
// so the polls and the checks after them share one service. The last test spawns a task on the
// runtime instead and has to wait for it.
struct TaskSlotTest : ::testing::Test {
    velkyn::testing::TempDir dir;
    core::AddonService service = velkyn::testing::make_service(dir.path());
    velkyn::testing::Script script;

    // Relies on open putting the new gate at the back of gates. The shared pointer keeps an
    // earlier gate usable after a second start.
    template <class T>
    std::shared_ptr<Gate<T>> start(app::TaskSlot<T>& slot, velkyn::testing::Gates<T>& gates) {
        slot.start(script.open(gates));
        return gates.back();
    }
};

TEST_F(TaskSlotTest, ValueIsActedOnOncePerStartAndRestartDropsIt) {
    app::TaskSlot<int> slot;
    velkyn::testing::Gates<int> gates;
    EXPECT_EQ(slot.poll("Title", service), app::PollResult::Idle);
    EXPECT_FALSE(slot.running());

    auto first = start(slot, gates);
    EXPECT_TRUE(slot.running());
    EXPECT_EQ(slot.poll("Title", service), app::PollResult::Pending);
    EXPECT_FALSE(slot.ready());
    first->finish(7);
    EXPECT_EQ(slot.poll("Title", service), app::PollResult::Succeeded);
    EXPECT_FALSE(slot.running());
    ASSERT_TRUE(slot.ready());
    ASSERT_NE(slot.consume(), nullptr);
    // consume marks the value as acted on but leaves it in the slot, so it can still be read.
    EXPECT_EQ(*slot.value(), 7);
    EXPECT_EQ(slot.consume(), nullptr) << "a value is acted on once";
    EXPECT_EQ(slot.poll("Title", service), app::PollResult::Idle);
    EXPECT_EQ(slot.consume(), nullptr);

    // A restart drops the old value at once: the slot counts as running until the new run ends.
    auto second = start(slot, gates);
    EXPECT_FALSE(slot.value().has_value());
    EXPECT_TRUE(slot.running());
    EXPECT_FALSE(slot.ready());
    second->finish(8);
    slot.poll("Title", service);
    ASSERT_NE(slot.consume(), nullptr);
    EXPECT_EQ(*slot.value(), 8);
    EXPECT_TRUE(service.list_errors().empty());
}

TEST_F(TaskSlotTest, FailureIsReportedOnceUnderTheTitleAndLeavesNoValue) {
    app::TaskSlot<int> slot;
    velkyn::testing::Gates<int> gates;
    auto gate = start(slot, gates);
    gate->fail("disk on fire");
    EXPECT_EQ(slot.poll("Checking for addon updates", service), app::PollResult::Failed);
    // One poll hands out the failure; if later polls did so too, the error would be listed again
    // with each of them.
    EXPECT_EQ(slot.poll("Checking for addon updates", service), app::PollResult::Idle);
    EXPECT_FALSE(slot.running());
    EXPECT_FALSE(slot.ready());
    const auto errors = service.list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Checking for addon updates");
    EXPECT_EQ(errors[0].message, core::ServiceError::db_get("disk on fire").to_string());
}

TEST_F(TaskSlotTest, VoidTasksSetADoneFlagAndRestartingAPendingTaskIgnoresTheOldResult) {
    app::TaskSlot<void> slot;
    velkyn::testing::Gates<void> gates;
    auto old_run = start(slot, gates);
    auto new_run = start(slot, gates);
    // The replaced run ends first, so a slot still bound to it would stop running and list
    // "stale".
    old_run->fail("stale");
    slot.poll("Removing addon", service);
    EXPECT_TRUE(slot.running()) << "the replaced run is never read";
    EXPECT_TRUE(service.list_errors().empty());
    new_run->succeed();
    slot.poll("Removing addon", service);
    EXPECT_TRUE(slot.ready());
    EXPECT_NE(slot.consume(), nullptr);
}

TEST_F(TaskSlotTest, TextErrorsAreListedAsTheyAre) {
    app::TaskSlot<int, std::string> slot;
    core::TaskRuntime& runtime = script.runtime;
    auto handle =
        runtime.spawn([]() -> std::expected<int, std::string> { return std::unexpected("no dialog"); });
    // The slot takes the handle by move; this copy lets the loop see the task end without polling
    // the slot.
    auto probe = handle;
    slot.start(std::move(handle));
    while (!probe.is_finished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Polled just once, which is why the wait comes first: a pending poll would list nothing.
    slot.poll("Selecting addon directory", service);
    const auto errors = service.list_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Selecting addon directory");
    EXPECT_EQ(errors[0].message, "no dialog");
}

} // namespace
