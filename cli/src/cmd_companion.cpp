/*
 * Refreshes price tables and HarvestMap data, writes and reads backup files, installs from a
 * Minion list and clears the cache. The two refreshes share one path: refuse if the game's folders
 * may not be written, run the exchange behind a progress line, store what came back in the
 * configuration, then print it. The three file commands hand their operation to with_file, which
 * turns its result into an outcome and an exit status. Failed operations go to the service's error
 * list under a task title instead of through fail, and --json changes only what is printed.
 */
#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/service/backup.h"
#include "core/src/service/harvestmap.h"
#include "core/src/service/pricetable.h"

#include <fmt/format.h>

namespace velkyn::cli {
namespace {

// "NA: downloaded (version 12)", "EU: unchanged (version 9)", "NA: downloaded (version unknown)".
std::string region_text(const core::PriceTableRegion& region) {
    return fmt::format("{}: {} (version {})", region.region, region.downloaded ? "downloaded" : "unchanged",
                       region.version ? std::to_string(*region.version) : std::string("unknown"));
}

int pricetable(Context& context) {
    // Asked before the download, so a refused run transfers nothing and leaves the configuration
    // as it was.
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    auto update = [&] {
        ProgressLine progress(context, "Downloading price tables…");
        return core::update_price_table(context.service);
    }();
    if (!update) {
        context.service.report_error("Updating TTC PriceTable", update.error());
        return kExitFailed;
    }
    // Reached only after a successful update, so a failed one leaves the configuration alone.
    // save_config makes the change to the service's configuration and to the stored one, so the
    // lambda must be repeatable: it may not move anything out of *update, which the output below
    // reads as well.
    save_config(context, [&](core::Config& config) { core::apply_price_table_update(config, *update); });
    if (context.options.json) {
        Json out;
        out["na_version"] = optional_json(update->na_version);
        out["eu_version"] = optional_json(update->eu_version);
        // Both arms are made Json before the choice, so that a missing time becomes JSON null; a
        // bare nullptr beside a string would not mean that.
        out["downloaded_at"] =
            update->downloaded_at ? Json(core::format_rfc3339(*update->downloaded_at)) : Json(nullptr);
        Json regions = Json::array();
        for (const auto& region : update->regions) {
            regions.push_back(Json{{"region", region.region},
                                   {"downloaded", region.downloaded},
                                   {"version", optional_json(region.version)}});
        }
        out["regions"] = std::move(regions);
        print_json(out);
    } else {
        for (const auto& region : update->regions) {
            say(context, "{}\n", region_text(region));
        }
        // The closing line goes by downloaded_at, not by the regions: without a time it says there
        // was nothing to download.
        say(context, "{}\n", update->downloaded_at ? "Updated TTC PriceTable." : "Nothing to download.");
    }
    return kExitOk;
}

int harvestmap(Context& context) {
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    auto update = [&] {
        ProgressLine progress(context, "Exchanging HarvestMap data…");
        return core::update_harvestmap_data(context.service);
    }();
    if (!update) {
        context.service.report_error("Updating HarvestMap data", update.error());
        return kExitFailed;
    }
    save_config(context, [&](core::Config& config) { core::apply_harvestmap_update(config, *update); });
    if (context.options.json) {
        Json out;
        out["zone_hashes"] = update->zone_hashes;
        out["synced_at"] = update->synced_at ? Json(core::format_rfc3339(*update->synced_at)) : Json(nullptr);
        print_json(out);
    } else if (update->zone_hashes.empty()) {
        say(context, "Every zone is unchanged and fresh.\n");
    } else {
        for (const auto& [zone, digest] : update->zone_hashes) {
            say(context, "{}: {}\n", zone, digest);
        }
    }
    return kExitOk;
}

// Runs a maintenance operation on one file argument, reporting a failure under the window's task title.
template <class Operation>
int with_file(Context& context, std::string_view title, Operation operation, std::string_view outcome,
              std::string_view done) {
    const std::filesystem::path file(context.args[0]);
    // Taken before the operation runs, since the list may already hold earlier errors: with 2
    // before and 3 after, the run counts as failed although the operation returned success; with 2
    // and 2 it passed.
    const std::size_t errors_before = context.service.list_errors().size();
    if (auto result = operation(context.service, file); !result) {
        context.service.report_error(title, result.error());
        hint_when_catalogue_empty(context);
        // A failed run prints a record too, so a script reading --json finds an outcome either
        // way. The error text is in it here, and null in the case below, where the error list has
        // the details.
        if (context.options.json) {
            print_json(Json{{"file", core::display_path(file)},
                            {"outcome", "failed"},
                            {"error", result.error().to_string()}});
        }
        return kExitFailed;
    }
    // Some operations carry on past a failed part (an id of a Minion list that does not install) and
    // report it on the error list; the run then did not do all it said.
    if (context.service.list_errors().size() != errors_before) {
        hint_when_catalogue_empty(context);
        if (context.options.json) {
            print_json(Json{{"file", core::display_path(file)}, {"outcome", "failed"}, {"error", nullptr}});
        }
        return kExitFailed;
    }
    if (context.options.json) {
        print_json(Json{{"file", core::display_path(file)}, {"outcome", outcome}, {"error", nullptr}});
    } else {
        say(context, "{}\n", done);
    }
    return kExitOk;
}

int backup(Context& context) {
    return with_file(context, "Backing up addon data", core::backup, "written", "Backup written.");
}
int restore(Context& context) {
    return with_file(context, "Restoring addon data", core::restore, "restored", "Backup restored.");
}
int import_minion(Context& context) {
    // The list's add-ons are installed into AddOns like any install.
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    return with_file(context, "Importing Minion backup", core::import_minion, "imported",
                     "Minion list imported.");
}

int clear_cache(Context& context) {
    if (auto result = core::clear_cache(context.service); !result) {
        context.service.report_error("Clearing cache", result.error());
        return kExitFailed;
    }
    if (context.options.json) {
        print_json(Json{{"outcome", "cleared"}});
    } else {
        say(context, "Cache cleared.\n");
    }
    return kExitOk;
}

// The numbers 80 to 85 list these six in this order in --help. The usage "FILE" makes the parser
// demand one value, which with_file relies on when it reads args[0] unchecked.
const CommandRegistrar kPriceTable{
    {"pricetable", "", "refresh the TamrielTradeCentre price tables", pricetable, 80, "pricetable --json"}};
const CommandRegistrar kHarvestMap{
    {"harvestmap", "", "exchange HarvestMap data with its server", harvestmap, 81, "harvestmap"}};
const CommandRegistrar kBackup{{"backup", "FILE", "write installed add-ons and dependency choices to FILE",
                                backup, 82, "backup ~/velkyn-backup.json"}};
const CommandRegistrar kRestore{
    {"restore", "FILE", "read a backup FILE back", restore, 83, "restore ~/velkyn-backup.json"}};
const CommandRegistrar kImportMinion{{"import-minion", "FILE", "install the add-ons of a Minion list",
                                      import_minion, 84, "import-minion ~/Downloads/minion-backup.xml"}};
const CommandRegistrar kClearCache{
    {"clear-cache", "", "forget cached details and download data", clear_cache, 85, "clear-cache"}};

} // namespace
} // namespace velkyn::cli
