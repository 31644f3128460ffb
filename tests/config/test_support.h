// Environment overrides, file helpers and log capture shared by the configuration tests.
// Each test runs in its own process under CTest; nothing here is meant for threads.
#pragma once

#include "core/src/log.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <vector>

namespace velkyn::test {

using velkyn::testing::TempDir;

// Sets (or, with nothing, unsets) one environment variable and puts the old value back afterwards.
class EnvOverride {
public:
    EnvOverride(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) {
            m_old = old;
        }
        apply(value);
    }
    ~EnvOverride() { apply(m_old); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            velkyn::testing::set_env(m_name, *value);
        } else {
            velkyn::testing::unset_env(m_name);
        }
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Collects the messages one log target writes while it lives.
class LogCapture {
public:
    explicit LogCapture(std::string_view target)
        : m_logger(velkyn::log::logger(target)),
          m_sink(std::make_shared<spdlog::sinks::ostream_sink_st>(m_out)) {
        m_sink->set_pattern("%l %n: %v");
        m_logger->sinks().push_back(m_sink);
    }
    ~LogCapture() { std::erase(m_logger->sinks(), m_sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream in(m_out.str());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::ostringstream m_out;
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> m_sink;
};

} // namespace velkyn::test
