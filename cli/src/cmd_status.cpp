#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/service/queries.h"

#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkyn::cli {
namespace {

int status(Context& context) {
    const auto& service = context.service;
    std::int64_t counts[3] = {};
    const std::string_view tables[3] = {"addon", "category", "installed_addon"};
    for (int i = 0; i < 3; ++i) {
        auto counted = core::count_rows(service, tables[i]);
        if (!counted) {
            return fail(counted.error());
        }
        counts[i] = *counted;
    }
    const auto& config = service.config;
    if (context.options.json) {
        Json out;
        out["data_dir"] = core::display_path(service.data_dir());
        out["config_file"] = core::display_path(service.config_file());
        out["database"] = core::display_path(service.database_file());
        out["addon_dir"] =
            config.addon_dir.empty() ? Json(nullptr) : Json(core::display_path(config.addon_dir));
        out["file_list"] = config.file_list;
        out["file_details"] = config.file_details;
        out["list_files"] = config.list_files;
        out["category_list"] = config.category_list;
        out["addons"] = counts[0];
        out["categories"] = counts[1];
        out["installed"] = counts[2];
        print_json(out);
        return kExitOk;
    }
    print_text(stdout, "data folder:       {}\n", core::display_path(service.data_dir()));
    print_text(stdout, "configuration:     {}\n", core::display_path(service.config_file()));
    print_text(stdout, "database:          {}\n", core::display_path(service.database_file()));
    print_text(stdout, "AddOns folder:     {}\n",
               config.addon_dir.empty() ? "not set" : core::display_path(config.addon_dir));
    print_text(stdout, "file list:         {}\n", config.file_list);
    print_text(stdout, "file details:      {}\n", config.file_details);
    print_text(stdout, "list files:        {}\n", config.list_files);
    print_text(stdout, "category list:     {}\n", config.category_list);
    print_text(stdout, "catalogue add-ons: {}\n", counts[0]);
    print_text(stdout, "categories:        {}\n", counts[1]);
    print_text(stdout, "installed add-ons: {}\n", counts[2]);
    return kExitOk;
}

const CommandRegistrar kStatus{{"status", "",
                                "data folder, AddOns folder, feed URLs and the size of the catalogue copy",
                                status, 10, "status --json"}};
} // namespace

} // namespace velkyn::cli
