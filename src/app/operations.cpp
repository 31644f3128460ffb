#include "src/app/operations.h"

#include "core/src/service/sync.h"

#if __has_include("core/src/service/scan.h")
#include "core/src/service/scan.h"
#define VELKYN_HAVE_SCAN 1
#endif
#if __has_include("core/src/service/install.h")
#include "core/src/service/install.h"
#define VELKYN_HAVE_INSTALL 1
#endif

namespace velkyn::app {

Operations service_operations(core::TaskRuntime& runtime) {
    Operations ops;
    core::TaskRuntime* rt = &runtime;
    ops.update_addon_list = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::update_addon_list(service); });
    };
#ifdef VELKYN_HAVE_SCAN
    ops.get_installed_addons = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::get_installed_addons(service); });
    };
#endif
#ifdef VELKYN_HAVE_DEPENDENCIES
    ops.missing_dependencies = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::missing_dependencies(service); });
    };
    ops.resolve_dependencies = [rt](core::AddonService service, std::vector<DependencyChoice> choices) {
        return rt->spawn([service = std::move(service), choices = std::move(choices)] {
            return core::resolve_dependencies(service, choices);
        });
    };
#endif
#ifdef VELKYN_HAVE_PRICETABLE
    ops.update_price_table = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::update_price_table(service); });
    };
#endif
#ifdef VELKYN_HAVE_HARVESTMAP
    ops.update_harvestmap_data = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::update_harvestmap_data(service); });
    };
#endif
#ifdef VELKYN_HAVE_INSTALL
    ops.install = [rt](core::AddonService service, std::int32_t id, bool update) {
        return rt->spawn(
            [service = std::move(service), id, update] { return core::install(service, id, update); });
    };
    ops.remove = [rt](core::AddonService service, std::int32_t id) {
        return rt->spawn([service = std::move(service), id] { return core::remove(service, id); });
    };
#endif
    return ops;
}

} // namespace velkyn::app
