// The service operations the frame loop starts, one entry each. The window uses `service_operations`;
// tests hand the App entries of their own to drive the frame procedure. Each entry is called on the
// main thread with a copy of the service and returns at once with the task's handle.
#pragma once

#include "core/src/service/history.h"
#include "core/src/service/in_flight.h"
#include "core/src/service/service.h"
#include "core/src/tasks.h"
#include "src/app/service_types.h"
#include "src/app/task_slot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velkyn::app {

template <class T> using TaskOf = typename TaskSlot<T>::Handle;

struct Operations {
    std::function<TaskOf<InstalledList>(core::AddonService)> update_addon_list;
    std::function<TaskOf<InstalledList>(core::AddonService)> get_installed_addons;
    std::function<TaskOf<MissingList>(core::AddonService)> missing_dependencies;
    std::function<TaskOf<PriceTableUpdate>(core::AddonService)> update_price_table;
    std::function<TaskOf<HarvestMapUpdate>(core::AddonService)> update_harvestmap_data;
    // The claim names the add-on and keeps it to this task until the task ends.
    std::function<TaskOf<void>(core::AddonService, core::WorkClaim, bool update)> install;
    std::function<TaskOf<void>(core::AddonService, core::WorkClaim)> remove;
    // Puts the kept `version` of the claimed add-on back, with its saved settings when asked.
    std::function<TaskOf<void>(core::AddonService, core::WorkClaim, std::string version, bool with_settings)>
        rollback;
    std::function<TaskOf<void>(core::AddonService, std::vector<DependencyChoice>)> resolve_dependencies;
    std::function<TaskOf<CategoryList>(core::AddonService)> list_categories;
    std::function<TaskOf<AddonList>(core::AddonService, std::int32_t category)> category_addons;
    std::function<TaskOf<AddonList>(core::AddonService, std::string author)> author_addons;
    // The Settings page's maintenance tasks.
    std::function<TaskOf<void>(core::AddonService)> clear_installed;
    std::function<TaskOf<void>(core::AddonService, std::filesystem::path)> import_minion;
    std::function<TaskOf<void>(core::AddonService, std::filesystem::path)> backup;
    std::function<TaskOf<void>(core::AddonService, std::filesystem::path)> restore;
    std::function<TaskOf<void>(core::AddonService)> clear_cache;
    // The versions kept for rollbacks: all of them, their size on disk, and deleting them.
    std::function<TaskOf<std::vector<core::KeptVersion>>(core::AddonService)> kept_versions;
    std::function<TaskOf<std::uint64_t>(core::AddonService)> history_size;
    std::function<TaskOf<void>(core::AddonService)> clear_history;
};

// The service's operations, each run on `runtime` with the service copy it is given. (An empty entry
// starts nothing: the App leaves the slot as it was.)
Operations service_operations(core::TaskRuntime& runtime);

} // namespace velkyn::app
