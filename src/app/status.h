// The activity lines of the navigation panel: one per kind of running work, each with its share done
// when the work reports one. Plain values; any thread.
#pragma once

#include "core/src/service/in_flight.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::app {

struct StatusLine {
    std::string text;
    std::optional<float> fraction; // 0 to 1; none when the work tells no share (a bar that sweeps)

    bool operator==(const StatusLine&) const = default;
};

// What runs besides the per-add-on work.
struct Activity {
    bool catalogue = false;   // the catalogue update
    bool installed = false;   // a reload of the installed list
    bool price_table = false; // the TTC price table update
    bool harvestmap = false;  // the HarvestMap exchange
};

// "1 addon", "3 addons".
std::string addon_count(std::size_t count);

// The lines in the order they stack from the bottom: price table, HarvestMap, catalogue, installed
// list, then
// installs, updates, removals and rollbacks counted from the add-ons in flight. The share of a kind of
// add-on work is the mean of its add-ons': queued or waiting for the game counts 0, unpacking 1,
// downloading its received share (0 while the total is unknown).
std::vector<StatusLine> status_lines(const Activity& activity,
                                     const std::map<std::int32_t, core::WorkState>& work);

// What the loading screen waits for: "Updating catalogue" or "Loading installed addons".
std::string_view loading_text(bool catalogue);

} // namespace velkyn::app
