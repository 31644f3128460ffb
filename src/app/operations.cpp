/*
 * Fills a table of callables that turn each window request into a job on the task runtime. A call
 * moves its arguments into the job, so the job owns its service copy and needs nothing from the
 * caller's frame, and the core function's result becomes the job's. Where work has to wait for the
 * game, the wait happens inside the job and not in the caller. Some jobs wrap the core call in
 * after_the_game, while those holding a claim first call wait_for_game with that claim's progress.
 */
#include "src/app/operations.h"

#include "core/src/game_guard.h"
#include "core/src/service/addon_work.h"
#include "core/src/service/backup.h"
#include "core/src/service/history.h"
#include "core/src/service/install.h"
#include "core/src/service/queries.h"
#include "core/src/service/scan.h"
#include "core/src/service/sync.h"

#include <memory>

namespace velkyn::app {
// Work that writes into the game's folders waits while the game runs: the game would overwrite or half
// read what changes under it. The status area says why it waits, and so do the rows of claimed add-ons.
Operations service_operations(core::TaskRuntime& runtime) {
    Operations ops;
    // Each entry copies this pointer, so the runtime has to outlive the returned Operations and
    // any copy of it that is still called.
    core::TaskRuntime* rt = &runtime;
    ops.update_addon_list = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::update_addon_list(service); });
    };
    ops.get_installed_addons = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::get_installed_addons(service); });
    };
    ops.missing_dependencies = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::missing_dependencies(service); });
    };
    ops.resolve_dependencies = [rt](core::AddonService service, std::vector<DependencyChoice> choices) {
        return rt->spawn([service = std::move(service), choices = std::move(choices)] {
            // The inner lambda can capture by reference because `service` and `choices` belong to
            // the job itself, which stays alive while this call runs.
            return core::after_the_game([&] { return core::resolve_dependencies(service, choices); });
        });
    };
    ops.update_price_table = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] {
            return core::after_the_game([&] { return core::update_price_table(service); });
        });
    };
    ops.update_harvestmap_data = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] {
            return core::after_the_game([&] { return core::update_harvestmap_data(service); });
        });
    };
    // The runtime keeps its jobs copyable, so a claim rides along in a shared holder.
    ops.install = [rt](core::AddonService service, core::WorkClaim claim, bool update) {
        auto held = std::make_shared<core::WorkClaim>(std::move(claim));
        return rt->spawn([service = std::move(service), held, update] {
            // The wait has to come first: it needs the claim's progress, and the next line moves
            // the claim out of the holder.
            core::wait_for_game(held->progress());
            // Moving from `*held` works in a non-mutable lambda because only the shared pointer is
            // const there, not the claim. It also means the job can run just once; a second run
            // would pass on a moved-from claim.
            return core::install_claimed(service, std::move(*held), update);
        });
    };
    ops.remove = [rt](core::AddonService service, core::WorkClaim claim) {
        auto held = std::make_shared<core::WorkClaim>(std::move(claim));
        // `held` is copied into the job, so the claim lives on after this entry returns, through
        // the whole wait for the game.
        return rt->spawn([service = std::move(service), held] {
            core::wait_for_game(held->progress());
            return core::remove_claimed(service, std::move(*held));
        });
    };
    ops.rollback = [rt](core::AddonService service, core::WorkClaim claim, std::string version,
                        bool with_settings) {
        auto held = std::make_shared<core::WorkClaim>(std::move(claim));
        // The job owns `version`, since the parameter is gone long before a wait for the game may
        // end.
        return rt->spawn([service = std::move(service), held, version = std::move(version), with_settings] {
            core::wait_for_game(held->progress());
            return core::rollback_claimed(service, std::move(*held), version, with_settings);
        });
    };
    ops.list_categories = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::list_categories(service); });
    };
    ops.category_addons = [rt](core::AddonService service, std::int32_t category) {
        return rt->spawn([service = std::move(service), category] {
            return core::get_category_addons(service, category);
        });
    };
    ops.author_addons = [rt](core::AddonService service, std::string author) {
        return rt->spawn([service = std::move(service), author = std::move(author)] {
            return core::get_author_addons(service, author);
        });
    };
    ops.clear_installed = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::clear_installed(service); });
    };
    ops.import_minion = [rt](core::AddonService service, std::filesystem::path path) {
        return rt->spawn([service = std::move(service), path = std::move(path)] {
            // It installs the list's add-ons.
            return core::after_the_game([&] { return core::import_minion(service, path); });
        });
    };
    ops.backup = [rt](core::AddonService service, std::filesystem::path path) {
        return rt->spawn(
            [service = std::move(service), path = std::move(path)] { return core::backup(service, path); });
    };
    ops.restore = [rt](core::AddonService service, std::filesystem::path path) {
        return rt->spawn(
            [service = std::move(service), path = std::move(path)] { return core::restore(service, path); });
    };
    ops.clear_cache = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::clear_cache(service); });
    };
    ops.kept_versions = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::list_history(service); });
    };
    ops.history_size = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] {
            // Wrapped by hand so that the job yields a ServiceResult holding a 64-bit size.
            return core::ServiceResult<std::uint64_t>(core::history_size(service));
        });
    };
    ops.clear_history = [rt](core::AddonService service) {
        return rt->spawn([service = std::move(service)] { return core::clear_history(service); });
    };
    // Every entry of Operations is set by now. A field added there needs its own assignment above,
    // or it stays an empty std::function.
    return ops;
}

} // namespace velkyn::app
