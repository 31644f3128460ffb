// Installs, updates and removals of claimed add-ons, as the window's tasks run them: the claim keeps a
// second piece of work on the same add-on out, and its progress hears how the work goes.
#pragma once

#include "core/src/service/in_flight.h"
#include "core/src/service/service.h"

#include <cstdint>
#include <string>

namespace velkyn::core {

// The install task of a claimed add-on: install_addon with the claim's progress reported, a failure put
// on the error list (unless the work was cancelled). Always succeeds; cancelled before it began, it
// does nothing.
ServiceResult<void> install_claimed(const AddonService& service, WorkClaim claim, bool update);

// `remove` of a claimed add-on; cancelled before it began, it does nothing.
ServiceResult<void> remove_claimed(const AddonService& service, WorkClaim claim);

// Why a second piece of work on `id` is refused: "{name} is already being installed" (updated, removed).
std::string busy_text(const AddonService& service, std::int32_t id);

} // namespace velkyn::core
