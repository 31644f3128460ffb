// Row of table game_compatibility: a game version an add-on release declares itself compatible with.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velkyn::entity {

struct GameCompatibility {
    int32_t addon_id{};
    int32_t id{};
    std::string version;
    std::string name;

    bool operator==(const GameCompatibility&) const = default;
};

} // namespace velkyn::entity
