// Budgets: a second update_addon_list over the generated 6000-add-on catalogue on loopback takes under
// 300 ms (median) on a 2-core machine, its database writing within 1.2x of the bare prepared-statement loop
// (WriteBaseline) writing the same rows; get_category_addons(0) over that copy under 20 ms.
//
// UpdateAddonList reports where its time goes (fetch_ms, build_ms, write_ms per run); Download and Decode
// split fetch_ms into the transfer and the client's JSON decoding of the same two documents.

#include "bench/sync/nlohmann_file_list.h"
#include "core/src/api.h"
#include "core/src/http.h"
#include "core/src/service/queries.h"
#include "core/src/service/service.h"
#include "core/src/service/sync.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/generator.h"
#include "tools/standin/server.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velkyn;

// Every World holds this many generated add-ons, so a change here alters the work behind each
// counter and the results no longer compare with the budgets above.
constexpr std::size_t kAddons = 6000;

// The stand-in serving the generated catalogue and a service whose copy already holds it, so every
// measured run is the "second run with the same data".
struct World {
    // The steps depend on each other: the server must run before its address can go into the
    // configuration, the service needs that configuration, and the first sync needs the service. A
    // failure at any step ends the process with status 1, because a constructor reached through
    // world() has no benchmark state to report to.
    World() {
        // The local variable hides the member of the same name until it is moved into it, which is
        // why the member is written as this->server below.
        auto server = standin::Server::start(standin::generate(kAddons, 1));
        if (!server) {
            std::fprintf(stderr, "stand-in: %s\n", server.error().c_str());
            std::exit(1);
        }
        this->server = std::move(*server);
        core::Config config;
        config.version = std::string(core::kConfigVersion);
        // The four feed addresses share the prefix of the running server, so they can be built
        // only after start() has returned.
        const std::string feeds = this->server->api_base() + "/game/ESO/";
        config.file_list = feeds + "filelist.json";
        config.file_details = feeds + "filedetails/";
        config.list_files = feeds + "listfiles.json";
        config.category_list = feeds + "categorylist.json";
        auto assembled =
            core::AddonService::assemble(config, dir.path(), core::Endpoints{this->server->api_base()});
        if (!assembled) {
            std::fprintf(stderr, "service: %s\n", assembled.error().c_str());
            std::exit(1);
        }
        service.emplace(std::move(*assembled));
        // This sync fills the database before anything is measured. Without it the first measured
        // run would insert into empty tables while the later ones update existing rows.
        if (auto first = core::update_addon_list(*service); !first) {
            std::fprintf(stderr, "first sync: %s\n", first.error().to_string().c_str());
            std::exit(1);
        }
    }

    // Members are destroyed in reverse order: the service first, then the server, and last the
    // directory that holds the service's files. Keep the directory declared first.
    testing::TempDir dir;
    std::unique_ptr<standin::Server> server;
    std::optional<core::AddonService> service;
};

World& world() {
    // Built on the first call, so a run filtered down to one benchmark still gets a filled
    // service. Benchmarks call world() before their loop to keep this set-up off the clock, and
    // they share the one database.
    static World instance;
    return instance;
}

double ms(std::chrono::nanoseconds duration) {
    // The floating-point duration keeps the fraction: 1,500,000 ns becomes 1.5, where a cast to
    // whole milliseconds would give 1.
    return std::chrono::duration<double, std::milli>(duration).count();
}

void UpdateAddonList(benchmark::State& state) {
    World& w = world();
    // The sums live outside the loop and each run gets its own timings object, so a step is added
    // once per run.
    core::SyncTimings total;
    for (auto _ : state) {
        core::SyncTimings timings;
        auto updated = core::update_addon_list(*w.service, timings);
        // A failed run returns at once, so no averages are set from a partial set of runs.
        if (!updated) {
            state.SkipWithError(updated.error().to_string().c_str());
            return;
        }
        // Each pair joins a running sum with the same step of this run. The pairs hold pointers,
        // so the additions reach total although the pairs themselves are copies.
        for (auto [sum, step] :
             {std::pair{&total.fetch, &timings.fetch}, std::pair{&total.build, &timings.build},
              std::pair{&total.write, &timings.write}}) {
            sum->wall += step->wall;
            sum->cpu += step->cpu;
        }
    }
    const auto average = [](std::chrono::nanoseconds time) {
        // The library divides a counter with this flag by the number of iterations: ten runs whose
        // fetches add up to 250 ms are shown as 25.
        return benchmark::Counter(ms(time), benchmark::Counter::kAvgIterations);
    };
    state.counters["fetch_ms"] = average(total.fetch.wall);
    state.counters["build_ms"] = average(total.build.wall);
    state.counters["write_ms"] = average(total.write.wall);
    // Processor time: the server threads are idle while rows are built and written, so these two are the
    // operation's own; fetch_cpu also holds the in-process server's serving.
    state.counters["fetch_cpu"] = average(total.fetch.cpu);
    state.counters["build_cpu"] = average(total.build.cpu);
    state.counters["write_cpu"] = average(total.write.cpu);
}
// Real time is used because the operation waits for server threads, which the processor time of
// the benchmark's own thread would not show. The fixed count of ten replaces the library's own
// choice of how often to repeat.
BENCHMARK(UpdateAddonList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Goes through the service's own HTTP client, so connections are handled as in a real sync. It
// exits on failure instead of skipping, since file_list_text() also calls it from a static
// initialiser where no benchmark state is at hand.
std::string fetch_body(const std::string& url) {
    auto response = world().service->api.http()->get(url);
    if (!response) {
        std::fprintf(stderr, "%s: %s\n", url.c_str(), response.error().message.c_str());
        std::exit(1);
    }
    // The body is a member of the response, which a plain return would copy; the move hands over
    // the buffer.
    return std::move(response->body);
}

// The transfer alone: both documents over the client's shared connection.
void Download(benchmark::State& state) {
    const auto& api = world().service->api;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Assigned, not added, so the counter shows the size of one pair of documents however many
        // iterations run.
        bytes = fetch_body(api.category_list).size() + fetch_body(api.file_list).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// What the client does with the bodies: text decoding, the upstream-error probe and the record decoding.
void Decode(benchmark::State& state) {
    const auto& api = world().service->api;
    // Both bodies are fetched before the loop, which leaves only decoding on the clock.
    const std::string categories = fetch_body(api.category_list);
    const std::string files = fetch_body(api.file_list);
    for (auto _ : state) {
        const std::string category_text = core::decode_body_text(categories, "application/json");
        // The probe's result is not used otherwise, and DoNotOptimize keeps the compiler from
        // dropping the call.
        benchmark::DoNotOptimize(core::parse_upstream_error(category_text));
        auto parsed_categories = core::parse_categories(category_text);
        const std::string file_text = core::decode_body_text(files, "application/json");
        benchmark::DoNotOptimize(core::parse_upstream_error(file_text));
        auto parsed_files = core::parse_file_list(file_text);
        // Both results are tested before data() is read below, as a failed one holds no records.
        if (!parsed_categories || !parsed_files) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(parsed_files->data());
    }
}
BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Decode split into its steps over the file list alone (the client reads it with simdjson), and the same
// records read by nlohmann's SAX interface for comparison.
const std::string& file_list_text() {
    // Fetched and decoded on the first call only; later calls return a reference to the same text,
    // which stays valid until the program ends.
    static const std::string text =
        core::decode_body_text(fetch_body(world().service->api.file_list), "application/json");
    return text;
}

void DecodeText(benchmark::State& state) {
    // Fetches the raw body itself, because file_list_text() keeps only the text after the decoding
    // that is measured here.
    const std::string body = fetch_body(world().service->api.file_list);
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::decode_body_text(body, "application/json"));
    }
}
BENCHMARK(DecodeText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void UpstreamProbe(benchmark::State& state) {
    // Called for its side effect: the static text is filled now, so the first iteration does not
    // pay for the fetch.
    file_list_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::parse_upstream_error(file_list_text()));
    }
}
BENCHMARK(UpstreamProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void FileListClient(benchmark::State& state) {
    file_list_text(); // the catalogue is made and fetched once, before the clock runs
    for (auto _ : state) {
        auto parsed = core::parse_file_list(file_list_text());
        benchmark::DoNotOptimize(parsed->data());
    }
}
BENCHMARK(FileListClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

bool same(const core::FileListItem& a, const core::FileListItem& b) {
    // Turns the optional list into a comparable value. The flag keeps a missing list apart from an
    // empty one, and the newline keeps the two fields apart: "1" with "23" and "12" with "3" would
    // otherwise both read "123".
    const auto compat = [](const core::FileListItem& item) {
        std::vector<std::string> out;
        if (item.UICompatibility) {
            for (const auto& entry : *item.UICompatibility) {
                out.push_back(entry.version + "\n" + entry.name);
            }
        }
        return std::make_pair(item.UICompatibility.has_value(), out);
    };
    return a.UID == b.UID && a.UICATID == b.UICATID && a.UIVersion == b.UIVersion && a.UIDate == b.UIDate &&
           a.UIName == b.UIName && a.UIAuthorName == b.UIAuthorName && a.UIFileInfoURL == b.UIFileInfoURL &&
           a.UIDownloadTotal == b.UIDownloadTotal && a.UIDownloadMonthly == b.UIDownloadMonthly &&
           a.UIFavoriteTotal == b.UIFavoriteTotal && compat(a) == compat(b) && a.UIDir == b.UIDir &&
           a.UIIMG_Thumbs == b.UIIMG_Thumbs && a.UIIMGs == b.UIIMGs;
}

// The same records read by nlohmann's streaming interface, the best that library offers here.
void FileListNlohmannSax(benchmark::State& state) {
    // Both readers run once before the clock to prove that they yield the same records in the same
    // order; a speed comparison means nothing if one reader skips fields. The sizes are compared
    // first because std::equal with three iterators would read past the end of a shorter second
    // list.
    const auto client = core::parse_file_list(file_list_text());
    const auto sax = bench::nlohmann_reader::read_file_list(file_list_text());
    if (!client || !sax || client->size() != sax->size() ||
        !std::equal(client->begin(), client->end(), sax->begin(), same)) {
        state.SkipWithError("the nlohmann reader disagrees with the client");
        return;
    }
    for (auto _ : state) {
        auto parsed = bench::nlohmann_reader::read_file_list(file_list_text());
        benchmark::DoNotOptimize(parsed->data());
    }
}
BENCHMARK(FileListNlohmannSax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The floor for write_ms: the same statements and rows straight on the SQLite C API, each statement
// prepared once, texts bound without copying, foreign keys on, one transaction per phase.
class BareWriter {
public:
    // The flags leave out SQLITE_OPEN_CREATE, so the file must already exist, and its tables must
    // come from an earlier sync. SQLITE_OPEN_NOMUTEX drops SQLite's locking of the connection, so
    // one writer must not be used by two threads at once.
    explicit BareWriter(const std::filesystem::path& file) {
        sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // A statement that meets another connection's lock retries for up to five seconds before
        // it fails.
        sqlite3_busy_timeout(m_db, 5000);
        // SQLite keeps this setting per connection and ignores a change to it inside a
        // transaction, so it is made here, ahead of any BEGIN.
        exec("PRAGMA foreign_keys = ON");
    }
    ~BareWriter() { sqlite3_close_v2(m_db); }

    // Writes the categories in one transaction and the add-ons with their child rows in a second.
    // dates must hold one entry per item at the same index, and the ids must be numeric, since
    // std::stoi throws on other text.
    bool write(const std::vector<core::Category>& categories, const std::vector<core::FileListItem>& items,
               const std::vector<std::string>& dates) {
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
        // and not in the middle of the rows.
        exec("BEGIN IMMEDIATE");
        {
            // A known id is updated in place. INSERT OR REPLACE would delete the old row first,
            // which matters with foreign keys on. The enclosing braces finalise both statements
            // before the COMMIT.
            Stmt upsert(m_db,
                        R"(INSERT INTO "category" ("id", "title", "icon", "file_count") VALUES (?, ?, ?, ?) )"
                        R"(ON CONFLICT ("id") DO UPDATE SET "title" = "excluded"."title", )"
                        R"("icon" = "excluded"."icon", "file_count" = "excluded"."file_count")");
            // On a repeated sync the pairs are already there. DO NOTHING lets the insert finish
            // normally, so run() still returns true for them.
            Stmt edge(m_db, R"(INSERT INTO "category_parent" ("id", "parent_id") VALUES (?, ?) )"
                            R"(ON CONFLICT ("id", "parent_id") DO NOTHING)");
            for (const auto& category : categories) {
                const int id = std::stoi(category.UICATID);
                sqlite3_bind_int(upsert.s, 1, id);
                text(upsert.s, 2, category.UICATTitle);
                text(upsert.s, 3, category.UICATICON);
                // Unlike std::stoi above, std::atoi does not throw: a count without leading digits
                // is stored as 0.
                sqlite3_bind_int(upsert.s, 4, std::atoi(category.UICATFileCount.c_str()));
                m_ok &= upsert.run();
                for (const auto& parent : category.UICATParentIDs) {
                    sqlite3_bind_int(edge.s, 1, id);
                    sqlite3_bind_int(edge.s, 2, std::stoi(parent));
                    m_ok &= edge.run();
                }
            }
        }
        exec("COMMIT");
        exec("BEGIN IMMEDIATE");
        {
            Stmt addon(m_db, R"(INSERT INTO "addon" ("id", "category_id", "version", "date", "name", )"
                             R"("author_name", "file_info_url", "download_total", "download_monthly", )"
                             R"("favorite_total") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) )"
                             R"(ON CONFLICT ("id") DO UPDATE SET "category_id" = "excluded"."category_id", )"
                             R"("version" = "excluded"."version", "date" = "excluded"."date", )"
                             R"("name" = "excluded"."name", "author_name" = "excluded"."author_name", )"
                             R"("file_info_url" = "excluded"."file_info_url", )"
                             R"("download_total" = "excluded"."download_total", )"
                             R"("download_monthly" = "excluded"."download_monthly", )"
                             R"("favorite_total" = "excluded"."favorite_total")");
            // Keeps the parsed ids in item order, so ids[n] belongs to items[n] in the deletes and
            // in the child-row loops below.
            std::vector<int> ids;
            for (std::size_t n = 0; n < items.size(); ++n) {
                const auto& item = items[n];
                const int id = std::stoi(item.UID);
                ids.push_back(id);
                sqlite3_bind_int(addon.s, 1, id);
                text(addon.s, 2, item.UICATID);
                text(addon.s, 3, item.UIVersion);
                text(addon.s, 4, dates[n]);
                text(addon.s, 5, item.UIName);
                text(addon.s, 6, item.UIAuthorName);
                text(addon.s, 7, item.UIFileInfoURL);
                text(addon.s, 8, item.UIDownloadTotal);
                text(addon.s, 9, item.UIDownloadMonthly);
                text(addon.s, 10, item.UIFavoriteTotal);
                m_ok &= addon.run();
            }
            // Builds one placeholder per add-on, "?,?,?" for three. The number of items must
            // therefore stay within SQLite's limit on bound parameters. With no items the list is
            // empty, which SQLite accepts and which matches no row.
            std::string marks;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                marks += i == 0 ? "?" : ",?";
            }
            // The old child rows go first, because the inserts below have no conflict clause and a
            // folder or image dropped from the catalogue would otherwise remain. Add-ons that are
            // not in items keep their rows.
            for (const char* table : {"addon_dir", "game_compatibility", "addon_image"}) {
                Stmt remove(m_db, std::string("DELETE FROM \"") + table + "\" WHERE \"addon_id\" IN (" +
                                      marks + ")");
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    // Parameters are numbered from 1, so ids[0] is bound at position 1.
                    sqlite3_bind_int(remove.s, static_cast<int>(i + 1), ids[i]);
                }
                m_ok &= remove.run();
            }
            Stmt dir(m_db, R"(INSERT INTO "addon_dir" ("addon_id", "dir") VALUES (?, ?))");
            Stmt compat(m_db, R"(INSERT INTO "game_compatibility" ("addon_id", "id", "version", "name") )"
                              R"(VALUES (?, ?, ?, ?))");
            Stmt image(m_db, R"(INSERT INTO "addon_image" ("addon_id", "index", "thumbnail", "image") )"
                             R"(VALUES (?, ?, ?, ?))");
            for (std::size_t n = 0; n < items.size(); ++n) {
                for (const auto& folder : items[n].UIDir) {
                    sqlite3_bind_int(dir.s, 1, ids[n]);
                    text(dir.s, 2, folder);
                    m_ok &= dir.run();
                }
            }
            for (std::size_t n = 0; n < items.size(); ++n) {
                // A missing list and an empty one end the same way here: the add-on gets no
                // compatibility rows.
                if (!items[n].UICompatibility) {
                    continue;
                }
                // The counter restarts for each add-on, so the stored "id" is the entry's position
                // in its own list: 0, 1, 2 and so on.
                int i = 0;
                for (const auto& entry : *items[n].UICompatibility) {
                    sqlite3_bind_int(compat.s, 1, ids[n]);
                    sqlite3_bind_int(compat.s, 2, i++);
                    text(compat.s, 3, entry.version);
                    text(compat.s, 4, entry.name);
                    m_ok &= compat.run();
                }
            }
            for (std::size_t n = 0; n < items.size(); ++n) {
                if (!items[n].UIIMG_Thumbs || !items[n].UIIMGs) {
                    continue;
                }
                // Thumbnails and images are paired by position up to the shorter list: three
                // thumbnails and two images give the rows 0 and 1.
                const auto count = std::min(items[n].UIIMG_Thumbs->size(), items[n].UIIMGs->size());
                for (std::size_t i = 0; i < count; ++i) {
                    sqlite3_bind_int(image.s, 1, ids[n]);
                    sqlite3_bind_int(image.s, 2, static_cast<int>(i));
                    text(image.s, 3, (*items[n].UIIMG_Thumbs)[i]);
                    text(image.s, 4, (*items[n].UIIMGs)[i]);
                    m_ok &= image.run();
                }
            }
        }
        exec("COMMIT");
        return m_ok;
    }

private:
    // Owns one prepared statement for the length of a scope. If preparing fails, s stays null;
    // SQLite then reports misuse on each step, run() returns false and the failure reaches m_ok.
    struct Stmt {
        Stmt(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr); }
        ~Stmt() { sqlite3_finalize(s); }
        // Only SQLITE_DONE counts as success, which fits statements that return no rows. The reset
        // makes the statement ready for the next row but keeps its bindings, so callers bind every
        // parameter again.
        bool run() {
            const bool done = sqlite3_step(s) == SQLITE_DONE;
            sqlite3_reset(s);
            return done;
        }
        sqlite3_stmt* s = nullptr;
    };

    static void text(sqlite3_stmt* s, int index, const std::string& value) {
        // SQLITE_STATIC tells SQLite not to copy, so the string must stay alive and unchanged
        // until the statement has run. The callers pass strings held in the vectors given to
        // write(), which outlive it.
        sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
    void exec(const char* sql) { m_ok &= sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3* m_db = nullptr;
    bool m_ok = true;
};

void WriteBaseline(benchmark::State& state) {
    World& w = world();
    // world() has already synced this catalogue into the same database file, so the loop below
    // updates existing rows, as UpdateAddonList does.
    auto categories = w.service->api.get_categories();
    auto items = w.service->api.get_file_list();
    if (!categories || !items) {
        state.SkipWithError("fetching the catalogue failed");
        return;
    }
    std::vector<std::string> dates;
    for (const auto& item : *items) {
        // Formatted ahead of the clock, so the baseline holds database work and no date
        // conversion.
        dates.push_back(core::format_catalogue_date(item.UIDate));
    }
    // Opening the connection is left out of the measurement, but the statements are prepared anew
    // in each write() call and do count.
    BareWriter writer(w.service->database_file());
    // Processor time counted the same way as write_cpu of UpdateAddonList.
    const std::clock_t started = std::clock();
    for (auto _ : state) {
        if (!writer.write(*categories, *items, dates)) {
            state.SkipWithError("a statement failed");
            return;
        }
    }
    state.counters["write_cpu"] =
        benchmark::Counter(1000.0 * static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC,
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(WriteBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void CategoryAddons(benchmark::State& state) {
    World& w = world();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto addons = core::get_category_addons(*w.service, 0);
        if (!addons) {
            state.SkipWithError(addons.error().to_string().c_str());
            return;
        }
        // Shown as a counter, so a fast time over an unexpectedly small result can be noticed.
        rows = addons->size();
        benchmark::DoNotOptimize(addons->data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(CategoryAddons)->Unit(benchmark::kMillisecond)->UseRealTime();

// `sync_bench --bare-writer DATABASE FEEDS` is the end-to-end floor for `velkyn-cli sync`: a process that
// fetches and decodes the two documents from FEEDS (the catalogue's .../game/ESO/ prefix) and writes their
// rows into DATABASE with the bare loop above.
int bare_writer_process(const char* database, const std::string& feeds) {
    // A bare client with just the two addresses it fetches from; neither World nor a service is
    // built in this mode, so start-up stays small.
    core::CatalogueClient api;
    api.category_list = feeds + "categorylist.json";
    api.file_list = feeds + "filelist.json";
    auto categories = api.get_categories();
    auto items = api.get_file_list();
    if (!categories || !items) {
        std::fprintf(stderr, "fetching the catalogue failed\n");
        return 1;
    }
    std::vector<std::string> dates;
    dates.reserve(items->size());
    for (const auto& item : *items) {
        dates.push_back(core::format_catalogue_date(item.UIDate));
    }
    // The temporary writer lives to the end of this statement, so the database is closed before
    // the function returns. A true result becomes exit status 0.
    return BareWriter(database).write(*categories, *items, dates) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Tested before the library sees the arguments, as it would reject this option. The count of 4
    // is the program name, the option and its two values; with any other count the option falls
    // through and is reported as unrecognised.
    if (argc == 4 && std::string_view(argv[1]) == "--bare-writer") {
        return bare_writer_process(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
