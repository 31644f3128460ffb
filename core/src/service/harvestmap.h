// Exchanges HarvestMap's saved node data with its data server, one zone group at a time. Runs as a
// background task on its own service copy; the result is merged into the configuration by the caller.
#pragma once

#include "core/src/service/service.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::core {

inline constexpr std::array<std::string_view, 5> kHarvestMapZones = {"AD", "EP", "DC", "DLC", "NF"};
inline constexpr std::int32_t kHarvestMapDataAddonId = 3034;

struct HarvestMapUpdate {
    std::map<std::string, std::string> zone_hashes;
    std::optional<UtcTime> synced_at;
};

ServiceResult<HarvestMapUpdate> update_harvestmap_data(const AddonService& service);

// Writes the result into the configuration the way the application remembers it.
void apply_harvestmap_update(Config& config, const HarvestMapUpdate& update);

} // namespace velkyn::core
