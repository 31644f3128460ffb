// Shared set-up of the companion tests: a service on a temporary data folder talking to the stand-in.
#pragma once

#include "core/src/service/service.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/server.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velkyn::testing {

// Gives each test its own server, data folder and service. Tests seed the database with sql(), act
// through service(), and check with count() and read().
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The data set is empty, so tests insert the catalogue rows they need.
        auto started = standin::Server::start(standin::Dataset{});
        ASSERT_TRUE(started.has_value()) << started.error();
        m_server = std::move(*started);
        core::Config config;
        config.version = "0.1.2";
        config.file_list = "unused";
        config.addon_dir = m_dir / "live" / "AddOns";
        std::filesystem::create_directories(config.addon_dir);
        core::Endpoints endpoints;
        // The addresses come from the running server, so it must start before the service is
        // assembled.
        endpoints.api_base = m_server->api_base();
        endpoints.ttc_na = m_server->ttc_url("NA");
        endpoints.ttc_eu = m_server->ttc_url("EU");
        endpoints.harvestmap = m_server->harvestmap_url();
        auto assembled = core::AddonService::assemble(config, m_dir.path(), endpoints);
        ASSERT_TRUE(assembled.has_value()) << assembled.error();
        m_service.emplace(std::move(*assembled));
    }

    // Valid once SetUp has succeeded. The reference lets tests change the live configuration in
    // place.
    core::AddonService& service() { return *m_service; }
    std::filesystem::path addons() const { return m_service->config.addon_dir; }

    // Takes several statements in one text, separated by semicolons.
    void sql(std::string_view text) {
        auto connection = m_service->db->acquire();
        ASSERT_TRUE(connection.has_value());
        auto done = (*connection)->exec(text);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }

    // The query must give a row with an integer in its first column. No row and a failed step both
    // fail the test.
    std::int64_t count(std::string_view query) {
        auto connection = m_service->db->acquire();
        auto statement = (*connection)->prepare(query);
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->step().value_or(false));
        return statement->column_int64(0);
    }

    static void write(const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Reads raw bytes for exact comparison. A file that cannot be opened reads as empty.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Declared first and so destroyed last, after the service and the server that may still use
    // the folder.
    TempDir m_dir;
    std::unique_ptr<standin::Server> m_server;
    std::optional<core::AddonService> m_service;
};

} // namespace velkyn::testing
