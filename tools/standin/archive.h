#pragma once
// Zip archives and MD5 digests for the stand-in: a small deterministic zip writer (same entries, same
// bytes) and the digest the catalogue publishes for each archive. All functions are pure and thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::standin {

// One archive entry. A name ending in "/" is a folder entry (its data is ignored). Names are written
// exactly as given, so tests can build hostile archives ("../evil.txt", "/Foo/Foo.txt", a file first).
struct ZipEntry {
    std::string name{};
    std::string data{};
    bool deflate = true; // stored instead when compression would not make the data smaller
};

// The bytes of a zip archive holding `entries` in order. `mtime` (seconds since 1970, UTC) is the
// modification time written for every entry; it is part of the bytes, so keep it fixed for stable output.
std::string make_zip(const std::vector<ZipEntry>& entries, std::int64_t mtime = 1704067200);

// Lower-case hexadecimal MD5 digest of `bytes` (32 characters).
std::string md5_hex(std::string_view bytes);

// A copy of `archive` with bytes inside the first non-empty entry's data flipped, so the archive still
// opens but reading that entry fails its CRC (or inflate) check. Returns the input unchanged when it holds
// no such entry.
std::string corrupt_zip(std::string archive);

} // namespace velkyn::standin
