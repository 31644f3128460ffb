// missing, deps, ignore, satisfy, revoke and resolve: the dependency folders of installed add-ons and the
// player's decisions about the ones nobody provides, as the Missing Dependencies page and the details
// page's "Dependencies" tab offer them.
#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/service/dependencies.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

namespace velkyn::cli {
namespace {

std::string ref_text(const core::AddonRef& ref) {
    return fmt::format("{} (#{})", ref.name, ref.id);
}

Json ref_json(const core::AddonRef& ref) {
    return Json{{"id", ref.id}, {"name", ref.name}};
}

// Starts as an array so that an empty list prints as [] and not as null, which a default Json
// would give.
Json refs_json(const std::vector<core::AddonRef>& refs) {
    Json out = Json::array();
    for (const auto& ref : refs) {
        out.push_back(ref_json(ref));
    }
    return out;
}

int missing(Context& context) {
    // There is one row per folder and candidate, and a folder without candidates has a single row
    // whose option_id is empty. The JSON output keeps that flat form, repeating the folder in each
    // of its rows, with null for the absent option.
    auto rows = core::missing_dependencies(context.service);
    if (!rows) {
        return fail(rows.error());
    }
    if (context.options.json) {
        Json out = Json::array();
        for (const auto& row : *rows) {
            out.push_back(Json{{"missing_dir", row.missing_dir},
                               {"required_by", row.required_by},
                               {"option_id", row.option_id ? Json(*row.option_id) : Json(nullptr)},
                               {"option_name", row.option_name ? Json(*row.option_name) : Json(nullptr)}});
        }
        print_json(out);
        return kExitOk;
    }
    if (rows->empty()) {
        // Printed even under --quiet, because it is the answer that was asked for and not a
        // confirmation.
        std::puts("No missing dependencies");
        return kExitOk;
    }
    // One line per candidate, best first; the folder and its requirers only on its first line.
    std::vector<std::vector<std::string>> table = {{"FOLDER", "REQUIRED BY", "CANDIDATE"}};
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        // Comparing with the row before works only while a folder's rows stand together. Rows A/x,
        // A/y, B/z show A, a blank and B. The test for 0 must come first, since i is unsigned and
        // i - 1 would wrap.
        const bool first = i == 0 || (*rows)[i - 1].missing_dir != row.missing_dir;
        table.push_back({first ? row.missing_dir : "", first ? row.required_by : "",
                         row.option_id ? ref_text({*row.option_id, row.option_name.value_or("")}) : "-"});
    }
    print_table(table);
    return kExitOk;
}

int deps(Context& context) {
    const auto id = parse_addon_id(context.args[0]);
    if (!id) {
        return usage(fmt::format("not an add-on id: {}", context.args[0]));
    }
    // refused holds an exit status to return as it is: text that is no id ended above with
    // kExitUsage, an id the catalogue copy lacks ends here with kExitFailed.
    if (const auto refused = refuse_unknown_addon(context, *id)) {
        return *refused;
    }
    auto report = core::addon_dependencies(context.service, *id);
    if (!report) {
        return fail(report.error());
    }
    if (context.options.json) {
        Json dependencies = Json::array();
        for (const auto& entry : report->dependencies) {
            Json item{{"dir", entry.dir}};
            // Picks the branch at compile time by the state's type, as the states have different
            // members. The last branch takes whatever type is left, so a new state must get its
            // own branch: it would fail to compile here, or be reported as Missing if it has
            // candidates. The table below makes the same choice and must be kept in step.
            std::visit(
                [&](const auto& state) {
                    using State = std::decay_t<decltype(state)>;
                    if constexpr (std::is_same_v<State, core::DependencyEntry::Installed>) {
                        item["state"] = "Installed";
                        item["addon"] = ref_json(state.addon);
                    } else if constexpr (std::is_same_v<State, core::DependencyEntry::SatisfiedBy>) {
                        item["state"] = "SatisfiedBy";
                        item["addon"] = ref_json(state.addon);
                    } else if constexpr (std::is_same_v<State, core::DependencyEntry::Ignored>) {
                        item["state"] = "Ignored";
                    } else {
                        item["state"] = "Missing";
                        item["candidates"] = refs_json(state.candidates);
                    }
                },
                entry.state);
            dependencies.push_back(std::move(item));
        }
        print_json(Json{{"dependencies", std::move(dependencies)},
                        {"dependents", refs_json(report->dependents)},
                        {"installed_list", refs_json(report->installed_list)}});
        return kExitOk;
    }
    std::puts("Dependencies:");
    if (report->dependencies.empty()) {
        std::puts("  none declared");
    } else {
        // The two spaces are part of the first cell, in the heading as in each row, so the table
        // sits indented under its title.
        std::vector<std::vector<std::string>> table = {{"  FOLDER", "STATE", "ADD-ON"}};
        for (const auto& entry : report->dependencies) {
            std::visit(
                [&](const auto& state) {
                    using State = std::decay_t<decltype(state)>;
                    if constexpr (std::is_same_v<State, core::DependencyEntry::Installed>) {
                        table.push_back({"  " + entry.dir, "installed", ref_text(state.addon)});
                    } else if constexpr (std::is_same_v<State, core::DependencyEntry::SatisfiedBy>) {
                        table.push_back({"  " + entry.dir, "satisfied by", ref_text(state.addon)});
                    } else if constexpr (std::is_same_v<State, core::DependencyEntry::Ignored>) {
                        table.push_back({"  " + entry.dir, "ignored", ""});
                    } else {
                        std::string candidates;
                        for (const auto& candidate : state.candidates) {
                            // The separator goes in front of each candidate but the first, giving
                            // "A (#1), B (#2)"; a string still empty afterwards means there was
                            // none.
                            candidates += (candidates.empty() ? "" : ", ") + ref_text(candidate);
                        }
                        table.push_back({"  " + entry.dir, "missing",
                                         candidates.empty() ? "no candidates" : "candidates: " + candidates});
                    }
                },
                entry.state);
        }
        print_table(table);
    }
    std::puts("Dependents:");
    if (report->dependents.empty()) {
        std::puts("  none");
    }
    for (const auto& dependent : report->dependents) {
        print_text(stdout, "  {}\n", ref_text(dependent));
    }
    return kExitOk;
}

int ignore(Context& context) {
    if (auto done = core::ignore_dependency(context.service, context.args[0]); !done) {
        return fail(done.error());
    }
    if (context.options.json) {
        print_json(Json{{"dir", context.args[0]}, {"outcome", "ignored"}});
    } else {
        say(context, "Ignoring {}\n", context.args[0]);
    }
    return kExitOk;
}

int satisfy(Context& context) {
    // The usage "DIR ID" puts the folder first, so the id is args[1]. It is parsed before the
    // service is called, so a malformed id records nothing.
    const auto id = parse_addon_id(context.args[1]);
    if (!id) {
        return usage(fmt::format("not an add-on id: {}", context.args[1]));
    }
    if (auto done = core::satisfy_dependency(context.service, context.args[0], *id); !done) {
        return fail(done.error());
    }
    if (context.options.json) {
        print_json(Json{{"dir", context.args[0]},
                        {"outcome", "satisfied"},
                        {"addon", Json{{"id", *id}, {"name", context.service.display_name(*id)}}}});
    } else {
        say(context, "{} is satisfied by {}\n", context.args[0], context.service.display_name(*id));
    }
    return kExitOk;
}

int revoke(Context& context) {
    if (auto done = core::revoke_dependency(context.service, context.args[0]); !done) {
        return fail(done.error());
    }
    if (context.options.json) {
        print_json(Json{{"dir", context.args[0]}, {"outcome", "revoked"}});
    } else {
        say(context, "Forgot the decision about {}\n", context.args[0]);
    }
    return kExitOk;
}

// The Missing Dependencies page's starting point: one choice per folder with its suggestions and the best
// ranked one selected. Folders without suggestions get no choice, as that page cannot send them unattended.
std::pair<std::vector<core::DependencyChoice>, std::vector<std::string>>
preselected_choices(const std::vector<core::MissingDependency>& rows) {
    // Rows (LibA, 7), (LibA, 9), (LibB, none) become one choice for LibA with 7 selected and both
    // 7 and 9 in to_install, and LibB in the unresolved list.
    std::vector<core::DependencyChoice> choices;
    std::vector<std::string> unresolved;
    for (const auto& row : rows) {
        if (!row.option_id) {
            // A folder without candidates has this one row.
            unresolved.push_back(row.missing_dir);
            continue;
        }
        // Only the last choice is compared, so this too needs a folder's rows to stand together;
        // scattered rows would give one folder two choices. selected is set only when the choice
        // is made, so later rows cannot replace the best candidate.
        if (choices.empty() || choices.back().dir != row.missing_dir) {
            core::DependencyChoice choice;
            choice.dir = row.missing_dir;
            choice.required_by = row.required_by;
            choice.selected = *row.option_id; // rows come best candidate first
            choices.push_back(std::move(choice));
        }
        // Runs for the first row of a folder too, so the selected id is always a key of
        // to_install; resolve relies on that when it looks up the name.
        choices.back().to_install.insert_or_assign(*row.option_id, row.option_name.value_or(""));
    }
    return {std::move(choices), std::move(unresolved)};
}

int resolve(Context& context) {
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    // A library just installed may need folders of its own: those are resolved in a further round, until
    // a round finds no folder it has not tried yet. A suggestion that did not install leaves its folder
    // missing; it is tried once only.
    std::set<std::string> tried;
    std::vector<std::pair<core::DependencyChoice, bool>> outcomes; // the choice, whether it took
    std::vector<std::string> unresolved;
    auto rows = core::missing_dependencies(context.service);
    if (!rows) {
        return fail(rows.error());
    }
    // Example: LibA is missing and its add-on needs LibB. Round one installs for LibA, the new
    // rows name LibB, round two installs for that, and round three finds no choice left and stops.
    // A round that goes on adds at least one new folder to tried, so a folder that stays missing
    // cannot keep the loop running.
    for (;;) {
        auto [choices, without_candidates] = preselected_choices(*rows);
        // Replaced in each round and before the loop can end, so it holds the folders without
        // candidates from the latest rows, including those that libraries installed on the way
        // asked for.
        unresolved = std::move(without_candidates);
        std::erase_if(choices,
                      [&](const core::DependencyChoice& choice) { return tried.contains(choice.dir); });
        if (choices.empty()) {
            break;
        }
        if (auto done = core::resolve_dependencies(context.service, choices); !done) {
            return fail(done.error());
        }
        // What is missing now tells which choices took, and is the next round's start.
        rows = core::missing_dependencies(context.service);
        if (!rows) {
            return fail(rows.error());
        }
        std::set<std::string> still_missing;
        for (const auto& row : *rows) {
            still_missing.insert(row.missing_dir);
        }
        for (auto& choice : choices) {
            // dir is copied into tried and looked up before the choice is moved into outcomes;
            // after the move its content is unspecified.
            tried.insert(choice.dir);
            const bool took = !still_missing.contains(choice.dir);
            outcomes.emplace_back(std::move(choice), took);
        }
    }
    const auto choice_name = [](const core::DependencyChoice& choice) {
        // at throws when the id is not a key, and *selected needs a value; both hold for choices
        // made by preselected_choices.
        return choice.to_install.at(*choice.selected);
    };
    if (context.options.json) {
        Json resolved = Json::array();
        Json failed = Json::array();
        for (const auto& [choice, took] : outcomes) {
            (took ? resolved : failed)
                .push_back(
                    Json{{"dir", choice.dir}, {"selected", *choice.selected}, {"name", choice_name(choice)}});
        }
        print_json(Json{
            {"resolved", std::move(resolved)}, {"failed", std::move(failed)}, {"unresolved", unresolved}});
        return kExitOk;
    }
    if (outcomes.empty() && unresolved.empty()) {
        say(context, "No missing dependencies\n");
    }
    for (const auto& [choice, took] : outcomes) {
        const auto ref = ref_text({*choice.selected, choice_name(choice)});
        // A choice that took is a confirmation and goes through say, which --quiet silences. One
        // that did not install, and a folder without candidates, are printed regardless, so a
        // quiet run still shows what is left missing.
        if (took) {
            say(context, "{}: {}\n", choice.dir, ref);
        } else {
            print_text(stdout, "{}: {} did not install\n", choice.dir, ref);
        }
    }
    for (const auto& dir : unresolved) {
        print_text(stdout, "{}: no catalogue add-on provides it\n", dir);
    }
    return kExitOk;
}

// Listed as 50 to 55 in --help. The arguments named in usage are what lets the commands above read
// args[0] and args[1] without checking the count.
const CommandRegistrar kMissing{{"missing", "",
                                 "folders installed add-ons need that none provides, with candidates",
                                 missing, 50, "missing --json"}};
const CommandRegistrar kDeps{{"deps", "ID", "an add-on's dependencies and dependents", deps, 51, "deps 7"}};
const CommandRegistrar kIgnore{
    {"ignore", "DIR", "stop listing the missing folder DIR", ignore, 52, "ignore LibStub"}};
const CommandRegistrar kSatisfy{{"satisfy", "DIR ID", "record that add-on ID provides the missing folder DIR",
                                 satisfy, 53, "satisfy LibAddonMenu-2.0 7"}};
const CommandRegistrar kRevoke{
    {"revoke", "DIR", "forget the decision about folder DIR", revoke, 54, "revoke LibStub"}};
const CommandRegistrar kResolve{{"resolve", "",
                                 "install the best candidate of every missing folder and record the choices",
                                 resolve, 55, "resolve --json"}};

} // namespace
} // namespace velkyn::cli
