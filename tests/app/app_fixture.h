// Test helper: an App whose service operations are tasks the test finishes by hand, on a real task
// runtime, with a real service (configuration saved in a temporary folder, the real error list).
#pragma once

#include "core/src/service/service.h"
#include "core/src/tasks.h"
#include "src/app/app.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace velkyn::testing {

// One started task whose result the test provides.
template <class T> struct Gate {
    using Result = std::expected<T, core::ServiceError>;
    // Has to stay above `future`, whose initialiser takes the future from this promise; members
    // are initialised in the order they are declared.
    std::promise<Result> promise;
    std::shared_future<Result> future = promise.get_future().share();
    core::TaskHandle<Result> handle; // a copy, to wait until the result is in the cell
    bool finished = false;
    std::optional<core::WorkClaim> claim; // the add-on stays claimed until the task ends

    // Call it once per gate, a second set_value would throw. The claim is released before the
    // result is set, so the add-on is already free when the App sees the task end. The wait, at
    // most five seconds, makes sure that the next frame finds the result; after that it gives up
    // silently and the test's own checks fail.
    void finish(Result result) {
        finished = true;
        claim.reset();
        promise.set_value(std::move(result));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!handle.is_finished() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Exists for tasks without a value, where a default-made result means success.
    void succeed() requires std::is_void_v<T> { finish(Result{}); }
    void fail(std::string why) { finish(std::unexpected(core::ServiceError::db_get(std::move(why)))); }
};

// Entries stand in the order the tasks were started, so back() is the latest. The shared pointers
// keep each gate where it is while the vector grows.
template <class T> using Gates = std::vector<std::shared_ptr<Gate<T>>>;

// Records each operation the App starts and hands back a gate for it.
struct Script {
    core::TaskRuntime runtime;
    Gates<app::InstalledList> update_list;
    Gates<app::InstalledList> installed;
    Gates<app::MissingList> missing;
    Gates<app::PriceTableUpdate> price_table;
    Gates<app::HarvestMapUpdate> harvestmap;
    Gates<void> installs;
    // The add-on's id, and true for an update or false for a first install.
    std::vector<std::pair<std::int32_t, bool>> install_calls;
    Gates<void> removals;
    std::vector<std::int32_t> remove_calls;
    Gates<void> resolves;
    std::vector<std::vector<app::DependencyChoice>> resolve_calls;
    Gates<void> rollbacks;
    std::vector<std::string> rollback_calls; // "{id} {version} {with settings}"
    // The Settings page's maintenance tasks, with the file each was given.
    Gates<void> clear_installed;
    Gates<void> minion_imports;
    Gates<void> backups;
    Gates<void> restores;
    Gates<void> cache_clears;
    // Import, backup and restore share this list, in the order they were called.
    std::vector<std::filesystem::path> file_calls;

    // The spawned task does nothing but block on the gate's future until the test calls finish. It
    // holds its own copy of the shared future and not the gate. The App gets one handle and the
    // gate keeps another, so both can see the task end.
    template <class T> core::TaskHandle<typename Gate<T>::Result> open(Gates<T>& gates) {
        auto gate = std::make_shared<Gate<T>>();
        gate->handle = runtime.spawn([future = gate->future] { return future.get(); });
        gates.push_back(gate);
        return gate->handle;
    }

    // The lambdas capture this Script, so it must outlive the App that is given them. They ignore
    // the service argument and do none of the real work.
    app::Operations operations() {
        app::Operations ops;
        ops.update_addon_list = [this](core::AddonService) {
            return open(update_list);
        };
        ops.get_installed_addons = [this](core::AddonService) {
            return open(installed);
        };
        ops.missing_dependencies = [this](core::AddonService) {
            return open(missing);
        };
        ops.update_price_table = [this](core::AddonService) {
            return open(price_table);
        };
        ops.update_harvestmap_data = [this](core::AddonService) {
            return open(harvestmap);
        };
        ops.install = [this](core::AddonService, core::WorkClaim claim, bool update) {
            // The id is read here because the claim is moved away below. The claim goes into the
            // gate that open has just appended, which keeps the add-on in flight; dropping it
            // would free the add-on at once.
            install_calls.emplace_back(claim.id(), update);
            auto handle = open(installs);
            installs.back()->claim.emplace(std::move(claim));
            return handle;
        };
        ops.remove = [this](core::AddonService, core::WorkClaim claim) {
            remove_calls.push_back(claim.id());
            auto handle = open(removals);
            removals.back()->claim.emplace(std::move(claim));
            return handle;
        };
        ops.rollback = [this](core::AddonService, core::WorkClaim claim, std::string version, bool settings) {
            rollback_calls.push_back(std::to_string(claim.id()) + " " + version +
                                     (settings ? " true" : " false"));
            auto handle = open(rollbacks);
            rollbacks.back()->claim.emplace(std::move(claim));
            return handle;
        };
        ops.resolve_dependencies = [this](core::AddonService, std::vector<app::DependencyChoice> choices) {
            resolve_calls.push_back(std::move(choices));
            return open(resolves);
        };
        ops.clear_installed = [this](core::AddonService) {
            return open(clear_installed);
        };
        ops.import_minion = [this](core::AddonService, std::filesystem::path path) {
            file_calls.push_back(std::move(path));
            return open(minion_imports);
        };
        ops.backup = [this](core::AddonService, std::filesystem::path path) {
            file_calls.push_back(std::move(path));
            return open(backups);
        };
        ops.restore = [this](core::AddonService, std::filesystem::path path) {
            file_calls.push_back(std::move(path));
            return open(restores);
        };
        ops.clear_cache = [this](core::AddonService) {
            return open(cache_clears);
        };
        return ops;
    }

    // Unfinished tasks would keep the runtime's threads waiting at the end of the test.
    ~Script() {
        // One line for each gate list of the struct: the tasks of a list missing here would stay
        // blocked in future.get().
        release(update_list);
        release(installed);
        release(missing);
        release(price_table);
        release(harvestmap);
        release(installs);
        release(removals);
        release(resolves);
        release(rollbacks);
        release(clear_installed);
        release(minion_imports);
        release(backups);
        release(restores);
        release(cache_clears);
    }

    // Ends the tasks the test left open with an error, without waiting for them as finish does.
    // Gates already finished are skipped because a promise takes one result.
    template <class T> static void release(Gates<T>& gates) {
        for (auto& gate : gates) {
            if (!gate->finished) {
                gate->finished = true;
                gate->claim.reset();
                gate->promise.set_value(std::unexpected(core::ServiceError::db_get("test ended")));
            }
        }
    }
};

// `dir` is the folder in which the tests later look for config.json.
inline core::AddonService make_service(const std::filesystem::path& dir, core::Config config = {}) {
    // The frame loop never reaches the database itself: its operations are the script's.
    return core::AddonService(std::move(config), core::CatalogueClient{}, nullptr, dir);
}

// Marked as installed because these entries make up installed lists.
inline app::AddonInfo addon(std::int32_t id, std::string name) {
    app::AddonInfo info;
    info.id = id;
    info.name = std::move(name);
    info.installed = true;
    return info;
}

inline app::MissingDependency missing_row(std::string dir) {
    app::MissingDependency row;
    row.missing_dir = std::move(dir);
    row.required_by = "Someone";
    return row;
}

} // namespace velkyn::testing
