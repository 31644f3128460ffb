/*
 * Builds zip archives in memory by appending little-endian fields to a string, using zlib for the
 * checksum and compression. make_zip walks the entries once, writing each local header and body to
 * the output while a second string collects the matching central directory records. That string
 * and the end record follow the last body. corrupt_zip reads back the same local header layout to
 * find the data to damage, so the two must change together.
 */
#include "tools/standin/archive.h"

#include "core/src/md5.h"

#include <array>
#include <memory>
#include <zlib.h>

namespace velkyn::standin {
namespace {

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The casts to unsigned char stop bytes of 0x80 and above from being sign-extended. There is no
// bounds check, so the caller must ensure that at + 1 is inside the string.
std::uint32_t get16(const std::string& in, std::size_t at) {
    return static_cast<unsigned char>(in[at]) | (static_cast<unsigned char>(in[at + 1]) << 8);
}

std::uint32_t get32(const std::string& in, std::size_t at) {
    return get16(in, at) | (get16(in, at + 2) << 16);
}

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm), integer only.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    // Moves day zero to 0000-03-01, so that a leap day falls at the end of the counted year. Day
    // 19723 becomes 739191, which gives era 5, yoe 23, doy 306 and mp 10, that is 2024-01-01.
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative values.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// MS-DOS date and time fields; zip cannot express dates before 1980, so earlier times clamp to it.
std::pair<std::uint32_t, std::uint32_t> dos_time(std::int64_t unix_seconds) {
    // The bound is 1980-01-01 00:00 UTC. The clamp also keeps the divisions and remainders below
    // non-negative.
    if (unix_seconds < 315532800)
        unix_seconds = 315532800;
    const std::int64_t days = unix_seconds / 86400;
    const std::int64_t secs = unix_seconds % 86400;
    int y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    // The year field has seven bits counted from 1980, so 2107 is the largest it can hold.
    if (y > 2107)
        y = 2107;
    // Seconds are stored in units of two, so an odd second is rounded down.
    const auto time =
        static_cast<std::uint32_t>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
    const auto date = static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
    return {date, time};
}

bool raw_deflate(std::string_view in, std::string& out) {
    z_stream zs{};
    // Negative window bits give raw deflate without the zlib header and trailer, as zip method 8
    // requires.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // With this much room a single Z_FINISH call can complete the stream, so any result but
    // Z_STREAM_END counts as failure.
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

bool needs_utf8_flag(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80)
            return true;
    return false;
}

} // namespace

std::string make_zip(const std::vector<ZipEntry>& entries, std::int64_t mtime) {
    const auto [date, time] = dos_time(mtime);
    std::string out;
    std::string central;
    std::string packed;
    for (const auto& entry : entries) {
        const bool is_dir = !entry.name.empty() && entry.name.back() == '/';
        const std::string_view data = is_dir ? std::string_view{} : std::string_view{entry.data};
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        std::uint32_t method = 0;
        std::string_view body = data;
        // Data of equal or larger packed size stays stored, as does data that failed to compress.
        // body may point into packed, which the next entry reuses, so it must be appended within
        // this pass.
        if (entry.deflate && !data.empty() && raw_deflate(data, packed) && packed.size() < data.size()) {
            method = 8;
            body = packed;
        }
        const std::uint32_t flags = needs_utf8_flag(entry.name) ? 0x0800 : 0;
        // Taken before the header is appended, because the central record must point at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());

        // The fixed part is 30 bytes, with the packed size at 18, the name length at 26 and the
        // extra length at 28.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, time);
        put16(out, date);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += body;

        put32(central, 0x02014b50);
        put16(central, (3 << 8) | 20); // made by Unix, so the mode bits below are honoured
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, time);
        put16(central, date);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(body.size()));
        put32(central, static_cast<std::uint32_t>(data.size()));
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The upper half holds the Unix mode and 0x10 is the DOS folder attribute.
        put32(central, is_dir ? ((040755u << 16) | 0x10) : (0100644u << 16));
        put32(central, offset);
        central += entry.name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

std::string md5_hex(std::string_view bytes) {
    return core::md5_hex(bytes);
}

std::string corrupt_zip(std::string archive) {
    std::size_t at = 0;
    // The walk ends at the central directory, whose signature differs, or when fewer than 30 bytes
    // remain.
    while (at + 30 <= archive.size() && get32(archive, at) == 0x04034b50) {
        const std::uint32_t packed_size = get32(archive, at + 18);
        const std::size_t data_at = at + 30 + get16(archive, at + 26) + get16(archive, at + 28);
        if (data_at + packed_size > archive.size())
            break;
        if (packed_size > 0) {
            // Flip a run in the middle of the data: a stored entry then fails its CRC, a deflated one
            // its CRC or the inflate itself.
            const std::size_t from = data_at + packed_size / 2;
            // Five packed bytes give offsets 2 to 4, and a single byte is flipped itself, so a
            // non-empty entry always changes.
            const std::size_t to = std::min<std::size_t>(from + 8, data_at + packed_size);
            for (std::size_t i = from; i < to; ++i)
                archive[i] = static_cast<char>(archive[i] ^ 0x5A);
            return archive;
        }
        at = data_at + packed_size;
    }
    return archive;
}

} // namespace velkyn::standin
