// Row of table category_parent: an edge of the category tree: category id lies under parent_id.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>

namespace velkyn::entity {

struct CategoryParent {
    int32_t id{};
    int32_t parent_id{};

    bool operator==(const CategoryParent&) const = default;
};

} // namespace velkyn::entity
