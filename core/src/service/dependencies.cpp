/*
 * Finds the folders that installed add-ons need but lack, and records or carries out what the
 * player decides about them. Its queries combine the folders an add-on ships, the folders it
 * depends on and the recorded decisions, one per folder. missing_dependencies lists the gaps
 * across all installed add-ons, while addon_dependencies reports on a single one; both rank
 * suggestions alike. Decisions are written through write_decisions, and where an install goes with
 * one, the install comes first and a failed one records nothing.
 */
#include "core/src/service/dependencies.h"

#include "core/src/log.h"
#include "core/src/service/db_access.h"
#include "core/src/service/install.h"
#include "core/src/service/service.h"
#include "core/src/text.h"

#include <fmt/format.h>
#include <map>
#include <set>

namespace velkyn::core {
namespace {

// The inner select finds needed folders that no installed add-on ships and joins the names of
// those needing them. The outer joins add one row per catalogue add-on shipping the folder; being
// left joins, they keep a folder nobody ships, with null options. Any manual_dependency row hides
// its folder, whatever it says. If X and Y need LibA, shipped by LibA and by a pack of five
// folders, two rows come back, each with X and Y in required_by, LibA first: an equal name wins,
// then fewer folders, more monthly downloads and the later date.
constexpr std::string_view kMissingSql =
    "select\n"
    "            dependency_dir missing_dir,\n"
    "            required_by,\n"
    "            a.id option_id,\n"
    "            a.name option_name\n"
    "        from (\n"
    "        select\n"
    "            adp.dependency_dir,\n"
    "            group_concat(a.name, ', ') required_by\n"
    "        from installed_addon i\n"
    "            inner join addon_dependency adp on i.addon_id = adp.addon_id\n"
    "            inner join addon a on i.addon_id = a.id\n"
    "        where\n"
    "            adp.dependency_dir not in (\n"
    "                SELECT\n"
    "                    DISTINCT ad.dir\n"
    "                FROM\n"
    "                    installed_addon i2\n"
    "                    inner join addon_dir ad on i2.addon_id = ad.addon_id\n"
    "            )\n"
    "        group by\n"
    "            adp.dependency_dir\n"
    "        )\n"
    "        left outer join addon_dir ad on dependency_dir = ad.dir\n"
    "        left outer join addon a on ad.addon_id = a.id\n"
    "        left outer join (\n"
    "            select addon_id, count(*) as dir_count\n"
    "            from addon_dir\n"
    "            group by addon_id\n"
    "        ) dc on dc.addon_id = a.id\n"
    "        where\n"
    "            dependency_dir not in (select addon_dir from manual_dependency)\n"
    "        order by\n"
    "            missing_dir,\n"
    "            (a.name = dependency_dir) desc,\n"
    "            coalesce(dc.dir_count, 999) asc,\n"
    "            cast(coalesce(nullif(a.download_monthly, ''), '0') as integer) desc,\n"
    "            cast(coalesce(nullif(a.date, ''), '0') as integer) desc";

// Starts from the folders the add-on ships in the catalogue, so it answers for one that is not
// installed too. `distinct` is needed because a dependent may require several of those folders.
// The id is bound twice, the second time to keep the add-on from being its own dependent.
constexpr std::string_view kDependentsSql =
    "select distinct a.id as id, a.name as name\n"
    "                from addon_dir my_dir\n"
    "                inner join addon_dependency adp on adp.dependency_dir = my_dir.dir\n"
    "                inner join installed_addon i on i.addon_id = adp.addon_id\n"
    "                inner join addon a on a.id = adp.addon_id\n"
    "                where my_dir.addon_id = ? and adp.addon_id <> ?\n"
    "                order by a.name";

// The inner join drops an installed row whose add-on is no longer in the catalogue table, as there
// would be no name to show.
constexpr std::string_view kInstalledSql = "select a.id as id, a.name as name\n"
                                           "                from installed_addon i\n"
                                           "                inner join addon a on a.id = i.addon_id\n"
                                           "                order by a.name";

// The braces are a format field for the placeholder list, so a literal brace added to this text
// would have to be doubled.
constexpr std::string_view kProvidersSql =
    "select ad.dir as dir, a.id as id, a.name as name\n"
    "                from addon_dir ad\n"
    "                inner join installed_addon i on i.addon_id = ad.addon_id\n"
    "                inner join addon a on a.id = ad.addon_id\n"
    "                where ad.dir in ({})";

// Ranks exactly as kMissingSql does, so both reports put the same add-on first; change the two
// together. The casts compare counts and dates as numbers: as text, "9" would sort above "10". An
// empty value counts as 0.
constexpr std::string_view kCandidatesSql =
    "select ad.dir as dir, a.id as id, a.name as name\n"
    "                from addon_dir ad\n"
    "                inner join addon a on a.id = ad.addon_id\n"
    "                left outer join (\n"
    "                    select addon_id, count(*) as dir_count\n"
    "                    from addon_dir\n"
    "                    group by addon_id\n"
    "                ) dc on dc.addon_id = a.id\n"
    "                where ad.dir in ({})\n"
    "                order by ad.dir,\n"
    "                    (a.name = ad.dir) desc,\n"
    "                    coalesce(dc.dir_count, 999) asc,\n"
    "                    cast(coalesce(nullif(a.download_monthly, ''), '0') as integer) desc,\n"
    "                    cast(coalesce(nullif(a.date, ''), '0') as integer) desc";

// A decision is one row per folder; a new one replaces every column of the old.
constexpr std::string_view kDecisionHead =
    R"(INSERT INTO "manual_dependency" ("addon_dir", "satisfied_by", "ignore") VALUES)";
// `excluded` is the row that could not be inserted. Both columns must be taken from it: if a
// folder was ignored and is now satisfied by 7, a leftover `ignore` would still win in
// addon_dependencies, which tests it first.
constexpr std::string_view kDecisionTail =
    R"( ON CONFLICT ("addon_dir") DO UPDATE SET "ignore" = "excluded"."ignore", )"
    R"("satisfied_by" = "excluded"."satisfied_by")";

// Values per IN list: SQLite refuses a statement with more than 32766 bound values, and a manifest may
// declare any number of dependencies.
constexpr std::size_t kListChunk = 10000;

// Runs the read `make_sql(count)` once per chunk of `values`, binding the chunk's values from the first
// parameter on and handing every row to `read`.
template <class Value, class MakeSql, class Read>
ServiceResult<void> read_in_chunks(db::Connection& connection, const std::vector<Value>& values,
                                   MakeSql make_sql, Read read) {
    // 25000 values run as chunks of 10000, 10000 and 5000; an empty list runs no statement and
    // succeeds. A failing chunk ends the loop, but rows of earlier chunks have already reached
    // `read`, so callers drop their partly filled map on an error.
    for (std::size_t begin = 0; begin < values.size(); begin += kListChunk) {
        const std::size_t count = std::min(kListChunk, values.size() - begin);
        const std::span<const Value> chunk(values.data() + begin, count);
        if (auto done = as_get(db::for_each_row(connection, make_sql(count), read, db::each(chunk))); !done) {
            return done;
        }
    }
    return {};
}

// The "id" and "name" columns, in this order, as add-on references in the statement's order.
template <class... Args>
ServiceResult<std::vector<AddonRef>> read_refs(db::Connection& connection, std::string_view sql,
                                               const Args&... args) {
    return as_get(db::query_all(
        connection, sql,
        [](const db::Statement& row) {
            return AddonRef{row.column_int(0), row.column_text(1)};
        },
        args...));
}

// A recorded decision about a folder: the add-on chosen to provide it, or to ignore it.
struct ManualRow {
    // Empty when the decision names no add-on.
    std::optional<std::int32_t> satisfied_by;
    bool ignore = false;
};

// The decisions recorded for `dirs`, by folder.
ServiceResult<std::map<std::string, ManualRow>> read_decisions(db::Connection& connection,
                                                               const std::vector<std::string>& dirs) {
    std::map<std::string, ManualRow> manual;
    auto done = read_in_chunks(
        connection, dirs,
        [](std::size_t count) {
            return fmt::format(R"(SELECT "addon_dir", "satisfied_by", "ignore" FROM "manual_dependency" )"
                               R"(WHERE "addon_dir" IN ({}))",
                               placeholders(count, ", "));
        },
        [&manual](const db::Statement& row) {
            // A null `ignore` reads as false.
            manual[row.column_text(0)] = {row.column_optional_int(1),
                                          row.column_optional_bool(2).value_or(false)};
        });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return manual;
}

// The names of the add-ons `ids`, by id.
ServiceResult<std::map<std::int32_t, std::string>> read_names(db::Connection& connection,
                                                              const std::vector<std::int32_t>& ids) {
    // An id the catalogue does not know gets no entry, so a lookup must allow for a miss.
    std::map<std::int32_t, std::string> names;
    auto done = read_in_chunks(
        connection, ids,
        [](std::size_t count) {
            return fmt::format(R"(SELECT "id", "name" FROM "addon" WHERE "id" IN ({}))",
                               placeholders(count, ", "));
        },
        [&names](const db::Statement& row) { names[row.column_int(0)] = row.column_text(1); });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return names;
}

// The installed add-on providing each of `dirs`, by folder (the statement selects dir, id and name).
ServiceResult<std::map<std::string, AddonRef>> read_providers(db::Connection& connection,
                                                              const std::vector<std::string>& dirs) {
    std::map<std::string, AddonRef> providers;
    auto done = read_in_chunks(
        connection, dirs,
        [](std::size_t count) { return fmt::format(fmt::runtime(kProvidersSql), placeholders(count, ",")); },
        [&providers](const db::Statement& row) {
            // When several installed add-ons ship the same folder, the last row read wins. The
            // statement sets no order among them, so callers may count on getting one of them, not
            // on which.
            providers.insert_or_assign(row.column_text(0), AddonRef{row.column_int(1), row.column_text(2)});
        });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return providers;
}

// The catalogue add-ons shipping each of `dirs`, best first, by folder (dir, id and name again). Chunks
// split the list by folder, so each folder's candidates still arrive together and in order.
ServiceResult<std::map<std::string, std::vector<AddonRef>>>
read_candidates(db::Connection& connection, const std::vector<std::string>& dirs) {
    std::map<std::string, std::vector<AddonRef>> candidates;
    auto done = read_in_chunks(
        connection, dirs,
        [](std::size_t count) { return fmt::format(fmt::runtime(kCandidatesSql), placeholders(count, ",")); },
        [&candidates](const db::Statement& row) {
            // Appending keeps the ranking of the statement: the first element is the best
            // suggestion.
            candidates[row.column_text(0)].push_back({row.column_int(1), row.column_text(2)});
        });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return candidates;
}

// `dir` is only a view, so the text behind it must stay alive until the decision is written.
struct Decision {
    std::string_view dir;
    std::optional<std::int32_t> satisfied_by;
    bool ignore = false;
};

// The 3 is the number of values per row and has to match both the columns of kDecisionHead and the
// binds below. With `first` at 4, a row takes the parameters 4, 5 and 6.
db::DbResult<void> write_decisions(db::Connection& connection, std::span<const Decision> decisions) {
    return db::insert_rows(connection, kDecisionHead, kDecisionTail, 3, decisions,
                           [](db::Statement& statement, int first, const Decision& decision) {
                               statement.bind(first, decision.dir)
                                   .bind(first + 1, decision.satisfied_by)
                                   .bind(first + 2, decision.ignore);
                           });
}

ServiceResult<void> record_decision(const AddonService& service, const Decision& decision) {
    auto connection = write_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return as_put(write_decisions(connection->get(), std::span(&decision, 1)));
}

} // namespace

// Gives one entry per folder and candidate, not per folder: a folder with three candidates appears
// three times in a row, best first. One that nothing in the catalogue ships appears once, without
// an option.
ServiceResult<std::vector<MissingDependency>> missing_dependencies(const AddonService& service) {
    log::logger(log::kService)->info("Checking for missing dependencies");
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    return as_get(db::query_all(connection->get(), kMissingSql, [](const db::Statement& row) {
        return MissingDependency{row.column_text(0), row.column_text(1), row.column_optional_int(2),
                                 row.column_optional_text(3)};
    }));
}

// Gathers everything in a fixed number of lookups and then decides each folder from the maps in
// memory, instead of asking the database folder by folder. The first failed lookup ends the call,
// so no partial report is returned.
ServiceResult<AddonDependencies> addon_dependencies(const AddonService& service, std::int32_t id) {
    auto pooled = read_connection(service);
    if (!pooled) {
        return std::unexpected(pooled.error());
    }
    auto& connection = pooled->get();
    AddonDependencies report;

    auto dirs = as_get(db::query_all(
        connection, R"(SELECT "dependency_dir" FROM "addon_dependency" WHERE "addon_id" = ?)",
        [](const db::Statement& row) { return row.column_text(0); }, id));
    if (!dirs) {
        return std::unexpected(std::move(dirs.error()));
    }
    auto dependents = read_refs(connection, kDependentsSql, id, id);
    if (!dependents) {
        return std::unexpected(std::move(dependents.error()));
    }
    report.dependents = std::move(*dependents);
    auto installed = read_refs(connection, kInstalledSql);
    if (!installed) {
        return std::unexpected(std::move(installed.error()));
    }
    report.installed_list = std::move(*installed);
    // Dependents and the installed list do not hang on the add-on's own dependencies, so they are
    // filled before this early return.
    if (dirs->empty()) {
        return report;
    }

    auto manual = read_decisions(connection, *dirs);
    if (!manual) {
        return std::unexpected(std::move(manual.error()));
    }
    // The set asks for each name once, even when one add-on was chosen for several folders.
    std::set<std::int32_t> satisfying_set;
    for (const auto& [dir, row] : *manual) {
        if (row.satisfied_by) {
            satisfying_set.insert(*row.satisfied_by);
        }
    }
    auto satisfying_names =
        read_names(connection, std::vector<std::int32_t>(satisfying_set.begin(), satisfying_set.end()));
    if (!satisfying_names) {
        return std::unexpected(std::move(satisfying_names.error()));
    }
    auto providers = read_providers(connection, *dirs);
    if (!providers) {
        return std::unexpected(std::move(providers.error()));
    }
    auto candidates = read_candidates(connection, *dirs);
    if (!candidates) {
        return std::unexpected(std::move(candidates.error()));
    }

    // The order of these tests is the rule: an installed provider beats any decision, `ignore`
    // beats a chosen add-on, and candidates are used only when nothing else applies. With a
    // decision for add-on 12 and add-on 7 installed and shipping the folder, the entry says
    // installed, by 7.
    for (auto& dir : *dirs) {
        // Stays as it is, missing with no candidates, when no catalogue add-on ships the folder.
        DependencyEntry entry{dir, DependencyEntry::Missing{}};
        if (const auto provider = providers->find(dir); provider != providers->end()) {
            entry.state = DependencyEntry::Installed{provider->second};
        } else if (const auto decision = manual->find(dir);
                   decision != manual->end() && decision->second.ignore) {
            entry.state = DependencyEntry::Ignored{};
        } else if (decision != manual->end() && decision->second.satisfied_by) {
            const auto satisfying = *decision->second.satisfied_by;
            const auto name = satisfying_names->find(satisfying);
            // The id is kept even when its name is not found, so the entry still says which add-on
            // was chosen.
            entry.state = DependencyEntry::SatisfiedBy{
                AddonRef{satisfying, name != satisfying_names->end() ? name->second : std::string()}};
        } else if (const auto found = candidates->find(dir); found != candidates->end()) {
            entry.state = DependencyEntry::Missing{std::move(found->second)};
        }
        report.dependencies.push_back(std::move(entry));
    }
    return report;
}

// Passing no add-on also wipes one chosen earlier for this folder.
ServiceResult<void> ignore_dependency(const AddonService& service, std::string_view dir) {
    return record_decision(service, {dir, std::nullopt, true});
}

// Records the choice alone: the caller sees to it that `id` is installed. An earlier `ignore` is
// cleared.
ServiceResult<void> satisfy_dependency(const AddonService& service, std::string_view dir, std::int32_t id) {
    return record_decision(service, {dir, id, false});
}

// With the row gone, the folder can turn up in missing_dependencies again. Deleting a decision
// that does not exist matches no row and is no error.
ServiceResult<void> revoke_dependency(const AddonService& service, std::string_view dir) {
    auto connection = write_connection(service, &ServiceError::db_delete);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return run_statement(connection->get(), &ServiceError::db_delete,
                         R"(DELETE FROM "manual_dependency" WHERE "addon_dir" = ?)", dir);
}

// Works through the pairs in order and stops at the first failure; the pairs before it stay
// installed and recorded. Unlike resolve_dependencies it takes no claims, and an id listed for two
// folders is installed twice.
ServiceResult<void> install_dependencies(const AddonService& service,
                                         std::span<const std::pair<std::string, std::int32_t>> pairs) {
    for (const auto& [dir, id] : pairs) {
        auto installed = install_addon(service, id, false);
        if (!installed) {
            return std::unexpected(installed.error());
        }
        report_install_notes(service, id, *installed);
        // Written only after the install succeeded: a row recorded earlier would hide the folder
        // from missing_dependencies even if the add-on never arrived.
        if (auto recorded = satisfy_dependency(service, dir, id); !recorded) {
            return recorded;
        }
    }
    return {};
}

ServiceResult<void> resolve_dependencies(const AddonService& service,
                                         std::span<const DependencyChoice> choices) {
    // Every suggestion to install is claimed before the first download, so the window shows them all
    // queued; one already claimed by other work is left to that work.
    std::map<std::int32_t, std::optional<WorkClaim>> claims;
    for (const auto& choice : choices) {
        // A selected add-on outside `to_install` needs no download and goes straight to the
        // decisions. The check for an existing entry matters when two folders pick the same
        // add-on: its claim must be asked for once, as a second request would meet our own.
        if (choice.selected && choice.to_install.contains(*choice.selected) &&
            !claims.contains(*choice.selected)) {
            claims.emplace(*choice.selected, service.in_flight->claim(*choice.selected, AddonWork::Install));
        }
    }
    // Remembers the outcome per add-on, failures included, so a second folder with the same choice
    // neither installs again nor retries. If folders A and B both pick 12 and C is ignored, 12 is
    // installed at A and B reuses the result; should it fail, only the decision for C is written.
    std::map<std::int32_t, bool> installed;
    std::vector<Decision> decisions;
    decisions.reserve(choices.size());
    // One install at a time, in the order of the choices: several suggestions may unpack the same folders.
    for (const auto& choice : choices) {
        if (choice.selected && choice.to_install.contains(*choice.selected)) {
            const std::int32_t id = *choice.selected;
            if (!installed.contains(id)) {
                std::optional<WorkClaim>& claim = claims.at(id);
                bool done = false;
                // `done` stays false when there is no claim or it was cancelled while queued, so
                // the folder is treated as not installed.
                if (claim && !claim->progress().cancelled()) {
                    const ProgressScope scope(&claim->progress());
                    auto outcome = install_addon(service, id, false);
                    done = outcome.has_value();
                    // A failure is reported and the loop goes on with the other choices; one that
                    // follows a cancel is not reported.
                    if (!outcome && !claim->progress().cancelled()) {
                        service.report_error(fmt::format("Error installing {}", service.display_name(id)),
                                             outcome.error());
                    } else if (outcome) {
                        report_install_notes(service, id, *outcome);
                    }
                }
                // Let go as soon as this add-on is finished, so it is not kept busy until the rest
                // are done. It has to come after the block above, where the scope still points at
                // the claim's progress.
                claim.reset();
                installed[id] = done;
            }
            // A folder whose add-on did not install keeps no decision: it stays missing, so the
            // player is asked again instead of the folder passing as satisfied.
            if (!installed[id]) {
                continue;
            }
        }
        decisions.push_back({choice.dir, choice.selected, choice.ignore});
    }
    if (decisions.empty()) {
        return {};
    }
    // Opened after the last install, so the write connection is not held through the downloads. An
    // error from here on leaves the installed add-ons in place without their decisions.
    auto connection = write_connection(service, &ServiceError::bare);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return as_bare(write_decisions(connection->get(), decisions));
}

} // namespace velkyn::core
