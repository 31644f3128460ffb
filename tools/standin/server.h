#pragma once
// The stand-in HTTP server: serves a Dataset on 127.0.0.1 as the catalogue (under /v3), the NA and EU
// price-table servers (under /ttc/na and /ttc/eu) and the HarvestMap data server (POST / or /harvestmap/),
// with switchable faults and a log of every request. Every public member is safe to call from any thread.

#include "tools/standin/dataset.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkyn::standin {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;      // 0: an ephemeral port, see Server::port()
    std::size_t threads = 128;   // worker threads; idle keep-alive connections each hold one
    bool record_requests = true; // keep the request log; a long-running process may turn it off
    bool print_requests = false; // write "METHOD PATH" per request to standard output as it arrives
};

// A fault applied to the requests whose path starts with `path_prefix` ("" matches every path). When several
// rules match one request their latencies add up and, for every other field, the first rule that sets it
// wins. Each matching rule counts the request against `times`. Effects that do not fit a reply are ignored
// (an archive fault on a JSON reply, wrong_md5 on anything but file details).
struct Fault {
    std::string path_prefix{};
    std::chrono::milliseconds latency{0};   // wait before answering
    std::optional<std::string> api_error{}; // answer {"ERROR": text} with status 200, like the catalogue does
    int http_status = 0;                    // non-zero: answer with this status and an HTML error page...
    bool keep_body = false;                 // ...or, with this set, with the normal body under that status
    std::optional<std::size_t>
        close_after{};             // declare the full length, send this many body bytes, drop the connection
    bool truncate_archive = false; // archives: serve only the first half (a complete, shorter reply)
    bool corrupt_archive = false;  // archives: flip bytes inside the first entry (CRC/inflate fails)
    bool wrong_md5 = false;        // file details: UIMD5 is the digest of other bytes
    std::size_t trickle_bytes = 0; // non-zero: send the body in pieces of this many bytes...
    std::chrono::milliseconds trickle_interval{0}; // ...with this pause before each piece
    bool endless_body = false; // after the body, keep sending filler bytes (no length declared) until the
                               // client gives up or the server stops
    int times = -1;            // match this many requests, then expire; -1: never expire
};

// One request as the server received it.
struct RequestRecord {
    std::string method;
    std::string path;   // without the query
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // First value of a header, compared case-insensitively; empty when absent.
    std::string header(std::string_view name) const;
};

class Server {
public:
    // Binds, then serves on a thread of its own until stop() or destruction. Fails with a message when the
    // address cannot be bound (port taken, bad host).
    static std::expected<std::unique_ptr<Server>, std::string> start(Dataset dataset,
                                                                     ServerOptions options = {});
    ~Server(); // stop()

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    std::string base_url() const; // "http://127.0.0.1:PORT"
    std::string api_base() const; // "http://127.0.0.1:PORT/v3": the catalogue base URL, no trailing slash
    // Price-table server of region "na"/"eu" (either case): "http://127.0.0.1:PORT/ttc/na". Its requests are
    // {ttc_url}/api/GetTradeClientVersion and {ttc_url}/download/PriceTable.
    std::string ttc_url(std::string_view region) const;
    // The same without the scheme ("127.0.0.1:PORT/ttc/na"), for code that builds
    // "{scheme}://{host}/api/...".
    std::string ttc_host(std::string_view region) const;
    std::string harvestmap_url() const; // "http://127.0.0.1:PORT/harvestmap/" (POST; "/" answers the same)
    // The feed URLs the default game configuration announces, for clients set up without discovery:
    // {api_base}/game/ESO/filelist.json, .../filedetails/ (the id and ".json" are appended),
    // .../categorylist.json,
    // .../listfiles.json. They do not follow edits of Dataset::game_config.
    std::string file_list_url() const;
    std::string file_details_prefix() const;
    std::string category_list_url() const;
    std::string list_files_url() const;

    // The dataset: replace it, change it in place, or read a copy (a full copy: costly for a large
    // catalogue). A change is atomic for requests: each request sees the dataset before or after it, never
    // half of it. `change` runs on the calling thread and must not call set_dataset or modify_dataset itself.
    void set_dataset(Dataset dataset);
    void modify_dataset(const std::function<void(Dataset&)>& change);
    Dataset dataset() const;

    // Fault rules (see Fault): replace all, add one, remove all.
    void set_faults(std::vector<Fault> faults);
    void add_fault(Fault fault);
    void clear_faults();

    // Request log, in arrival order. Counts compare the path (without query) exactly or by prefix.
    std::vector<RequestRecord> requests() const;
    std::size_t request_count() const;
    std::size_t request_count(std::string_view path) const;
    std::size_t request_count_prefix(std::string_view prefix) const;
    std::optional<RequestRecord> last_request() const;
    std::optional<RequestRecord> last_request(std::string_view path) const;
    // Largest number of requests in progress at the same time since start or clear_requests().
    std::size_t peak_concurrency() const;
    void clear_requests();

    // Stops accepting, ends waits and trickles early, and joins every thread. Idempotent.
    void stop();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velkyn::standin
