// install, update, update-all, remove and clear-installed: the add-on operations of the window's tables,
// one background task per add-on so a batch downloads in parallel, as "Update All" does.
#include "cli/src/cli.h"
#include "core/src/service/addon_work.h"
#include "core/src/service/install.h"
#include "core/src/service/queries.h"

#include <charconv>
#include <fmt/format.h>
#include <memory>

namespace velkyn::cli {
namespace {

std::optional<std::vector<std::int32_t>> parse_ids(std::span<const std::string> args) {
    std::vector<std::int32_t> ids;
    for (const auto& arg : args) {
        std::int32_t id = 0;
        const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), id);
        if (error != std::errc() || end != arg.data() + arg.size()) {
            fmt::print(stderr, "velkyn-cli: not an add-on id: {}\n", arg);
            return std::nullopt;
        }
        ids.push_back(id);
    }
    if (ids.empty()) {
        fmt::print(stderr, "velkyn-cli: give at least one add-on id\n");
        return std::nullopt;
    }
    return ids;
}

// Runs one install task per id at once and prints what each did; failures are on the service's error
// list, which the command line prints on standard error when the command ends.
int install_all(Context& context, const std::vector<std::int32_t>& ids, bool update) {
    std::vector<core::TaskHandle<core::ServiceResult<core::InstallOutcome>>> tasks;
    tasks.reserve(ids.size());
    // Held until every task has ended, so an id given twice meets its first claim whatever the timing.
    std::vector<std::shared_ptr<core::WorkClaim>> claims;
    for (const auto id : ids) {
        // One piece of work per add-on: an id given twice is refused, not downloaded twice.
        auto claim =
            context.service.in_flight->claim(id, update ? core::AddonWork::Update : core::AddonWork::Install);
        if (!claim) {
            fmt::print(stderr, "velkyn-cli: {}\n", core::busy_text(context.service, id));
            tasks.emplace_back();
            continue;
        }
        // Each task works on its own copy: the copies share the pool, HTTP client and error list.
        claims.push_back(std::make_shared<core::WorkClaim>(std::move(*claim)));
        tasks.push_back(runtime().spawn([service = context.service, id, update]() {
            auto outcome = core::install_addon(service, id, update);
            if (!outcome) {
                core::report_install_error(service, id, update, outcome.error());
            }
            return outcome;
        }));
    }
    int done = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!tasks[i].valid()) {
            continue;
        }
        const auto outcome = tasks[i].wait();
        if (!outcome) {
            continue;
        }
        ++done;
        const auto name = context.service.display_name(ids[i]);
        if (*outcome == core::InstallOutcome::UpToDate) {
            fmt::print("{} is already installed and up to date\n", name);
        } else {
            fmt::print("{} {}\n", update ? "Updated" : "Installed", name);
        }
    }
    return done == static_cast<int>(ids.size()) ? kExitOk : kExitFailed;
}

int cmd_install(Context& context) {
    const auto ids = parse_ids(context.args);
    return ids ? install_all(context, *ids, false) : kExitUsage;
}

int cmd_update(Context& context) {
    const auto ids = parse_ids(context.args);
    return ids ? install_all(context, *ids, true) : kExitUsage;
}

int cmd_update_all(Context& context) {
    if (!context.args.empty()) {
        return fail("update-all takes no arguments");
    }
    auto installed = core::query_installed_addons(context.service);
    if (!installed) {
        return fail(installed.error());
    }
    std::vector<std::int32_t> ids;
    for (const auto& addon : *installed) {
        // The window's rule: any difference from the catalogue version is an update.
        if (addon.installed_version.value_or("") != addon.version) {
            ids.push_back(addon.id);
        }
    }
    if (ids.empty()) {
        fmt::print("Every installed add-on is up to date\n");
        return kExitOk;
    }
    return install_all(context, ids, true);
}

int cmd_remove(Context& context) {
    const auto ids = parse_ids(context.args);
    if (!ids) {
        return kExitUsage;
    }
    for (const auto id : *ids) {
        const auto name = context.service.display_name(id);
        if (auto removed = core::remove(context.service, id); !removed) {
            return fail(removed.error());
        }
        fmt::print("Removed {}\n", name);
    }
    return kExitOk;
}

int cmd_clear_installed(Context& context) {
    if (!context.args.empty()) {
        return fail("clear-installed takes no arguments");
    }
    if (auto cleared = core::clear_installed(context.service); !cleared) {
        return fail(cleared.error());
    }
    fmt::print("Forgot every installed add-on; the AddOns folder is untouched\n");
    return kExitOk;
}

const CommandRegistrar kInstall{
    {"install", "ID...", "download, unpack and record add-ons, all at once", cmd_install, 40}};
const CommandRegistrar kUpdate{{"update", "ID...", "download and unpack add-ons again", cmd_update, 41}};
const CommandRegistrar kUpdateAll{
    {"update-all", "", "update every installed add-on whose catalogue version differs", cmd_update_all, 42}};
const CommandRegistrar kRemove{
    {"remove", "ID...", "forget add-ons and delete their folders from AddOns", cmd_remove, 43}};
const CommandRegistrar kClearInstalled{
    {"clear-installed", "", "forget every installed add-on, leaving the files", cmd_clear_installed, 44}};

} // namespace
} // namespace velkyn::cli
