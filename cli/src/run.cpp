// The parser (CLI11): the program's options, one part per registered command with its arguments, help
// and example; then the service's start-up, the command, and the errors the service collected.
#include "cli/src/cli.h"
#include "core/src/game_guard.h"
#include "core/src/service/queries.h"
#include "core/src/startup.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <functional>
#include <unistd.h>
#include <variant>

namespace velkyn::cli {
namespace {

constexpr std::size_t kHelpColumn = 26;

std::vector<Command>& registry() {
    static std::vector<Command> table;
    return table;
}

const Command* find_command(std::string_view name) {
    for (const auto& command : registry()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

// The command list shows each command with its arguments, two spaces at least before what it does.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* sub) const override {
        const Command* command = find_command(sub->get_name());
        std::string left = sub->get_name();
        if (command != nullptr && !command->usage.empty()) {
            left += fmt::format(" {}", command->usage);
        }
        return fmt::format("  {:<{}}  {}\n", left, kHelpColumn - 2, sub->get_description());
    }
};

// One positional argument of a command's usage text; its values go into the command's arguments.
struct Positional {
    std::string name;
    bool optional = false;
    bool many = false;
    std::vector<std::string> values; // "NAME..."
    std::string value;               // a single "NAME"
    CLI::Option* option = nullptr;
};

std::deque<Positional> positionals_of(std::string_view usage) {
    std::deque<Positional> out;
    std::size_t start = 0;
    while (start < usage.size()) {
        auto end = usage.find(' ', start);
        end = end == std::string_view::npos ? usage.size() : end;
        std::string_view token = usage.substr(start, end - start);
        start = end + 1;
        if (token.empty()) {
            continue;
        }
        Positional positional;
        if (token.starts_with('[') && token.ends_with(']')) {
            positional.optional = true;
            token = token.substr(1, token.size() - 2);
        }
        if (token.ends_with("...")) {
            positional.many = true;
            token.remove_suffix(3);
        }
        positional.name = token;
        out.push_back(std::move(positional));
    }
    return out;
}

// The arguments' meaning, by the names the usage texts give them.
std::string argument_help(std::string_view name) {
    constexpr std::pair<std::string_view, std::string_view> kMeanings[] = {
        {"ID", "an add-on's id in the catalogue (the number in its web address)"},
        {"DIR", "a folder name inside AddOns, as add-ons declare it"},
        {"FILE", "a file's path"},
        {"WHICH", "category, author or installed"},
        {"VALUE", "the category's id or the author's name"},
    };
    for (const auto& [key, meaning] : kMeanings) {
        if (key == name) {
            return std::string(meaning);
        }
    }
    return {};
}

void add_output_flags(CLI::App& app, GlobalOptions& options) {
    app.add_flag("--json", options.json, "print the result as JSON");
    app.add_flag("-q,--quiet", options.quiet, "print no confirmations or progress");
}

struct Parsed {
    GlobalOptions options;
    const Command* command = nullptr;
    std::vector<std::string> args;
};

// The whole command line; a help or version request or a mistake gives the exit status instead.
std::variant<Parsed, int> parse(std::span<const std::string> argv) {
    Parsed parsed;
    CLI::App app{"Manages add-ons for The Elder Scrolls Online without a window, over the same data "
                 "folder as velkyn.",
                 "velkyn-cli"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(kHelpColumn);
    app.set_version_flag("--version", "velkyn-cli " VELKYN_VERSION);
    app.require_subcommand(1);
    // The program's options may also come after the command.
    app.fallthrough();
    app.footer(
        "Every command takes --help for its arguments and an example, and --json.\n"
        "Exit status: 0 done, 1 failed, 2 a mistake on the command line, 3 refused while the game runs.");
    GlobalOptions& options = parsed.options;
    app.add_option("--addon-dir", options.addon_dir, "the game's AddOns folder, for this run only")
        ->type_name("DIR");
    app.add_option(
           "--api-base", options.api_base,
           "the catalogue's programming interface, where a first run finds its feeds (stored ones are kept)")
        ->type_name("URL");
    app.add_option("--ttc-na", options.ttc_na, "the NA price-table server")->type_name("URL");
    app.add_option("--ttc-eu", options.ttc_eu, "the EU price-table server")->type_name("URL");
    app.add_option("--harvestmap", options.harvestmap, "the HarvestMap data server")->type_name("URL");
    app.add_flag("--force", options.force, "write into the game's folders even while the game runs");
    add_output_flags(app, options);

    std::deque<std::deque<Positional>> arguments; // stable addresses for the parser's targets
    std::vector<std::pair<CLI::App*, const Command*>> parts;
    for (const auto& command : commands()) {
        const Command* registered = find_command(command.name);
        auto* sub = app.add_subcommand(std::string(command.name), std::string(command.help));
        sub->group("Commands");
        sub->footer(fmt::format("Example:\n  velkyn-cli {}\n\nThe options of velkyn-cli --help apply too.",
                                command.example));
        add_output_flags(*sub, options);
        if (command.options != nullptr) {
            command.options(*sub, options);
        }
        auto& positionals = arguments.emplace_back(positionals_of(command.usage));
        for (auto& positional : positionals) {
            const auto help = argument_help(positional.name);
            positional.option = positional.many ? sub->add_option(positional.name, positional.values, help)
                                                : sub->add_option(positional.name, positional.value, help);
            positional.option->type_name("");
            if (!positional.optional) {
                positional.option->required();
            }
        }
        parts.emplace_back(sub, registered);
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(argv.rbegin(), argv.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForAllHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion& request) {
        return app.exit(request);
    } catch (const CLI::ParseError& error) {
        const auto chosen = app.get_subcommands();
        std::string message = error.what();
        if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
            // The parser's own text names the extra arguments last first.
            const auto extras = app.remaining(true);
            message = fmt::format("The following argument{} not expected: {}",
                                  extras.size() > 1 ? "s were" : " was", fmt::join(extras, " "));
        }
        if (chosen.empty() && !app.remaining().empty()) {
            message = fmt::format("unknown command {}", app.remaining().front());
        }
        print_text(stderr, "velkyn-cli: {}\nRun 'velkyn-cli{}{} --help' for more information.\n", message,
                   chosen.empty() ? "" : " ", chosen.empty() ? "" : chosen.front()->get_name());
        return kExitUsage;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].first->parsed()) {
            parsed.command = parts[i].second;
            for (auto& positional : arguments[i]) {
                if (positional.many) {
                    parsed.args.insert(parsed.args.end(), positional.values.begin(), positional.values.end());
                } else if (positional.option->count() > 0) {
                    parsed.args.push_back(positional.value);
                }
            }
        }
    }
    return parsed;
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

void save_config(Context& context, const std::function<void(core::Config&)>& change) {
    // Another run over this data folder, or the window, may have saved since this run read the file at its
    // start: only the keys the change touches are written onto what is stored now, so theirs is kept. The
    // folder given with --addon-dir is for this run alone and never saved.
    auto base = context.service.config;
    base.addon_dir = context.stored_addon_dir;
    auto changed = base;
    change(changed);
    change(context.service.config);
    context.service.save_config(base, changed);
}

std::optional<int> refuse_without_addon_folder(const Context& context) {
    const auto& folder = context.service.config.addon_dir;
    if (folder.empty()) {
        return fail(kNoAddonFolder);
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        const bool exists = std::filesystem::exists(folder, ec);
        return fail(fmt::format("The AddOns folder {} {}: give --addon-dir DIR or choose one in the window",
                                core::display_path(folder), exists ? "is not a folder" : "does not exist"));
    }
    return std::nullopt;
}

std::optional<int> refuse_to_write(const Context& context, bool needs_addon_folder) {
    if (!context.options.force && core::game_running()) {
        print_text(stderr, "{}; --force writes anyway\n", core::kGameRunningMessage);
        return kExitGameRunning;
    }
    return needs_addon_folder ? refuse_without_addon_folder(context) : std::nullopt;
}

int fail(const core::ServiceError& error) {
    return fail(error.to_string());
}

int fail(std::string_view message) {
    print_text(stderr, "{}\n", message);
    return kExitFailed;
}

std::optional<int> refuse_unknown_addon(Context& context, std::int32_t id) {
    auto known = core::addon_known(context.service, id);
    if (!known) {
        return fail(known.error());
    }
    if (!*known) {
        hint_when_catalogue_empty(context);
        return fail(core::ServiceError::addon_not_found(id));
    }
    return std::nullopt;
}

void hint_when_catalogue_empty(Context& context) {
    context.catalogue_hint = true;
}

int usage(std::string_view message) {
    print_text(stderr, "velkyn-cli: {}\n", message);
    return kExitUsage;
}

ProgressLine::ProgressLine(const Context& context)
    : m_enabled(!context.options.quiet && isatty(STDERR_FILENO) == 1) {}

ProgressLine::ProgressLine(const Context& context, std::string_view text) : ProgressLine(context) {
    show(text);
}

ProgressLine::~ProgressLine() {
    if (m_drawn) {
        std::fputs("\r\33[K", stderr);
        std::fflush(stderr);
    }
}

void ProgressLine::show(std::string_view text) {
    if (m_enabled) {
        fmt::print(stderr, "\r\33[K{}", text);
        std::fflush(stderr);
        m_drawn = true;
    }
}

int run(std::span<const std::string> argv) {
    if (argv.empty()) {
        std::fputs("velkyn-cli: no command given\nRun 'velkyn-cli --help' for the commands.\n", stderr);
        return kExitUsage;
    }
    auto parsed_or_status = parse(argv);
    if (const int* status = std::get_if<int>(&parsed_or_status)) {
        return *status;
    }
    auto& parsed = std::get<Parsed>(parsed_or_status);

    core::StartupOptions startup;
    if (parsed.options.api_base) {
        startup.endpoints.api_base = *parsed.options.api_base;
    }
    if (parsed.options.ttc_na) {
        startup.endpoints.ttc_na = *parsed.options.ttc_na;
    }
    if (parsed.options.ttc_eu) {
        startup.endpoints.ttc_eu = *parsed.options.ttc_eu;
    }
    if (parsed.options.harvestmap) {
        startup.endpoints.harvestmap = *parsed.options.harvestmap;
    }
    int status = kExitFailed;
    {
        auto service = core::start_core(std::move(startup));
        if (!service) {
            print_text(stderr, "{}\n", service.error());
            core::shutdown_core();
            return kExitFailed;
        }
        const auto stored_addon_dir = service->config.addon_dir;
        if (parsed.options.addon_dir) {
            // Only for this run: the stored configuration keeps its folder.
            service->config.addon_dir = *parsed.options.addon_dir;
        }
        Context context{*service, parsed.options, parsed.args, stored_addon_dir};
        status = parsed.command->run(context);
        const auto errors = service->list_errors();
        for (const auto& record : errors) {
            print_text(stderr, "{}: {}\n", record.title, record.message);
        }
        if (status == kExitOk && !errors.empty()) {
            status = kExitFailed;
        }
        if (status == kExitFailed && context.catalogue_hint) {
            if (const auto addons = core::count_rows(context.service, "addon"); addons && *addons == 0) {
                std::fputs("velkyn-cli: the local catalogue copy is empty: run 'velkyn-cli sync' first\n",
                           stderr);
            }
        }
    }
    core::shutdown_core();
    return status;
}

} // namespace velkyn::cli
