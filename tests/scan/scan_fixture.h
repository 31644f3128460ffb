// Helpers for the scan and dependency tests: a service on a fresh, migrated database (no catalogue
// requests), an empty AddOns folder, catalogue rows written directly, and a capture of the service log.
// Single-threaded set-up; the service may be copied into other threads.
#pragma once

#include "core/src/log.h"
#include "core/src/service/service.h"
#include "db/src/database.h"
#include "tests/support/db_rows.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

namespace velkyn::testing {

namespace fs = std::filesystem;

// One catalogue add-on as the tests need it; the rest of its columns get plain values.
struct CatalogueAddon {
    // Tests fill this by position, as in {i, name, {name}}, so the order of the fields matters;
    // those after dirs have defaults that suit most tests.
    std::int32_t id = 0;
    std::string name;
    std::vector<std::string> dirs;
    std::optional<std::string> download_monthly = "10";
    std::string date = "2024-01-01 00:00:00 UTC";
    std::string version = "1.0";
};

// Replaces an existing file. The unnamed stream closes at the end of its statement, so the bytes
// are written before the caller goes on; binary mode leaves line endings alone.
inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every test gets its own fixture object, and so its own folder, database and service. The
// constructor does the work, not SetUp(), so a derived class can override SetUp() without calling
// this one.
class ScanFixture : public ::testing::Test {
protected:
    ScanFixture() {
        core::Config config;
        config.version = "0.1.2";
        // Stored feeds: assembling makes no request.
        config.file_list = "http://127.0.0.1:9/filelist.json";
        config.file_details = "http://127.0.0.1:9/filedetails/";
        config.list_files = "http://127.0.0.1:9/listfiles.json";
        config.category_list = "http://127.0.0.1:9/categorylist.json";
        config.addon_dir = m_dir / "AddOns";
        fs::create_directories(config.addon_dir);
        fs::create_directories(m_dir / "data");
        auto assembled = core::AddonService::assemble(config, m_dir / "data");
        if (!assembled) {
            // A constructor cannot use ASSERT. Going on would leave m_service empty for service()
            // to dereference, so the whole test program ends here.
            ADD_FAILURE() << assembled.error();
            std::abort();
        }
        m_service.emplace(std::move(*assembled));
    }

    core::AddonService& service() { return *m_service; }
    fs::path addons() const { return m_service->config.addon_dir; }

    void exec(const std::string& sql) { velkyn::testing::exec_sql(*m_service->db, sql); }

    // Writes the add-ons with their folders in one transaction.
    void put_all(const std::vector<CatalogueAddon>& addons) {
        auto connection = m_service->db->acquire();
        ASSERT_TRUE(connection.has_value());
        auto transaction = db::Transaction::begin(connection->get());
        ASSERT_TRUE(transaction.has_value());
        auto statement =
            (*connection)
                ->prepare(
                    R"(INSERT INTO "addon" ("id", "category_id", "version", "date", "name", "author_name",
                 "file_info_url", "download_monthly") VALUES (?, '23', ?, ?, ?, 'Author', 'https://x', ?))");
        ASSERT_TRUE(statement.has_value());
        auto folder = (*connection)->prepare(R"(INSERT INTO "addon_dir" ("addon_id", "dir") VALUES (?, ?))");
        ASSERT_TRUE(folder.has_value());
        for (const auto& addon : addons) {
            // The numbers follow the column list of the INSERT, not the field order: version is 2
            // and name is 4. Both statements are prepared once and bound anew for each row.
            statement->bind(1, addon.id)
                .bind(2, std::string_view(addon.version))
                .bind(3, std::string_view(addon.date))
                .bind(4, std::string_view(addon.name))
                .bind(5, addon.download_monthly);
            auto done = statement->execute();
            ASSERT_TRUE(done.has_value()) << done.error().message;
            for (const auto& dir : addon.dirs) {
                folder->bind(1, addon.id).bind(2, std::string_view(dir));
                auto added = folder->execute();
                ASSERT_TRUE(added.has_value()) << added.error().message;
            }
        }
        ASSERT_TRUE(transaction->commit().has_value());
    }
    void put(const CatalogueAddon& addon) { put_all({addon}); }

    // The version goes into the SQL text as it is, so it must not contain a single quote; the same
    // holds for dir in declare().
    void mark_installed(std::int32_t id, std::string_view version = "1.0") {
        exec(fmt::format(R"(INSERT INTO "installed_addon" VALUES ({}, '{}', '2024-01-01 00:00:00 UTC'))", id,
                         version));
    }

    void declare(std::int32_t id, std::string_view dir) {
        exec(fmt::format(R"(INSERT INTO "addon_dependency" VALUES ({}, '{}'))", id, dir));
    }

    // Every row of `sql`, each column as text, joined with "|".
    std::vector<std::string> rows(const std::string& sql) {
        // A function with a return value cannot use ASSERT, so a failed acquire is recorded and
        // answered with an empty list.
        auto connection = m_service->db->acquire();
        EXPECT_TRUE(connection.has_value());
        return connection ? velkyn::testing::rows_as_text(connection->get(), sql)
                          : std::vector<std::string>{};
    }

    // A manifest below AddOns, e.g. manifest("Foo/Foo.txt", "## Version: 1").
    void manifest(const fs::path& relative, std::string_view text) { write_file(addons() / relative, text); }

    // Declared before m_service, so it is destroyed after it and the folder outlives the service
    // that works in it.
    TempDir m_dir;
    std::optional<core::AddonService> m_service;
};

// The service log's lines as "level text" while it lives.
class LogCapture {
public:
    // The ring keeps the last 4000 messages; older ones are lost to lines() and contains().
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4000)) {
        m_sink->set_pattern("%l %v");
        // spdlog does not guard this vector, so a capture must be created and destroyed while no
        // other thread logs.
        log::logger(log::kService)->sinks().push_back(m_sink);
    }
    ~LogCapture() { std::erase(log::logger(log::kService)->sinks(), m_sink); }
    // A copy would share the sink, and its destructor would detach it while the first capture
    // still lives.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        auto lines = m_sink->last_formatted();
        for (auto& line : lines) {
            // The formatter ends each line with \n or \r\n; with that removed, contains() can
            // compare whole lines.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
        }
        return lines;
    }
    // The line must match in full, level included, as in "info text"; a part of it is not enough.
    bool contains(std::string_view line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

} // namespace velkyn::testing
