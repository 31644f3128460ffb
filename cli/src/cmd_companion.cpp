#include "cli/src/cli.h"
#include "core/src/service/backup.h"
#include "core/src/service/harvestmap.h"
#include "core/src/service/pricetable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkyn::cli {
namespace {

// "NA: downloaded (version 12)", "EU: unchanged (version 9)", "NA: downloaded (version unknown)".
std::string region_text(const core::PriceTableRegion& region) {
    return fmt::format("{}: {} (version {})", region.region, region.downloaded ? "downloaded" : "unchanged",
                       region.version ? std::to_string(*region.version) : std::string("unknown"));
}

int pricetable(Context& context) {
    auto update = core::update_price_table(context.service);
    if (!update) {
        context.service.report_error("Updating TTC PriceTable", update.error());
        return kExitFailed;
    }
    core::apply_price_table_update(context.service.config, *update);
    save_config(context);
    if (context.options.json) {
        nlohmann::ordered_json out;
        out["na_version"] = update->na_version ? nlohmann::ordered_json(*update->na_version) : nullptr;
        out["eu_version"] = update->eu_version ? nlohmann::ordered_json(*update->eu_version) : nullptr;
        out["downloaded_at"] = update->downloaded_at
                                   ? nlohmann::ordered_json(core::format_rfc3339(*update->downloaded_at))
                                   : nullptr;
        auto regions = nlohmann::ordered_json::array();
        for (const auto& region : update->regions) {
            regions.push_back(
                {{"region", region.region},
                 {"downloaded", region.downloaded},
                 {"version", region.version ? nlohmann::ordered_json(*region.version) : nullptr}});
        }
        out["regions"] = std::move(regions);
        fmt::print("{}\n", out.dump(2));
    } else {
        for (const auto& region : update->regions) {
            fmt::print("{}\n", region_text(region));
        }
        fmt::print("{}\n", update->downloaded_at ? "Updated TTC PriceTable." : "Nothing to download.");
    }
    return kExitOk;
}

int harvestmap(Context& context) {
    auto update = core::update_harvestmap_data(context.service);
    if (!update) {
        context.service.report_error("Updating HarvestMap data", update.error());
        return kExitFailed;
    }
    core::apply_harvestmap_update(context.service.config, *update);
    save_config(context);
    if (context.options.json) {
        nlohmann::ordered_json out;
        out["zone_hashes"] = update->zone_hashes;
        out["synced_at"] =
            update->synced_at ? nlohmann::ordered_json(core::format_rfc3339(*update->synced_at)) : nullptr;
        fmt::print("{}\n", out.dump(2));
    } else if (update->zone_hashes.empty()) {
        fmt::print("Every zone is unchanged and fresh.\n");
    } else {
        for (const auto& [zone, digest] : update->zone_hashes) {
            fmt::print("{}: {}\n", zone, digest);
        }
    }
    return kExitOk;
}

// Runs a maintenance operation on one file argument, reporting a failure under the window's task title.
template <class Operation>
int with_file(Context& context, std::string_view title, Operation operation, std::string_view done) {
    if (context.args.size() != 1) {
        return fail("expected exactly one FILE argument");
    }
    const std::size_t errors_before = context.service.list_errors().size();
    if (auto result = operation(context.service, std::filesystem::path(context.args[0])); !result) {
        context.service.report_error(title, result.error());
        return kExitFailed;
    }
    // Some operations carry on past a failed part (an id of a Minion list that does not install) and
    // report it on the error list; the run then did not do all it said.
    if (context.service.list_errors().size() != errors_before) {
        return kExitFailed;
    }
    fmt::print("{}\n", done);
    return kExitOk;
}

int backup(Context& context) {
    return with_file(context, "Backing up addon data", core::backup, "Backup written.");
}
int restore(Context& context) {
    return with_file(context, "Restoring addon data", core::restore, "Backup restored.");
}
int import_minion(Context& context) {
    return with_file(context, "Importing Minion backup", core::import_minion, "Minion list imported.");
}

int clear_cache(Context& context) {
    if (auto result = core::clear_cache(context.service); !result) {
        context.service.report_error("Clearing cache", result.error());
        return kExitFailed;
    }
    fmt::print("Cache cleared.\n");
    return kExitOk;
}

const CommandRegistrar kPriceTable{
    {"pricetable", "", "refresh the TamrielTradeCentre price tables", pricetable, 80}};
const CommandRegistrar kHarvestMap{
    {"harvestmap", "", "exchange HarvestMap data with its server", harvestmap, 81}};
const CommandRegistrar kBackup{
    {"backup", "FILE", "write installed add-ons and dependency choices to FILE", backup, 82}};
const CommandRegistrar kRestore{{"restore", "FILE", "read a backup FILE back", restore, 83}};
const CommandRegistrar kImportMinion{
    {"import-minion", "FILE", "install the add-ons of a Minion list", import_minion, 84}};
const CommandRegistrar kClearCache{
    {"clear-cache", "", "forget cached details and download data", clear_cache, 85}};

} // namespace
} // namespace velkyn::cli
