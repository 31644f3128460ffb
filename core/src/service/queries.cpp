#include "core/src/service/queries.h"

#include "core/src/log.h"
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

constexpr std::string_view kLeftJoinInstalled =
    R"( LEFT JOIN "installed_addon" ON "addon"."id" = "installed_addon"."addon_id")";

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

// A text the record requires; NULL there means the row cannot be read as an add-on.
ServiceResult<std::string> required_text(const db::Statement& statement, int index, std::string_view column) {
    auto text = statement.column_optional_text(index);
    if (!text) {
        return std::unexpected(
            ServiceError::db_get(fmt::format("unexpected NULL in column \"{}\" of an add-on row", column)));
    }
    return std::move(*text);
}

ServiceResult<AddonInfo> read_addon(const db::Statement& statement, const AddonColumns& columns) {
    AddonInfo info;
    info.id = statement.column_int(columns.id);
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
    info.installed = statement.column_bool(columns.installed);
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

// Runs a statement to its end and reads every row; `bind` sets its parameters.
template <class Bind>
ServiceResult<std::vector<AddonInfo>> read_addons(const AddonService& service, std::string_view sql,
                                                  Bind bind) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    auto statement = (*connection)->prepare(sql);
    if (!statement) {
        return std::unexpected(ServiceError::db_get(statement.error()));
    }
    bind(*statement);
    const AddonColumns columns(*statement);
    std::vector<AddonInfo> addons;
    for (;;) {
        auto row = statement->step();
        if (!row) {
            return std::unexpected(ServiceError::db_get(row.error()));
        }
        if (!*row) {
            return addons;
        }
        auto addon = read_addon(*statement, columns);
        if (!addon) {
            return std::unexpected(std::move(addon.error()));
        }
        addons.push_back(std::move(*addon));
    }
}

// What the cache check needs from the stored add-on and its details.
struct CacheState {
    bool addon_found = false;
    std::string version;
    bool has_file_name = false;
    bool has_download = false;
    bool detail_found = false;
    std::string detail_version; // NULL reads as empty text
};

ServiceResult<CacheState> read_cache_state(db::Connection& connection, std::int32_t id) {
    CacheState state;
    auto addon =
        connection.prepare(R"(SELECT "version", "file_name", "download" FROM "addon" WHERE "id" = ?)");
    if (!addon) {
        return std::unexpected(ServiceError::db_get(addon.error()));
    }
    addon->bind(1, id);
    auto addon_row = addon->step();
    if (!addon_row) {
        return std::unexpected(ServiceError::db_get(addon_row.error()));
    }
    if (*addon_row) {
        state.addon_found = true;
        state.version = addon->column_text(0);
        state.has_file_name = !addon->column_is_null(1);
        state.has_download = !addon->column_is_null(2);
    }
    auto detail = connection.prepare(R"(SELECT "version" FROM "addon_detail" WHERE "id" = ?)");
    if (!detail) {
        return std::unexpected(ServiceError::db_get(detail.error()));
    }
    detail->bind(1, id);
    auto detail_row = detail->step();
    if (!detail_row) {
        return std::unexpected(ServiceError::db_get(detail_row.error()));
    }
    if (*detail_row) {
        state.detail_found = true;
        state.detail_version = detail->column_text(0);
    }
    return state;
}

ServiceResult<bool> addon_exists(db::Connection& connection, std::int32_t id) {
    auto statement = connection.prepare(R"(SELECT 1 FROM "addon" WHERE "id" = ?)");
    if (!statement) {
        return std::unexpected(ServiceError::db_get(statement.error()));
    }
    statement->bind(1, id);
    auto row = statement->step();
    if (!row) {
        return std::unexpected(ServiceError::db_get(row.error()));
    }
    return *row;
}

ServiceResult<void> store_details(db::Connection& connection, std::int32_t id, const FileDetails& details) {
    auto download =
        connection.prepare(R"(UPDATE "addon" SET "md5" = ?, "file_name" = ?, "download" = ? WHERE "id" = ?)");
    if (!download) {
        return std::unexpected(ServiceError::db_put(download.error()));
    }
    download->bind(1, details.UIMD5).bind(2, details.UIFileName).bind(3, details.UIDownload).bind(4, id);
    if (auto updated = download->execute(); !updated) {
        return std::unexpected(ServiceError::db_put(updated.error()));
    }
    // A separate statement without a transaction: when it fails, the download data written above stays,
    // which is still correct data for the current version.
    auto texts = connection.prepare(
        R"(INSERT INTO "addon_detail" ("id", "description", "change_log", "version") VALUES (?, ?, ?, ?) )"
        R"(ON CONFLICT ("id") DO UPDATE SET "description" = "excluded"."description", )"
        R"("change_log" = "excluded"."change_log", "version" = "excluded"."version")");
    if (!texts) {
        return std::unexpected(ServiceError::db_put(texts.error()));
    }
    texts->bind(1, id).bind(2, details.UIDescription).bind(3, details.UIChangeLog).bind(4, details.UIVersion);
    if (auto upserted = texts->execute(); !upserted) {
        return std::unexpected(ServiceError::db_put(upserted.error()));
    }
    return {};
}

} // namespace

ServiceResult<std::vector<CategoryEntry>> list_categories(const AddonService& service) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    auto statement = (*connection)->prepare(R"(SELECT * FROM "category" ORDER BY "category"."id" ASC)");
    if (!statement) {
        return std::unexpected(ServiceError::db_get(statement.error()));
    }
    const int id = statement->column_index("id");
    const int title = statement->column_index("title");
    const int file_count = statement->column_index("file_count");
    std::vector<CategoryEntry> categories;
    for (;;) {
        auto row = statement->step();
        if (!row) {
            return std::unexpected(ServiceError::db_get(row.error()));
        }
        if (!*row) {
            return categories;
        }
        categories.push_back(CategoryEntry{statement->column_int(id), statement->column_text(title),
                                           statement->column_optional_int(file_count)});
    }
}

ServiceResult<std::vector<AddonInfo>> get_category_addons(const AddonService& service,
                                                          std::int32_t category_id) {
    // "All" is the whole catalogue: reaching it through the category edges would miss every add-on whose
    // category hangs below another one instead of directly below it.
    if (category_id == kAllCategories) {
        static const std::string all = std::string(kAddonListSelect) + std::string(kLeftJoinInstalled);
        return read_addons(service, all, [](db::Statement&) {});
    }
    // A category and everything below it, at any depth; UNION keeps a cycle in the edges from looping.
    static const std::string sql =
        R"(WITH RECURSIVE "below"("id") AS (SELECT ? UNION SELECT "category_parent"."id" FROM )"
        R"("category_parent" INNER JOIN "below" ON "category_parent"."parent_id" = "below"."id") )" +
        std::string(kAddonListSelect) + std::string(kLeftJoinInstalled) +
        R"( WHERE "category"."id" IN (SELECT "id" FROM "below"))";
    return read_addons(service, sql,
                       [category_id](db::Statement& statement) { statement.bind(1, category_id); });
}

ServiceResult<std::vector<std::string>> addon_names(const AddonService& service) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    auto statement = (*connection)->prepare(R"(SELECT "name" FROM "addon")");
    if (!statement) {
        return std::unexpected(ServiceError::db_get(statement.error()));
    }
    std::vector<std::string> names;
    for (;;) {
        auto row = statement->step();
        if (!row) {
            return std::unexpected(ServiceError::db_get(row.error()));
        }
        if (!*row) {
            return names;
        }
        names.push_back(statement->column_text(0));
    }
}

ServiceResult<std::vector<AddonInfo>> get_author_addons(const AddonService& service,
                                                        std::string_view author) {
    static const std::string sql = std::string(kAddonListSelect) + std::string(kLeftJoinInstalled) +
                                   R"( WHERE "addon"."author_name" = ?)";
    log::logger(log::kService)->info("Getting addons by author: {}", author);
    auto addons =
        read_addons(service, sql, [author](db::Statement& statement) { statement.bind(1, author); });
    if (addons) {
        log::logger(log::kService)->info("Done getting addons!");
    }
    return addons;
}

ServiceResult<std::vector<AddonInfo>> query_installed_addons(const AddonService& service) {
    static const std::string sql =
        std::string(kAddonListSelect) +
        R"( INNER JOIN "installed_addon" ON "addon"."id" = "installed_addon"."addon_id")";
    return read_addons(service, sql, [](db::Statement&) {});
}

ServiceResult<std::optional<AddonInfo>> get_addon_details(const AddonService& service, std::int32_t id) {
    // The stored details are still worth showing when the catalogue cannot be reached, so a failed
    // refresh is only reported.
    if (auto refreshed = refresh_details(service, id); !refreshed) {
        service.report_error(fmt::format("Error updating details for {}", service.display_name(id)),
                             refreshed.error());
    }
    log::logger(log::kService)->info("Loading addon details for id: {}", id);
    auto addons =
        read_addons(service, kAddonDetailsSelect, [id](db::Statement& statement) { statement.bind(1, id); });
    if (!addons) {
        return std::unexpected(std::move(addons.error()));
    }
    if (addons->empty()) {
        log::logger(log::kService)->warn("No details found for addon: {}", id);
        return std::nullopt;
    }
    return std::move(addons->front());
}

ServiceResult<std::vector<AddonImage>> get_addon_images(const AddonService& service, std::int32_t id) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    auto statement =
        (*connection)
            ->prepare(
                R"(SELECT "index", "thumbnail", "image" FROM "addon_image" WHERE "addon_id" = ? ORDER BY "index" ASC)");
    if (!statement) {
        return std::unexpected(ServiceError::db_get(statement.error()));
    }
    statement->bind(1, id);
    std::vector<AddonImage> images;
    for (;;) {
        auto row = statement->step();
        if (!row) {
            return std::unexpected(ServiceError::db_get(row.error()));
        }
        if (!*row) {
            return images;
        }
        images.push_back(
            AddonImage{statement->column_int(0), statement->column_text(1), statement->column_text(2)});
    }
}

ServiceResult<void> refresh_details(const AddonService& service, std::int32_t id) {
    {
        // The connection goes back to the pool before the request: no connection is held across I/O.
        auto connection = read_connection(service);
        if (!connection) {
            return std::unexpected(std::move(connection.error()));
        }
        auto state = read_cache_state(**connection, id);
        if (!state) {
            return std::unexpected(std::move(state.error()));
        }
        // md5 plays no part: an install only needs the archive's name and address to proceed.
        if (state->addon_found && state->detail_found && state->detail_version == state->version &&
            state->has_file_name && state->has_download) {
            return {};
        }
    }

    log::logger(log::kService)->info("Downloading addon details for addon: {}", id);
    auto details = service.api.get_file_details(id);
    if (!details) {
        return std::unexpected(std::move(details.error()));
    }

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

ServiceResult<std::vector<std::string>> addon_folders(db::Connection& connection, std::int32_t id) {
    std::vector<std::string> folders;
    auto read = db::for_each_row(
        connection, R"(SELECT "dir" FROM "addon_dir" WHERE "addon_id" = ? AND "dir" <> '' ORDER BY "dir")",
        [&folders](const db::Statement& row) { folders.push_back(row.column_text(0)); }, id);
    if (!read) {
        return std::unexpected(ServiceError::db_get(read.error()));
    }
    return folders;
}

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
    auto counted =
        db::query_value<std::int64_t>(connection->get(), fmt::format(R"(SELECT count(*) FROM "{}")", table));
    if (!counted) {
        return std::unexpected(ServiceError::db_get(counted.error()));
    }
    return counted->value_or(0);
}

} // namespace velkyn::core
