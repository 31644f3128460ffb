// scan: the installed scan of the AddOns folder (hand-copied add-ons, nested library folders, declared
// dependencies), printed as the installed list.
#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/service/scan.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

namespace velkyn::cli {
namespace {

int scan(Context& context) {
    if (const auto refused = refuse_without_addon_folder(context)) {
        return *refused;
    }
    auto installed = core::get_installed_addons(context.service);
    if (!installed) {
        return fail(installed.error());
    }
    // Sorted before the output splits, so the table and the JSON share one order. The comparison
    // is by character value, which puts "Zeta" before "alpha".
    std::sort(installed->begin(), installed->end(),
              [](const core::AddonInfo& a, const core::AddonInfo& b) { return a.name < b.name; });
    if (context.options.json) {
        Json out = Json::array();
        for (const auto& addon : *installed) {
            out.push_back(addon_json(addon));
        }
        print_json(out);
        return kExitOk;
    }
    // The first row is the heading, so the table is never empty. Cells are text, hence the id is
    // converted, and an add-on without a known installed version shows "-".
    std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "INSTALLED", "CATALOGUE"}};
    for (const auto& addon : *installed) {
        rows.push_back(
            {std::to_string(addon.id), addon.name, addon.installed_version.value_or("-"), addon.version});
    }
    print_table(rows);
    // Follows the table even when nothing was found, and then reads "0 add-ons installed in" and
    // the folder.
    say(context, "{} add-on{} installed in {}\n", installed->size(), installed->size() == 1 ? "" : "s",
        core::display_path(context.service.config.addon_dir));
    return kExitOk;
}

// A raw string, so the quotes around the example path need no escaping.
const CommandRegistrar kScan{
    {"scan", "", "scan the AddOns folder, record hand-copied add-ons, list what is installed", scan, 30,
     R"(scan --addon-dir "$HOME/Documents/Elder Scrolls Online/live/AddOns")"}};

} // namespace
} // namespace velkyn::cli
