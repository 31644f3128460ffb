// The command-line companion's commands: each gets the assembled service and its arguments and returns
// the process's exit status. Runs on the main thread; commands may start background work and wait for it.
#pragma once

#include "core/src/service/service.h"
#include "core/src/tasks.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Options that apply to every command.
struct GlobalOptions {
    std::optional<std::string> api_base;
    std::optional<std::string> addon_dir;
    std::optional<std::string> ttc_na;
    std::optional<std::string> ttc_eu;
    std::optional<std::string> harvestmap;
    std::optional<std::string> api_version; // doctor: the game's API version, instead of the estimate
    bool json = false;
    bool raw = false; // texts as their BBCode source instead of readable text
};

struct Context {
    core::AddonService& service;
    const GlobalOptions& options;
    std::span<const std::string> args;
    // The folder the stored configuration names, before `--addon-dir` replaced it for this run.
    std::filesystem::path stored_addon_dir;
};

// Saves the service's configuration as the window's frame loop does, keeping the stored AddOns folder
// when `--addon-dir` replaced it for this run only.
void save_config(Context& context);

struct Command {
    std::string_view name;
    std::string_view usage; // arguments after the name
    std::string_view help;
    int (*run)(Context&);
    int order = 100; // place in the `--help` list
};

// Every command file registers its commands with a static registrar:
//   const CommandRegistrar kStatus{{"status", "", "what it does", cmd_status, 10}};
struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command);
};

// Every command, in the order `--help` lists them.
std::vector<Command> commands();

// Waits for a background result on the command line: runs `task` on the shared runtime and blocks.
core::TaskRuntime& runtime();

// Separates the global options from the command and its arguments; the error is a usage message.
struct Invocation {
    GlobalOptions options;
    std::string command;
    std::vector<std::string> args;
    bool help = false;
};
std::expected<Invocation, std::string> parse_invocation(std::span<const std::string> argv);

std::string usage_text();

// Runs a whole invocation as `main` does, given the arguments after the program name.
int run(std::span<const std::string> argv);

// Prints a failed operation's message on standard error and gives the failure status.
int fail(const core::ServiceError& error);
int fail(std::string_view message);

} // namespace velkyn::cli
