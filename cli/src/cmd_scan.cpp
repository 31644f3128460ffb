// scan: the installed scan of the AddOns folder (hand-copied add-ons, nested library folders, declared
// dependencies), printed as the installed list.
#include "cli/src/cli.h"
#include "core/src/service/scan.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkyn::cli {
namespace {

using Json = nlohmann::ordered_json;

template <class T> Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json addon_json(const core::AddonInfo& addon) {
    Json out;
    out["id"] = addon.id;
    out["name"] = addon.name;
    out["author_name"] = addon.author_name;
    out["category"] = addon.category;
    out["version"] = addon.version;
    out["date"] = addon.date;
    out["installed"] = addon.installed;
    out["installed_version"] = optional_json(addon.installed_version);
    out["download_total"] = optional_json(addon.download_total);
    out["download_monthly"] = optional_json(addon.download_monthly);
    out["favorite_total"] = optional_json(addon.favorite_total);
    out["file_info_url"] = addon.file_info_url;
    out["download"] = optional_json(addon.download);
    out["file_name"] = optional_json(addon.file_name);
    out["md5"] = optional_json(addon.md5);
    out["category_icon"] = optional_json(addon.category_icon);
    return out;
}

std::size_t text_width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

int scan(Context& context) {
    if (!context.args.empty()) {
        std::fputs("velkyn-cli: scan takes no arguments\n", stderr);
        return kExitUsage;
    }
    if (context.service.config.addon_dir.empty()) {
        return fail("No AddOns folder is set: give --addon-dir DIR or choose one in the window");
    }
    auto installed = core::get_installed_addons(context.service);
    if (!installed) {
        return fail(installed.error());
    }
    std::sort(installed->begin(), installed->end(),
              [](const core::AddonInfo& a, const core::AddonInfo& b) { return a.name < b.name; });
    if (context.options.json) {
        Json out = Json::array();
        for (const auto& addon : *installed) {
            out.push_back(addon_json(addon));
        }
        // Versions and names come from manifests and the catalogue; a stray invalid byte must not abort.
        std::puts(out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "INSTALLED", "CATALOGUE"}};
    for (const auto& addon : *installed) {
        rows.push_back(
            {std::to_string(addon.id), addon.name, addon.installed_version.value_or("-"), addon.version});
    }
    std::vector<std::size_t> widths(rows.front().size());
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], text_width(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line.append(widths[i] - text_width(row[i]) + 2, ' ');
            }
        }
        std::puts(line.c_str());
    }
    fmt::print("{} add-on{} installed in {}\n", installed->size(), installed->size() == 1 ? "" : "s",
               core::display_path(context.service.config.addon_dir));
    return kExitOk;
}

const CommandRegistrar kScan{
    {"scan", "", "scan the AddOns folder, record hand-copied add-ons, list what is installed", scan, 30}};

} // namespace
} // namespace velkyn::cli
