// Test helper: a kept version of an add-on as the history lists it, for the pages that offer rollbacks.
#pragma once

#include "core/src/service/history.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velkyn::testing {

inline core::KeptVersion kept_version(std::int32_t id, std::string version,
                                      std::vector<std::string> settings = {}) {
    core::KeptVersion entry;
    entry.addon_id = id;
    entry.version = std::move(version);
    entry.settings = std::move(settings);
    return entry;
}

} // namespace velkyn::testing
