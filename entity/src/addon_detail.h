// Row of table addon_detail: the long texts of an add-on whose details were loaded.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkyn::entity {

struct AddonDetail {
    int32_t id{};
    std::optional<std::string> description;
    std::optional<std::string> change_log;
    // The catalogue version the texts belong to; when it differs from addon.version they are stale.
    std::optional<std::string> version;

    bool operator==(const AddonDetail&) const = default;
};

} // namespace velkyn::entity
