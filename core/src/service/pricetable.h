// Refreshes the TamrielTradeCentre price tables of the chosen regions. Runs as a background task on its
// own service copy; the versions it returns are merged into the configuration by the caller.
#pragma once

#include "core/src/service/service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::core {

// What happened to one region's table.
struct PriceTableRegion {
    std::string region; // "NA" or "EU"
    bool downloaded = false;
    // The server's table version: the one downloaded, or the stored one it still matches. Absent when
    // the server did not say.
    std::optional<std::uint64_t> version;
};

struct PriceTableUpdate {
    std::optional<std::uint64_t> na_version;
    std::optional<std::uint64_t> eu_version;
    std::optional<UtcTime> downloaded_at;
    std::vector<PriceTableRegion> regions; // in the order handled
};

ServiceResult<PriceTableUpdate> update_price_table(const AddonService& service);

// Copies the present fields into the configuration; absent ones leave the stored values alone.
void apply_price_table_update(Config& config, const PriceTableUpdate& update);

} // namespace velkyn::core
