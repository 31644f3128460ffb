#include "core/src/service/sync.h"

#include "core/src/log.h"
#include "core/src/service/db_access.h"
#include "core/src/service/service.h"
#include "core/src/text.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace velkyn::core {
namespace {

using Clock = std::chrono::steady_clock;

// Each id is one bound parameter; SQLite allows 32766 per statement, and the margin leaves room for any
// parameter a delete might gain later.
constexpr std::size_t kDeleteChunk = 32000;

// The child tables whose rows of a listed add-on are rewritten on every run.
constexpr std::array<std::string_view, 3> kChildTables = {"addon_dir", "game_compatibility", "addon_image"};

constexpr std::string_view kUpsertCategory =
    R"(INSERT INTO "category" ("id", "title", "icon", "file_count") VALUES (?, ?, ?, ?) )"
    R"(ON CONFLICT ("id") DO UPDATE SET "title" = "excluded"."title", "icon" = "excluded"."icon", )"
    R"("file_count" = "excluded"."file_count")";

constexpr std::string_view kInsertCategoryEdge =
    R"(INSERT INTO "category_parent" ("id", "parent_id") VALUES (?, ?) )"
    R"(ON CONFLICT ("id", "parent_id") DO NOTHING)";

// md5, file_name and download stay out: they belong to the details refresh and must survive a run.
constexpr std::string_view kUpsertAddon =
    R"(INSERT INTO "addon" ("id", "category_id", "version", "date", "name", "author_name", "file_info_url", )"
    R"("download_total", "download_monthly", "favorite_total") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) )"
    R"(ON CONFLICT ("id") DO UPDATE SET "category_id" = "excluded"."category_id", )"
    R"("version" = "excluded"."version", "date" = "excluded"."date", "name" = "excluded"."name", )"
    R"("author_name" = "excluded"."author_name", "file_info_url" = "excluded"."file_info_url", )"
    R"("download_total" = "excluded"."download_total", "download_monthly" = "excluded"."download_monthly", )"
    R"("favorite_total" = "excluded"."favorite_total")";

constexpr std::string_view kInsertFolder = R"(INSERT INTO "addon_dir" ("addon_id", "dir") VALUES (?, ?))";
constexpr std::string_view kInsertCompatibility =
    R"(INSERT INTO "game_compatibility" ("addon_id", "id", "version", "name") VALUES (?, ?, ?, ?))";
constexpr std::string_view kInsertImage =
    R"(INSERT INTO "addon_image" ("addon_id", "index", "thumbnail", "image") VALUES (?, ?, ?, ?))";

// The stored child rows in the order of their keys, for the comparison with the listed ones.
constexpr std::string_view kStoredFolders =
    R"(SELECT "addon_id", 0, "dir", '', "dir" IS NULL FROM "addon_dir" ORDER BY "addon_id", "dir")";
constexpr std::string_view kStoredCompatibility =
    R"(SELECT "addon_id", "id", "version", "name", "version" IS NULL OR "name" IS NULL )"
    R"(FROM "game_compatibility" ORDER BY "addon_id", "id")";
constexpr std::string_view kStoredImages =
    R"(SELECT "addon_id", "index", "thumbnail", "image", "thumbnail" IS NULL OR "image" IS NULL )"
    R"(FROM "addon_image" ORDER BY "addon_id", "index")";

// Rows refer to the texts of the catalogue records, which outlive the write: building them copies only
// the dates it has to format.
struct CategoryRow {
    std::int32_t id;
    std::string_view title;
    std::string_view icon;
    std::optional<std::int32_t> file_count;
};

struct CategoryEdge {
    std::int32_t id;
    std::int32_t parent_id;
};

struct CategoryBatch {
    std::vector<CategoryRow> rows;
    std::vector<CategoryEdge> edges;
};

struct AddonRow {
    std::int32_t id;
    const FileListItem* item;
    std::string date;
};

struct FolderRow {
    std::int32_t addon_id;
    std::string_view dir;
};

struct CompatibilityRow {
    std::int32_t addon_id;
    std::int32_t id;
    std::string_view version;
    std::string_view name;
};

struct ImageRow {
    std::int32_t addon_id;
    std::int32_t index;
    std::string_view thumbnail;
    std::string_view image;
};

struct AddonBatch {
    std::vector<AddonRow> rows;
    std::vector<std::int32_t> ids;
    std::vector<FolderRow> folders;
    std::vector<CompatibilityRow> compatibility;
    std::vector<ImageRow> images;
};

std::shared_ptr<spdlog::logger> service_log() {
    return log::logger(log::kService);
}

// Clocks consecutive steps: each lap adds the time since the previous one to a step's total.
class StepClock {
public:
    void lap(SyncStepTime& total) {
        const auto wall = Clock::now();
        const auto cpu = std::clock();
        total.wall += wall - m_wall;
        total.cpu += std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(static_cast<double>(cpu - m_cpu) / CLOCKS_PER_SEC));
        m_wall = wall;
        m_cpu = cpu;
    }

private:
    Clock::time_point m_wall = Clock::now();
    std::clock_t m_cpu = std::clock();
};

CategoryBatch build_category_rows(const std::vector<Category>& categories) {
    CategoryBatch batch;
    batch.rows.reserve(categories.size());
    for (const auto& category : categories) {
        const auto id = parse_catalogue_int(category.UICATID);
        if (!id) {
            service_log()->warn("Skipping category with non-integer id {}", category.UICATID);
            continue;
        }
        std::optional<std::int32_t> file_count;
        if (const auto count = parse_catalogue_int(category.UICATFileCount)) {
            file_count = *count;
        }
        batch.rows.push_back(CategoryRow{*id, category.UICATTitle, category.UICATICON, file_count});
        for (const auto& parent : category.UICATParentIDs) {
            const auto parent_id = parse_catalogue_int(parent);
            if (!parent_id) {
                service_log()->warn("Skipping non-integer parent id {} for category {}", parent, *id);
                continue;
            }
            batch.edges.push_back(CategoryEdge{*id, *parent_id});
        }
    }
    return batch;
}

bool fits_int32(std::size_t position) {
    return position <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

AddonBatch build_addon_rows(const std::vector<FileListItem>& items) {
    AddonBatch batch;
    batch.rows.reserve(items.size());
    batch.ids.reserve(items.size());
    // Most add-ons ship one or two folders, a few compatibility entries and screenshots.
    batch.folders.reserve(items.size() * 2);
    batch.compatibility.reserve(items.size() * 4);
    batch.images.reserve(items.size() * 3);
    // The name each id was first listed under.
    std::unordered_map<std::int32_t, std::string_view> first_listing;
    first_listing.reserve(items.size());
    for (const auto& item : items) {
        const auto parsed = parse_catalogue_int(item.UID);
        if (!parsed) {
            service_log()->warn("Skipping addon with non-integer id {}: {}", item.UID, parsed.error());
            continue;
        }
        const std::int32_t id = *parsed;
        // One row per add-on: a second listing of an id (or of "0042" after "42") would clash with the
        // first in every table and fail the whole list, so the first listing is the one kept.
        if (const auto [first, added] = first_listing.try_emplace(id, item.UIName); !added) {
            service_log()->warn("Skipping addon listed twice with id {}: \"{}\" is kept, \"{}\" skipped", id,
                                first->second, item.UIName);
            continue;
        }
        batch.ids.push_back(id);
        batch.rows.push_back(AddonRow{id, &item, format_catalogue_date(item.UIDate)});
        const auto first_folder = static_cast<std::ptrdiff_t>(batch.folders.size());
        for (const auto& dir : item.UIDir) {
            // A folder named twice in one listing is one folder; a second row would clash with the first.
            if (std::any_of(batch.folders.begin() + first_folder, batch.folders.end(),
                            [&dir](const FolderRow& row) { return row.dir == dir; })) {
                service_log()->warn("Skipping folder {} listed twice for addon {}", dir, id);
                continue;
            }
            batch.folders.push_back(FolderRow{id, dir});
        }
        if (item.UICompatibility) {
            const auto& entries = *item.UICompatibility;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!fits_int32(i)) {
                    service_log()->warn("Skipping compat entry {} for addon {} (index out of range)", i, id);
                    continue;
                }
                batch.compatibility.push_back(
                    CompatibilityRow{id, static_cast<std::int32_t>(i), entries[i].version, entries[i].name});
            }
        }
        // Thumbnails and full-size images are parallel lists; a position missing from either has nothing
        // to show, so only the common length is kept.
        if (item.UIIMG_Thumbs && item.UIIMGs) {
            const auto& thumbs = *item.UIIMG_Thumbs;
            const auto& images = *item.UIIMGs;
            const std::size_t count = std::min(thumbs.size(), images.size());
            for (std::size_t i = 0; i < count; ++i) {
                if (!fits_int32(i)) {
                    service_log()->warn("Skipping image {} for addon {} (index out of range)", i, id);
                    continue;
                }
                batch.images.push_back(ImageRow{id, static_cast<std::int32_t>(i), thumbs[i], images[i]});
            }
        }
    }
    return batch;
}

// One child row as the comparison with the stored rows sees it: the add-on, the row's key within the add-on
// (a folder's is its name, so `key` stays 0) and its texts.
struct ChildView {
    std::int32_t addon_id;
    std::int64_t key;
    std::string_view first;
    std::string_view second;

    auto operator<=>(const ChildView&) const = default;
};

ChildView view_of(const FolderRow& row) {
    return {row.addon_id, 0, row.dir, {}};
}
ChildView view_of(const CompatibilityRow& row) {
    return {row.addon_id, row.id, row.version, row.name};
}
ChildView view_of(const ImageRow& row) {
    return {row.addon_id, row.index, row.thumbnail, row.image};
}

// Adds to `changed` each listed add-on whose stored rows of one child table are not exactly `rows`.
// `sql` reads the table's rows as add-on, key, the two texts and whether a text is NULL. Both sides are
// walked in order; a row without its equal on the other side marks its add-on, so an add-on is left
// unmarked only when its stored rows and the wanted ones are the same.
template <class Row>
ServiceResult<void> mark_changed(db::Connection& connection, std::string_view sql,
                                 const std::vector<Row>& rows, const std::unordered_set<std::int32_t>& listed,
                                 std::unordered_set<std::int32_t>& changed) {
    std::vector<ChildView> wanted;
    wanted.reserve(rows.size());
    for (const Row& row : rows) {
        wanted.push_back(view_of(row));
    }
    std::sort(wanted.begin(), wanted.end());
    std::size_t next = 0;
    auto read = as_get(db::for_each_row(connection, sql, [&](const db::Statement& stored) {
        const std::string first = stored.column_text(2);
        const std::string second = stored.column_text(3);
        const ChildView row{stored.column_int(0), stored.column_int64(1), first, second};
        while (next < wanted.size() && wanted[next] < row) {
            changed.insert(wanted[next++].addon_id);
        }
        if (next < wanted.size() && wanted[next] == row && !stored.column_bool(4)) {
            ++next;
        } else if (listed.contains(row.addon_id)) {
            changed.insert(row.addon_id);
        }
    }));
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    for (; next < wanted.size(); ++next) {
        changed.insert(wanted[next].addon_id);
    }
    return {};
}

// The listed add-ons whose folder, compatibility or image rows differ from the stored ones.
ServiceResult<std::unordered_set<std::int32_t>> changed_children(db::Connection& connection,
                                                                 const AddonBatch& batch) {
    const std::unordered_set<std::int32_t> listed(batch.ids.begin(), batch.ids.end());
    std::unordered_set<std::int32_t> changed;
    if (auto marked = mark_changed(connection, kStoredFolders, batch.folders, listed, changed); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    if (auto marked = mark_changed(connection, kStoredCompatibility, batch.compatibility, listed, changed);
        !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    if (auto marked = mark_changed(connection, kStoredImages, batch.images, listed, changed); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    return changed;
}

// The rows of the add-ons in `ids`.
template <class Row>
std::vector<Row> rows_of(const std::vector<Row>& rows, const std::unordered_set<std::int32_t>& ids) {
    std::vector<Row> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept),
                 [&ids](const Row& row) { return ids.contains(row.addon_id); });
    return kept;
}

// Runs the write `sql` once per row, binding each row with `bind`; the statement is prepared once and
// reused, which is what keeps thousands of rows cheap inside one transaction.
template <class Row, class Bind>
ServiceResult<void> put_rows(db::Connection& connection, std::string_view sql, const std::vector<Row>& rows,
                             Bind bind) {
    return as_put(db::execute_each(connection, sql, rows, bind));
}

ServiceResult<void> write_categories(const AddonService& service, const CategoryBatch& batch) {
    auto pooled = write_connection(service);
    if (!pooled) {
        return std::unexpected(std::move(pooled.error()));
    }
    db::Connection& connection = pooled->get();
    return in_transaction(connection, &ServiceError::db_put, [&]() -> ServiceResult<void> {
        if (auto put = put_rows(
                connection, kUpsertCategory, batch.rows,
                [](db::Statement& statement, const CategoryRow& row) {
                    statement.bind(1, row.id).bind(2, row.title).bind(3, row.icon).bind(4, row.file_count);
                });
            !put) {
            return put;
        }
        // An edge already stored inserts nothing; edges the catalogue dropped are kept.
        return put_rows(connection, kInsertCategoryEdge, batch.edges,
                        [](db::Statement& statement, const CategoryEdge& edge) {
                            statement.bind(1, edge.id).bind(2, edge.parent_id);
                        });
    });
}

// Removes every folder, compatibility and image row of the listed add-ons, so the inserts that follow
// replace them whole (a folder the catalogue no longer lists must not linger).
ServiceResult<void> delete_child_rows(db::Connection& connection, std::span<const std::int32_t> ids) {
    for (std::size_t start = 0; start < ids.size(); start += kDeleteChunk) {
        const auto chunk = ids.subspan(start, std::min(kDeleteChunk, ids.size() - start));
        const std::string list = placeholders(chunk.size());
        for (const auto table : kChildTables) {
            auto deleted = run_statement(
                connection, &ServiceError::db_delete,
                fmt::format(R"(DELETE FROM "{}" WHERE "addon_id" IN ({}))", table, list), db::each(chunk));
            if (!deleted) {
                return deleted;
            }
        }
    }
    return {};
}

ServiceResult<void> write_addons(const AddonService& service, const AddonBatch& batch) {
    auto pooled = write_connection(service);
    if (!pooled) {
        return std::unexpected(std::move(pooled.error()));
    }
    db::Connection& connection = pooled->get();
    return in_transaction(connection, &ServiceError::db_put, [&]() -> ServiceResult<void> {
        if (auto put = put_rows(connection, kUpsertAddon, batch.rows,
                                [](db::Statement& statement, const AddonRow& row) {
                                    const FileListItem& item = *row.item;
                                    statement.bind(1, row.id)
                                        .bind_static(2, item.UICATID)
                                        .bind_static(3, item.UIVersion)
                                        .bind_static(4, row.date)
                                        .bind_static(5, item.UIName)
                                        .bind_static(6, item.UIAuthorName)
                                        .bind_static(7, item.UIFileInfoURL)
                                        .bind_static(8, item.UIDownloadTotal)
                                        .bind_static(9, item.UIDownloadMonthly)
                                        .bind_static(10, item.UIFavoriteTotal);
                                });
            !put) {
            return put;
        }
        // Only the add-ons whose child rows changed are rewritten: on most runs that is a handful, and
        // deleting and inserting every add-on's rows again would be nearly all of the write.
        auto changed = changed_children(connection, batch);
        if (!changed) {
            return std::unexpected(std::move(changed.error()));
        }
        if (changed->empty()) {
            return {};
        }
        const std::vector<std::int32_t> ids(changed->begin(), changed->end());
        if (auto deleted = delete_child_rows(connection, ids); !deleted) {
            return deleted;
        }
        // Plain inserts without a conflict clause: the rows were just deleted and every add-on is in the
        // batch once, so a clash is a fault that fails the phase rather than a row silently lost.
        if (auto put = put_rows(connection, kInsertFolder, rows_of(batch.folders, *changed),
                                [](db::Statement& statement, const FolderRow& row) {
                                    statement.bind(1, row.addon_id).bind_static(2, row.dir);
                                });
            !put) {
            return put;
        }
        if (auto put = put_rows(connection, kInsertCompatibility, rows_of(batch.compatibility, *changed),
                                [](db::Statement& statement, const CompatibilityRow& row) {
                                    statement.bind(1, row.addon_id)
                                        .bind(2, row.id)
                                        .bind_static(3, row.version)
                                        .bind_static(4, row.name);
                                });
            !put) {
            return put;
        }
        if (auto put = put_rows(connection, kInsertImage, rows_of(batch.images, *changed),
                                [](db::Statement& statement, const ImageRow& row) {
                                    statement.bind(1, row.addon_id)
                                        .bind(2, row.index)
                                        .bind_static(3, row.thumbnail)
                                        .bind_static(4, row.image);
                                });
            !put) {
            return put;
        }
        return {};
    });
}

ServiceResult<void> update_categories(const AddonService& service, SyncTimings& timings) {
    service_log()->info("Updating categories");
    StepClock clock;
    auto categories = service.api.get_categories();
    clock.lap(timings.fetch);
    if (!categories) {
        return std::unexpected(std::move(categories.error()));
    }
    const CategoryBatch batch = build_category_rows(*categories);
    clock.lap(timings.build);
    auto written = write_categories(service, batch);
    clock.lap(timings.write);
    return written;
}

ServiceResult<void> update_addons(const AddonService& service, SyncTimings& timings) {
    StepClock clock;
    auto items = service.api.get_file_list();
    clock.lap(timings.fetch);
    if (!items) {
        return std::unexpected(std::move(items.error()));
    }
    const AddonBatch batch = build_addon_rows(*items);
    clock.lap(timings.build);
    auto written = write_addons(service, batch);
    clock.lap(timings.write);
    return written;
}

} // namespace

std::expected<std::int32_t, std::string> parse_catalogue_int(std::string_view text) {
    if (text.empty()) {
        return std::unexpected(std::string("cannot parse integer from empty string"));
    }
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) {
        return std::unexpected(std::string("invalid digit found in string"));
    }
    // One past the largest magnitude (that of the lowest value) is where parsing can stop counting.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::unexpected(std::string("invalid digit found in string"));
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kLimit) {
            magnitude = kLimit + 1;
        }
    }
    if (negative) {
        if (magnitude > kLimit) {
            return std::unexpected(std::string("number too small to fit in target type"));
        }
        return static_cast<std::int32_t>(-magnitude);
    }
    if (magnitude >= kLimit) {
        return std::unexpected(std::string("number too large to fit in target type"));
    }
    return static_cast<std::int32_t>(magnitude);
}

std::string format_catalogue_date(Millis instant) {
    using namespace std::chrono;
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    const auto millis = time.subseconds().count();
    if (millis == 0) {
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                           static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                           time.hours().count(), time.minutes().count(), time.seconds().count());
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} UTC", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), millis);
}

ServiceResult<std::vector<AddonInfo>> update_addon_list(const AddonService& service) {
    SyncTimings ignored;
    return update_addon_list(service, ignored);
}

ServiceResult<std::vector<AddonInfo>> update_addon_list(const AddonService& service, SyncTimings& timings) {
    // Each phase is its own transaction: a failed file list leaves the categories it already stored.
    if (auto categories = update_categories(service, timings); !categories) {
        return std::unexpected(std::move(categories.error()));
    }
    if (auto addons = update_addons(service, timings); !addons) {
        return std::unexpected(std::move(addons.error()));
    }
    return std::vector<AddonInfo>{};
}

} // namespace velkyn::core
