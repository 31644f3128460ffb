#include "cli/src/cli.h"
#include "core/src/startup.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

namespace velkyn::cli {
namespace {

struct ValueOption {
    std::string_view flag;
    std::optional<std::string> GlobalOptions::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--api-base", &GlobalOptions::api_base},     {"--addon-dir", &GlobalOptions::addon_dir},
    {"--ttc-na", &GlobalOptions::ttc_na},         {"--ttc-eu", &GlobalOptions::ttc_eu},
    {"--harvestmap", &GlobalOptions::harvestmap}, {"--api-version", &GlobalOptions::api_version},
};

std::vector<Command>& registry() {
    static std::vector<Command> table;
    return table;
}

std::optional<Command> find_command(std::string_view name) {
    for (const auto& command : registry()) {
        if (command.name == name) {
            return command;
        }
    }
    return std::nullopt;
}

} // namespace

CommandRegistrar::CommandRegistrar(const Command& command) {
    registry().push_back(command);
}

std::vector<Command> commands() {
    auto sorted = registry();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Command& a, const Command& b) { return a.order < b.order; });
    return sorted;
}

core::TaskRuntime& runtime() {
    static core::TaskRuntime instance;
    return instance;
}

std::expected<Invocation, std::string> parse_invocation(std::span<const std::string> argv) {
    Invocation invocation;
    bool only_arguments = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (only_arguments || !arg.starts_with("--")) {
            if (invocation.command.empty() && !only_arguments) {
                invocation.command = arg;
            } else {
                invocation.args.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            only_arguments = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            invocation.help = true;
            continue;
        }
        if (arg == "--json") {
            invocation.options.json = true;
            continue;
        }
        if (arg == "--raw") {
            invocation.options.raw = true;
            continue;
        }
        bool matched = false;
        for (const auto& option : kValueOptions) {
            std::string_view text = arg;
            if (text == option.flag) {
                if (i + 1 >= argv.size()) {
                    return std::unexpected(fmt::format("{} needs a value", option.flag));
                }
                invocation.options.*option.field = argv[++i];
                matched = true;
            } else if (text.starts_with(option.flag) && text.size() > option.flag.size() &&
                       text[option.flag.size()] == '=') {
                invocation.options.*option.field = std::string(text.substr(option.flag.size() + 1));
                matched = true;
            }
            if (matched) {
                break;
            }
        }
        if (!matched) {
            return std::unexpected(fmt::format("unknown option {}", arg));
        }
    }
    if (!invocation.help && invocation.command.empty()) {
        return std::unexpected(std::string("no command given"));
    }
    if (!invocation.command.empty() && !find_command(invocation.command)) {
        return std::unexpected(fmt::format("unknown command {}", invocation.command));
    }
    return invocation;
}

std::string usage_text() {
    std::string text = "usage: velkyn-cli [--api-base URL] [--addon-dir DIR] [--ttc-na URL] [--ttc-eu URL] "
                       "[--harvestmap URL]\n"
                       "                  <command> [arguments] [--json]\n\ncommands:\n";
    for (const auto& command : commands()) {
        const auto left = command.usage.empty() ? std::string(command.name)
                                                : fmt::format("{} {}", command.name, command.usage);
        text += fmt::format("  {:<24} {}\n", left, command.help);
    }
    return text;
}

void save_config(Context& context) {
    auto stored = context.service;
    stored.config.addon_dir = context.stored_addon_dir;
    stored.save_config();
}

int fail(const core::ServiceError& error) {
    return fail(error.to_string());
}

int fail(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return kExitFailed;
}

int run(std::span<const std::string> argv) {
    auto invocation = parse_invocation(argv);
    if (!invocation) {
        std::fprintf(stderr, "velkyn-cli: %s\n\n%s", invocation.error().c_str(), usage_text().c_str());
        return kExitUsage;
    }
    if (invocation->help) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitOk;
    }

    core::StartupOptions startup;
    if (invocation->options.api_base) {
        startup.endpoints.api_base = *invocation->options.api_base;
    }
    if (invocation->options.ttc_na) {
        startup.endpoints.ttc_na = *invocation->options.ttc_na;
    }
    if (invocation->options.ttc_eu) {
        startup.endpoints.ttc_eu = *invocation->options.ttc_eu;
    }
    if (invocation->options.harvestmap) {
        startup.endpoints.harvestmap = *invocation->options.harvestmap;
    }
    int status = kExitFailed;
    {
        auto service = core::start_core(std::move(startup));
        if (!service) {
            std::fprintf(stderr, "%s\n", service.error().c_str());
            core::shutdown_core();
            return kExitFailed;
        }
        const auto stored_addon_dir = service->config.addon_dir;
        if (invocation->options.addon_dir) {
            // Only for this run: the stored configuration keeps its folder.
            service->config.addon_dir = *invocation->options.addon_dir;
        }
        Context context{*service, invocation->options, invocation->args, stored_addon_dir};
        status = find_command(invocation->command)->run(context);
        const auto errors = service->list_errors();
        for (const auto& record : errors) {
            std::fprintf(stderr, "%s: %s\n", record.title.c_str(), record.message.c_str());
        }
        if (status == kExitOk && !errors.empty()) {
            status = kExitFailed;
        }
    }
    core::shutdown_core();
    return status;
}

} // namespace velkyn::cli
