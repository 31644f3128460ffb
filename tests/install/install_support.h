// Helpers for the install tests: a service on a fresh database wired to an in-process stand-in, an
// AddOns folder with a neighbour that must never change, the catalogue copy written from the stand-in's
// dataset, archives built with libzip (hostile names, link entries) and a capture of the service log.
// Single-threaded set-up; the fixtures' services may be copied into tasks.
#pragma once

#include "core/src/log.h"
#include "core/src/service/service.h"
#include "db/src/database.h"
#include "tests/support/db_rows.h"
#include "tests/support/environment.h"
#include "tests/support/standin_config.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sstream>
#include <string>
#include <vector>
#include <zip.h>

namespace velkyn::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every path below `root` (links not followed) with the content of regular files and the target of
// links, so a comparison before and after shows any change.
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) {
        return out;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto relative = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink()) {
            out[relative] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            out[relative] = read_text(it->path());
        } else {
            out[relative] = "<dir>";
        }
    }
    return out;
}

// Writes the stand-in's file list into the catalogue copy as the synchronisation would: `addon` rows
// (new versions update existing rows) and their `addon_dir` rows.
inline void seed_catalogue(db::Connection& connection, const standin::Dataset& dataset) {
    auto addon = connection.prepare(
        R"(INSERT INTO "addon" ("id", "category_id", "version", "date", "name", "author_name", "file_info_url",
           "download_total", "download_monthly", "favorite_total") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
           ON CONFLICT ("id") DO UPDATE SET "version" = "excluded"."version", "date" = "excluded"."date")");
    ASSERT_TRUE(addon.has_value()) << addon.error().message;
    auto dir = connection.prepare(
        R"(INSERT INTO "addon_dir" ("addon_id", "dir") VALUES (?, ?) ON CONFLICT DO NOTHING)");
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    for (const auto& item : dataset.file_list) {
        const int id = std::stoi(item["UID"].get<std::string>());
        const auto date = std::chrono::sys_time<std::chrono::milliseconds>(
            std::chrono::milliseconds(item["UIDate"].get<std::int64_t>()));
        addon->bind(1, id)
            .bind(2, item["UICATID"].get<std::string>())
            .bind(3, item["UIVersion"].get<std::string>())
            .bind(4, fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", std::chrono::floor<std::chrono::seconds>(date)))
            .bind(5, item["UIName"].get<std::string>())
            .bind(6, item["UIAuthorName"].get<std::string>())
            .bind(7, item["UIFileInfoURL"].get<std::string>())
            .bind(8, item["UIDownloadTotal"].get<std::string>())
            .bind(9, item["UIDownloadMonthly"].get<std::string>())
            .bind(10, item["UIFavoriteTotal"].get<std::string>());
        auto done = addon->execute();
        ASSERT_TRUE(done.has_value()) << done.error().message;
        addon->reset();
        for (const auto& name : item["UIDir"]) {
            dir->bind(1, id).bind(2, name.get<std::string>());
            auto inserted = dir->execute();
            ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
            dir->reset();
        }
    }
}

// One entry of a zip written with libzip. `link` makes it a Unix symbolic link whose target is `data`.
// A '\x01' in the name becomes a NUL byte in the stored archive (libzip takes names as C strings).
struct RawEntry {
    std::string name;
    std::string data{};
    bool link = false;
};

// The mode bits of a Unix symbolic link (S_IFLNK 0777), spelt out: Windows' headers have no S_IFLNK.
inline constexpr zip_uint32_t kUnixSymbolicLink = 0120777;

inline std::string build_zip(const std::vector<RawEntry>& entries, const fs::path& scratch) {
    const fs::path file = scratch / "built.zip";
    fs::remove(file);
    int code = 0;
    // libzip takes UTF-8 names on every platform.
    const std::u8string name = file.u8string();
    zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(archive, nullptr);
    if (archive == nullptr) {
        return {};
    }
    for (const auto& entry : entries) {
        zip_int64_t index = 0;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
            if (index < 0) {
                zip_source_free(source);
            }
        }
        EXPECT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        if (entry.link && index >= 0) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             kUnixSymbolicLink << 16);
        }
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::string bytes = read_text(file);
    fs::remove(file);
    // The name is stored twice (local header and central directory); only those copies change.
    for (const auto& entry : entries) {
        if (entry.name.find('\x01') == std::string::npos) {
            continue;
        }
        std::string with_nul = entry.name;
        std::replace(with_nul.begin(), with_nul.end(), '\x01', '\0');
        for (auto at = bytes.find(entry.name); at != std::string::npos; at = bytes.find(entry.name, at + 1)) {
            bytes.replace(at, entry.name.size(), with_nul);
        }
    }
    return bytes;
}

// Collects what the service logs while it lives. Create and destroy it while no task is running.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000)) {
        m_sink->set_pattern("%l %v");
        log::logger(log::kService)->sinks().push_back(m_sink);
    }
    ~LogCapture() { std::erase(log::logger(log::kService)->sinks(), m_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(std::string_view line) const {
        for (auto text : m_sink->last_formatted()) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            if (text == line) {
                return true;
            }
        }
        return false;
    }
    bool contains_prefix(std::string_view prefix) const {
        for (const auto& text : m_sink->last_formatted()) {
            if (text.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

inline standin::AddonListing addon_listing(std::int32_t id, std::vector<std::string> dirs,
                                           std::string version = "1.0") {
    standin::AddonListing listing;
    listing.id = id;
    listing.name = fmt::format("Addon{}", id);
    listing.version = std::move(version);
    listing.dirs = std::move(dirs);
    return listing;
}

// A stand-in, a service on a fresh database, and a temporary root holding:
//   AddOns/    the service's add-on folder
//   outside/   a neighbour with a sentinel file that no operation may touch
//   tmp/       the temporary folder (TMPDIR), so left-over download files can be counted
class InstallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        velkyn::testing::set_env("TMPDIR", (m_root / "tmp").string());
        fs::create_directories(m_root / "tmp");
        fs::create_directories(addons());
        write_text(m_root / "outside" / "sentinel.txt", "keep me");
        m_outside_before = tree(m_root / "outside");
    }
    void TearDown() override { velkyn::testing::unset_env("TMPDIR"); }

    void start(standin::Dataset dataset) {
        auto server = standin::Server::start(std::move(dataset));
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);
        core::Config config = velkyn::testing::stand_in_config(*m_server);
        config.addon_dir = addons();
        fs::create_directories(m_root / "data");
        auto service = core::AddonService::assemble(std::move(config), m_root / "data",
                                                    core::Endpoints{m_server->api_base()});
        ASSERT_TRUE(service.has_value()) << service.error();
        m_service = std::make_unique<core::AddonService>(std::move(*service));
        seed();
    }

    // Copies the stand-in's current file list into the catalogue copy.
    void seed() {
        auto connection = m_service->db->acquire();
        ASSERT_TRUE(connection.has_value());
        seed_catalogue(**connection, m_server->dataset());
    }

    void exec(const std::string& sql) { velkyn::testing::exec_sql(*m_service->db, sql); }

    // Every row of a query as "a|b|c", NULL written as "∅", in the query's order.
    std::vector<std::string> rows(const std::string& sql) { return rows_as_text(*m_service->db, sql); }

    // Serves `bytes` as the archive of add-on `id`, with a matching digest in its file details.
    void serve_archive(std::int32_t id, std::string bytes) {
        m_server->modify_dataset([&](standin::Dataset& dataset) {
            (*dataset.details(id))["UIMD5"] = standin::md5_hex(bytes);
            dataset.archives[std::to_string(id)] = std::move(bytes);
        });
    }

    // The download URL of add-on `id` as the stand-in answers it.
    std::string download_url(std::int32_t id) {
        std::string url = (*m_server->dataset().details(id))["UIDownload"].get<std::string>();
        return m_server->base_url() + url.substr(standin::kBasePlaceholder.size());
    }

    std::size_t temp_files() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(m_root / "tmp"), fs::directory_iterator()));
    }

    void expect_outside_untouched() const {
        EXPECT_EQ(tree(m_root / "outside"), m_outside_before);
        EXPECT_TRUE(fs::is_directory(addons()));
        EXPECT_EQ(temp_files(), 0u) << "a download left its temporary file behind";
    }

    fs::path addons() const { return m_root / "AddOns"; }
    const fs::path& root() const { return m_root.path(); }
    standin::Server& server() { return *m_server; }
    core::AddonService& service() { return *m_service; }

    TempDir m_root;
    std::map<std::string, std::string> m_outside_before;
    std::unique_ptr<standin::Server> m_server;
    std::unique_ptr<core::AddonService> m_service;
};

} // namespace velkyn::testing
