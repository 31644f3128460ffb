// The HTTP client every request of the program goes through: one connection cache, DNS cache and TLS
// session cache shared by all copies. Thread-safe: any number of threads may send requests at once.
#pragma once

#include "core/src/limits.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkyn::core {

inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_11_3) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/48.0.2564.116 Safari/537.36";

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body; // empty for streamed requests
};

struct HttpError {
    std::string message;
    // True when a response had begun to arrive before the failure (a body cut off in the middle).
    bool response_started = false;
    long status = 0;
};

struct RequestOptions {
    std::string user_agent; // empty: the client's default
    TransferLimits limits{};
    // Told the body bytes received and the total announced (0 while unknown) as the transfer goes on,
    // and about once a second while it stalls; returning false stops the transfer.
    std::function<bool(std::uint64_t received, std::uint64_t total)> progress;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// Receives the body block by block; returning false stops the transfer.
using BodySink = std::function<bool(std::string_view block)>;

// At most this many requests run at once against one host; the others wait their turn.
inline constexpr int kMaxRequestsPerHost = 6;

class HttpClient {
public:
    struct Shared;

    static std::shared_ptr<HttpClient> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResult get(const std::string& url, const RequestOptions& options = {});
    HttpResult post(const std::string& url, std::string_view body, const RequestOptions& options = {});
    // Streams the body into `sink` instead of holding it; the response carries status and content type.
    HttpResult get_streamed(const std::string& url, const BodySink& sink, const RequestOptions& options = {});

private:
    explicit HttpClient(std::unique_ptr<Shared> shared);
    HttpResult perform(const std::string& url, const std::string_view* post_body, const BodySink* sink,
                       const RequestOptions& options);

    std::unique_ptr<Shared> m_shared;
};

// The body as UTF-8 text, decoded with the charset of `content_type` (UTF-8 when none is given).
// Sequences that do not decode become U+FFFD, as browsers do.
std::string decode_body_text(std::string_view body, std::string_view content_type);
// decode_body_text, taking the body: a UTF-8 body that is valid already is returned as it is, without a copy.
std::string take_body_text(std::string&& body, std::string_view content_type);

// The host name of an http(s) URL ("us.tamrieltradecentre.com"), or the URL itself when it has none.
std::string url_host(std::string_view url);

// Opens and starts the HTTP library now instead of with the first request; why it cannot, when it cannot.
// For programs whose start nobody watches (the command line): started this way, on the main thread, the
// TLS library's state is released at exit; started later from a worker thread, it is not, and leak
// checks report it.
std::optional<std::string> start_http_library();

} // namespace velkyn::core
