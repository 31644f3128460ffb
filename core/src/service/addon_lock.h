// One writer per add-on, across every Velkyn running on the same data folder: the window, the command
// line, a second window. An install, update, removal or rollback holds the add-on's lock from its first
// look at the records to its last write, so two of them never interleave their moves and rows.
#pragma once

#include "core/src/file_lock.h"
#include "core/src/service/service.h"

#include <cstdint>

namespace velkyn::core {

// Takes the lock of add-on `id`, held until the returned lock is destroyed. Work that reports its progress
// (the window's) waits for a holder elsewhere, its stage saying so, until it is free or the work is
// cancelled; other callers (the command line) are refused at once with "{name} is being worked on by
// another Velkyn". The lock also keeps apart two pieces of work on one add-on inside one process.
ServiceResult<FileLock> lock_addon(const AddonService& service, std::int32_t id);

} // namespace velkyn::core
