// Row of table addon_dir: a top-level folder inside AddOns that an add-on provides.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velkyn::entity {

struct AddonDir {
    int32_t addon_id{};
    std::string dir;

    bool operator==(const AddonDir&) const = default;
};

} // namespace velkyn::entity
