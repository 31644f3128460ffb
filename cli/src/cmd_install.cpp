// install, update, update-all, remove and clear-installed: the add-on operations of the window's tables,
// one background task per add-on so a batch downloads in parallel, as "Update All" does.
#include "cli/src/cli.h"
#include "cli/src/output.h"
#include "core/src/addon_rules.h"
#include "core/src/service/addon_work.h"
#include "core/src/service/install.h"
#include "core/src/service/queries.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <variant>

namespace velkyn::cli {
namespace {

// Holds either all the ids or the exit status of a usage error already reported, never a partial
// list: "7 x 12" starts no work for 7. Order and repeats are kept, so "7 7" gives two entries.
// Callers must look for the int before they take the vector.
std::variant<std::vector<std::int32_t>, int> parse_ids(std::span<const std::string> args) {
    std::vector<std::int32_t> ids;
    for (const auto& arg : args) {
        const auto id = parse_addon_id(arg);
        if (!id) {
            return usage(fmt::format("not an add-on id: {}", arg));
        }
        ids.push_back(*id);
    }
    return ids;
}

// What happened to one add-on of an action, for --json.
Json outcome_json(const core::AddonService& service, std::int32_t id, std::string_view outcome,
                  const std::optional<std::string>& error = std::nullopt) {
    // The error key is written on success too, so every entry has the same shape.
    return Json{{"id", id},
                {"name", service.display_name(id)},
                {"outcome", outcome},
                {"error", optional_json(error)}};
}

// Runs one install task per id at once and prints what each did; failures are on the service's error
// list, which the command line prints on standard error when the command ends.
int install_all(Context& context, const std::vector<std::int32_t>& ids, bool update) {
    // Runs parallel to ids: tasks[i] belongs to ids[i]. The second loop relies on this, so the
    // first must add exactly one handle for each id.
    std::vector<core::TaskHandle<core::ServiceResult<core::InstallReport>>> tasks;
    tasks.reserve(ids.size());
    // Held until every task has ended, so an id given twice meets its first claim whatever the timing.
    std::vector<std::shared_ptr<core::WorkClaim>> claims;
    for (const auto id : ids) {
        // One piece of work per add-on: an id given twice is refused, not downloaded twice.
        auto claim =
            context.service.in_flight->claim(id, update ? core::AddonWork::Update : core::AddonWork::Install);
        if (!claim) {
            // Goes to standard error, so the JSON on standard output stays one valid document.
            print_text(stderr, "velkyn-cli: {}\n", core::busy_text(context.service, id));
            // An empty handle holds the place of the refused id; without it every later result
            // would be reported under the wrong add-on.
            tasks.emplace_back();
            continue;
        }
        // Each task works on its own copy: the copies share the pool, HTTP client and error list.
        claims.push_back(std::make_shared<core::WorkClaim>(std::move(*claim)));
        // The id and the update flag are captured by value because the loop moves on while the
        // task runs. The context is not captured: all printing of results stays on the calling
        // thread.
        tasks.push_back(runtime().spawn([service = context.service, id, update]() {
            auto outcome = core::install_addon(service, id, update);
            // Reported inside the task, so the error is already on the list when wait returns.
            if (!outcome) {
                core::report_install_error(service, id, update, outcome.error());
            }
            return outcome;
        }));
    }
    Json report = Json::array();
    std::size_t done = 0;
    // Waits in the order the ids were given, not the order they finish, so the output is the same
    // on every run. A slow first add-on delays the lines of the others but not their work.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A refused id gets no entry in the report, but it is missing from done as well and so
        // fails the command.
        if (!tasks[i].valid()) {
            continue;
        }
        // The inner scope ends the progress line's life as soon as the wait is over, before any
        // result is printed.
        const auto outcome = [&] {
            ProgressLine progress(context,
                                  fmt::format("{} {} of {} add-on{}…", update ? "Updating" : "Installing",
                                              i + 1, ids.size(), ids.size() == 1 ? "" : "s"));
            return tasks[i].wait();
        }();
        // One failure does not stop the batch; the remaining tasks are still waited for and
        // reported.
        if (!outcome) {
            report.push_back(outcome_json(context.service, ids[i], "failed", outcome.error().to_string()));
            continue;
        }
        // Being up to date counts as done, so installing something already current is a success.
        ++done;
        const auto name = context.service.display_name(ids[i]);
        const bool up_to_date = outcome->outcome == core::InstallOutcome::UpToDate;
        // Up to date wins over the kind of action: an update that found nothing newer says
        // "up_to_date", not "updated".
        Json entry = outcome_json(context.service, ids[i],
                                  up_to_date ? "up_to_date"
                                  : update   ? "updated"
                                             : "installed");
        entry["notes"] = outcome->notes;
        report.push_back(std::move(entry));
        if (context.options.json) {
            continue;
        }
        if (up_to_date) {
            say(context, "{} is already installed and up to date\n", name);
        } else {
            say(context, "{} {}\n", update ? "Updated" : "Installed", name);
        }
        for (const auto& note : outcome->notes) {
            say(context, "  {}\n", note);
        }
    }
    // Printed once, after the last task, so a script gets a single array.
    if (context.options.json) {
        print_json(report);
    }
    // Compared with the number of ids asked for, so refused and failed ones both count: for "7 7"
    // the second is refused, done is 1 of 2 and the status is kExitFailed even though 7 was
    // installed.
    if (done != ids.size()) {
        hint_when_catalogue_empty(context);
        return kExitFailed;
    }
    return kExitOk;
}

int cmd_install(Context& context) {
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    auto ids = parse_ids(context.args);
    if (const int* status = std::get_if<int>(&ids)) {
        return *status;
    }
    // The int was ruled out above, so taking the first alternative cannot throw.
    return install_all(context, std::get<0>(ids), false);
}

// All or nothing up to the start of the downloads: the first id that is not installed ends the
// command, and none of the others is updated.
int cmd_update(Context& context) {
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    auto ids = parse_ids(context.args);
    if (const int* status = std::get_if<int>(&ids)) {
        return *status;
    }
    // Only what is installed is updated: an id typed wrong would otherwise put a new add-on into AddOns.
    auto installed = core::query_installed_addons(context.service);
    if (!installed) {
        return fail(installed.error());
    }
    // When the loop runs to its end this equals the parsed ids, in the same order and with
    // repeats, since any miss returns early.
    std::vector<std::int32_t> to_update;
    for (const auto id : std::get<0>(ids)) {
        const bool is_installed = std::any_of(installed->begin(), installed->end(),
                                              [id](const core::AddonInfo& addon) { return addon.id == id; });
        if (is_installed) {
            to_update.push_back(id);
            continue;
        }
        const auto reason = fmt::format("not updated: {} is not installed", context.service.display_name(id));
        if (context.options.json) {
            // An array of one entry, so a script can read it like the report of install_all. The
            // ids before and after this one do not appear.
            Json report = Json::array({outcome_json(context.service, id, "failed", reason)});
            print_json(report);
        }
        return fail(reason);
    }
    return install_all(context, to_update, true);
}

int cmd_update_all(Context& context) {
    if (const auto refused = refuse_to_write(context)) {
        return *refused;
    }
    auto installed = core::query_installed_addons(context.service);
    if (!installed) {
        return fail(installed.error());
    }
    std::vector<std::int32_t> ids;
    for (const auto& addon : *installed) {
        if (core::update_available(addon)) {
            ids.push_back(addon.id);
        }
    }
    // Needs its own answer because install_all with no ids would print nothing at all without
    // --json.
    if (ids.empty()) {
        if (context.options.json) {
            print_json(Json::array());
        } else {
            say(context, "Every installed add-on is up to date\n");
        }
        return kExitOk;
    }
    return install_all(context, ids, true);
}

// Removes one add-on after another on this thread, unlike install and update. An error from the
// service ends the run, while an outcome other than Removed only marks that id as failed and goes
// on to the next.
int cmd_remove(Context& context) {
    if (const auto refused = refuse_to_write(context, false)) {
        return *refused;
    }
    auto parsed = parse_ids(context.args);
    if (const int* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    Json report = Json::array();
    // Changes only on a failure, so a later success does not hide an earlier one: with 7 and 12
    // installed and 99 unknown, "7 99 12" removes both and still returns the failure.
    int status = kExitOk;
    for (const auto id : std::get<0>(parsed)) {
        // Read before the removal, so the messages carry the name as it was known until then.
        const auto name = context.service.display_name(id);
        auto removed = core::remove_addon(context.service, id);
        if (!removed) {
            // What is not yet removed stays as it is.
            status = fail(removed.error());
            report.push_back(outcome_json(context.service, id, "failed", removed.error().to_string()));
            break;
        }
        std::string reason;
        // The continue in the first case belongs to the for loop and skips the failure lines below
        // the switch. The breaks leave only the switch and reach those lines with a reason set.
        switch (removed->outcome) {
        case core::RemoveOutcome::Removed: {
            Json entry = outcome_json(context.service, id, "removed");
            entry["notes"] = removed->notes;
            report.push_back(std::move(entry));
            if (!context.options.json) {
                say(context, "Removed {}\n", name);
                for (const auto& note : removed->notes) {
                    say(context, "  {}\n", note);
                }
            }
            continue;
        }
        case core::RemoveOutcome::NotInCatalogue:
            reason = fmt::format("not removed: no add-on has the id {}", id);
            break;
        case core::RemoveOutcome::NotInstalled:
            reason = fmt::format("not removed: {} is not installed", name);
            break;
        // Counts as a failure although the add-on is no longer recorded, because files remain in
        // AddOns that the player has to deal with.
        case core::RemoveOutcome::FoldersLeft:
            reason = fmt::format(
                "{} is forgotten, but some of its folders could not be deleted (see the log)", name);
            break;
        }
        status = fail(reason);
        report.push_back(outcome_json(context.service, id, "failed", reason));
    }
    // Also reached after the break above, so the add-ons removed before an error are still listed.
    if (context.options.json) {
        print_json(report);
    }
    return status;
}

// Acts on the record as a whole, so --json gives one object and not an array with an entry for
// each add-on.
int cmd_clear_installed(Context& context) {
    if (auto cleared = core::clear_installed(context.service); !cleared) {
        return fail(cleared.error());
    }
    if (context.options.json) {
        print_json(Json{{"outcome", "cleared"}});
    } else {
        say(context, "Forgot every installed add-on; the AddOns folder is untouched\n");
    }
    return kExitOk;
}

const CommandRegistrar kInstall{{"install", "ID...", "download, unpack and record add-ons, all at once",
                                 cmd_install, 40, "install 7 1245"}};
const CommandRegistrar kUpdate{
    {"update", "ID...", "download and unpack add-ons again", cmd_update, 41, "update 7 --json"}};
const CommandRegistrar kUpdateAll{{"update-all", "",
                                   "update every installed add-on whose catalogue version differs",
                                   cmd_update_all, 42, "update-all --quiet"}};
const CommandRegistrar kRemove{{"remove", "ID...",
                                "forget add-ons and delete the folders they own from AddOns", cmd_remove, 43,
                                "remove 7"}};
const CommandRegistrar kClearInstalled{{"clear-installed", "",
                                        "forget every installed add-on, leaving the files",
                                        cmd_clear_installed, 44, "clear-installed"}};

} // namespace
} // namespace velkyn::cli
