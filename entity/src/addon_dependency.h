// Row of table addon_dependency: a folder an installed add-on's manifest declares it depends on.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velkyn::entity {

struct AddonDependency {
    int32_t addon_id{};
    std::string dependency_dir;

    bool operator==(const AddonDependency&) const = default;
};

} // namespace velkyn::entity
