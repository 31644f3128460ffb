// doctor: what the game itself will do with the AddOns folder — which copy of each add-on loads, what it
// will not load and why — grouped by severity, each point with its fix. Exit status 1 when any point is an
// error.
#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/service/doctor.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkyn::cli {
namespace {

// Every key is written whatever the finding holds, so a script can read any of them without
// testing for it first. "fix" is the sentence for a reader, while "action" is the same remedy in a
// form a program can act on.
Json finding_json(const core::Finding& finding) {
    Json out;
    out["severity"] = core::severity_name(finding.severity);
    out["kind"] = core::kind_name(finding.kind);
    out["addon"] = finding.addon;
    out["folders"] = finding.folders;
    out["game"] = finding.game;
    out["fix"] = finding.fix;
    // With no automatic fix the key stays and holds null, so its id and name are never read from
    // an action that has none.
    if (finding.action.kind == core::FixKind::None) {
        out["action"] = nullptr;
    } else {
        out["action"] = Json{{"kind", core::fix_kind_name(finding.action.kind)},
                             {"addon_id", finding.action.addon_id},
                             {"addon_name", finding.action.addon_name}};
    }
    out["uncertain"] = finding.uncertain;
    return out;
}

// The three severity counts come from the same count_findings that doctor uses for its exit
// status, so "errors" above zero and a failed status always go together.
Json report_json(const core::HealthReport& report) {
    Json out;
    const auto& api = report.api_version;
    // An unknown version becomes null, not 0. Both arms are wrapped in Json because the
    // conditional operator needs one common type.
    out["api_version"] = Json{{"version", api.version ? Json(*api.version) : Json(nullptr)},
                              {"estimated", api.estimated},
                              {"source", api.source}};
    out["addons"] = report.addon_count;
    out["manifests"] = report.manifest_count;
    out["errors"] = core::count_findings(report, core::Severity::Error);
    out["warnings"] = core::count_findings(report, core::Severity::Warning);
    out["infos"] = core::count_findings(report, core::Severity::Info);
    Json findings = Json::array();
    for (const auto& finding : report.findings) {
        findings.push_back(finding_json(finding));
    }
    out["findings"] = std::move(findings);
    return out;
}

// The command that carries out a fix, as the player would type it: with the AddOns folder this run was
// given, for a shell, so it works on the same folder.
std::string action_text(const core::FixAction& action, const std::optional<std::string>& addon_dir) {
    // Stays empty when no folder was given. The leading space is part of this text, so the result
    // is then "velkyn-cli install 7" with single spaces.
    std::string folder;
    if (addon_dir) {
#ifdef _WIN32
        // cmd.exe and PowerShell both take a path in double quotes, which a Windows path cannot hold.
        folder = fmt::format(" --addon-dir \"{}\"", *addon_dir);
#else
        // Inside single quotes a POSIX shell takes everything literally except the quote itself,
        // which cannot be escaped there. Each one therefore closes the string, adds an escaped
        // quote and opens it again: O'Neil becomes 'O'\''Neil'.
        std::string quoted;
        for (const char c : *addon_dir) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        folder = fmt::format(" --addon-dir '{}'", quoted);
#endif
    }
    // A kind without a command falls through to the empty string, which print_report takes as the
    // sign to leave out the "Run:" line.
    switch (action.kind) {
    case core::FixKind::Install:
        return fmt::format("velkyn-cli{} install {}", folder, action.addon_id);
    case core::FixKind::Update:
        return fmt::format("velkyn-cli{} update {}", folder, action.addon_id);
    case core::FixKind::ShowDetails:
        return fmt::format("velkyn-cli details {}", action.addon_id);
    case core::FixKind::None:
        break;
    }
    return {};
}

// Output is grouped by severity whatever order the findings come in; within a group they keep the
// order of the report.
void print_report(const core::HealthReport& report, const std::optional<std::string>& addon_dir) {
    const auto& api = report.api_version;
    print_text(stdout, "Game API version: {} ({})\n", api.version ? std::to_string(*api.version) : "unknown",
               api.source);
    print_text(stdout, "{} add-on{} from {} manifest{}\n", report.addon_count,
               report.addon_count == 1 ? "" : "s", report.manifest_count,
               report.manifest_count == 1 ? "" : "s");
    // The order of this table is the order on screen. A severity missing here would be counted
    // nowhere and its findings would not be printed.
    constexpr std::pair<core::Severity, std::string_view> kGroups[] = {
        {core::Severity::Error, "Errors"},
        {core::Severity::Warning, "Warnings"},
        {core::Severity::Info, "Notes"},
    };
    for (const auto& [severity, title] : kGroups) {
        const auto count = core::count_findings(report, severity);
        if (count == 0) {
            continue;
        }
        print_text(stdout, "\n{} ({})\n", title, count);
        for (const auto& finding : report.findings) {
            if (finding.severity != severity) {
                continue;
            }
            print_text(stdout, "\n  {} [{}]{}\n", finding.addon, core::kind_name(finding.kind),
                       finding.uncertain ? " (uncertain)" : "");
            print_text(stdout, "    Folders: {}\n", fmt::join(finding.folders, ", "));
            print_text(stdout, "    Game: {}\n", finding.game);
            print_text(stdout, "    Fix: {}\n", finding.fix);
            if (const auto command = action_text(finding.action, addon_dir); !command.empty()) {
                print_text(stdout, "    Run: {}\n", command);
            }
        }
    }
    // Tests the findings themselves, not the error count, so a report with nothing but notes does
    // not end with this line.
    if (report.findings.empty()) {
        std::puts("\nNothing to report: the game will load every add-on as it is.");
    }
}

// The option is parsed before the folder is looked at, so a bad number is a usage error even when
// there is no usable folder.
int doctor(Context& context) {
    core::HealthOptions options;
    if (const auto& given = context.options.api_version) {
        options.api_version = core::parse_api_version(*given);
        if (!options.api_version) {
            return usage(fmt::format("--api-version needs a positive number, not {}", *given));
        }
    }
    if (const auto refused = refuse_without_addon_folder(context)) {
        return *refused;
    }
    auto report = core::check_health(context.service, options);
    if (!report) {
        return fail(report.error());
    }
    if (context.options.json) {
        print_json(report_json(*report));
    } else {
        print_report(*report, context.options.addon_dir);
    }
    // Taken after printing and the same with or without --json: three warnings and no error still
    // give kExitOk.
    return core::count_findings(*report, core::Severity::Error) == 0 ? kExitOk : kExitFailed;
}

// The option is only stored here; doctor parses it and words the complaint about a bad value.
const CommandRegistrar kDoctor{
    {"doctor", "", "what the game will load from the AddOns folder, and how to fix what it will not", doctor,
     35, "doctor --api-version 101046", [](CLI::App& command, GlobalOptions& options) {
         command
             .add_option("--api-version", options.api_version,
                         "the game's API version, instead of the estimate")
             ->type_name("N");
     }}};

} // namespace
} // namespace velkyn::cli
