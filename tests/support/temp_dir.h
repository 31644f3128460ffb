// Test helpers: a temporary folder removed at the end of a test, and the shared real-data folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace velkyn::testing {

class TempDir {
public:
    TempDir() {
        std::random_device device;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("velkyn-test-" + std::to_string(device()) + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate)) {
                m_path = candidate;
                return;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return m_path / child; }

private:
    std::filesystem::path m_path;
};

// The team's shared real-data folder beside the checkout, when this machine has it.
inline std::optional<std::filesystem::path> realdata_dir() {
    std::filesystem::path root = ".";
    if (const char* source = std::getenv("VELKYN_SOURCE_DIR")) {
        root = source;
    }
    auto candidate = root / ".." / "shared" / "realdata";
    if (std::filesystem::is_directory(candidate)) {
        return std::filesystem::canonical(candidate);
    }
    return std::nullopt;
}

} // namespace velkyn::testing
