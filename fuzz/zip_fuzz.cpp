// Fuzzes zip extraction with any archive bytes: the archive is opened and unpacked into a fresh folder
// under small limits. Nothing may appear outside that folder, no link may be created, and no more than
// the unpacked-size limit may be written.
#include "core/src/service/install.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path root = [] {
        auto path = fs::temp_directory_path() / ("velkyn-zip-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkyn::core;
    const fs::path archive_file = scratch() / "input.zip";
    const fs::path destination = scratch() / "out" / "AddOns";
    std::error_code ec;
    fs::remove_all(scratch() / "out", ec);
    fs::create_directories(destination);
    {
        std::ofstream out(archive_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ArchiveLimits limits;
    limits.max_unpacked_bytes = 4 * kMiB;
    limits.ratio_floor = 64 * 1024;
    if (auto archive = open_zip_file(archive_file)) {
        (void)extract_archive(*archive, destination, limits, size);
    }
    std::uint64_t written = 0;
    for (auto it = fs::recursive_directory_iterator(scratch() / "out", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        velkyn::fuzz::check(!it->is_symlink(), "extraction created a link");
        const auto relative = it->path().lexically_relative(destination);
        // A name such as "..u" is an ordinary name inside; only a ".." component climbs out.
        velkyn::fuzz::check(!relative.empty() && *relative.begin() != "..",
                            "extraction wrote outside its folder");
        if (it->is_regular_file()) {
            written += it->file_size();
        }
    }
    velkyn::fuzz::check(written <= limits.max_unpacked_bytes, "more than the unpacked-size limit written");
    fs::remove_all(scratch() / "out", ec);
    return 0;
}
