// Row of table manual_dependency: the player's decision about a missing dependency folder.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkyn::entity {

struct ManualDependency {
    std::string addon_dir;
    std::optional<int32_t> satisfied_by;
    std::optional<bool> ignore;

    bool operator==(const ManualDependency&) const = default;
};

} // namespace velkyn::entity
