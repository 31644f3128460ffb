/*
 * Reads the catalogue copy for lists, details, images and counts, and writes details and install
 * records back to it. The add-on lists and the details share one path: a select is run by
 * read_addons, which looks up the column positions on the first row and turns rows into AddonInfo
 * through read_addon. Functions that take the service borrow a connection themselves, while those
 * that take a connection work on the caller's and can join its transaction. Details are refreshed
 * from the network before they are read, with no connection held during the request.
 */
#include "core/src/service/queries.h"

#include "core/src/log.h"
#include "core/src/service/db_access.h"
#include "core/src/service/ownership.h"
#include "core/src/service/service.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <utility>

namespace velkyn::core {
namespace {

// The columns every add-on list reads. The three list operations differ only in the joins and the
// condition that follow.
constexpr std::string_view kAddonListSelect =
    R"(SELECT "addon".*, "installed_addon"."version" AS "installed_version", )"
    R"("installed_addon"."addon_id" IS NOT NULL AS "installed", "category"."title" AS "category", )"
    R"(NULL AS "description", NULL AS "change_log", NULL AS "game_compat_version", )"
    R"(NULL AS "game_compat_name", "category"."icon" AS "category_icon" )"
    R"(FROM "addon" INNER JOIN "category" ON "addon"."category_id" = "category"."id")";

// A left join keeps add-ons that are not installed: their "installed_addon" columns are NULL, so
// "installed" reads as 0 and "installed_version" as none.
constexpr std::string_view kLeftJoinInstalled =
    R"( LEFT JOIN "installed_addon" ON "addon"."id" = "installed_addon"."addon_id")";

// Gives the same column names as kAddonListSelect, which fills the ones it lacks with NULL, so
// AddonColumns can read either. The inner join on "addon_detail" means an add-on without stored
// details yields no row at all. The two left joins keep an add-on that is not installed or has no
// compatibility row; the IS NULL test in the condition lets the latter through.
constexpr std::string_view kAddonDetailsSelect =
    R"(SELECT "addon".*, "installed_addon"."addon_id" IS NOT NULL AS "installed", )"
    R"("installed_addon"."version" AS "installed_version", "category"."title" AS "category", )"
    R"("addon_detail"."description" AS "description", "addon_detail"."change_log" AS "change_log", )"
    R"("game_compatibility"."version" AS "game_compat_version", )"
    R"("game_compatibility"."name" AS "game_compat_name", "category"."icon" AS "category_icon" )"
    R"(FROM "addon" INNER JOIN "category" ON "addon"."category_id" = "category"."id" )"
    R"(INNER JOIN "addon_detail" ON "addon"."id" = "addon_detail"."id" )"
    R"(LEFT JOIN "installed_addon" ON "addon"."id" = "installed_addon"."addon_id" )"
    R"(LEFT JOIN "game_compatibility" ON "addon"."id" = "game_compatibility"."addon_id" )"
    R"(WHERE "addon"."id" = ? AND ("game_compatibility"."id" IS NULL OR "game_compatibility"."id" = 0) )"
    R"(LIMIT 1)";

// Result columns looked up by name once per statement rather than once per row: a category list of
// thousands of rows would otherwise spend its time comparing column names.
struct AddonColumns {
    // The positions hold only for the statement they were looked up in. kAddonListSelect puts
    // "installed_version" before "installed" and kAddonDetailsSelect the other way round, so
    // indexes carried from one to the other would read the wrong columns.
    explicit AddonColumns(const db::Statement& statement)
        : id(statement.column_index("id")), name(statement.column_index("name")),
          author_name(statement.column_index("author_name")), category(statement.column_index("category")),
          version(statement.column_index("version")), date(statement.column_index("date")),
          installed(statement.column_index("installed")),
          installed_version(statement.column_index("installed_version")),
          download_total(statement.column_index("download_total")),
          download_monthly(statement.column_index("download_monthly")),
          favorite_total(statement.column_index("favorite_total")),
          file_info_url(statement.column_index("file_info_url")),
          download(statement.column_index("download")), file_name(statement.column_index("file_name")),
          md5(statement.column_index("md5")), description(statement.column_index("description")),
          change_log(statement.column_index("change_log")),
          game_compat_version(statement.column_index("game_compat_version")),
          game_compat_name(statement.column_index("game_compat_name")),
          category_icon(statement.column_index("category_icon")) {}

    int id, name, author_name, category, version, date, installed, installed_version, download_total,
        download_monthly, favorite_total, file_info_url, download, file_name, md5, description, change_log,
        game_compat_version, game_compat_name, category_icon;
};

// The same lookup for the category list, whose SELECT * leaves the column order to the table.
struct CategoryColumns {
    explicit CategoryColumns(const db::Statement& statement)
        : id(statement.column_index("id")), title(statement.column_index("title")),
          file_count(statement.column_index("file_count")) {}

    int id, title, file_count;
};

// The file count may be NULL and then stays absent instead of becoming 0.
CategoryEntry read_category(const db::Statement& row, const CategoryColumns& columns) {
    return CategoryEntry{row.column_int(columns.id), row.column_text(columns.title),
                         row.column_optional_int(columns.file_count)};
}

// A text the record requires; NULL there means the row cannot be read as an add-on.
ServiceResult<std::string> required_text(const db::Statement& statement, int index, std::string_view column) {
    // The column name serves the error message only; the value is found by the index.
    auto text = statement.column_optional_text(index);
    if (!text) {
        return std::unexpected(
            ServiceError::db_get(fmt::format("unexpected NULL in column \"{}\" of an add-on row", column)));
    }
    return std::move(*text);
}

// Fills a record from the current row. It fails on the first required column that is NULL, and the
// partly filled record is dropped with it.
ServiceResult<AddonInfo> read_addon(const db::Statement& statement, const AddonColumns& columns) {
    AddonInfo info;
    info.id = statement.column_int(columns.id);
    // Pairs each required field with its column index and name, so one loop does the NULL check
    // for them all. The pointers aim into the local `info` and are used up before it is returned.
    // A new required text needs a line here; an optional one belongs with the assignments below
    // the loop.
    const std::pair<std::string*, std::pair<int, std::string_view>> required[] = {
        {&info.name, {columns.name, "name"}},
        {&info.author_name, {columns.author_name, "author_name"}},
        {&info.category, {columns.category, "category"}},
        {&info.version, {columns.version, "version"}},
        {&info.date, {columns.date, "date"}},
        {&info.file_info_url, {columns.file_info_url, "file_info_url"}},
    };
    for (const auto& [field, column] : required) {
        auto text = required_text(statement, column.first, column.second);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        *field = std::move(*text);
    }
    // Computed by IS NOT NULL in the select, so it is 0 or 1 and needs no NULL check.
    info.installed = statement.column_bool(columns.installed);
    // From here on NULL is a normal value and becomes an absent field. The list selects rely on
    // this: their description, change log and compatibility columns are NULL in every row.
    info.installed_version = statement.column_optional_text(columns.installed_version);
    info.download_total = statement.column_optional_text(columns.download_total);
    info.download_monthly = statement.column_optional_text(columns.download_monthly);
    info.favorite_total = statement.column_optional_text(columns.favorite_total);
    info.download = statement.column_optional_text(columns.download);
    info.file_name = statement.column_optional_text(columns.file_name);
    info.md5 = statement.column_optional_text(columns.md5);
    info.description = statement.column_optional_text(columns.description);
    info.change_log = statement.column_optional_text(columns.change_log);
    info.game_compat_version = statement.column_optional_text(columns.game_compat_version);
    info.game_compat_name = statement.column_optional_text(columns.game_compat_name);
    info.category_icon = statement.column_optional_text(columns.category_icon);
    return info;
}

// Every add-on row of `sql` with its parameters `args`; a row that cannot be read as an add-on fails the
// whole read.
template <class... Args>
ServiceResult<std::vector<AddonInfo>> read_addons(const AddonService& service, std::string_view sql,
                                                  const Args&... args) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // Filled on the first row, since the statement is only at hand inside the callback. A result
    // without rows never looks the columns up.
    std::optional<AddonColumns> columns;
    std::vector<AddonInfo> addons;
    // Carries a row's error out of the callback, which can only answer true or false.
    std::optional<ServiceError> unreadable;
    auto read = as_get(db::for_each_row(
        connection->get(), sql,
        [&](const db::Statement& row) {
            if (!columns) {
                columns.emplace(row);
            }
            // The columns are certain to be set here, because the check above runs for each row
            // before they are used.
            auto addon = read_addon(row, *columns);
            if (!addon) {
                unreadable = std::move(addon.error());
                return false;
            }
            addons.push_back(std::move(*addon));
            return true;
        },
        args...));
    // A failure of the database itself is reported ahead of an unreadable row.
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // Without this check the add-ons read before the bad row would be returned as if they were the
    // whole list.
    if (unreadable) {
        return std::unexpected(std::move(*unreadable));
    }
    return addons;
}

// What the cache check needs from the stored add-on.
struct StoredDownload {
    // The catalogue's current version, which refresh_details compares with the version of the
    // stored details.
    std::string version;
    // The two flags tell NULL from a value; an empty text counts as present.
    bool has_file_name = false;
    bool has_download = false;
};

// None when the add-on is not in the catalogue copy.
ServiceResult<std::optional<StoredDownload>> read_stored_download(db::Connection& connection,
                                                                  std::int32_t id) {
    return as_get(db::query_one(
        connection, R"(SELECT "version", "file_name", "download" FROM "addon" WHERE "id" = ?)",
        [](const db::Statement& row) {
            return StoredDownload{row.column_text(0), !row.column_is_null(1), !row.column_is_null(2)};
        },
        id));
}

// The catalogue version the stored details belong to (NULL reads as empty text); none without details.
ServiceResult<std::optional<std::string>> read_details_version(db::Connection& connection, std::int32_t id) {
    return as_get(db::query_value<std::string>(connection,
                                               R"(SELECT "version" FROM "addon_detail" WHERE "id" = ?)", id));
}

// The query yields one row holding 1 or no row, so the presence of a value is the answer and the
// value itself is not looked at.
ServiceResult<bool> addon_exists(db::Connection& connection, std::int32_t id) {
    auto found = as_get(db::query_value<int>(connection, R"(SELECT 1 FROM "addon" WHERE "id" = ?)", id));
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    return found->has_value();
}

// An UPDATE that matches no row is not an error, so an unknown id changes nothing here. The id is
// bound last because its placeholder stands in the WHERE clause.
ServiceResult<void> store_download(db::Connection& connection, std::int32_t id, const FileDetails& details) {
    return run_statement(connection, &ServiceError::db_put,
                         R"(UPDATE "addon" SET "md5" = ?, "file_name" = ?, "download" = ? WHERE "id" = ?)",
                         details.UIMD5, details.UIFileName, details.UIDownload, id);
}

// Inserts the detail row or overwrites the one there, so an add-on keeps a single row. The version
// stored is the one the details came with. If the catalogue says 2.1 and the details say 2.0,
// refresh_details sees a mismatch at its next call and asks the server again.
ServiceResult<void> store_texts(db::Connection& connection, std::int32_t id, const FileDetails& details) {
    return run_statement(
        connection, &ServiceError::db_put,
        R"(INSERT INTO "addon_detail" ("id", "description", "change_log", "version") VALUES (?, ?, ?, ?) )"
        R"(ON CONFLICT ("id") DO UPDATE SET "description" = "excluded"."description", )"
        R"("change_log" = "excluded"."change_log", "version" = "excluded"."version")",
        id, details.UIDescription, details.UIChangeLog, details.UIVersion);
}

// The version that marks the details as current is written by the second statement, together with
// the texts it describes. A failure in either statement therefore never pairs the new version with
// old texts.
ServiceResult<void> store_details(db::Connection& connection, std::int32_t id, const FileDetails& details) {
    if (auto stored = store_download(connection, id, details); !stored) {
        return stored;
    }
    // A separate statement without a transaction: when it fails, the download data written above stays,
    // which is still correct data for the current version.
    return store_texts(connection, id, details);
}

} // namespace

// Lists the categories by ascending id.
ServiceResult<std::vector<CategoryEntry>> list_categories(const AddonService& service) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // Set on the first row and reused for the rest; it lives outside the lambda because a local
    // there would be looked up again for each row.
    std::optional<CategoryColumns> columns;
    return as_get(db::query_all(connection->get(), R"(SELECT * FROM "category" ORDER BY "category"."id" ASC)",
                                [&columns](const db::Statement& row) {
                                    if (!columns) {
                                        columns.emplace(row);
                                    }
                                    return read_category(row, *columns);
                                }));
}

// The result has no ORDER BY, here or in the other add-on lists, so a caller that needs an order
// must sort.
ServiceResult<std::vector<AddonInfo>> get_category_addons(const AddonService& service,
                                                          std::int32_t category_id) {
    // "All" is the whole catalogue: reaching it through the category edges would miss every add-on whose
    // category hangs below another one instead of directly below it.
    if (category_id == kAllCategories) {
        // Joined once, at the first call, and reused; only the bound parameters change between
        // calls.
        static const std::string all = std::string(kAddonListSelect) + std::string(kLeftJoinInstalled);
        return read_addons(service, all);
    }
    // A category and everything below it, at any depth; UNION keeps a cycle in the edges from looping.
    static const std::string sql =
        R"(WITH RECURSIVE "below"("id") AS (SELECT ? UNION SELECT "category_parent"."id" FROM )"
        R"("category_parent" INNER JOIN "below" ON "category_parent"."parent_id" = "below"."id") )" +
        std::string(kAddonListSelect) + std::string(kLeftJoinInstalled) +
        R"( WHERE "category"."id" IN (SELECT "id" FROM "below"))";
    // The id is the starting row of "below", so the category's own add-ons are included. With
    // category 3 under 2 and 2 under 1, asking for 2 collects 2 and then 3, and leaves 1 out. An
    // id without edges collects just itself.
    return read_addons(service, sql, category_id);
}

// Names come as stored: unsorted, and repeated when several add-ons share one.
ServiceResult<std::vector<std::string>> addon_names(const AddonService& service) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return as_get(db::query_all(connection->get(), R"(SELECT "name" FROM "addon")",
                                [](const db::Statement& row) { return row.column_text(0); }));
}

// Matches the author's name as a whole, not as a part of it. The name is bound as a parameter, so
// quotes in it cannot change the statement.
ServiceResult<std::vector<AddonInfo>> get_author_addons(const AddonService& service,
                                                        std::string_view author) {
    static const std::string sql = std::string(kAddonListSelect) + std::string(kLeftJoinInstalled) +
                                   R"( WHERE "addon"."author_name" = ?)";
    log::logger(log::kService)->info("Getting addons by author: {}", author);
    auto addons = read_addons(service, sql, author);
    if (addons) {
        log::logger(log::kService)->info("Done getting addons!");
    }
    return addons;
}

// The inner join takes the place of kLeftJoinInstalled and drops what is not installed, so
// "installed" is true in every row. One of the two joins has to follow kAddonListSelect, whose
// column list already refers to "installed_addon".
ServiceResult<std::vector<AddonInfo>> query_installed_addons(const AddonService& service) {
    static const std::string sql =
        std::string(kAddonListSelect) +
        R"( INNER JOIN "installed_addon" ON "addon"."id" = "installed_addon"."addon_id")";
    return read_addons(service, sql);
}

// Refreshes first and reads second, so the record shows what the refresh has just written. None
// means that the select found no row, either because the add-on is unknown or because no details
// are stored for it; a failed database read is an error instead.
ServiceResult<std::optional<AddonInfo>> get_addon_details(const AddonService& service, std::int32_t id) {
    // The stored details are still worth showing when the catalogue cannot be reached, so a failed
    // refresh is only reported.
    if (auto refreshed = refresh_details(service, id); !refreshed) {
        service.report_error(fmt::format("Error updating details for {}", service.display_name(id)),
                             refreshed.error());
    }
    log::logger(log::kService)->info("Loading addon details for id: {}", id);
    auto addons = read_addons(service, kAddonDetailsSelect, id);
    if (!addons) {
        return std::unexpected(std::move(addons.error()));
    }
    // Also reached when the refresh failed and no earlier details were stored; the refresh error
    // has been reported by then.
    if (addons->empty()) {
        log::logger(log::kService)->warn("No details found for addon: {}", id);
        return std::nullopt;
    }
    // The select ends in LIMIT 1, so the first entry is the only one.
    return std::move(addons->front());
}

// An add-on without images gives an empty list, not an error.
ServiceResult<std::vector<AddonImage>> get_addon_images(const AddonService& service, std::int32_t id) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return as_get(db::query_all(
        connection->get(),
        R"(SELECT "index", "thumbnail", "image" FROM "addon_image" WHERE "addon_id" = ? )"
        R"(ORDER BY "index" ASC)",
        [](const db::Statement& row) {
            return AddonImage{row.column_int(0), row.column_text(1), row.column_text(2)};
        },
        id));
}

// Brings the stored details up to the catalogue's version. Success does not prove that something
// was written: it is also returned when the details were already current and when the add-on is
// not in the copy. A failed request leaves the stored data as it was, because the writes come
// after it.
ServiceResult<void> refresh_details(const AddonService& service, std::int32_t id) {
    {
        // The connection goes back to the pool before the request: no connection is held across I/O.
        auto connection = read_connection(service);
        if (!connection) {
            return std::unexpected(std::move(connection.error()));
        }
        // None for an unknown add-on, which then fails the check below and goes on to the request;
        // the write is prevented later by addon_exists.
        auto stored = read_stored_download(**connection, id);
        if (!stored) {
            return std::unexpected(std::move(stored.error()));
        }
        // Two layers: the outer one is a failed read, the inner one is empty when no details are
        // stored. Either an absent row or a different version leads to a download.
        auto details_version = read_details_version(**connection, id);
        if (!details_version) {
            return std::unexpected(std::move(details_version.error()));
        }
        // md5 plays no part: an install only needs the archive's name and address to proceed.
        if (*stored && *details_version && **details_version == (*stored)->version &&
            (*stored)->has_file_name && (*stored)->has_download) {
            // Leaving here gives the connection back without a request.
            return {};
        }
    }

    log::logger(log::kService)->info("Downloading addon details for addon: {}", id);
    auto details = service.api.get_file_details(id);
    if (!details) {
        return std::unexpected(std::move(details.error()));
    }

    // Borrowed anew, and the add-on is looked up again, since the rows read before the request may
    // have changed while no connection was held.
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // The add-on may be unknown to the copy (never synchronised); details of a row that does not exist
    // would break the foreign key of the detail row, so nothing is written.
    auto exists = addon_exists(**connection, id);
    if (!exists) {
        return std::unexpected(std::move(exists.error()));
    }
    if (!*exists) {
        log::logger(log::kService)->warn("No addon found with id {} when updating details", id);
        return {};
    }
    return store_details(**connection, id, *details);
}

// Reads the catalogue's folder list, not the ownership rows, and leaves out empty names.
ServiceResult<std::vector<std::string>> addon_folders(db::Connection& connection, std::int32_t id) {
    return as_get(db::query_all(
        connection, R"(SELECT "dir" FROM "addon_dir" WHERE "addon_id" = ? AND "dir" <> '' ORDER BY "dir")",
        [](const db::Statement& row) { return row.column_text(0); }, id));
}

// Each row takes two parameters, bound at `first` and the one after it. Pairs already stored, or
// given twice, are skipped. The names are views, so the strings behind them must live until the
// call returns.
ServiceResult<void> add_dependency_rows(db::Connection& connection,
                                        const std::vector<std::pair<std::int32_t, std::string_view>>& rows) {
    return as_put(db::insert_rows(connection,
                                  R"(INSERT INTO "addon_dependency" ("addon_id", "dependency_dir") VALUES)",
                                  R"( ON CONFLICT ("addon_id", "dependency_dir") DO NOTHING)", 2, rows,
                                  [](db::Statement& statement, int first, const auto& row) {
                                      statement.bind(first, row.first).bind(first + 1, row.second);
                                  }));
}

// Writes the installed version, the owned folders and the dependencies in one transaction, so an
// add-on is not recorded as installed without the other two. Installing again replaces the version
// and date, but folders and dependencies are only added: ones recorded earlier and missing from
// the new lists stay.
ServiceResult<void> record_install(db::Connection& connection, std::int32_t id, std::string_view version,
                                   std::string_view date, const std::vector<std::string>& dependencies,
                                   const std::vector<std::string>& folders) {
    return in_transaction(connection, &ServiceError::db_put, [&]() -> ServiceResult<void> {
        auto put =
            run_statement(connection, &ServiceError::db_put,
                          R"(INSERT INTO "installed_addon" ("addon_id", "version", "date") VALUES (?, ?, ?) )"
                          R"(ON CONFLICT ("addon_id") DO UPDATE SET "date" = "excluded"."date", )"
                          R"("version" = "excluded"."version")",
                          id, version, date);
        if (!put) {
            return put;
        }
        if (auto owned = record_owned_folders(connection, id, folders); !owned) {
            return owned;
        }
        // Holds views into `dependencies`, which outlives the insert below, so the names are not
        // copied.
        std::vector<std::pair<std::int32_t, std::string_view>> rows;
        for (const auto& dir : dependencies) {
            rows.emplace_back(id, dir);
        }
        return add_dependency_rows(connection, rows);
    });
}

// Accepts lower-case letters and underscores only: addon_dir passes, while a name with a digit, a
// capital or a quote is refused before a connection is borrowed. The separate test for an empty
// name is needed because all_of is true for an empty range.
ServiceResult<std::int64_t> count_rows(const AddonService& service, std::string_view table) {
    // The name becomes part of the statement's text (a table cannot be a parameter).
    if (table.empty() ||
        !std::ranges::all_of(table, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) {
        return std::unexpected(ServiceError::db_get(fmt::format("not a table name: {}", table)));
    }
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    auto counted = as_get(
        db::query_value<std::int64_t>(connection->get(), fmt::format(R"(SELECT count(*) FROM "{}")", table)));
    if (!counted) {
        return std::unexpected(std::move(counted.error()));
    }
    // count(*) gives one row even for an empty table, so the 0 is only a fallback.
    return counted->value_or(0);
}

// The same question as addon_exists, for callers that hold the service and no connection. It looks
// in the catalogue copy, so a known add-on need not be installed.
ServiceResult<bool> addon_known(const AddonService& service, std::int32_t id) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    auto found = as_get(
        db::query_value<std::int64_t>(connection->get(), R"(SELECT 1 FROM "addon" WHERE "id" = ?)", id));
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    return found->has_value();
}

} // namespace velkyn::core
