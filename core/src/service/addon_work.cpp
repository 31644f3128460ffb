/*
 * Runs the claimed add-on jobs and words the refusal when an add-on is already taken. The three
 * claimed runners follow one pattern: they own the claim for the whole call, return early when it
 * was cancelled, put its progress in scope and then hand the id to the operation itself.
 * Installing differs in that a failure is reported here and not returned.
 */
#include "core/src/service/addon_work.h"

#include "core/src/game_guard.h"
#include "core/src/service/history.h"
#include "core/src/service/install.h"

#include <fmt/format.h>

namespace velkyn::core {

ServiceResult<void> install_claimed(const AddonService& service, WorkClaim claim, bool update) {
    WorkProgress& progress = claim.progress();
    if (progress.cancelled()) {
        return {};
    }
    const ProgressScope scope(&progress);
    auto done = install_addon(service, claim.id(), update);
    // A failure after a cancel is dropped without a report, but an install that finished in spite
    // of one still gives its notes.
    if (!done && !progress.cancelled()) {
        report_install_error(service, claim.id(), update, done.error());
    } else if (done) {
        report_install_notes(service, claim.id(), *done);
    }
    return {};
}

ServiceResult<void> remove_claimed(const AddonService& service, WorkClaim claim) {
    WorkProgress& progress = claim.progress();
    if (progress.cancelled()) {
        return {};
    }
    const ProgressScope scope(&progress);
    progress.set_stage(WorkStage::Unpacking);
    return remove(service, claim.id());
}

ServiceResult<void> rollback_claimed(const AddonService& service, WorkClaim claim,
                                     std::optional<std::string> version, bool with_settings) {
    WorkProgress& progress = claim.progress();
    if (progress.cancelled()) {
        return {};
    }
    const ProgressScope scope(&progress);
    progress.set_stage(WorkStage::Unpacking);
    if (auto done = rollback(service, claim.id(), version, with_settings); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return {};
}

bool wait_for_game(WorkProgress& progress, std::chrono::milliseconds interval,
                   const std::filesystem::path& proc_root) {
    // With no game running the stage stays untouched, and a cancel that came earlier still gives
    // false.
    if (!game_running(proc_root)) {
        return !progress.cancelled();
    }
    progress.set_stage(WorkStage::WaitingForGame);
    const bool gone = wait_for_game_to_close(progress.cancel_flag(), interval, proc_root);
    // Set back even when the wait was cancelled; the caller learns of that from the result alone.
    progress.set_stage(WorkStage::Queued);
    return gone;
}

std::string busy_text(const AddonService& service, std::int32_t id) {
    const auto state = service.in_flight->state(id);
    const std::string name = service.display_name(id);
    // The other work may have ended before this lookup, leaving no state to name.
    if (!state) {
        return fmt::format("{} is busy", name);
    }
    switch (state->work) {
    case AddonWork::Install:
        return fmt::format("{} is already being installed", name);
    case AddonWork::Update:
        return fmt::format("{} is already being updated", name);
    case AddonWork::Remove:
        return fmt::format("{} is already being removed", name);
    case AddonWork::Rollback:
        return fmt::format("{} is already being rolled back", name);
    }
    return fmt::format("{} is busy", name);
}

} // namespace velkyn::core
