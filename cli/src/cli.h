// The command-line companion's commands: each gets the assembled service and its arguments and returns
// the process's exit status. Runs on the main thread; commands may start background work and wait for it.
#pragma once

#include "cli/src/output.h"
#include "core/src/service/service.h"
#include "core/src/tasks.h"

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace velkyn::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitGameRunning = 3; // refused: the game runs and --force was not given

inline constexpr std::string_view kNoAddonFolder =
    "No AddOns folder is set: give --addon-dir DIR or choose one in the window";

// Options that apply to every command.
struct GlobalOptions {
    std::optional<std::string> api_base;
    std::optional<std::string> addon_dir;
    std::optional<std::string> ttc_na;
    std::optional<std::string> ttc_eu;
    std::optional<std::string> harvestmap;
    std::optional<std::string> category;    // search: the category to look in (default: every add-on)
    std::optional<std::string> api_version; // doctor: the game's API version, instead of the estimate
    bool json = false;
    bool quiet = false;                    // no confirmations or progress, only what was asked for and errors
    bool raw = false;                      // details: texts as their BBCode source instead of readable text
    bool force = false;                    // write into the game's folders even while it runs
    std::optional<std::string> to_version; // rollback: the kept version to put back
    bool with_settings = false;            // rollback: put the saved settings kept with it back too
};

struct Context {
    core::AddonService& service;
    const GlobalOptions& options;
    // The command's arguments in the order its usage names them (see Command::usage).
    std::span<const std::string> args;
    // The folder the stored configuration names, before `--addon-dir` replaced it for this run.
    std::filesystem::path stored_addon_dir;
    bool catalogue_hint = false; // see hint_when_catalogue_empty
};

// Makes `change` to the service's configuration and to the one stored now, and saves that: what other
// runs saved meanwhile stays, and so does the stored AddOns folder when `--addon-dir` replaced it for this
// run only.
void save_config(Context& context, const std::function<void(core::Config&)>& change);

struct Command {
    std::string_view name;
    // The arguments after the name, which the parser checks before the command runs: "ID" one value,
    // "ID..." one or more, "[NAME]" an optional one, e.g. "DIR ID" or "WHICH [VALUE]".
    std::string_view usage;
    std::string_view help;
    int (*run)(Context&);
    int order = 100; // place in the `--help` list
    // A typical use, after "velkyn-cli ", shown in the command's --help.
    std::string_view example;
    // Options of this command alone, added to its part of the parser.
    void (*options)(CLI::App& command, GlobalOptions& values) = nullptr;
};

// Every command file registers its commands with a static registrar:
//   const CommandRegistrar kStatus{{"status", "", "what it does", cmd_status, 10, "status --json"}};
struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command);
};

// Every command, in the order `--help` lists them.
std::vector<Command> commands();

// Waits for a background result on the command line: runs `task` on the shared runtime and blocks.
core::TaskRuntime& runtime();

// Runs a whole invocation as `main` does, given the arguments after the program name.
int run(std::span<const std::string> argv);

// Prints a failed operation's message on standard error and gives the failure status.
int fail(const core::ServiceError& error);
int fail(std::string_view message);

// When the AddOns folder is not set, not there or not a folder, prints so and gives kExitFailed: a
// mistyped --addon-dir would otherwise become a new folder the game never reads, or an empty one that
// looks fine. Else nothing.
std::optional<int> refuse_without_addon_folder(const Context& context);

// For commands that write into the game's folders: while the game runs (and without --force), prints
// why and gives kExitGameRunning; then refuse_without_addon_folder, unless `needs_addon_folder` is false
// (taking add-ons out needs none).
std::optional<int> refuse_to_write(const Context& context, bool needs_addon_folder = true);

// For commands about one catalogue add-on: when the catalogue copy has no add-on with this id, prints
// the not-found message and gives kExitFailed (a mistyped id would otherwise read as an add-on with
// nothing to show); else nothing.
std::optional<int> refuse_unknown_addon(Context& context, std::int32_t id);

// Marks a failure that may come from an empty local catalogue copy (no sync yet, as in a fresh data
// folder): when the copy is empty, the run says so after the errors, since their messages do not.
void hint_when_catalogue_empty(Context& context);

// Prints a usage mistake the parser could not see (a malformed argument) and gives the usage status.
int usage(std::string_view message);

// A confirmation on standard output, left out under --quiet.
template <class... Args>
void say(const Context& context, fmt::format_string<Args...> format, Args&&... args) {
    if (!context.options.quiet) {
        print_text(stdout, format, std::forward<Args>(args)...);
    }
}

// A line on standard error saying what a slow step is doing, redrawn in place; drawn only when standard
// error is a terminal and --quiet was not given, and wiped when the step ends.
class ProgressLine {
public:
    explicit ProgressLine(const Context& context);
    ProgressLine(const Context& context, std::string_view text);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(std::string_view text);

private:
    bool m_enabled = false;
    bool m_drawn = false;
};

} // namespace velkyn::cli
