// Row of table addon_image: a screenshot of an add-on: thumbnail and full-size image links.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velkyn::entity {

struct AddonImage {
    int32_t addon_id{};
    int32_t index{}; // an SQL keyword: always quoted in statements
    std::string thumbnail;
    std::string image;

    bool operator==(const AddonImage&) const = default;
};

} // namespace velkyn::entity
