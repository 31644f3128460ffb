/*
 * Serialises work on one add-on through a lock file in the data folder, polling while another
 * holder has it. The calling work's progress object decides whether to wait, shows the waiting
 * stage and carries the cancellation that ends the loop.
 */
#include "core/src/service/addon_lock.h"

#include "core/src/service/in_flight.h"

#include <chrono>
#include <fmt/format.h>
#include <thread>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockFolder = "locks";
constexpr auto kRetryInterval = std::chrono::milliseconds(100);

} // namespace

ServiceResult<FileLock> lock_addon(const AddonService& service, std::int32_t id) {
    const fs::path folder = service.data_dir() / kLockFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ServiceError::bare(fmt::format("{}: {}", folder.string(), ec.message())));
    }
    // One file per id: add-on 42 locks addon-42.lock and leaves other add-ons free.
    const fs::path file = folder / fmt::format("addon-{}.lock", id);
    WorkProgress* progress = current_progress();
    bool waiting = false;
    for (;;) {
        auto lock = FileLock::acquire(file, FileLock::Open::either);
        if (lock) {
            if (waiting) {
                // The progress pointer cannot be null here, because waiting is set only after the
                // null check below.
                progress->set_stage(WorkStage::Queued);
            }
            return std::move(*lock);
        }
        // Only a lock held elsewhere is worth retrying; another error ends the wait.
        if (!FileLock::held_elsewhere(lock.error())) {
            return std::unexpected(
                ServiceError::bare(fmt::format("{}: {}", file.string(), lock.error().message())));
        }
        // Tested only after a failed attempt, so a free lock is taken even by cancelled work.
        if (progress == nullptr || progress->cancelled()) {
            return std::unexpected(ServiceError::bare(
                fmt::format("{} is being worked on by another Velkyn; try again when it has finished",
                            service.display_name(id))));
        }
        if (!waiting) {
            progress->set_stage(WorkStage::WaitingForOther);
            waiting = true;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

} // namespace velkyn::core
