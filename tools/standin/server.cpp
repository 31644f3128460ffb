/*
 * Answers catalogue, archive, price-table, HarvestMap and picture requests over HTTP from a
 * dataset in memory, and can spoil the answers on demand. Each request is logged, matched against
 * the fault rules, delayed, routed to a reply and then sent whole, in pieces, cut short or without
 * end. The dataset sits in an immutable snapshot together with its rendered JSON; a change
 * installs a new snapshot while running requests keep the old one. Faults, log and snapshot
 * pointer have a mutex each, because handlers run on several threads while the owner changes and
 * reads them.
 */
#include "tools/standin/server.h"

#include "tools/standin/prng.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <zlib.h>

namespace velkyn::standin {
namespace {

// cpp-httplib compresses "application/json" and "text/..." replies on its own when the client accepts it,
// with brotli at its slowest setting: tens of seconds for a large file list. These exact types are outside
// its list, so replies go out as they are.
constexpr const char* kJson = "application/json; charset=UTF-8";
constexpr const char* kText = "text/plain; charset=utf-8";
// Sent with successful HarvestMap answers; refused ones go out as kText.
constexpr const char* kLua = "application/octet-stream";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kZip = "application/zip";
constexpr const char* kPng = "image/png";

using Body = std::shared_ptr<const std::string>;

// Builds the result in one pass and does not search inserted text again. render() depends on that,
// since its replacement for "/" contains a "/" itself.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out.append(to);
    }
    // from is not empty, so any hit moves at beyond 0; still 0 means no hit, and text stays as it
    // is without a copy.
    if (at == 0)
        return;
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

std::string render(const Json& doc, const std::string& base, bool php) {
    std::string text = doc.dump(-1, ' ', php, Json::error_handler_t::replace);
    replace_all(text, kBasePlaceholder, base);
    // In JSON text a "/" can only stand inside a string, so escaping every one is exact.
    if (php)
        replace_all(text, "/", "\\/");
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const char* reason_phrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Codes without a case still get a phrase: 418 gives "Error", 599 gives "Server Error".
        return status >= 500 ? "Server Error" : "Error";
    }
}

std::string html_page(int status) {
    const char* reason = reason_phrase(status);
    return "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " + reason +
           "</title></head>\n<body><h1>" + reason +
           "</h1><p>The requested resource could not be served.</p>"
           "<hr><address>Apache Server at standin Port 80</address></body></html>\n";
}

// Writes the most significant byte first, as PNG requires: 320 becomes 00 00 01 40.
void put32be(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length field counts the data alone, while the checksum covers type and data; joining the two
// first lets one crc32 call do it. type must have four characters. Empty data is valid and gives
// length 0, as for IEND.
void png_chunk(std::string& out, const char* type, std::string_view data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    std::string typed(type, 4);
    typed.append(data);
    out += typed;
    put32be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                  static_cast<uInt>(typed.size()))));
}

// A small opaque RGB picture whose colours follow from `seed`: screenshots and icons for the window to show.
std::string make_png(unsigned width, unsigned height, std::uint64_t seed) {
    // The colours come from the seed in a fixed order of draws, so the same seed gives the same
    // picture.
    Rng rng(seed);
    const unsigned char r = static_cast<unsigned char>(rng.below(256));
    const unsigned char g = static_cast<unsigned char>(rng.below(256));
    const unsigned char b = static_cast<unsigned char>(rng.below(256));
    std::string raw;
    // Each row takes one filter byte plus three bytes per pixel: 961 bytes for a width of 320.
    raw.reserve((width * 3 + 1) * height);
    for (unsigned y = 0; y < height; ++y) {
        // Every PNG row starts with its filter type; 0 means the pixels follow unfiltered.
        raw.push_back(0);
        for (unsigned x = 0; x < width; ++x) {
            // Diagonal bands eight pixels wide: x + y = 7 gives 0 and full colour, x + y = 9 gives
            // 1 and half brightness.
            const bool stripe = ((x + y) / 8) % 2 == 0;
            raw.push_back(static_cast<char>(stripe ? r : r / 2));
            raw.push_back(static_cast<char>(stripe ? g : g / 2));
            raw.push_back(static_cast<char>(stripe ? b : b / 2));
        }
    }
    // compressBound() gives the worst case to allocate. compress2() then stores the real size in
    // the same variable, and the resize drops the unused tail, which would otherwise end up in the
    // IDAT chunk.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
    packed.resize(packed_size);

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32be(header, width);
    put32be(header, height);
    // The explicit length is needed because the text holds zero bytes; without it the string would
    // end after the first two. With width and height this makes the 13 bytes IHDR must have.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// One version of the dataset with the JSON rendered from it. Handlers share it as const, and the
// cache goes away with it, so a changed dataset cannot be answered with old text.
struct Snapshot {
    Dataset data;
    std::string base;

    // A rendered JSON document, built once per dataset version: the file list of a large catalogue takes
    // a noticeable time to render and every synchronisation asks for it. Clients asking at the same time
    // wait for the one rendering instead of each doing it again.
    Body cached(const std::string& key, const std::function<Json()>& build) const {
        std::shared_ptr<Slot> slot;
        {
            // The map lock covers just the lookup. Rendering happens outside it, so a slow file
            // list does not hold up requests for other documents.
            std::lock_guard lock(cache_mutex);
            auto& entry = cache[key];
            if (!entry)
                entry = std::make_shared<Slot>();
            slot = entry;
        }
        // The first caller renders while others with the same key wait. If build() throws, the
        // flag stays unset and the next caller tries again. On a hit build is ignored, so one key
        // must stand for one document.
        std::call_once(slot->once, [&] {
            slot->body = std::make_shared<const std::string>(render(build(), base, data.php_escaping));
        });
        return slot->body;
    }

private:
    // A once_flag can be neither copied nor moved, so the slot lives behind a pointer, which
    // callers also keep after releasing the map lock.
    struct Slot {
        std::once_flag once;
        Body body;
    };
    // Mutable because snapshots are handed out as const, and filling the cache does not change
    // what they mean.
    mutable std::mutex cache_mutex;
    mutable std::unordered_map<std::string, std::shared_ptr<Slot>> cache;
};

// The fault rules that match one request, merged by effective_fault(). The defaults stand for an
// undisturbed answer.
struct Effective {
    std::chrono::milliseconds latency{0};
    std::optional<std::string> api_error;
    int http_status = 0;
    bool keep_body = false;
    std::optional<std::size_t> close_after;
    bool truncate_archive = false;
    bool corrupt_archive = false;
    bool wrong_md5 = false;
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_interval{0};
    bool endless_body = false;
};

// The body is shared, so a cached document is sent without being copied into the reply. archive
// marks the bodies that truncation and corruption may touch.
struct Reply {
    int status = 200;
    std::string content_type = kJson;
    Body body;
    bool archive = false;
};

Reply text_reply(int status, const char* type, std::string body) {
    return Reply{status, type, std::make_shared<const std::string>(std::move(body)), false};
}

// For people who open the root path. The list is kept by hand and route() does not read it, so a
// new route has to be added in both places.
std::string index_page(const std::string& base) {
    static constexpr const char* kRoutes[] = {
        "GET  /v3/globalconfig.json",
        "GET  /v3/game/ESO/gameconfig.json",
        "GET  /v3/game/ESO/filelist.json",
        "GET  /v3/game/ESO/categorylist.json",
        "GET  /v3/game/ESO/listfiles.json",
        "GET  /v3/game/ESO/filedetails/{id}.json",
        "GET  /downloads/file{id}/{file name}",
        "GET  /ttc/{na|eu}/api/GetTradeClientVersion",
        "GET  /ttc/{na|eu}/download/PriceTable",
        "POST /harvestmap/",
    };
    std::string page = "catalogue-standin at " + base + "\n\n";
    for (const char* route : kRoutes)
        page += std::string(route) + "\n";
    return page;
}

} // namespace

// Header names are compared without regard to case and the first match wins. A missing header
// gives the same empty text as one with an empty value.
std::string RequestRecord::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted)
            return value;
    return {};
}

// State shared by the server threads and the owner. Where two of these mutexes are held together,
// change_mutex is taken before snapshot_mutex; keep that order.
struct Server::Impl {
    ServerOptions options;
    httplib::Server http;
    std::thread thread;
    std::uint16_t port = 0;
    std::string base;

    // Guards the pointer, not the data behind it, which does not change once installed.
    mutable std::mutex snapshot_mutex;
    std::shared_ptr<const Snapshot> snapshot;
    std::mutex change_mutex; // serialises dataset changes; readers never wait for it

    mutable std::mutex fault_mutex;
    std::vector<Fault> faults;

    mutable std::mutex log_mutex;
    std::vector<RequestRecord> log;
    // Both counters are guarded by log_mutex. record() raises in_flight and done() lowers it, once
    // each per request.
    std::size_t in_flight = 0;
    std::size_t peak = 0;

    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    // Atomic because pause() also reads it without the lock; stop() still sets it under stop_mutex
    // for the sake of waiting threads.
    std::atomic<bool> stopping{false};
    bool stopped = false;

    // The returned pointer keeps the snapshot alive for the caller, even if another one is
    // installed meanwhile.
    std::shared_ptr<const Snapshot> current() const {
        std::lock_guard lock(snapshot_mutex);
        return snapshot;
    }

    // The new snapshot is filled before the lock is taken, so readers wait no longer than the
    // pointer swap. base must be set by then, since it is written into every rendered document.
    void install(Dataset data) {
        auto next = std::make_shared<Snapshot>();
        next->data = std::move(data);
        next->base = base;
        std::lock_guard lock(snapshot_mutex);
        snapshot = std::move(next);
    }

    // Sleeps unless the server is stopping; false when it is, so long waits never hold up stop().
    bool pause(std::chrono::milliseconds duration) {
        // Without a duration the lock is skipped but the stop flag is still read, so a stream with
        // no interval also ends on stop().
        if (duration.count() <= 0)
            return !stopping.load();
        std::unique_lock lock(stop_mutex);
        // wait_for() returns the value of the condition: true once stopping, false after the full
        // time. The negation turns that into "carry on".
        return !stop_cv.wait_for(lock, duration, [this] { return stopping.load(); });
    }

    // Merges the matching rules in list order: latencies add up, flags are combined, and for the
    // other settings the first rule that has one wins. Delays of 100 and 250 ms give 350 ms;
    // statuses 500 and then 404 give 500.
    Effective effective_fault(const std::string& path) {
        Effective eff;
        std::lock_guard lock(fault_mutex);
        for (auto& rule : faults) {
            // times counts down to 0, where a rule is used up; a negative value has no limit. A
            // match uses up one turn even when an earlier rule hides its effect.
            if (rule.times == 0 || !path.starts_with(rule.path_prefix))
                continue;
            if (rule.times > 0)
                --rule.times;
            eff.latency += rule.latency;
            if (!eff.api_error && rule.api_error)
                eff.api_error = rule.api_error;
            // keep_body is taken from the rule that supplies the status, so the flag of one rule
            // cannot alter the status of another.
            if (eff.http_status == 0 && rule.http_status != 0) {
                eff.http_status = rule.http_status;
                eff.keep_body = rule.keep_body;
            }
            if (!eff.close_after && rule.close_after)
                eff.close_after = rule.close_after;
            eff.truncate_archive = eff.truncate_archive || rule.truncate_archive;
            eff.corrupt_archive = eff.corrupt_archive || rule.corrupt_archive;
            eff.wrong_md5 = eff.wrong_md5 || rule.wrong_md5;
            eff.endless_body = eff.endless_body || rule.endless_body;
            // Size and interval belong together and come from the same rule.
            if (eff.trickle_bytes == 0 && rule.trickle_bytes != 0) {
                eff.trickle_bytes = rule.trickle_bytes;
                eff.trickle_interval = rule.trickle_interval;
            }
        }
        return eff;
    }

    // Must raise in_flight once on either path, as done() lowers it for each request. Running
    // before the latency is served, it also logs requests that are still waiting.
    void record(const httplib::Request& req) {
        if (options.print_requests) {
            // One write per line, flushed: a script reading the output sees each request as it comes.
            const std::string line = req.method + " " + req.path + "\n";
            // Keeps lines of parallel requests from mixing. The lock ends with this block; the
            // mutex is not recursive and is taken again below.
            std::lock_guard lock(log_mutex);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        if (!options.record_requests) {
            std::lock_guard lock(log_mutex);
            peak = std::max(peak, ++in_flight);
            return;
        }
        // Filled before the lock is taken, so copying a large body does not block other requests.
        RequestRecord rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        for (const auto& [key, value] : req.headers) {
            // cpp-httplib adds the peer's and its own address as pseudo headers; the client never sent them.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT")
                continue;
            rec.headers.emplace_back(key, value);
        }
        rec.body = req.body;
        std::lock_guard lock(log_mutex);
        log.push_back(std::move(rec));
        peak = std::max(peak, ++in_flight);
    }

    void done() {
        std::lock_guard lock(log_mutex);
        --in_flight;
    }

    // Checks run from specific to general, and whatever matches nothing ends as an HTML 404 page.
    // Bodies that depend on the dataset alone come from the snapshot's cache; those shaped by a
    // fault do not.
    Reply route(const Snapshot& snap, const httplib::Request& req, const Effective& eff) {
        const Dataset& ds = snap.data;
        const std::string& path = req.path;

        // Looked up before the method and the built-in routes, so a fixed reply can replace any of
        // them, for POST as well. The body is copied because the snapshot is shared.
        if (auto it = ds.fixed_replies.find(path); it != ds.fixed_replies.end()) {
            std::string body = it->second.body;
            replace_all(body, kBasePlaceholder, snap.base);
            return text_reply(it->second.status, it->second.content_type.c_str(), std::move(body));
        }

        if (req.method == "POST") {
            if (path == "/" || path == "/harvestmap" || path == "/harvestmap/") {
                auto answer = harvestmap_answer(ds.harvestmap, req.body);
                return text_reply(answer.status, answer.status == 200 ? kLua : kText, std::move(answer.body));
            }
            return text_reply(405, kHtml, html_page(405));
        }

        if (path == "/")
            return text_reply(200, kText, index_page(snap.base));
        if (path == "/v3/globalconfig.json")
            return Reply{200, kJson, snap.cached(path, [&] { return ds.global_config; })};
        if (path == "/v3/game/ESO/gameconfig.json")
            return Reply{200, kJson, snap.cached(path, [&] { return ds.game_config; })};
        if (path == "/v3/game/ESO/filelist.json")
            return Reply{200, kJson, snap.cached(path, [&] { return ds.file_list; })};
        if (path == "/v3/game/ESO/categorylist.json")
            return Reply{200, kJson, snap.cached(path, [&] { return ds.categories; })};
        // The short list is derived from the full file list, so the two cannot disagree. Entries
        // that are not objects are skipped, and absent fields are left out rather than filled in.
        if (path == "/v3/game/ESO/listfiles.json") {
            return Reply{200, kJson, snap.cached(path, [&] {
                             Json list = Json::array();
                             for (const auto& item : ds.file_list) {
                                 if (!item.is_object())
                                     continue;
                                 Json brief = Json::object();
                                 for (const char* key : {"UID", "UIVersion", "UIDate", "UIName"})
                                     if (item.contains(key))
                                         brief[key] = item[key];
                                 list.push_back(std::move(brief));
                             }
                             return list;
                         })};
        }

        constexpr std::string_view details_prefix = "/v3/game/ESO/filedetails/";
        if (path.starts_with(details_prefix) && path.ends_with(".json")) {
            // Takes the part between prefix and ".json": ".../filedetails/3034.json" gives "3034".
            // The prefix ends in a slash and the suffix starts with a dot, so they cannot overlap
            // and the length cannot wrap.
            const std::string key = path.substr(details_prefix.size(), path.size() - details_prefix.size() -
                                                                           std::string_view(".json").size());
            auto it = ds.file_details.find(key);
            // An unknown id is answered with status 200 and an empty array, not with a 404.
            if (it == ds.file_details.end())
                return text_reply(200, kJson, "[]");
            if (!eff.wrong_md5)
                return Reply{200, kJson, snap.cached(path, [&] { return Json::array({it->second}); })};
            // Changed on a copy and rendered outside the cache; a cached wrong digest would still
            // be served after the fault had ended.
            Json obj = it->second;
            obj["UIMD5"] = md5_hex("not the archive of " + key);
            return text_reply(200, kJson, render(Json::array({obj}), snap.base, ds.php_escaping));
        }

        if (path.starts_with("/downloads/")) {
            // Accepts "getfile.php?id=3034" and "file3034/name.zip"; both give the key "3034". The
            // file name after the slash is not compared with anything.
            std::string key;
            if (path == "/downloads/getfile.php") {
                key = req.get_param_value("id");
            } else if (path.starts_with("/downloads/file")) {
                const auto rest = path.substr(std::string_view("/downloads/file").size());
                key = rest.substr(0, rest.find('/'));
            }
            auto it = ds.archives.find(key);
            if (key.empty() || it == ds.archives.end())
                return text_reply(404, kHtml, html_page(404));
            return Reply{200, kZip, std::make_shared<const std::string>(it->second), true};
        }

        if (path.starts_with("/ttc/")) {
            // "/ttc/EU/download/PriceTable" splits into region "eu" and endpoint
            // "/download/PriceTable", so the keys of price_tables must be lower case. Without a
            // second slash the endpoint is empty and the answer is 404.
            const auto rest = path.substr(5);
            const auto slash = rest.find('/');
            const std::string region = lower(rest.substr(0, slash));
            const std::string endpoint = slash == std::string::npos ? "" : rest.substr(slash);
            auto it = ds.price_tables.find(region);
            if (it != ds.price_tables.end()) {
                if (endpoint == "/api/GetTradeClientVersion")
                    return text_reply(200, kJson, Json{{"PriceTableVersion", it->second.version}}.dump());
                if (endpoint == "/download/PriceTable" || endpoint == "/Download/PriceTable")
                    return Reply{200, kZip, std::make_shared<const std::string>(it->second.archive), true};
            }
            return text_reply(404, kHtml, html_page(404));
        }

        if ((path.starts_with("/preview/") || path.starts_with("/images/")) &&
            (path.ends_with(".png") || path.ends_with(".jpg") || path.ends_with(".gif"))) {
            // The path alone decides size and colours, so no pictures need storing. Paths ending
            // in .jpg or .gif also get PNG data, declared as such.
            const bool tiny = path.starts_with("/preview/tiny/");
            const bool icon = path.starts_with("/images/");
            const unsigned w = icon ? 32 : tiny ? 100 : 320;
            const unsigned h = icon ? 32 : tiny ? 56 : 180;
            return text_reply(200, kPng, make_png(w, h, fnv1a(path)));
        }

        return text_reply(404, kHtml, html_page(404));
    }

    // Turns one request into a response. An API error takes precedence over an HTTP status, and a
    // status without keep_body over the normal answer; only the last of these runs route().
    void handle(const httplib::Request& req, httplib::Response& res) {
        record(req);
        const Effective eff = effective_fault(req.path);
        // Lowers in_flight on each return below and when route() throws. Streamed bodies are sent
        // after this function has returned, so the count covers the handler and not the transfer.
        struct Done {
            Impl* impl;
            ~Done() { impl->done(); }
        } done_guard{this};

        // The wait ended early because the server is stopping.
        if (!pause(eff.latency)) {
            res.status = 503;
            res.set_content(html_page(503), kHtml);
            return;
        }

        Reply reply;
        if (eff.api_error) {
            reply = text_reply(200, kJson, Json{{"ERROR", *eff.api_error}}.dump());
        } else if (eff.http_status != 0 && !eff.keep_body) {
            reply = text_reply(eff.http_status, kHtml, html_page(eff.http_status));
        } else {
            auto snap = current();
            reply = route(*snap, req, eff);
            if (reply.archive && (eff.truncate_archive || eff.corrupt_archive)) {
                // Works on a copy, since the body is shared and const. With both faults set, the
                // whole archive is corrupted first and then halved.
                std::string bytes = *reply.body;
                if (eff.corrupt_archive)
                    bytes = corrupt_zip(std::move(bytes));
                if (eff.truncate_archive)
                    bytes.resize(bytes.size() / 2);
                reply.body = std::make_shared<const std::string>(std::move(bytes));
            }
            // Reached with a status just when keep_body is set, because the branch above takes the
            // other case.
            if (eff.http_status != 0)
                reply.status = eff.http_status;
        }

        res.status = reply.status;
        // Comes before the cut-off check, so an endless body wins when both are set.
        if (eff.endless_body) {
            // Chunked, so no length tells the client where the body ends: only its own limits stop it.
            const Body body = reply.body;
            const std::size_t piece = eff.trickle_bytes != 0 ? eff.trickle_bytes : 64 * 1024;
            const auto interval = eff.trickle_interval;
            auto filler = std::make_shared<const std::string>(piece, ' ');
            res.set_chunked_content_provider(
                reply.content_type,
                [this, body, piece, interval, filler](std::size_t offset, httplib::DataSink& sink) {
                    if (!pause(interval))
                        return false;
                    // offset counts the bytes already sent: first the real body goes out in
                    // pieces, then filler for as long as the client reads.
                    if (offset < body->size()) {
                        const std::size_t n = std::min(piece, body->size() - offset);
                        return sink.write(body->data() + offset, n);
                    }
                    return sink.write(filler->data(), filler->size());
                });
            return;
        }
        if (!eff.close_after && eff.trickle_bytes == 0) {
            res.set_content(*reply.body, reply.content_type);
            return;
        }
        // Streamed with the full length declared, so a client sees a short body when the connection drops.
        const Body body = reply.body;
        // A body of 1000 bytes cut after 300 is declared as 1000 and stops at 300. A cut beyond
        // the end is reduced to the body size, so the reply arrives complete.
        const std::size_t limit = eff.close_after ? std::min(*eff.close_after, body->size()) : body->size();
        const std::size_t piece = eff.trickle_bytes;
        const auto interval = eff.trickle_interval;
        res.set_content_provider(body->size(), reply.content_type,
                                 [this, body, limit, piece, interval](std::size_t offset, std::size_t length,
                                                                      httplib::DataSink& sink) {
                                     // Returning false before the declared length is reached makes
                                     // cpp-httplib drop the connection, which is the effect wanted
                                     // here.
                                     if (offset >= limit)
                                         return false;
                                     std::size_t n = std::min(length, limit - offset);
                                     if (piece != 0) {
                                         // The pause comes before each piece, the first included.
                                         // With a limit of 300 and pieces of 100, three pauses and
                                         // three writes follow; a piece size of 0 sends without
                                         // pausing.
                                         n = std::min(n, piece);
                                         if (!pause(interval))
                                             return false;
                                     }
                                     return sink.write(body->data() + offset, n);
                                 });
    }
};

// Binds the port before the listening thread starts, so a port in use is returned as an error and
// the real number is known when port 0 was asked for.
std::expected<std::unique_ptr<Server>, std::string> Server::start(Dataset dataset, ServerOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    const std::size_t threads = std::max<std::size_t>(options.threads, 1);
    // cpp-httplib takes ownership of the queue returned here.
    impl->http.new_task_queue = [threads] {
        return new httplib::ThreadPool(threads);
    };
    // Replies are written as headers and body separately; with Nagle's algorithm on, the body's last
    // segment waits for the client's delayed acknowledgement, some 40 ms per request on loopback.
    impl->http.set_tcp_nodelay(true);
    impl->http.set_keep_alive_max_count(1000);
    impl->http.set_keep_alive_timeout(5);

    // Plain SO_REUSEADDR: cpp-httplib's default also sets SO_REUSEPORT, which would let two stand-ins share
    // a fixed port without an error. The socket is remembered so the backlog can be raised after binding.
    // (httplib.h brings each platform's socket headers.)
    auto listen_fd = std::make_shared<socket_t>(INVALID_SOCKET);
    // The listener is kept by the HTTP server beyond this function, so it shares ownership of the
    // descriptor variable instead of referring to a local.
    impl->http.set_socket_options([listen_fd](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        // Windows' SO_REUSEADDR lets a second socket take over a port in use; exclusive use makes the
        // second bind fail, as plain SO_REUSEADDR does elsewhere.
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
        *listen_fd = sock;
    });

    // The unique_ptr moves into the Server below, but the object keeps its address, so the
    // handlers and the thread may hold this pointer.
    Impl* raw = impl.get();
    // The pattern matches every path, leaving the choice of routes and error pages to route().
    impl->http.Get(".*",
                   [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });
    impl->http.Post(".*",
                    [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });
    // An exception from a handler becomes a 500 page for that request.
    impl->http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(html_page(500), kHtml);
    });

    int port = -1;
    if (options.port == 0)
        port = impl->http.bind_to_any_port(options.host);
    else if (impl->http.bind_to_port(options.host, options.port))
        port = options.port;
    if (port <= 0)
        return std::unexpected("cannot listen on " + options.host + ":" + std::to_string(options.port));
    // cpp-httplib listens with a backlog of 5; fifty clients connecting at once would see refused or
    // retried connections. Listening again on the bound socket only raises the backlog.
    if (*listen_fd != INVALID_SOCKET)
        ::listen(*listen_fd, SOMAXCONN);

    // Port, base and first snapshot are set before the thread starts: install() copies base, and
    // handlers use the snapshot without checking for null.
    impl->port = static_cast<std::uint16_t>(port);
    impl->base = "http://" + options.host + ":" + std::to_string(port);
    impl->install(std::move(dataset));
    impl->thread = std::thread([raw] { raw->http.listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs; wait for it so an early stop cannot be lost.
    for (int i = 0; i < 5000 && !impl->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Stops and joins first; the handlers use the implementation object, which is destroyed right
// after.
Server::~Server() {
    stop();
}

void Server::stop() {
    {
        // Setting the flag under the mutex closes the gap between a waiter's check and its sleep,
        // in which the notification would be lost. A second call returns here, so the destructor
        // may follow an explicit stop().
        std::lock_guard lock(m_impl->stop_mutex);
        if (m_impl->stopped)
            return;
        m_impl->stopped = true;
        m_impl->stopping = true;
    }
    // Waiting handlers are woken before the HTTP server is stopped; otherwise the join could last
    // as long as the longest pause.
    m_impl->stop_cv.notify_all();
    m_impl->http.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::uint16_t Server::port() const {
    return m_impl->port;
}
std::string Server::base_url() const {
    return m_impl->base;
}
std::string Server::api_base() const {
    return m_impl->base + "/v3";
}
std::string Server::ttc_url(std::string_view region) const {
    return m_impl->base + "/ttc/" + lower(region);
}
// Like ttc_url() but without the scheme, for settings that take a host and path.
std::string Server::ttc_host(std::string_view region) const {
    return m_impl->options.host + ":" + std::to_string(m_impl->port) + "/ttc/" + lower(region);
}
std::string Server::harvestmap_url() const {
    return m_impl->base + "/harvestmap/";
}
std::string Server::file_list_url() const {
    return api_base() + "/game/ESO/filelist.json";
}
// The caller appends the id and ".json".
std::string Server::file_details_prefix() const {
    return api_base() + "/game/ESO/filedetails/";
}
std::string Server::category_list_url() const {
    return api_base() + "/game/ESO/categorylist.json";
}
std::string Server::list_files_url() const {
    return api_base() + "/game/ESO/listfiles.json";
}

// Takes change_mutex too, so it cannot slip between the copy and the install of modify_dataset()
// and be overwritten.
void Server::set_dataset(Dataset dataset) {
    std::lock_guard lock(m_impl->change_mutex);
    m_impl->install(std::move(dataset));
}

// Changes a copy and installs it whole, so no request sees a half-made change, and nothing is
// installed if change throws. change must not call set_dataset() or modify_dataset(), as the mutex
// is already held.
void Server::modify_dataset(const std::function<void(Dataset&)>& change) {
    std::lock_guard lock(m_impl->change_mutex);
    Dataset copy = m_impl->current()->data;
    change(copy);
    m_impl->install(std::move(copy));
}

Dataset Server::dataset() const {
    return m_impl->current()->data;
}

// Replaces the whole list, including the remaining counts of limited rules.
void Server::set_faults(std::vector<Fault> faults) {
    std::lock_guard lock(m_impl->fault_mutex);
    m_impl->faults = std::move(faults);
}

// The new rule goes last, so earlier matching rules keep precedence over it.
void Server::add_fault(Fault fault) {
    std::lock_guard lock(m_impl->fault_mutex);
    m_impl->faults.push_back(std::move(fault));
}

void Server::clear_faults() {
    std::lock_guard lock(m_impl->fault_mutex);
    m_impl->faults.clear();
}

// Returns a copy, as handlers may append while the caller reads. Without record_requests the log
// stays empty, and the counts and lookups below find nothing.
std::vector<RequestRecord> Server::requests() const {
    std::lock_guard lock(m_impl->log_mutex);
    return m_impl->log;
}

std::size_t Server::request_count() const {
    std::lock_guard lock(m_impl->log_mutex);
    return m_impl->log.size();
}

std::size_t Server::request_count(std::string_view path) const {
    std::lock_guard lock(m_impl->log_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_impl->log.begin(), m_impl->log.end(), [&](const auto& r) { return r.path == path; }));
}

std::size_t Server::request_count_prefix(std::string_view prefix) const {
    std::lock_guard lock(m_impl->log_mutex);
    return static_cast<std::size_t>(std::count_if(m_impl->log.begin(), m_impl->log.end(),
                                                  [&](const auto& r) { return r.path.starts_with(prefix); }));
}

std::optional<RequestRecord> Server::last_request() const {
    std::lock_guard lock(m_impl->log_mutex);
    if (m_impl->log.empty())
        return std::nullopt;
    return m_impl->log.back();
}

// Searches from the newest entry backwards; the path must match exactly.
std::optional<RequestRecord> Server::last_request(std::string_view path) const {
    std::lock_guard lock(m_impl->log_mutex);
    for (auto it = m_impl->log.rbegin(); it != m_impl->log.rend(); ++it)
        if (it->path == path)
            return *it;
    return std::nullopt;
}

std::size_t Server::peak_concurrency() const {
    std::lock_guard lock(m_impl->log_mutex);
    return m_impl->peak;
}

void Server::clear_requests() {
    std::lock_guard lock(m_impl->log_mutex);
    m_impl->log.clear();
    // Requests still running count towards the new peak: with three in progress it restarts at 3,
    // not 0.
    m_impl->peak = m_impl->in_flight;
}

} // namespace velkyn::standin
