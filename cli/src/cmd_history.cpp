// history, rollback, restore-settings and clear-history: the versions kept before updates and removals,
// and putting one back.
#include "cli/src/cli.h"
#include "core/src/service/history.h"

#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkyn::cli {
namespace {

std::optional<std::int32_t> one_id(const Context& context, std::string_view command) {
    std::int32_t id = 0;
    if (context.args.size() == 1) {
        const std::string& arg = context.args.front();
        const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), id);
        if (error == std::errc() && end == arg.data() + arg.size()) {
            return id;
        }
    }
    fmt::print(stderr, "velkyn-cli: {} takes one add-on id\n", command);
    return std::nullopt;
}

std::string size_text(std::uint64_t bytes) {
    if (bytes >= 1024 * 1024) {
        return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
}

int history(Context& context) {
    const auto id = one_id(context, "history");
    if (!id) {
        return kExitUsage;
    }
    auto kept = core::list_history(context.service, *id);
    if (!kept) {
        return fail(kept.error());
    }
    if (context.options.json) {
        auto list = nlohmann::json::array();
        for (const auto& entry : *kept) {
            list.push_back({{"addon_id", entry.addon_id},
                            {"name", entry.name},
                            {"version", entry.version},
                            {"folders", entry.folders},
                            {"settings", entry.settings},
                            {"reason", entry.reason},
                            {"kept_at", core::format_rfc3339(entry.kept_at)},
                            {"size", entry.size}});
        }
        fmt::print("{}\n", list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        return kExitOk;
    }
    if (kept->empty()) {
        fmt::print("No version of {} is kept\n", context.service.display_name(*id));
        return kExitOk;
    }
    for (const auto& entry : *kept) {
        fmt::print("{}  kept {} before its {}, {}{}\n", entry.version, core::format_rfc3339(entry.kept_at),
                   entry.reason, size_text(entry.size),
                   entry.settings.empty() ? "" : ", with saved settings");
    }
    return kExitOk;
}

int rollback(Context& context) {
    const auto id = one_id(context, "rollback");
    if (!id) {
        return kExitUsage;
    }
    if (const auto refused = refuse_while_game_runs(context)) {
        return *refused;
    }
    auto restored =
        core::rollback(context.service, *id, context.options.to_version, context.options.with_settings);
    if (!restored) {
        return fail(restored.error());
    }
    fmt::print("Rolled back {} to version {}{}\n", context.service.display_name(*id), restored->version,
               context.options.with_settings && !restored->settings.empty() ? " with its saved settings"
                                                                            : "");
    return kExitOk;
}

int restore_settings(Context& context) {
    const auto id = one_id(context, "restore-settings");
    if (!id) {
        return kExitUsage;
    }
    if (const auto refused = refuse_while_game_runs(context)) {
        return *refused;
    }
    auto restored = core::restore_settings(context.service, *id);
    if (!restored) {
        return fail(restored.error());
    }
    fmt::print("Put back the saved settings of {} kept with version {}\n", context.service.display_name(*id),
               restored->version);
    return kExitOk;
}

int clear_history(Context& context) {
    if (!context.args.empty()) {
        fmt::print(stderr, "velkyn-cli: clear-history takes no arguments\n");
        return kExitUsage;
    }
    if (auto cleared = core::clear_history(context.service); !cleared) {
        return fail(cleared.error());
    }
    fmt::print("Every kept version is deleted\n");
    return kExitOk;
}

const CommandRegistrar kHistory{
    {"history", "ID", "the versions of an add-on kept for a rollback", history, 46}};
const CommandRegistrar kRollback{{"rollback", "ID [--to VERSION] [--with-settings]",
                                  "put a kept version of an add-on back", rollback, 47}};
const CommandRegistrar kRestoreSettings{{"restore-settings", "ID",
                                         "put back the newest saved settings kept for an add-on",
                                         restore_settings, 48}};
const CommandRegistrar kClearHistory{{"clear-history", "", "delete every kept version", clear_history, 49}};

} // namespace
} // namespace velkyn::cli
