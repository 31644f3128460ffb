// Helpers for the catalogue copy tests: a service on a fresh database wired to an in-process stand-in
// catalogue, table snapshots, direct SQL, and a capture of the service's log lines. Single-threaded use.
#pragma once

#include "core/src/log.h"
#include "core/src/service/service.h"
#include "tests/support/db_rows.h"
#include "tests/support/standin_config.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/server.h"

#include <gtest/gtest.h>
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

namespace velkyn::testing {

// A stand-in serving `dataset` and a service on a new database in a temporary folder.
class CatalogueFixture : public ::testing::Test {
protected:
    void start(standin::Dataset dataset) {
        auto server = standin::Server::start(std::move(dataset));
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);
        auto service = core::AddonService::assemble(stand_in_config(*m_server), m_dir.path(),
                                                    core::Endpoints{m_server->api_base()});
        ASSERT_TRUE(service.has_value()) << service.error();
        m_service = std::make_unique<core::AddonService>(std::move(*service));
    }

    standin::Server& server() { return *m_server; }
    core::AddonService& service() { return *m_service; }

    // Runs fixed SQL (test set-up only).
    void exec(const std::string& sql) { velkyn::testing::exec_sql(*m_service->db, sql); }

    // Every row of a query as "a|b|c", NULL written as "∅", in the query's order.
    std::vector<std::string> rows(const std::string& sql) { return rows_as_text(*m_service->db, sql); }

    std::string one(const std::string& sql) {
        const auto found = rows(sql);
        return found.empty() ? std::string("<no row>") : found.front();
    }

    // The whole catalogue copy, table by table, in key order.
    std::vector<std::string> catalogue_snapshot() {
        std::vector<std::string> out;
        for (const char* sql : {R"(SELECT 'category', * FROM "category" ORDER BY "id")",
                                R"(SELECT 'edge', * FROM "category_parent" ORDER BY "id", "parent_id")",
                                R"(SELECT 'addon', * FROM "addon" ORDER BY "id")",
                                R"(SELECT 'dir', * FROM "addon_dir" ORDER BY "addon_id", "dir")",
                                R"(SELECT 'compat', * FROM "game_compatibility" ORDER BY "addon_id", "id")",
                                R"(SELECT 'image', * FROM "addon_image" ORDER BY "addon_id", "index")"}) {
            const auto table = rows(sql);
            out.insert(out.end(), table.begin(), table.end());
        }
        return out;
    }

    TempDir m_dir;
    std::unique_ptr<standin::Server> m_server;
    std::unique_ptr<core::AddonService> m_service;
};

// Collects what the service logs while it lives.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
        m_sink->set_pattern("%l %v");
        log::logger(log::kService)->sinks().push_back(m_sink);
    }
    ~LogCapture() {
        auto& sinks = log::logger(log::kService)->sinks();
        std::erase(sinks, m_sink);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return m_sink->last_formatted(); }
    bool contains(const std::string& line) const {
        for (auto text : lines()) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            if (text == line) {
                return true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

} // namespace velkyn::testing
