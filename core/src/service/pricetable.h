// Refreshes the TamrielTradeCentre price tables of the chosen regions. Runs as a background task on its
// own service copy; the versions it returns are merged into the configuration by the caller.
#pragma once

#include "core/src/service/service.h"

#include <cstdint>
#include <optional>

namespace velkyn::core {

struct PriceTableUpdate {
    std::optional<std::uint64_t> na_version;
    std::optional<std::uint64_t> eu_version;
    std::optional<UtcTime> downloaded_at;
};

ServiceResult<PriceTableUpdate> update_price_table(const AddonService& service);

// Copies the present fields into the configuration; absent ones leave the stored values alone.
void apply_price_table_update(Config& config, const PriceTableUpdate& update);

} // namespace velkyn::core
