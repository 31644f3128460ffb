// history, rollback, restore-settings and clear-history: the versions kept before updates and removals,
// and putting one back.
#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/service/history.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace velkyn::cli {
namespace {

// Only the first argument is read. The commands turn nullopt into a usage error before they ask
// the service for anything.
std::optional<std::int32_t> one_id(const Context& context) {
    return context.args.empty() ? std::nullopt : parse_addon_id(context.args.front());
}

// Units are steps of 1024 with one decimal, and there is nothing below KB or above MB: 512 bytes
// give "0.5 KB", 1536 give "1.5 KB" and 1572864 give "1.5 MB".
std::string size_text(std::uint64_t bytes) {
    if (bytes >= 1024 * 1024) {
        // The cast comes before the division, so the fraction survives for the decimal.
        return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
}

// Shared by history, rollback and restore-settings, so all three describe a kept version with the
// same keys. The size stays a plain number of bytes here; size_text is for the printed list only.
Json kept_json(const core::KeptVersion& entry) {
    return Json{{"addon_id", entry.addon_id},
                {"name", entry.name},
                {"version", entry.version},
                {"folders", entry.folders},
                {"settings", entry.settings},
                {"reason", entry.reason},
                {"kept_at", core::format_rfc3339(entry.kept_at)},
                {"size", entry.size}};
}

int history(Context& context) {
    const auto id = one_id(context);
    if (!id) {
        return usage(fmt::format("not an add-on id: {}", context.args.front()));
    }
    auto kept = core::list_history(context.service, *id);
    if (!kept) {
        return fail(kept.error());
    }
    // Handled before the test for an empty list, so a script gets [] and not a sentence when
    // nothing is kept.
    if (context.options.json) {
        Json list = Json::array();
        for (const auto& entry : *kept) {
            list.push_back(kept_json(entry));
        }
        print_json(list);
        return kExitOk;
    }
    if (kept->empty()) {
        say(context, "No version of {} is kept\n", context.service.display_name(*id));
        return kExitOk;
    }
    for (const auto& entry : *kept) {
        // The time in brackets is written in the form --to accepts, so a player can copy it to
        // pick out one entry when the same version was kept more than once.
        print_text(stdout, "{}, before its {}, {}{}  (--to {})\n", core::kept_label(entry), entry.reason,
                   size_text(entry.size), entry.settings.empty() ? "" : ", with saved settings",
                   core::format_rfc3339(entry.kept_at));
    }
    return kExitOk;
}

// The id is checked first, then whether writing is allowed, and only then is core called, so
// neither refusal leaves anything half changed.
int rollback(Context& context) {
    const auto id = one_id(context);
    if (!id) {
        return usage(fmt::format("not an add-on id: {}", context.args.front()));
    }
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    // The core:: prefix tells the service function from the command of the same name. The value of
    // --to is handed on as typed; which kept version it means is decided there.
    auto restored =
        core::rollback(context.service, *id, context.options.to_version, context.options.with_settings);
    if (!restored) {
        return fail(restored.error());
    }
    if (context.options.json) {
        print_json(kept_json(*restored));
        return kExitOk;
    }
    // The settings are mentioned only when they were asked for and the kept version has some. With
    // --with-settings and none kept, the line just names the version.
    say(context, "Rolled back {} to {}{}\n", context.service.display_name(*id), core::kept_label(*restored),
        context.options.with_settings && !restored->settings.empty() ? " with its saved settings" : "");
    return kExitOk;
}

int restore_settings(Context& context) {
    const auto id = one_id(context);
    if (!id) {
        return usage(fmt::format("not an add-on id: {}", context.args.front()));
    }
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    // What comes back is the kept entry the settings belong to, so the message can name its
    // version, which need not be the installed one.
    auto restored = core::restore_settings(context.service, *id);
    if (!restored) {
        return fail(restored.error());
    }
    if (context.options.json) {
        print_json(kept_json(*restored));
        return kExitOk;
    }
    say(context, "Put back the saved settings of {} kept with version {}\n",
        context.service.display_name(*id), restored->version);
    return kExitOk;
}

// Works on the whole history: no id is read and no question is asked before the deletion starts.
int clear_history(Context& context) {
    if (auto cleared = core::clear_history(context.service); !cleared) {
        return fail(cleared.error());
    }
    if (context.options.json) {
        print_json(Json{{"cleared", true}});
        return kExitOk;
    }
    say(context, "Every kept version is deleted\n");
    return kExitOk;
}

const CommandRegistrar kHistory{
    {"history", "ID", "the versions of an add-on kept for a rollback", history, 46, "history 7 --json"}};
// The lambda adds the two options that only make sense for this command. They land in
// GlobalOptions, where rollback reads them through the context.
const CommandRegistrar kRollback{
    {"rollback", "ID", "put a kept version of an add-on back", rollback, 47,
     "rollback 7 --to 1.2 --with-settings", [](CLI::App& command, GlobalOptions& options) {
         command
             .add_option("--to", options.to_version,
                         "the kept version to put back (the newest of that version), or the time it was "
                         "kept as history shows it (else the newest other version)")
             ->type_name("VERSION|TIME");
         command.add_flag("--with-settings", options.with_settings,
                          "put the saved settings kept with it back too");
     }}};
const CommandRegistrar kRestoreSettings{{"restore-settings", "ID",
                                         "put back the newest saved settings kept for an add-on",
                                         restore_settings, 48, "restore-settings 7"}};
const CommandRegistrar kClearHistory{
    {"clear-history", "", "delete every kept version", clear_history, 49, "clear-history"}};

} // namespace
} // namespace velkyn::cli
