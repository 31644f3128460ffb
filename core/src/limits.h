// Limits that keep a hostile or broken server from filling the disk, the memory or the time of the
// program. The defaults sit far above anything a real add-on, catalogue reply or price table needs; each
// error that enforces one names it.
#pragma once

#include <chrono>
#include <cstdint>

namespace velkyn::core {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// How much a single transfer may bring and how slowly it may go.
struct TransferLimits {
    // Bytes of one response body; 0 means no limit.
    std::uint64_t max_body_bytes = 0;
    // After `grace`, a transfer whose average speed since it started is below this many bytes per second
    // is cut; 0 turns the rule off.
    std::uint64_t min_average_speed = 1024;
    std::chrono::milliseconds grace = std::chrono::seconds(30);
};

// How much an archive may unpack to.
struct ArchiveLimits {
    // All entries together, as declared and as actually inflated.
    std::uint64_t max_unpacked_bytes = 4096 * kMiB;
    // Unpacked size over compressed size, for each entry and for the archive as a whole; entries and
    // archives that unpack to less than `ratio_floor` are not held to it (tiny files compress oddly).
    std::uint64_t max_ratio = 200;
    std::uint64_t ratio_floor = 16 * kMiB;
};

// Every limit the catalogue client applies.
struct Limits {
    // Catalogue JSON replies (the file list of the whole catalogue is the largest).
    TransferLimits json{256 * kMiB};
    // Add-on archives and price tables.
    TransferLimits download{2048 * kMiB};
    ArchiveLimits archive{};
};

} // namespace velkyn::core
