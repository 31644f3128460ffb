// One piece of work per add-on at a time, and what that work tells while it runs: the claims of the
// service's registry, the download's progress from the stand-in's Content-Length, and cancelling a
// download so that the add-on stays as it was.
#include "core/src/service/addon_work.h"
#include "core/src/service/install.h"
#include "core/src/tasks.h"
#include "tests/install/install_support.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace velkyn::core {
namespace {

using velkyn::testing::addon_listing;
using velkyn::testing::build_zip;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the registry that lets one piece of work hold an add-on, first alone, then through real
// installs. A claim is taken on the calling thread, moved into the task and given up when the
// object holding it is destroyed; until then state() reports its stage and byte counts to other
// threads. Cancelling marks the claims held at that moment, and the install notices the mark and
// ends without an error. The install tests slow the server down so that the main thread can watch
// or cancel a download midway.
TEST(InFlight, OneClaimPerAddonUntilItEnds) {
    InFlight registry;
    auto update = registry.claim(7, AddonWork::Update);
    ASSERT_TRUE(update.has_value());
    EXPECT_FALSE(registry.claim(7, AddonWork::Update).has_value()) << "two updates of one add-on";
    EXPECT_FALSE(registry.claim(7, AddonWork::Remove).has_value()) << "a removal while it updates";
    auto other = registry.claim(8, AddonWork::Remove);
    ASSERT_TRUE(other.has_value()) << "other add-ons are free";
    // The refused claims left no trace: the work is still Update although a Remove was asked for
    // in between.
    EXPECT_EQ(registry.state(7)->work, AddonWork::Update);
    EXPECT_EQ(registry.state(7)->stage, WorkStage::Queued);

    // A claim that moves (into a task) keeps the add-on; the moved-from husk releases nothing.
    WorkClaim moved = std::move(*update);
    update.reset();
    EXPECT_TRUE(registry.state(7).has_value());
    // Reaches add-on 8 as well, whose claim is still held; a cancelled claim keeps its add-on
    // until it is destroyed.
    registry.cancel_all();
    EXPECT_TRUE(moved.progress().cancelled());
    { const WorkClaim ending = std::move(moved); }
    EXPECT_FALSE(registry.state(7).has_value());
    auto again = registry.claim(7, AddonWork::Install);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->progress().cancelled()) << "a cancel reaches only the work of its time";
    // The two are the new claim on add-on 7 and the cancelled one on add-on 8.
    EXPECT_EQ(registry.snapshot().size(), 2u);
}

// With a known total the label is a percentage capped at 100, so 150 of 100 reads 100 %. A total
// of 0 means unknown and shows the amount instead, in steps of 1024: 1572864 bytes become 1.5 MB.
// Outside the download the counts are ignored, and queued or waiting work reads the same whatever
// its kind.
TEST(InFlight, WorkLabels) {
    const struct {
        WorkState state;
        std::string label;
    } cases[] = {
        {{AddonWork::Update, WorkStage::Queued, 0, 0}, "queued"},
        {{AddonWork::Update, WorkStage::Downloading, 42, 100}, "downloading 42 %"},
        {{AddonWork::Install, WorkStage::Downloading, 150, 100}, "downloading 100 %"},
        {{AddonWork::Install, WorkStage::Downloading, 3 * 1024 * 1024 / 2, 0}, "downloading 1.5 MB"},
        {{AddonWork::Install, WorkStage::Downloading, 2048, 0}, "downloading 2 kB"},
        {{AddonWork::Install, WorkStage::Unpacking, 100, 100}, "unpacking"},
        {{AddonWork::Remove, WorkStage::Unpacking, 0, 0}, "removing"},
        {{AddonWork::Rollback, WorkStage::Unpacking, 0, 0}, "rolling back"},
        {{AddonWork::Remove, WorkStage::WaitingForGame, 0, 0}, "Waiting for the game to close"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(work_label(c.state), c.label);
    }
}

class ClaimedInstall : public velkyn::testing::InstallFixture {
protected:
    // Add-on 7 with an archive of about 64 kB that the stand-in sends in slow pieces.
    void start_slow() {
        standin::Dataset dataset;
        dataset.put_addon(addon_listing(7, {"Foo"}));
        start(std::move(dataset));
        // The fixed seed gives the same bytes on every run. Zeros would deflate to almost nothing
        // and arrive in a single piece, leaving no progress to see.
        std::mt19937 random(7);
        std::string filler(64 * 1024, '\0');
        for (char& byte : filler) {
            byte = static_cast<char>(random()); // does not compress away
        }
        serve_archive(7, build_zip({{"Foo/Foo.txt", "## Title: Foo\n"}, {"Foo/data.bin", filler}}, root()));
        // Some 64 kB in pieces of 8 kB, 40 ms apart, takes roughly 300 ms, long enough for polling
        // every few milliseconds to catch it midway.
        server().add_fault(
            {.path_prefix = "/downloads/", .trickle_bytes = 8 * 1024, .trickle_interval = 40ms});
    }

    // Installs add-on 7 on a task, as the window does: claimed first, the claim travelling with it.
    TaskHandle<ServiceResult<void>> start_install() {
        // Claimed before the task is spawned, so state(7) already answers when this function
        // returns, even if the task has not begun.
        auto claim = service().in_flight->claim(7, AddonWork::Install);
        EXPECT_TRUE(claim.has_value());
        // The shared pointer keeps the lambda copyable while the claim has a single owner. It also
        // allows the move out of a lambda that is not mutable, because constness stops at the
        // pointer.
        auto held = std::make_shared<WorkClaim>(std::move(*claim));
        return m_runtime.spawn(
            [copy = service(), held] { return install_claimed(copy, std::move(*held), false); });
    }

    // Being a member of the derived class, it is destroyed before the fixture's service and
    // server, which its tasks use.
    TaskRuntime m_runtime;
};

TEST_F(ClaimedInstall, ProgressComesFromTheDownloadAndTheClaimEndsWithTheTask) {
    start_slow();
    const std::uint64_t size = server().dataset().archives.at("7").size();
    auto task = start_install();

    std::vector<WorkState> seen;
    while (!task.is_finished()) {
        // The claim can end just before the task counts as finished, so an empty state is skipped
        // here.
        if (const auto state = service().in_flight->state(7)) {
            seen.push_back(*state);
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(task.wait().has_value());
    EXPECT_TRUE(service().list_errors().empty());
    EXPECT_FALSE(service().in_flight->state(7).has_value());
    EXPECT_TRUE(fs::exists(addons() / "Foo" / "data.bin"));

    // Both bounds are needed: a count that jumped from 0 straight to the full size would not show
    // progress during the transfer.
    const auto partway = std::find_if(seen.begin(), seen.end(), [size](const WorkState& state) {
        return state.stage == WorkStage::Downloading && state.received > 0 && state.received < size;
    });
    ASSERT_NE(partway, seen.end()) << "no progress seen during the download of " << size << " bytes";
    EXPECT_EQ(partway->total, size) << "the total is the archive's Content-Length";
    // Compares the enum's numeric values, so the declaration order of the stages has to follow the
    // order in which an install passes through them.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(static_cast<int>(seen[i].stage), static_cast<int>(seen[i - 1].stage))
            << "stages only advance";
    }
}

TEST_F(ClaimedInstall, CancellingADownloadLeavesTheAddonAsItWas) {
    start_slow();
    auto task = start_install();
    // Waits for the first bytes so that the cancel lands inside the transfer and not before it;
    // most of the archive is still to come then.
    while (service().in_flight->state(7).value_or(WorkState{}).received == 0) {
        std::this_thread::sleep_for(2ms);
    }
    service().in_flight->cancel_all();
    // A cancelled install returns success, so callers cannot tell it from a finished one by the
    // result alone.
    EXPECT_TRUE(task.wait().has_value());
    EXPECT_TRUE(service().list_errors().empty()) << "a cancelled install is no failure to list";
    EXPECT_FALSE(fs::exists(addons() / "Foo"));
    EXPECT_TRUE(rows(R"(SELECT * FROM "installed_addon")").empty());
    // Also requires an empty temporary folder, so the partly received archive has to be gone.
    expect_outside_untouched();

    // Cancelled before it began, the work does nothing at all.
    auto queued = service().in_flight->claim(7, AddonWork::Install);
    ASSERT_TRUE(queued.has_value());
    service().in_flight->cancel_all();
    // Drops the requests of the first install, so the list checked below can hold only what the
    // cancelled claim caused.
    server().clear_requests();
    EXPECT_TRUE(install_claimed(service(), std::move(*queued), false).has_value());
    EXPECT_TRUE(server().requests().empty());
}

} // namespace
} // namespace velkyn::core
