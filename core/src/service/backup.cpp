/*
 * Saves the installed add-ons and dependency decisions as JSON, puts them back from such a file,
 * imports a comma-separated id list and empties cached details. Saving goes from table rows to
 * ordered JSON to an atomic file write. Restoring goes the other way: the text is parsed into
 * plain structs before a write connection is opened, so text that does not parse never reaches the
 * database. The parsing helpers throw, and their public callers turn the exception into a service
 * error.
 */
#include "core/src/service/backup.h"

#include "core/src/fs_atomic.h"
#include "core/src/platform.h"
#include "core/src/service/db_access.h"
#include "core/src/service/install.h"
#include "core/src/service/ownership.h"
#include "core/src/text.h"

#include <cerrno>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace velkyn::core {
namespace {

// The whole of a file the player chose. A folder opens like a file and reads as empty, which would make a
// restore or an import of nothing that claims success, so only a regular file is read.
ServiceResult<std::string> read_chosen_file(const std::filesystem::path& path) {
    std::error_code ec;
    // `status` follows symbolic links, so a link to a regular file is accepted.
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        // Not there, or not reachable: the file system's own reason.
        return std::unexpected(ServiceError::bare(fmt::format("{}: {}", display_path(path), ec.message())));
    }
    if (!std::filesystem::is_regular_file(status)) {
        return std::unexpected(ServiceError::bare(fmt::format("{}: not a file", display_path(path))));
    }
    // Passing the check does not mean the bytes can be had: permissions may still forbid reading,
    // so this step has its own error.
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return std::unexpected(
            ServiceError::bare(fmt::format("{}: {}", display_path(path), bytes.error().message())));
    }
    return std::move(*bytes);
}

using nlohmann::json;
using nlohmann::ordered_json;

struct RestoredAddon {
    std::int32_t addon_id = 0;
    std::string date;
};

// An empty optional stands for a member that was absent or null in the file, which for `ignore` is
// kept apart from false.
struct RestoredDecision {
    std::string addon_dir;
    std::optional<std::int32_t> satisfied_by;
    std::optional<bool> ignore;
};

struct BackupData {
    std::vector<RestoredAddon> installed_addons;
    std::vector<RestoredDecision> manual_dependencies;
};

// Returns a reference into `object`, so the parsed document must outlive its use. The thrown text
// ends up as the service error of restore or read_backup_text.
const json& member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::runtime_error(fmt::format("missing field `{}`", key));
    }
    return *found;
}

// Reads 64 bits first so that the range can be compared before narrowing: 2147483648 is refused
// instead of wrapping to a negative id. The values 5.0 and "5" are refused too, as the JSON
// library holds neither as an integer.
std::int32_t as_i32(const json& value, const char* key) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < INT32_MIN ||
        value.get<std::int64_t>() > INT32_MAX) {
        throw std::runtime_error(fmt::format("invalid value for `{}`, expected i32", key));
    }
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

std::string as_string(const json& value, const char* key) {
    if (!value.is_string()) {
        throw std::runtime_error(fmt::format("invalid type for `{}`, expected a string", key));
    }
    return value.get<std::string>();
}

// Both lists must be present even when they are empty, while unknown members are ignored. For
// example, one entry with addon_id 7 and date "100" beside an empty manual_dependencies gives one
// add-on and no decisions. The first bad entry throws, so a caller gets all of the data or none of
// it.
BackupData parse_backup(const std::string& text) {
    const json root = json::parse(text);
    if (!root.is_object()) {
        throw std::runtime_error("invalid type, expected struct BackupData");
    }
    BackupData data;
    const json& addons = member(root, "installed_addons");
    const json& decisions = member(root, "manual_dependencies");
    if (!addons.is_array() || !decisions.is_array()) {
        throw std::runtime_error("invalid type, expected a sequence");
    }
    for (const auto& entry : addons) {
        if (!entry.is_object()) {
            throw std::runtime_error("invalid type, expected struct BackupInstalledAddon");
        }
        data.installed_addons.push_back(
            {as_i32(member(entry, "addon_id"), "addon_id"), as_string(member(entry, "date"), "date")});
    }
    for (const auto& entry : decisions) {
        if (!entry.is_object()) {
            throw std::runtime_error("invalid type, expected struct BackupManualDependency");
        }
        RestoredDecision decision;
        decision.addon_dir = as_string(member(entry, "addon_dir"), "addon_dir");
        // Null has to count as absent, because backup writes null for an empty column.
        if (const auto found = entry.find("satisfied_by"); found != entry.end() && !found->is_null()) {
            decision.satisfied_by = as_i32(*found, "satisfied_by");
        }
        if (const auto found = entry.find("ignore"); found != entry.end() && !found->is_null()) {
            if (!found->is_boolean()) {
                throw std::runtime_error("invalid type for `ignore`, expected a boolean");
            }
            decision.ignore = found->get<bool>();
        }
        data.manual_dependencies.push_back(std::move(decision));
    }
    return data;
}

// Replaces the rows of one table; the caller's transaction makes it all or nothing.
template <class Rows, class Bind>
ServiceResult<void> replace_table(db::Connection& connection, std::string_view table, std::string_view insert,
                                  const Rows& rows, Bind bind) {
    // SQL cannot bind a table name, so it goes into the statement text; `table` must be a fixed
    // name from the code, as both callers pass.
    if (auto deleted = as_bare(connection.exec(fmt::format(R"(DELETE FROM "{}")", table))); !deleted) {
        return deleted;
    }
    return as_bare(db::execute_each(connection, insert, rows, bind));
}

ServiceResult<ordered_json> installed_entries(db::Connection& connection) {
    auto entries = ordered_json::array();
    auto read = as_get(db::for_each_row(connection, R"(SELECT "addon_id", "date" FROM "installed_addon")",
                                        [&entries](const db::Statement& row) {
                                            // The version is left out of the backup, which is why
                                            // restore has to fill that column with a constant.
                                            ordered_json entry;
                                            entry["addon_id"] = row.column_int(0);
                                            entry["date"] = row.column_text(1);
                                            entries.push_back(std::move(entry));
                                        }));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return entries;
}

ServiceResult<ordered_json> decision_entries(db::Connection& connection) {
    auto entries = ordered_json::array();
    auto read = as_get(db::for_each_row(
        connection, R"(SELECT "addon_dir", "satisfied_by", "ignore" FROM "manual_dependency")",
        [&entries](const db::Statement& row) {
            ordered_json entry;
            entry["addon_dir"] = row.column_text(0);
            // Null is written out, not dropped, and stays distinct from false, so parse_backup
            // gets the same optional values back.
            entry["satisfied_by"] =
                row.column_is_null(1) ? ordered_json(nullptr) : ordered_json(row.column_int(1));
            entry["ignore"] =
                row.column_is_null(2) ? ordered_json(nullptr) : ordered_json(row.column_bool(2));
            entries.push_back(std::move(entry));
        }));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return entries;
}

// The message the number reader gives for a piece that is not a signed 32-bit decimal number.
std::optional<std::string> parse_i32(std::string_view text, std::int32_t& out) {
    // `out` is written only on success; on an error it keeps what the caller put there.
    if (text.empty()) {
        return "cannot parse integer from empty string";
    }
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign has nothing left once its prefix is gone and ends here, as does a second sign:
    // "-" and "+-5" are refused, while "+5" goes on as 5.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return "invalid digit found in string";
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        // One past INT32_MAX must still get through, because the sign is applied later: the digits
        // of "-2147483648" reach 2147483648 and become INT32_MIN, while without the minus they are
        // too large. Stopping beyond that keeps a long run of digits from overflowing the 64-bit
        // value, and the result is out of range either way.
        if (value > std::int64_t{INT32_MAX} + 1) {
            break;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        return "number too large to fit in target type";
    }
    if (value < INT32_MIN) {
        return "number too small to fit in target type";
    }
    out = static_cast<std::int32_t>(value);
    return std::nullopt;
}

} // namespace

ServiceResult<void> backup(const AddonService& service, const std::filesystem::path& path) {
    ordered_json root;
    root["installed_addons"] = ordered_json::array();
    root["manual_dependencies"] = ordered_json::array();
    {
        // The connection lives in this block alone, so it is not held while the text is built and
        // the file written.
        auto connection = read_connection(service);
        if (!connection) {
            return std::unexpected(connection.error());
        }
        auto addons = installed_entries(connection->get());
        if (!addons) {
            return std::unexpected(std::move(addons.error()));
        }
        root["installed_addons"] = std::move(*addons);
        auto decisions = decision_entries(connection->get());
        if (!decisions) {
            return std::unexpected(std::move(decisions.error()));
        }
        root["manual_dependencies"] = std::move(*decisions);
    }
    std::string text;
    try {
        // `dump` throws on a string that is not valid UTF-8, which a text column can hold. Without
        // the catch the exception would leave a function that reports its errors by value.
        text = root.dump();
    } catch (const json::exception& error) {
        return std::unexpected(ServiceError::bare(error.what()));
    }
    // Written beside the target and renamed over it: a failure never leaves half a backup where a good
    // one was.
    if (auto written = write_file_atomic(path, text); !written) {
        // The file system's reason alone does not say which file the player chose.
        return std::unexpected(
            ServiceError::bare(fmt::format("{}: {}", display_path(path), written.error())));
    }
    return {};
}

ServiceResult<void> restore(const AddonService& service, const std::filesystem::path& path) {
    auto read = read_chosen_file(path);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    const std::string& text = *read;
    if (!is_valid_utf8(text)) {
        return std::unexpected(ServiceError::bare("stream did not contain valid UTF-8"));
    }
    BackupData data;
    try {
        data = parse_backup(text);
    } catch (const std::exception& error) {
        return std::unexpected(ServiceError::bare(error.what()));
    }

    // Opened only once the whole file has parsed, so a refused file costs no write access.
    auto connection = write_connection(service, &ServiceError::bare);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // Both tables in one transaction: a row the database refuses (a decision naming an add-on the
    // catalogue copy does not know) leaves the installed list and the decisions as they were.
    return in_transaction(connection->get(), &ServiceError::bare, [&]() -> ServiceResult<void> {
        // An empty list leaves the current rows alone instead of clearing the table, and the
        // decisions below follow the same rule. A file with both lists empty therefore changes
        // nothing.
        if (!data.installed_addons.empty()) {
            auto replaced = replace_table(
                connection->get(), "installed_addon",
                R"(INSERT INTO "installed_addon" ("addon_id", "version", "date") VALUES (?, '0', ?))",
                data.installed_addons, [](db::Statement& statement, const RestoredAddon& row) {
                    // The version is a literal inside the statement, so the date is parameter 2,
                    // not 3.
                    statement.bind(1, row.addon_id).bind(2, std::string_view(row.date));
                });
            if (!replaced) {
                return replaced;
            }
            // What add-ons the backup does not list owned is forgotten with them; the ones it lists
            // keep what they own, and the next scan settles the others from the disk.
            if (auto forgot = forget_uninstalled_owners(connection->get()); !forgot) {
                return forgot;
            }
        }
        // Returning success here still commits the installed rows replaced above; only an error
        // undoes them.
        if (data.manual_dependencies.empty()) {
            return {};
        }
        return replace_table(
            connection->get(), "manual_dependency",
            R"(INSERT INTO "manual_dependency" ("addon_dir", "satisfied_by", "ignore") VALUES (?, ?, ?))",
            data.manual_dependencies, [](db::Statement& statement, const RestoredDecision& row) {
                statement.bind(1, std::string_view(row.addon_dir))
                    .bind(2, row.satisfied_by)
                    .bind(3, row.ignore);
            });
    });
}

// Makes the same UTF-8 check and parse as restore but stops at the counts, so a row that only the
// database would refuse is still counted. Three add-ons and one decision give {3, 1}.
ServiceResult<std::pair<std::size_t, std::size_t>> read_backup_text(const std::string& text) {
    if (!is_valid_utf8(text)) {
        return std::unexpected(ServiceError::bare("stream did not contain valid UTF-8"));
    }
    try {
        const auto data = parse_backup(text);
        return std::pair{data.installed_addons.size(), data.manual_dependencies.size()};
    } catch (const std::exception& error) {
        return std::unexpected(ServiceError::bare(error.what()));
    }
}

ServiceResult<void> clear_cache(const AddonService& service) {
    auto connection = write_connection(service, &ServiceError::bare);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // The add-on rows themselves stay and only lose these three values, while the rows of
    // addon_detail are deleted outright.
    if (auto cleared = as_bare(
            (*connection)->exec(R"(UPDATE "addon" SET "md5" = NULL, "file_name" = NULL, "download" = NULL)"));
        !cleared) {
        return cleared;
    }
    return as_bare((*connection)->exec(R"(DELETE FROM "addon_detail")"));
}

ServiceResult<void> import_minion(const AddonService& service, const std::filesystem::path& path) {
    auto read = read_chosen_file(path);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // Parsing finishes before the first install, so the bad pieces are all on the error list
    // before any download begins. They share one title that names the file.
    const auto list = parse_minion_list(*read);
    const auto title = fmt::format("Importing Minion backup {}", display_path(path));
    for (const auto& message : list.skipped) {
        service.report_error(title, message);
    }
    for (const auto id : list.ids) {
        // One after the other: a Minion list names dozens of add-ons and the import is no hurry.
        (void)install(service, id, false);
    }
    return {};
}

// Cuts the text at its commas and keeps the order. For "12, x,,7" the ids are 12 and 7, " x" is
// skipped with a message and the empty piece between the two commas passes silently. Repeated ids
// are kept, so the import runs install once for each of them.
MinionList parse_minion_list(std::string_view text) {
    MinionList list;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Tested before trimming: a piece made of spaces alone is not empty here, so it gets a
        // message where a doubled comma gets none.
        if (!piece.empty()) {
            std::int32_t id = 0;
            if (const auto reason = parse_i32(trim(piece), id)) {
                list.skipped.push_back(
                    fmt::format("Skipping non-integer addon id {}: {}", debug_quoted(piece), *reason));
            } else {
                list.ids.push_back(id);
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // After a trailing comma `start` equals the size, a position `substr` still allows. The
        // last piece is then empty, so "5," gives just the id 5.
        start = comma + 1;
    }
    return list;
}

} // namespace velkyn::core
