#include "core/src/service/addon_work.h"

#include "core/src/service/install.h"

#include <fmt/format.h>

namespace velkyn::core {

ServiceResult<void> install_claimed(const AddonService& service, WorkClaim claim, bool update) {
    WorkProgress& progress = claim.progress();
    if (progress.cancelled()) {
        return {};
    }
    const ProgressScope scope(&progress);
    if (auto done = install_addon(service, claim.id(), update); !done && !progress.cancelled()) {
        report_install_error(service, claim.id(), update, done.error());
    }
    return {};
}

ServiceResult<void> remove_claimed(const AddonService& service, WorkClaim claim) {
    WorkProgress& progress = claim.progress();
    if (progress.cancelled()) {
        return {};
    }
    progress.set_stage(WorkStage::Unpacking);
    return remove(service, claim.id());
}

std::string busy_text(const AddonService& service, std::int32_t id) {
    const auto state = service.in_flight->state(id);
    const std::string name = service.display_name(id);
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
    }
    return fmt::format("{} is busy", name);
}

} // namespace velkyn::core
