// The service's records as the window keeps them: one name per operation result, so the frame loop and
// the pages agree on them in one place. Plain values; any thread.
#pragma once

#include "core/src/config.h"
#include "core/src/service/queries.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The dependency, price-table and HarvestMap operations join the core one by one; until a header is
// there the window keeps the record shape it needs, and its operation stays unavailable.
#if __has_include("core/src/service/dependencies.h")
#include "core/src/service/dependencies.h"
#define VELKYN_HAVE_DEPENDENCIES 1
#endif
#if __has_include("core/src/service/harvestmap.h")
#include "core/src/service/harvestmap.h"
#define VELKYN_HAVE_HARVESTMAP 1
#endif
#if __has_include("core/src/service/pricetable.h")
#include "core/src/service/pricetable.h"
#define VELKYN_HAVE_PRICETABLE 1
#endif

namespace velkyn::app {

using core::AddonInfo;

#ifdef VELKYN_HAVE_DEPENDENCIES
using core::DependencyChoice;
using core::MissingDependency;
#else
struct MissingDependency {
    std::string missing_dir;
    std::string required_by;
    std::optional<std::int32_t> option_id;
    std::optional<std::string> option_name;
};
struct DependencyChoice {
    std::string dir;
    std::string required_by;
    std::optional<std::int32_t> selected;
    std::map<std::int32_t, std::string> to_install;
    bool ignore = false;
};
#endif

#ifdef VELKYN_HAVE_HARVESTMAP
using core::HarvestMapUpdate;
#else
struct HarvestMapUpdate {
    std::map<std::string, std::string> zone_hashes;
    std::optional<core::UtcTime> synced_at;
};
#endif

#ifdef VELKYN_HAVE_PRICETABLE
using core::PriceTableUpdate;
#else
struct PriceTableUpdate {
    std::optional<std::uint64_t> na_version;
    std::optional<std::uint64_t> eu_version;
    std::optional<core::UtcTime> downloaded_at;
};
#endif

using InstalledList = std::vector<AddonInfo>;
using MissingList = std::vector<MissingDependency>;

} // namespace velkyn::app
