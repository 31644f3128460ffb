// The catalogue commands: refresh the local copy, and read categories, add-on lists, details and
// screenshots from it, as tables or as JSON records.

#include "bbcode-render/src/layout.h"
#include "bbcode-render/src/text.h"
#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/addon_rules.h"
#include "core/src/service/queries.h"
#include "core/src/service/sync.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkyn::cli {
namespace {

// Gives the one argument as an add-on id, or nothing when the count is not one or parse_addon_id
// rejects the text. Callers turn nothing into a usage mistake and quote args[0] in it, relying on
// the parser having demanded one value for the usage "ID".
std::optional<std::int32_t> addon_id_argument(const Context& context) {
    return context.args.size() == 1 ? parse_addon_id(context.args[0]) : std::nullopt;
}

int sync(Context& context) {
    // The lambda bounds the life of the progress line: it is destroyed, and so wiped, as the
    // lambda returns, before an error or the summary is printed. Declared in sync itself, it would
    // still stand on the terminal while those are written.
    auto updated = [&] {
        ProgressLine progress(context, "Downloading the catalogue…");
        return core::update_addon_list(context.service);
    }();
    if (!updated) {
        return fail(updated.error());
    }
    // What the copy holds afterwards, so a script can tell an empty catalogue from a full one.
    constexpr std::pair<std::string_view, std::string_view> kTables[] = {
        {"categories", "category"}, {"addons", "addon"},
        {"folders", "addon_dir"},   {"compatibility", "game_compatibility"},
        {"images", "addon_image"},
    };
    // Starts as JSON null and becomes an object at the first key. Each pair gives the output key
    // and the table counted for it, so "folders" holds the row count of addon_dir. The first count
    // that fails ends the command before anything is printed, so a script gets no partial record.
    Json counts;
    for (const auto& [key, table] : kTables) {
        auto counted = core::count_rows(context.service, table);
        if (!counted) {
            return fail(counted.error());
        }
        counts[std::string(key)] = *counted;
    }
    if (context.options.json) {
        print_json(counts);
        return kExitOk;
    }
    // The counts are read back by the keys of kTables, so renaming a key there means renaming it
    // here: operator[] would add a null for an unknown key, and get would throw on it.
    say(context,
        "Updated addon list: {} add-ons, {} categories, {} folders, {} compatibility entries, {} images\n",
        counts["addons"].get<std::int64_t>(), counts["categories"].get<std::int64_t>(),
        counts["folders"].get<std::int64_t>(), counts["compatibility"].get<std::int64_t>(),
        counts["images"].get<std::int64_t>());
    return kExitOk;
}

int categories(Context& context) {
    auto listed = core::list_categories(context.service);
    if (!listed) {
        return fail(listed.error());
    }
    if (context.options.json) {
        Json out = Json::array();
        for (const auto& category : *listed) {
            out.push_back(Json{{"id", category.id},
                               {"title", category.title},
                               {"file_count", optional_json(category.file_count)}});
        }
        print_json(out);
        return kExitOk;
    }
    // The first row holds the headings, and each later row must have its cells in the same order.
    // A category without a count shows "-", which keeps it apart from one that counts 0.
    std::vector<std::vector<std::string>> rows = {{"ID", "TITLE", "ADD-ONS"}};
    for (const auto& category : *listed) {
        rows.push_back({std::to_string(category.id), category.title,
                        category.file_count ? std::to_string(*category.file_count) : "-"});
    }
    print_table(rows);
    return kExitOk;
}

// Add-on rows as a table or as JSON records.
int print_addons(Context& context, const std::vector<core::AddonInfo>& addons) {
    if (context.options.json) {
        Json out = Json::array();
        for (const auto& addon : addons) {
            out.push_back(addon_json(addon));
        }
        print_json(out);
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows = {
        {"ID", "NAME", "AUTHOR", "CATEGORY", "VERSION", "INSTALLED", "DOWNLOADS"}};
    for (const auto& addon : addons) {
        // INSTALLED tells three cases apart: "-" when the add-on is not installed, "?" when it is
        // installed but its version is not known, else the installed version. Reading
        // installed_version alone would merge the first two.
        rows.push_back({std::to_string(addon.id), addon.name, addon.author_name, addon.category,
                        addon.version, addon.installed ? addon.installed_version.value_or("?") : "-",
                        addon.download_total.value_or("-")});
    }
    print_table(rows);
    return kExitOk;
}

int list(Context& context) {
    const auto& args = context.args;
    core::ServiceResult<std::vector<core::AddonInfo>> addons;
    // The parser only knows that list takes one or two values; which pairs make sense is decided
    // here, by count and word together. So "list category" without an id and "list installed 5"
    // both match no branch and end as usage mistakes, before the service is asked.
    if (args.size() == 2 && args[0] == "category") {
        const auto id = core::parse_catalogue_int(args[1]);
        if (!id) {
            return usage(fmt::format("category id {} is not a number", args[1]));
        }
        addons = core::get_category_addons(context.service, *id);
    } else if (args.size() == 2 && args[0] == "author") {
        addons = core::get_author_addons(context.service, args[1]);
    } else if (args.size() == 1 && args[0] == "installed") {
        addons = core::query_installed_addons(context.service);
    } else {
        return usage("list takes one of: category ID, author NAME, installed");
    }
    if (!addons) {
        return fail(addons.error());
    }
    return print_addons(context, *addons);
}

// Find More's search: names holding TEXT in any letter case, in one category or the whole catalogue,
// most downloaded first.
int search(Context& context) {
    if (context.args.size() != 1) {
        return usage("search needs one TEXT (quote it when it has spaces)");
    }
    // Without --category the search covers the whole catalogue. The option is kept as text until
    // here, so a value that is no number gives a usage message and kExitUsage, as it does for
    // list.
    std::int32_t category = core::kAllCategories;
    if (context.options.category) {
        const auto id = core::parse_catalogue_int(*context.options.category);
        if (!id) {
            return usage(fmt::format("category id {} is not a number", *context.options.category));
        }
        category = *id;
    }
    auto addons = core::get_category_addons(context.service, category);
    if (!addons) {
        return fail(addons.error());
    }
    return print_addons(context, core::search_by_name(std::move(*addons), context.args[0]));
}

int details(Context& context) {
    const auto id = addon_id_argument(context);
    if (!id) {
        return usage(fmt::format("not an add-on id: {}", context.args[0]));
    }
    // A failed refresh is on the error list (printed after the command); the stored details still show.
    auto found = core::get_addon_details(context.service, *id);
    // Two things can be absent: the outer result fails when the lookup itself did, and the inner
    // optional is empty when it worked but holds no details for this id. Both must be tested
    // before **found is read, and addon then refers into found, which has to stay alive until the
    // last print.
    if (!found) {
        return fail(found.error());
    }
    if (!*found) {
        return fail(fmt::format("No details stored for addon {}", *id));
    }
    const core::AddonInfo& addon = **found;
    if (context.options.json) {
        print_json(addon_json(addon));
        return kExitOk;
    }
    const auto or_dash = [](const std::optional<std::string>& text) {
        return text.value_or("-");
    };
    print_text(stdout, "{} (#{})\n", addon.name, addon.id);
    print_text(stdout, "author:       {}\n", addon.author_name);
    print_text(stdout, "category:     {}\n", addon.category);
    print_text(stdout, "version:      {}{}\n", addon.version,
               addon.installed ? fmt::format(" (installed: {})", or_dash(addon.installed_version)) : "");
    print_text(stdout, "released:     {}\n", addon.date);
    print_text(stdout, "downloads:    {} total, {} this month, {} favourites\n",
               or_dash(addon.download_total), or_dash(addon.download_monthly), or_dash(addon.favorite_total));
    // Left out altogether when there is no version, where the other optional fields show "-". A
    // version without a name still prints, with "-" in the brackets.
    if (addon.game_compat_version) {
        print_text(stdout, "compatible:   {} ({})\n", *addon.game_compat_version,
                   or_dash(addon.game_compat_name));
    }
    print_text(stdout, "web page:     {}\n", addon.file_info_url);
    print_text(stdout, "archive:      {} (md5 {})\n", or_dash(addon.file_name), or_dash(addon.md5));
    print_text(stdout, "download:     {}\n", or_dash(addon.download));
    // Readable text unless the source is asked for; each ends with its last line.
    const auto text = [&context](const std::optional<std::string>& source) {
        if (!source) {
            return std::string("-\n");
        }
        std::string shown =
            context.options.raw
                ? *source
                : bbcode_render::readable_text(bbcode_render::layout_bbcode(*source).blocks());
        // empty is tested first because back() on an empty string is undefined. So "abc" gets a
        // line end, a text that has one gets no second, and an empty text prints as a blank line.
        if (shown.empty() || shown.back() != '\n') {
            shown.push_back('\n');
        }
        return shown;
    };
    print_text(stdout, "\ndescription:\n{}", text(addon.description));
    print_text(stdout, "\nchange log:\n{}", text(addon.change_log));
    return kExitOk;
}

int images(Context& context) {
    const auto id = addon_id_argument(context);
    if (!id) {
        return usage(fmt::format("not an add-on id: {}", context.args[0]));
    }
    if (const auto refused = refuse_unknown_addon(context, *id)) {
        return *refused;
    }
    auto listed = core::get_addon_images(context.service, *id);
    if (!listed) {
        return fail(listed.error());
    }
    if (context.options.json) {
        Json out = Json::array();
        for (const auto& image : *listed) {
            out.push_back(
                Json{{"index", image.index}, {"thumbnail", image.thumbnail}, {"image", image.image}});
        }
        print_json(out);
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows = {{"INDEX", "THUMBNAIL", "IMAGE"}};
    for (const auto& image : *listed) {
        rows.push_back({std::to_string(image.index), image.thumbnail, image.image});
    }
    print_table(rows);
    return kExitOk;
}

// These objects register their commands during static initialisation. Command keeps string views,
// so the texts must outlive it, as literals do. The number sets the place in --help, not the order
// here: search has 25 and so comes after images with 24.
const CommandRegistrar kSync{
    {"sync", "", "refresh the local catalogue copy from the catalogue", sync, 20, "sync"}};
const CommandRegistrar kCategories{
    {"categories", "", "the catalogue's categories", categories, 21, "categories --json"}};
const CommandRegistrar kList{{"list", "WHICH [VALUE]", "add-ons of: category ID, author NAME, or installed",
                              list, 22, "list category 39"}};
const CommandRegistrar kSearch{
    {"search", "TEXT", "add-ons whose name holds TEXT, most downloaded first", search, 25,
     "search \"map pins\" --category 39", [](CLI::App& command, GlobalOptions& options) {
         // The parser writes into options.category while parsing, so the object passed in must
         // outlive that. The lambda captures nothing, since Command::options is a plain function
         // pointer.
         command.add_option("--category", options.category, "look only in this category and those below it")
             ->type_name("ID");
     }}};
const CommandRegistrar kDetails{
    {"details", "ID",
     "an add-on's details, loaded from the catalogue when stale; its texts as readable text, or as their "
     "BBCode source with --raw",
     details, 23, "details 7 --raw", [](CLI::App& command, GlobalOptions& options) {
         command.add_flag("--raw", options.raw, "the description and change log as their BBCode source");
     }}};
const CommandRegistrar kImages{{"images", "ID", "an add-on's screenshots", images, 24, "images 7 --json"}};

} // namespace
} // namespace velkyn::cli
