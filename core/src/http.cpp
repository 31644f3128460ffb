/*
 * Sends HTTP GET and POST requests through libcurl and turns the replies into status, content type
 * and body, or into an error with a readable message. The public request methods funnel into one
 * blocking routine, which loads the library on first use, waits for a free slot for the host, sets
 * up a fresh curl handle and runs it. While it runs, libcurl calls back to store or stream the
 * body and to report progress, and either callback can end the transfer. Connection, DNS and TLS
 * session caches live in state shared by the requests of one client and guarded by mutexes.
 * Separate helpers turn a body into UTF-8 and extract the host from a URL.
 */
#include "core/src/http.h"

#include "core/src/platform.h"
#include "core/src/shared_library.h"
#include "core/src/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>

namespace velkyn::core {
namespace {

// The libcurl functions this client calls. On Linux the library is opened when the first request is
// made rather than linked: with its chain of some thirty libraries it would otherwise load at every
// start, before the window's first frame, which makes no request.
struct CurlLibrary {
    // decltype does not evaluate its operand, so these take their exact signatures from the curl
    // header without making the program link against the library.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_share_init) share_init = nullptr;
    decltype(&curl_share_setopt) share_setopt = nullptr;
    decltype(&curl_share_cleanup) share_cleanup = nullptr;
};

#ifdef _WIN32
constexpr std::string_view kCurlFile = "libcurl";

std::expected<CurlLibrary, std::string> open_curl() {
    // The initialisers go by position, so their order must match the fields of CurlLibrary.
    return CurlLibrary{&curl_global_init,    &curl_easy_init,    &curl_easy_setopt,   &curl_easy_perform,
                       &curl_easy_getinfo,   &curl_easy_cleanup, &curl_easy_strerror, &curl_slist_append,
                       &curl_slist_free_all, &curl_share_init,   &curl_share_setopt,  &curl_share_cleanup};
}
#else
constexpr std::string_view kCurlFile = "libcurl.so.4";

// Looks each function up by name in the opened library. The error is either the loader's reason or
// the name of the first function that was not found.
std::expected<CurlLibrary, std::string> open_curl() {
    std::string why;
    // data() is usable as a C string here because the view covers a whole string literal, which
    // ends in a null character.
    void* library = open_shared_library(kCurlFile.data(), &why);
    if (library == nullptr) {
        return std::unexpected(why);
    }
    CurlLibrary loaded;
    const char* missing = nullptr;
    const auto find = [&](auto& function, const char* name) {
        // After the first miss the remaining lookups are skipped, so the message names the first
        // missing function and not the last.
        if (missing == nullptr && !find_function(library, function, name)) {
            missing = name;
        }
    };
    find(loaded.global_init, "curl_global_init");
    find(loaded.easy_init, "curl_easy_init");
    find(loaded.easy_setopt, "curl_easy_setopt");
    find(loaded.easy_perform, "curl_easy_perform");
    find(loaded.easy_getinfo, "curl_easy_getinfo");
    find(loaded.easy_cleanup, "curl_easy_cleanup");
    find(loaded.easy_strerror, "curl_easy_strerror");
    find(loaded.slist_append, "curl_slist_append");
    find(loaded.slist_free_all, "curl_slist_free_all");
    find(loaded.share_init, "curl_share_init");
    find(loaded.share_setopt, "curl_share_setopt");
    find(loaded.share_cleanup, "curl_share_cleanup");
    if (missing != nullptr) {
        return std::unexpected(fmt::format("it has no {}", missing));
    }
    return loaded; // kept open for the rest of the process
}
#endif

// The library, opened and initialised once for the process; the error says why it is not there.
const std::expected<CurlLibrary, std::string>& curl_library() {
    // A static local is initialised by one thread while others wait, so global_init runs once even
    // when the first requests start together. A failure is kept as well: later calls get the same
    // error without another attempt to load.
    static const std::expected<CurlLibrary, std::string> library =
        []() -> std::expected<CurlLibrary, std::string> {
        auto opened = open_curl();
        if (!opened) {
            return std::unexpected(
                fmt::format("the HTTP library {} could not be loaded: {}", kCurlFile, opened.error()));
        }
        if (const CURLcode code = opened->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            return std::unexpected(
                fmt::format("the HTTP library {} did not start: {}", kCurlFile, opened->easy_strerror(code)));
        }
        return opened;
    }();
    return library;
}

// A long because curl_easy_setopt is variadic and reads this option as a long; an int would not be
// converted.
constexpr long kStreamBufferSize = 256L * 1024;

// The state of one request, handed to both libcurl callbacks as their user pointer. A callback can
// only make libcurl stop with a general error code, so it sets a flag here first, and perform
// picks the message from the flags afterwards.
struct Transfer {
    const CurlLibrary* lib = nullptr;
    CURL* curl = nullptr;
    std::string body;
    // Borrowed from the caller; null means the body is collected in `body` instead.
    const BodySink* sink = nullptr;
    bool stopped_by_sink = false;
    TransferLimits limits;
    // Counts the piece being delivered before the limit is checked, so it includes a piece that is
    // then refused.
    std::uint64_t received = 0;
    bool too_large = false;
    bool too_slow = false;
    // Set when the Transfer is built, after the wait for a host slot. Queueing therefore does not
    // lower the average speed, but connecting does.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    const RequestOptions* options = nullptr;
    bool stopped_by_progress = false;
};

// Called by libcurl for each piece of the body. Returning anything other than the number of bytes
// offered makes libcurl abort the transfer, which is how the size limit and the sink stop it.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Added before the comparison, so a body of exactly max_body_bytes passes and one byte more is
    // refused.
    transfer->received += bytes;
    if (transfer->limits.max_body_bytes != 0 && transfer->received > transfer->limits.max_body_bytes) {
        // An endless or oversized body is cut here, before it reaches memory or disk.
        transfer->too_large = true;
        return 0;
    }
    if (transfer->sink != nullptr) {
        if (!(*transfer->sink)(std::string_view(data, bytes))) {
            transfer->stopped_by_sink = true;
            return 0;
        }
        return bytes;
    }
    // Still empty means this is the first piece, so the reservation happens once. The size stays
    // at -1 or 0 when the server announced none, and the string then grows as it is filled.
    if (transfer->body.empty()) {
        // The headers are in by the first piece: room for the announced body at once, not by regrowing
        // (an announced size larger than any catalogue reply is not trusted that far).
        curl_off_t announced = -1;
        if (transfer->lib->easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0) {
            // 64 MiB. A reply announced as 100 MiB gets 64 MiB reserved and grows by appending
            // beyond that.
            constexpr curl_off_t kMaxReserve = curl_off_t{64} << 20;
            transfer->body.reserve(static_cast<size_t>(std::min(announced, kMaxReserve)));
        }
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// The average speed rule: once the grace period is over, a transfer that has moved fewer bytes than the
// minimum speed allows for its whole duration is given up, however steadily it trickles.
int check_progress(void* user, curl_off_t total, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    // The caller's progress function runs ahead of the speed rule, so it is told even during the
    // grace period or when the rule is off. A non-zero return makes libcurl abort.
    if (transfer->options != nullptr && transfer->options->progress) {
        const auto bytes = [](curl_off_t value) {
            return value > 0 ? static_cast<std::uint64_t>(value) : 0u;
        };
        if (!transfer->options->progress(bytes(downloaded), bytes(total))) {
            transfer->stopped_by_progress = true;
            return 1;
        }
    }
    const auto& limits = transfer->limits;
    if (limits.min_average_speed == 0) {
        return 0;
    }
    const auto elapsed = std::chrono::steady_clock::now() - transfer->started;
    if (elapsed <= limits.grace) {
        return 0;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Uploaded bytes count too, so a large POST body that is still being sent is not mistaken for
    // a stalled transfer.
    const double moved = static_cast<double>(downloaded) + static_cast<double>(uploaded);
    // With the default 1024 bytes/s, a transfer checked at 31 s must have moved at least 31744
    // bytes.
    if (moved < seconds * static_cast<double>(limits.min_average_speed)) {
        transfer->too_slow = true;
        return 1;
    }
    return 0;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        // std::tolower is undefined for negative values other than EOF, and a plain char above
        // 0x7F may be negative, hence the cast to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Bytes 0x80-0x9F of windows-1252; the rest of the range is Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Decodes windows-1252 to UTF-8 byte by byte: 0x41 is copied, 0x80 becomes U+20AC through the
// table, and 0xE9 is its own code point, U+00E9.
std::string from_single_byte(std::string_view body) {
    std::string out;
    // A lower bound: bytes from 0x80 up take two or three bytes in UTF-8, so the string may still
    // grow.
    out.reserve(body.size());
    for (const char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else if (byte < 0xA0) {
            append_utf8(out, kCp1252High[byte - 0x80]);
        } else {
            append_utf8(out, byte);
        }
    }
    return out;
}

} // namespace

// What the requests of one client have in common: the curl share handle with its locks, and the
// count of running requests per host. libcurl holds a raw pointer to this object, so it must stay
// at one address for as long as the share handle exists.
struct HttpClient::Shared {
    // Made with the first request, when the library is there.
    std::once_flag share_once;
    // Stays null if libcurl could not create it; requests then run without shared caches.
    CURLSH* share = nullptr;
    // One mutex for each kind of data libcurl can lock, indexed by the curl_lock_data value.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // Requests in flight per host: a batch of updates must not open fifty connections to one server.
    std::mutex hosts_mutex;
    std::condition_variable host_free;
    std::map<std::string, int> in_flight;

    // The access argument is ignored, so readers exclude one another as well as writers.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
};

namespace {

// Holds one of a host's kMaxRequestsPerHost places for as long as it lives. The constructor blocks
// until a place is free and the destructor gives it back, whichever way the request ends.
class HostSlot {
public:
    HostSlot(HttpClient::Shared& shared, std::string host) : m_shared(shared), m_host(std::move(host)) {
        std::unique_lock lock(m_shared.hosts_mutex);
        // operator[] creates a missing host with a count of 0, so a first request passes at once.
        // With six running, a seventh waits here until one of them finishes.
        m_shared.host_free.wait(lock, [this] { return m_shared.in_flight[m_host] < kMaxRequestsPerHost; });
        ++m_shared.in_flight[m_host];
    }
    ~HostSlot() {
        {
            std::lock_guard lock(m_shared.hosts_mutex);
            // A host with nothing running is removed, so the map does not grow with the number of
            // hosts contacted.
            if (--m_shared.in_flight[m_host] == 0) {
                m_shared.in_flight.erase(m_host);
            }
        }
        // Waiters for different hosts share this condition variable. Waking just one could pick a
        // thread waiting for another host and leave the freed place unnoticed.
        m_shared.host_free.notify_all();
    }
    // A copy would give the same place back twice.
    HostSlot(const HostSlot&) = delete;
    HostSlot& operator=(const HostSlot&) = delete;

private:
    HttpClient::Shared& m_shared;
    std::string m_host;
};

} // namespace

std::shared_ptr<HttpClient> HttpClient::create() {
    // The constructor is private, which std::make_shared could not call.
    return std::shared_ptr<HttpClient>(new HttpClient(std::make_unique<Shared>()));
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared) : m_shared(std::move(shared)) {}

// A non-null share means the library loaded, so the result is used unchecked. The share is
// released in the body, before m_shared is destroyed, because releasing it still calls the lock
// functions. No request may be running by then.
HttpClient::~HttpClient() {
    if (m_shared && m_shared->share != nullptr) {
        curl_library()->share_cleanup(m_shared->share);
    }
}

HttpResult HttpClient::get(const std::string& url, const RequestOptions& options) {
    return perform(url, nullptr, nullptr, options);
}

HttpResult HttpClient::post(const std::string& url, std::string_view body, const RequestOptions& options) {
    // The pointer to the parameter stays valid because perform blocks until the transfer is over.
    // It is non-null even for an empty body, so that is still sent as a POST.
    return perform(url, &body, nullptr, options);
}

HttpResult HttpClient::get_streamed(const std::string& url, const BodySink& sink,
                                    const RequestOptions& options) {
    return perform(url, nullptr, &sink, options);
}

// Runs one request on the calling thread. A non-null post_body makes it a POST, and a non-null
// sink receives the body in place of the response.
HttpResult HttpClient::perform(const std::string& url, const std::string_view* post_body,
                               const BodySink* sink, const RequestOptions& options) {
    if (url.empty()) {
        return std::unexpected(HttpError{"builder error: empty URL", false, 0});
    }
    const auto& library = curl_library();
    if (!library) {
        return std::unexpected(HttpError{library.error(), false, 0});
    }
    const CurlLibrary& lib = *library;
    // Runs once per client, even if share_init fails. Other threads making their first request
    // wait until it is done.
    std::call_once(m_shared->share_once, [&] {
        CURLSH* share = lib.share_init();
        if (share == nullptr) {
            return; // each request then keeps its own connections
        }
        lib.share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        lib.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        lib.share_setopt(share, CURLSHOPT_USERDATA, m_shared.get());
        lib.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        lib.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        lib.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Stored last, so the handle is fully configured before a request can use it.
        m_shared->share = share;
    });
    // Taken before the curl handle is made and released when perform returns, early returns
    // included. The place is counted under the host of the requested URL.
    const HostSlot slot(*m_shared, url_host(url));
    CURL* curl = lib.easy_init();
    if (curl == nullptr) {
        return std::unexpected(HttpError{"could not create a request", false, 0});
    }
    Transfer transfer;
    transfer.lib = &lib;
    transfer.curl = curl;
    transfer.sink = sink;
    transfer.limits = options.limits;
    // Zeroed so that an empty buffer can be told from a message. It must outlive the transfer,
    // since libcurl writes into it.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const std::string user_agent =
        options.user_agent.empty() ? std::string(kDefaultUserAgent) : options.user_agent;
    curl_slist* headers = lib.slist_append(nullptr, "Accept: */*");
    if (post_body != nullptr) {
        // A bare POST of a text body: no "Expect: 100-continue" round trip, no form content type.
        headers = lib.slist_append(headers, "Expect:");
        // A header name with nothing after the colon tells libcurl to leave out the header it
        // would otherwise add.
        headers = lib.slist_append(headers, "Content-Type:");
    }

    lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(curl, CURLOPT_SHARE, m_shared->share);
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    lib.easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    // libcurl keeps the pointer and does not copy the list, so it is freed only after the handle
    // is cleaned up.
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only web addresses: a catalogue value must never make the client read a local file or speak
    // another protocol.
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which would affect the whole process while
    // several threads send requests.
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // No overall time limit, but a transfer that delivers nothing for two minutes is given up.
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    // Progress reporting is off by default; without this, check_progress would not be called and
    // neither the speed rule nor cancelling would work.
    lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &check_progress);
    lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (post_body != nullptr) {
        lib.easy_setopt(curl, CURLOPT_POST, 1L);
        // The bytes are neither copied nor required to end in a null character, so the size is
        // passed separately and the caller's buffer must last until the transfer ends.
        lib.easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
        lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    }
    if (sink != nullptr) {
        // Downloads run to megabytes: larger blocks mean fewer calls into the sink and fewer writes.
        lib.easy_setopt(curl, CURLOPT_BUFFERSIZE, kStreamBufferSize);
    }
    // The same callback tells the caller how far the body has come and may be told to stop.
    transfer.options = &options;

    const CURLcode code = lib.easy_perform(curl);
    // Stays 0 when no response arrived, which the error below relies on.
    long status = 0;
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const char* content_type = nullptr;
    lib.easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    // The content type points into memory owned by the curl handle, so it is copied here, before
    // easy_cleanup.
    HttpResponse response{status, content_type != nullptr ? content_type : "", std::move(transfer.body)};
    lib.easy_cleanup(curl);
    lib.slist_free_all(headers);

    if (code != CURLE_OK) {
        // The buffer holds the more specific text when libcurl filled it; otherwise the general
        // description of the code is used.
        std::string message = error_buffer[0] != '\0' ? error_buffer : lib.easy_strerror(code);
        if (transfer.stopped_by_sink) {
            message = "the body could not be stored";
        } else if (transfer.too_large) {
            message = fmt::format("the reply is larger than the limit of {} bytes on a reply's size",
                                  transfer.limits.max_body_bytes);
        } else if (transfer.too_slow) {
            message = fmt::format(
                "the transfer averaged less than {} bytes/s after {} s, the limit on a transfer's speed",
                transfer.limits.min_average_speed,
                std::chrono::duration_cast<std::chrono::seconds>(transfer.limits.grace).count());
        }
        // Checked apart from the chain above, so a cancellation by the caller replaces any other
        // message.
        if (transfer.stopped_by_progress) {
            message = "the download was cancelled";
        }
        // A status above 0 means a response had begun: a body cut off after a 200 gives
        // response_started true and status 200.
        return std::unexpected(HttpError{std::move(message), status > 0, status});
    }
    // An HTTP error status is not a failure here: a 404 comes back as a normal response, and
    // callers must look at `status`.
    return response;
}

namespace {

// Tells whether the content type names a charset that from_single_byte can decode. For example,
// 'text/html; charset="ISO-8859-1"' is lowercased, cut after "charset=" and stripped of its quotes
// to give iso-8859-1. Without a charset the answer is false, and the body is treated as UTF-8.
bool single_byte_charset(std::string_view content_type) {
    const std::string type = lower(content_type);
    const auto at = type.find("charset=");
    if (at != std::string::npos) {
        std::string charset = type.substr(at + 8);
        const auto end = charset.find_first_of("; ");
        if (end != std::string::npos) {
            charset.resize(end);
        }
        std::erase(charset, '"');
        return charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" ||
               charset == "cp1252" || charset == "us-ascii";
    }
    return false;
}

} // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    return single_byte_charset(content_type) ? from_single_byte(body) : decode_utf8_lossy(body);
}

std::string take_body_text(std::string&& body, std::string_view content_type) {
    if (single_byte_charset(content_type)) {
        return from_single_byte(body);
    }
    // A valid body, which nearly every reply is, is the text already: checked, not copied.
    if (is_valid_utf8(body)) {
        // body is a named reference and so an lvalue; without the move it would be copied. The
        // caller's string is left in a valid but unspecified state.
        return std::move(body);
    }
    return decode_utf8_lossy(body);
}

// Strips a URL down to its host step by step: "user@host:8080/a" after the scheme gives "host".
// The result is the key for the per-host request count.
std::string url_host(std::string_view url) {
    auto rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    // The path is cut off before looking for '@', so an '@' in a path or query is not taken for
    // the end of user information.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto userinfo = rest.rfind('@'); userinfo != std::string_view::npos) {
        rest.remove_prefix(userinfo + 1);
    }
    // An IPv6 address contains colons itself, so it is taken up to its closing bracket, brackets
    // included, before the port is cut: "[::1]:8080" gives "[::1]".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        return std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
    }
    rest = rest.substr(0, rest.find(':'));
    return rest.empty() ? std::string(url) : std::string(rest);
}

// Uses the same stored result as the requests do, so a request made afterwards does not load the
// library again. An empty optional means success.
std::optional<std::string> start_http_library() {
    const auto& library = curl_library();
    return library ? std::nullopt : std::optional<std::string>(library.error());
}

} // namespace velkyn::core
