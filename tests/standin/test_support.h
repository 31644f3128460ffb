/*
 * Lets the tests see the server and its archives from outside. get and post split a URL into host,
 * port and path and send one request over a client of their own, and get_json parses the reply on
 * top of that. read_zip unpacks archive bytes in memory into a ZipRead, which top_folders and the
 * tests then inspect. Failures come back as values, such as an empty result, a null or a cleared
 * flag, so callers have to check them.
 */
#pragma once
// Helpers shared by the stand-in tests: a plain HTTP client for a URL, and a zip
// reader (libzip, so archives are checked by an independent implementation). Single-threaded use.

#include "tests/support/temp_dir.h"
#include "tools/standin/server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <sstream>
#include <string>
#include <vector>
#include <zip.h>

namespace velkyn::standin::test {

using velkyn::testing::TempDir;

// A file that cannot be opened reads as an empty string and not as an error.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// "http://127.0.0.1:PORT/some/path?x=1" -> client for host:port and the target "/some/path?x=1".
struct Target {
    std::string host;
    int port = 80;
    std::string path;
};

inline Target split_url(const std::string& url) {
    Target t;
    std::string rest = url.substr(url.find("://") + 3);
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    t.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const auto colon = authority.rfind(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos)
        t.port = std::stoi(authority.substr(colon + 1));
    return t;
}

inline httplib::Result get(const std::string& url, const httplib::Headers& headers = {}) {
    const Target t = split_url(url);
    httplib::Client client(t.host, t.port);
    client.set_read_timeout(30, 0);
    return client.Get(t.path.c_str(), headers);
}

inline httplib::Result post(const std::string& url, const std::string& body,
                            const std::string& type = "application/x-www-form-urlencoded") {
    const Target t = split_url(url);
    httplib::Client client(t.host, t.port);
    client.set_read_timeout(30, 0);
    return client.Post(t.path.c_str(), body, type.c_str());
}

// A failed request gives null and a body that is not JSON gives a discarded value, so is_array()
// is false for both.
inline Json get_json(const std::string& url) {
    auto res = get(url);
    if (!res)
        return Json();
    return Json::parse(res->body, nullptr, false);
}

struct ZipRead {
    bool opened = false;
    bool intact = false; // every entry read to its end with a matching CRC
    std::vector<std::pair<std::string, std::string>> entries;
};

inline ZipRead read_zip(const std::string& bytes) {
    ZipRead out;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads from bytes directly, so bytes must stay
    // valid until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr)
        return out;
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // A successful open hands the source over to the archive. After a failed open it still
        // belongs to the caller and has to be freed here.
        zip_source_free(source);
        return out;
    }
    out.opened = true;
    out.intact = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string data;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) {
            // An entry that cannot be opened is left out of entries, but the rest are still read.
            out.intact = false;
            continue;
        }
        char buffer[8192];
        zip_int64_t n = 0;
        // zip_fread returns 0 at the end of the entry and a negative value on an error, which
        // includes a CRC mismatch found at the end.
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<std::size_t>(n));
        if (n < 0)
            out.intact = false;
        if (zip_fclose(file) != 0)
            out.intact = false;
        // Data read before an error is kept, so a damaged entry may appear with partial contents.
        out.entries.emplace_back(name ? name : "", std::move(data));
    }
    // Closes the archive without writing anything and releases the source with it.
    zip_discard(archive);
    return out;
}

// First path component of every entry, in first-seen order.
inline std::vector<std::string> top_folders(const ZipRead& zip) {
    std::vector<std::string> tops;
    for (const auto& [name, _] : zip.entries) {
        const std::string top = name.substr(0, name.find('/'));
        // The linear search keeps first-seen order, which a set would lose. A name without a slash
        // counts as its own top folder.
        if (std::find(tops.begin(), tops.end(), top) == tops.end())
            tops.push_back(top);
    }
    return tops;
}

} // namespace velkyn::standin::test
