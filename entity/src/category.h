// Row of table category: a catalogue category.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkyn::entity {

struct Category {
    int32_t id{};
    std::string title;
    std::optional<std::string> icon;
    std::optional<int32_t> file_count;

    bool operator==(const Category&) const = default;
};

} // namespace velkyn::entity
