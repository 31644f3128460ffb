// Installs, updates, removals and rollbacks of claimed add-ons, as the window's tasks run them: the claim
// keeps a second piece of work on the same add-on out, and its progress hears how the work goes.
#pragma once

#include "core/src/game_guard.h"
#include "core/src/service/in_flight.h"
#include "core/src/service/service.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velkyn::core {

// The install task of a claimed add-on: install_addon with the claim's progress reported, a failure put
// on the error list (unless the work was cancelled). Always succeeds; cancelled before it began, it
// does nothing.
ServiceResult<void> install_claimed(const AddonService& service, WorkClaim claim, bool update);

// `remove` of a claimed add-on; cancelled before it began, it does nothing.
ServiceResult<void> remove_claimed(const AddonService& service, WorkClaim claim);

// Puts a kept version of a claimed add-on back (see `rollback`); cancelled before it began, it does
// nothing.
ServiceResult<void> rollback_claimed(const AddonService& service, WorkClaim claim,
                                     std::optional<std::string> version, bool with_settings);

// Runs unclaimed `work` once the game is closed. A quit that gives up the wait (stop_waiting_for_game)
// leaves the work undone, with an error: it must not write under the running game.
template <class Work>
auto after_the_game(Work work, std::chrono::milliseconds interval = std::chrono::seconds(2),
                    const std::filesystem::path& proc_root = "/proc") -> decltype(work()) {
    if (!wait_for_game_to_close(nullptr, interval, proc_root)) {
        return std::unexpected(ServiceError::bare("Stopped waiting for the game to close"));
    }
    return work();
}

// Holds claimed work back while the game runs, its stage saying so meanwhile (then Queued again).
// Returns false when the work was cancelled while it waited.
bool wait_for_game(WorkProgress& progress, std::chrono::milliseconds interval = std::chrono::seconds(2),
                   const std::filesystem::path& proc_root = "/proc");

// Why a second piece of work on `id` is refused: "{name} is already being installed" (updated, removed,
// rolled back).
std::string busy_text(const AddonService& service, std::int32_t id);

} // namespace velkyn::core
