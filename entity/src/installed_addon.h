// Row of table installed_addon: a catalogue add-on the program considers installed.
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velkyn::entity {

struct InstalledAddon {
    int32_t addon_id{};
    std::string version;
    std::string date;

    bool operator==(const InstalledAddon&) const = default;
};

} // namespace velkyn::entity
