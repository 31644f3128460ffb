// The service's records as the window keeps them: one name per operation result, so the frame loop and
// the pages agree on them in one place. Plain values; any thread.
#pragma once

#include "core/src/service/dependencies.h"
#include "core/src/service/harvestmap.h"
#include "core/src/service/pricetable.h"
#include "core/src/service/queries.h"

#include <vector>

namespace velkyn::app {

using core::AddonInfo;
using core::CategoryEntry;
using core::DependencyChoice;
using core::HarvestMapUpdate;
using core::MissingDependency;
using core::PriceTableUpdate;

using InstalledList = std::vector<AddonInfo>;
using AddonList = std::vector<AddonInfo>;
using CategoryList = std::vector<CategoryEntry>;
using MissingList = std::vector<MissingDependency>;

} // namespace velkyn::app
