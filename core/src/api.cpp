/*
 * Fetches the add-on catalogue and related services over HTTP and turns their JSON replies into
 * typed values. discover_feeds follows the global configuration to the feed addresses and stores
 * them; the catalogue getters then request those addresses. They go through fetch_json, which
 * downloads, looks for an error object in the reply and hands the text to a parse function. The
 * parse functions run small throwing decoders inside decode, which turns exceptions into error
 * strings, and the client wraps such a string with its URL in a ServiceError. Archive downloads
 * and the upload pass the body on undecoded.
 */
#include "core/src/api.h"

#include "core/src/file_list_reader.h"
#include "core/src/log.h"
#include "core/src/service/in_flight.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velkyn::core {
namespace {

using nlohmann::json;

// Decoding failures travel as this exception inside the decoders only; the public functions return
// them as values.
struct DecodeError {
    // Becomes the error string that decode returns, word for word.
    std::string reason;
};

// Both integer kinds read as "integer", so a negative version number is reported as "invalid type:
// integer, expected u64".
std::string_view type_name(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::object:
        return "map";
    case json::value_t::array:
        return "sequence";
    case json::value_t::string:
        return "string";
    case json::value_t::boolean:
        return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer";
    case json::value_t::number_float:
        return "floating point";
    default:
        return "value";
    }
}

// Being noreturn lets get_timestamp end in this call without a return statement. A number 5 under
// UID gives "invalid type: integer, expected a string" followed by the key.
[[noreturn]] void wrong_type(const json& value, std::string_view expected, std::string_view key) {
    throw DecodeError{fmt::format("invalid type: {}, expected {} for `{}`", type_name(value), expected, key)};
}

// The result refers into the object, so the document must outlive it. A member that is present but
// null counts as found; it is the caller's type check that then rejects it.
const json& require(const json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodeError{fmt::format("missing field `{}`", key)};
    }
    return *found;
}

// Decoders call this before they look up members: find on a value that is not an object finds
// nothing, so the error would otherwise blame a missing field instead of the wrong type.
void expect_object(const json& value, std::string_view what) {
    if (!value.is_object()) {
        wrong_type(value, "a map", what);
    }
}

void expect_array(const json& value, std::string_view what) {
    if (!value.is_array()) {
        wrong_type(value, "a sequence", what);
    }
}

// Nothing is converted: a bare 12 where "12" is expected is an error.
std::string string_of(const json& value, std::string_view key) {
    if (!value.is_string()) {
        wrong_type(value, "a string", key);
    }
    return value.get<std::string>();
}

std::string get_string(const json& object, std::string_view key) {
    return string_of(require(object, key), key);
}

// A single element that is not a string rejects the whole list, and the error names the list's
// key, not the element's position.
std::vector<std::string> strings_of(const json& value, std::string_view key) {
    expect_array(value, key);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        out.push_back(string_of(element, key));
    }
    return out;
}

// Absent and null both give nullopt, while an empty array gives an empty vector. Any other type is
// still an error, so optional does not mean unchecked.
std::optional<std::vector<std::string>> optional_strings(const json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    return strings_of(*found, key);
}

// Release times arrive as milliseconds since 1970; negative or unrepresentable values reject the reply.
Millis get_timestamp(const json& object, std::string_view key) {
    const json& value = require(object, key);
    // The latest instant a calendar date with a six-digit year can show.
    constexpr std::int64_t kMaxMillis = 8'210'266'876'799'999;
    // The parser stores non-negative integers as unsigned, so ordinary timestamps come this way.
    // The limit is compared before the cast, since a value of 2^63 or more would not fit the
    // signed type.
    if (value.is_number_unsigned()) {
        const auto ms = value.get<std::uint64_t>();
        if (ms > static_cast<std::uint64_t>(kMaxMillis)) {
            throw DecodeError{"invalid timestamp"};
        }
        return Millis{std::chrono::milliseconds{static_cast<std::int64_t>(ms)}};
    }
    // This test is also true for unsigned values, so it has to come second. From parsed text only
    // negative numbers get here: -1 ends as "timestamp out of range".
    if (value.is_number_integer()) {
        const auto ms = value.get<std::int64_t>();
        if (ms < 0) {
            throw DecodeError{"timestamp out of range"};
        }
        if (ms > kMaxMillis) {
            throw DecodeError{"invalid timestamp"};
        }
        return Millis{std::chrono::milliseconds{ms}};
    }
    // Strings, null and floating-point numbers end here, and so do integers too large for 64 bits,
    // which the parser stores as floating point.
    wrong_type(value, "i64", key);
}

json parse_document(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& error) {
        throw DecodeError{error.what()};
    }
}

// The result type follows from what f returns. DecodeError does not derive from std::exception and
// needs its own handler; the second one takes whatever else the JSON library or the standard
// library throws. The document dies on return, so f must return values that own their data, not
// references or views into it.
template <class F>
auto decode(std::string_view text, F&& f)
    -> std::expected<decltype(f(std::declval<const json&>())), std::string> {
    try {
        const json document = parse_document(text);
        return f(document);
    } catch (const DecodeError& error) {
        return std::unexpected(error.reason);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// The values are matched to Category's members by position, so their order here must follow the
// declaration. Braced initialisers run left to right, so the first bad field is the one reported.
Category category_of(const json& value) {
    expect_object(value, "Category");
    return Category{get_string(value, "UICATID"), get_string(value, "UICATTitle"),
                    get_string(value, "UICATICON"), get_string(value, "UICATFileCount"),
                    strings_of(require(value, "UICATParentIDs"), "UICATParentIDs")};
}

FileListItem file_list_item_of(const json& value) {
    expect_object(value, "FileListItem");
    FileListItem item;
    item.UID = get_string(value, "UID");
    item.UICATID = get_string(value, "UICATID");
    item.UIVersion = get_string(value, "UIVersion");
    item.UIDate = get_timestamp(value, "UIDate");
    item.UIName = get_string(value, "UIName");
    item.UIAuthorName = get_string(value, "UIAuthorName");
    item.UIFileInfoURL = get_string(value, "UIFileInfoURL");
    item.UIDownloadTotal = get_string(value, "UIDownloadTotal");
    item.UIDownloadMonthly = get_string(value, "UIDownloadMonthly");
    item.UIFavoriteTotal = get_string(value, "UIFavoriteTotal");
    // Absent or null leaves the field unset, while an empty array sets it to an empty list, so the
    // two stay distinguishable.
    if (const auto found = value.find("UICompatibility"); found != value.end() && !found->is_null()) {
        expect_array(*found, "UICompatibility");
        std::vector<Compatibility> list;
        list.reserve(found->size());
        for (const auto& entry : *found) {
            expect_object(entry, "Compatibility");
            list.push_back(Compatibility{get_string(entry, "version"), get_string(entry, "name")});
        }
        item.UICompatibility = std::move(list);
    }
    // Required, unlike the two image lists below: an item without it fails to decode.
    item.UIDir = strings_of(require(value, "UIDir"), "UIDir");
    item.UIIMG_Thumbs = optional_strings(value, "UIIMG_Thumbs");
    item.UIIMGs = optional_strings(value, "UIIMGs");
    return item;
}

// All fields are required here; one that is absent or null fails the entry.
FileDetails file_details_of(const json& value) {
    expect_object(value, "FileDetails");
    FileDetails details;
    details.UID = get_string(value, "UID");
    details.UICATID = get_string(value, "UICATID");
    details.UIVersion = get_string(value, "UIVersion");
    details.UIDate = get_timestamp(value, "UIDate");
    details.UIMD5 = get_string(value, "UIMD5");
    details.UIFileName = get_string(value, "UIFileName");
    details.UIDownload = get_string(value, "UIDownload");
    details.UIPending = get_string(value, "UIPending");
    details.UIName = get_string(value, "UIName");
    details.UIAuthorName = get_string(value, "UIAuthorName");
    details.UIDescription = get_string(value, "UIDescription");
    details.UIChangeLog = get_string(value, "UIChangeLog");
    details.UIHitCount = get_string(value, "UIHitCount");
    details.UIHitCountMonthly = get_string(value, "UIHitCountMonthly");
    details.UIFavoriteTotal = get_string(value, "UIFavoriteTotal");
    return details;
}

// T cannot be deduced and must be named by the caller. The result is all or nothing: an exception
// from element leaves through here, so one bad entry discards the entries already converted.
template <class T, class F>
std::vector<T> array_of(const json& document, std::string_view what, F&& element) {
    expect_array(document, what);
    std::vector<T> out;
    out.reserve(document.size());
    for (const auto& value : document) {
        out.push_back(element(value));
    }
    return out;
}

// Tells a reply that began and then broke off, reported as unreadable, from a request that got no
// reply at all.
ServiceError transport_error(const HttpError& error, const std::string& url) {
    if (error.response_started) {
        return ServiceError::api_parse_response(error.message, url);
    }
    return ServiceError::api_get_url(error.message, url);
}

} // namespace

// Only the named members are looked at, so additional ones in the reply do no harm.
std::expected<GlobalConfig, std::string> parse_global_config(std::string_view text) {
    return decode(text, [](const json& document) {
        expect_object(document, "GlobalConfig");
        GlobalConfig config;
        for (const auto& game :
             array_of<GameConfig>(require(document, "GAMES"), "GAMES", [](const json& value) {
                 expect_object(value, "GameConfig");
                 return GameConfig{get_string(value, "GameID"), get_string(value, "GameConfig")};
             })) {
            config.GAMES.push_back(game);
        }
        return config;
    });
}

// The four addresses sit one level down, inside APIFeeds, and each must be a string.
std::expected<EsoApiFeeds, std::string> parse_feeds(std::string_view text) {
    return decode(text, [](const json& document) {
        expect_object(document, "EsoApiFeeds");
        const json& feeds = require(document, "APIFeeds");
        expect_object(feeds, "APIFeeds");
        return EsoApiFeeds{EsoGameConfig{get_string(feeds, "FileList"), get_string(feeds, "FileDetails"),
                                         get_string(feeds, "ListFiles"), get_string(feeds, "CategoryList")}};
    });
}

std::expected<std::vector<Category>, std::string> parse_categories(std::string_view text) {
    return decode(
        text, [](const json& document) { return array_of<Category>(document, "categories", category_of); });
}

std::expected<std::vector<FileListItem>, std::string> parse_file_list(std::string_view text) {
    // The dedicated reader goes first. When it yields nothing, the text is decoded again through a
    // full JSON document, which settles whether the reply is valid and supplies the error message.
    // Both paths must therefore agree on what an item is, and a change to file_list_item_of has to
    // be matched in the reader.
    if (auto items = detail::read_file_list(text)) {
        return std::move(*items);
    }
    return decode(text, [](const json& document) {
        return array_of<FileListItem>(document, "file list", file_list_item_of);
    });
}

std::expected<std::vector<FileDetails>, std::string> parse_file_details(std::string_view text) {
    return decode(text, [](const json& document) {
        return array_of<FileDetails>(document, "file details", file_details_of);
    });
}

std::expected<TradeClientVersion, std::string> parse_trade_client_version(std::string_view text) {
    // The reply is a single number in an object; a repeated member would make "which version" ambiguous,
    // so it is refused rather than resolved by taking the last one as the JSON reader would.
    int seen = 0;
    // Keys of the outermost object are reported at depth 1, so the same name nested deeper is not
    // counted. Returning true keeps the parsed value.
    const json::parser_callback_t count_versions = [&seen](int depth, json::parse_event_t event,
                                                           json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed == "PriceTableVersion") {
            ++seen;
        }
        return true;
    };
    // With exceptions off, malformed text gives a discarded value instead of throwing. It is then
    // left to decode below, whose own parse produces the message.
    const json checked = json::parse(text, count_versions, false);
    if (!checked.is_discarded() && seen > 1) {
        return std::unexpected(std::string("duplicate field `PriceTableVersion`"));
    }
    return decode(text, [](const json& document) {
        const auto number = [](const json& value) {
            // The second half admits a non-negative integer held as signed. Negative numbers,
            // fractions and strings are rejected.
            if (!value.is_number_unsigned() &&
                !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
                wrong_type(value, "u64", "PriceTableVersion");
            }
            return TradeClientVersion{value.get<std::uint64_t>()};
        };
        // The version may also come as an array of exactly one number: [42] and an object with
        // PriceTableVersion 42 give the same result.
        if (document.is_array()) {
            if (document.size() != 1) {
                throw DecodeError{fmt::format("invalid length {}, expected 1 element", document.size())};
            }
            return number(document.front());
        }
        expect_object(document, "TradeClientVersion");
        return number(require(document, "PriceTableVersion"));
    });
}

std::optional<std::string> parse_upstream_error(std::string_view text) {
    // Only an object can be the error reply; the feeds are arrays of megabytes, so they are not parsed a
    // second time just to learn that.
    std::string_view rest = text;
    // The look at the first character works on raw bytes and must step over a byte order mark
    // itself. The parse further down gets the untouched text, as the JSON parser skips the mark on
    // its own.
    if (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    }
    const auto first = rest.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || rest[first] != '{') {
        return std::nullopt;
    }
    // Malformed text is not reported here: nullopt sends the caller on to its own parser, which
    // fails with a proper message.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    // An object without a string under ERROR is an ordinary reply, as the global configuration is.
    const auto found = document.find("ERROR");
    if (found == document.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Members are initialised in the order of their declaration, not of this list, so base_url has to
// be declared before m_endpoints: it reads api_base from the struct that is then moved away. A
// null http gets a client of its own.
CatalogueClient::CatalogueClient(Endpoints endpoints, std::shared_ptr<HttpClient> http)
    : base_url(endpoints.api_base), m_endpoints(std::move(endpoints)),
      m_http(http ? std::move(http) : HttpClient::create()) {}

// T is named by the caller, and parse must return an expected of T or an error string. Failures
// are told apart by stage: transport, an error sent by the service, then a reply that does not
// decode.
template <class T, class Parse>
ServiceResult<T> CatalogueClient::fetch_json(const std::string& url, Parse parse) const {
    log::logger(log::kApi)->info("Requesting: {}", url);
    RequestOptions options;
    options.limits = limits.json;
    auto response = m_http->get(url, options);
    if (!response) {
        return std::unexpected(transport_error(response.error(), url));
    }
    const std::string text = take_body_text(std::move(response->body), response->content_type);
    // This has to precede the parse. An error object handed to parse_categories would only yield
    // "invalid type: map, expected a sequence" and lose the service's own message.
    if (auto upstream = parse_upstream_error(text)) {
        return std::unexpected(ServiceError::api_upstream(url, std::move(*upstream)));
    }
    auto parsed = parse(text);
    if (!parsed) {
        return std::unexpected(ServiceError::api_deserialize(std::move(parsed.error()), url));
    }
    return std::move(*parsed);
}

// Makes two requests, the second to an address found in the first reply. It writes the members
// that the const getters read and takes no lock, so it must not run while another thread uses the
// same client.
ServiceResult<void> CatalogueClient::discover_feeds() {
    auto global = fetch_json<GlobalConfig>(base_url + "/globalconfig.json", parse_global_config);
    if (!global) {
        return std::unexpected(std::move(global.error()));
    }
    // The first entry with this id wins; later ones are ignored.
    for (const auto& game : global->GAMES) {
        if (game.GameID == "ESO") {
            game_config = game.GameConfig;
            break;
        }
    }
    auto feeds = fetch_json<EsoApiFeeds>(game_config, parse_feeds);
    if (!feeds) {
        return std::unexpected(std::move(feeds.error()));
    }
    // Stored only once both replies have decoded, so a failed call leaves the four feed addresses
    // as they were.
    file_list = feeds->APIFeeds.FileList;
    file_details = feeds->APIFeeds.FileDetails;
    list_files = feeds->APIFeeds.ListFiles;
    category_list = feeds->APIFeeds.CategoryList;
    return {};
}

ServiceResult<std::vector<Category>> CatalogueClient::get_categories() const {
    return fetch_json<std::vector<Category>>(category_list, parse_categories);
}

ServiceResult<std::vector<FileListItem>> CatalogueClient::get_file_list() const {
    return fetch_json<std::vector<FileListItem>>(file_list, parse_file_list);
}

// The number is appended directly, so id 7 requests file_details followed by "7.json"; the stored
// address must already end in its separator.
ServiceResult<FileDetails> CatalogueClient::get_file_details(std::int32_t id) const {
    const std::string url = file_details + std::to_string(id) + ".json";
    auto list = fetch_json<std::vector<FileDetails>>(url, parse_file_details);
    if (!list) {
        return std::unexpected(std::move(list.error()));
    }
    // The reply is an array even for one add-on. An empty one decodes without error, so it is
    // caught here before front() is called, which needs an element. Entries after the first are
    // ignored.
    if (list->empty()) {
        return std::unexpected(ServiceError::api_empty_response(url));
    }
    return std::move(list->front());
}

// Returns the body as received, without the text decoding that fetch_json applies, since an
// archive is bytes and not text. The whole file is held in memory; download_file_streamed hands it
// to a sink instead.
ServiceResult<std::string> CatalogueClient::download_file(const std::string& url) const {
    log::logger(log::kApi)->info("Downloading: {}", url);
    RequestOptions options;
    options.limits = limits.download;
    auto response = m_http->get(url, options);
    if (!response) {
        return std::unexpected(transport_error(response.error(), url));
    }
    return std::move(response->body);
}

ServiceResult<void> CatalogueClient::download_file_streamed(const std::string& url,
                                                            const BodySink& sink) const {
    log::logger(log::kApi)->info("Downloading: {}", url);
    RequestOptions options;
    options.limits = limits.download;
    // The work this thread does for an add-on hears how far its archive has come, and may stop it.
    if (WorkProgress* progress = current_progress()) {
        progress->set_stage(WorkStage::Downloading);
        // The callback keeps a plain pointer, so the progress object must outlive the transfer. It
        // returns false once the work is cancelled.
        options.progress = [progress](std::uint64_t received, std::uint64_t total) {
            progress->set_bytes(received, total);
            return !progress->cancelled();
        };
    }
    // The status is checked only after this returns, so a caller should not put what its sink
    // received into use before the whole function has succeeded.
    auto response = m_http->get_streamed(url, sink, options);
    if (!response) {
        return std::unexpected(transport_error(response.error(), url));
    }
    // An error page is no archive or price table: whatever it holds, it must not replace a good file.
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(ServiceError::api_get_url(fmt::format("HTTP status {}", response->status), url,
                                                         static_cast<int>(response->status)));
    }
    return {};
}

// Does not use fetch_json, because the request needs its own user agent; the reply is therefore
// not searched for an ERROR member either. The path starts with a slash, so server is given
// without one at its end.
ServiceResult<TradeClientVersion> CatalogueClient::get_trade_client_version(const std::string& server) const {
    const std::string url = server + "/api/GetTradeClientVersion";
    auto response = m_http->get(url, RequestOptions{.user_agent = "TamrielTradeCentreClient/1.0.0",
                                                    .limits = limits.json,
                                                    .progress = {}});
    if (!response) {
        return std::unexpected(transport_error(response.error(), url));
    }
    auto parsed = parse_trade_client_version(decode_body_text(response->body, response->content_type));
    if (!parsed) {
        // A reply that does not decode is reported as api_parse_response here, where fetch_json
        // uses api_deserialize; code that tells errors by kind has to expect both.
        return std::unexpected(ServiceError::api_parse_response(std::move(parsed.error()), url));
    }
    return *parsed;
}

// Success means only that an answer arrived in full. Its status is not judged here, so the caller
// has to look at it in the returned response.
ServiceResult<HttpResponse> CatalogueClient::post_harvestmap_data(const std::string& text) const {
    RequestOptions options;
    options.limits = limits.download;
    auto response = m_http->post(m_endpoints.harvestmap, text, options);
    if (!response) {
        if (response.error().response_started) {
            // The answer began and broke off: the body could not be read.
            return std::unexpected(ServiceError::api_parse_response(response.error().message, "harvestmap"));
        }
        return std::unexpected(ServiceError::api_get_url(response.error().message, m_endpoints.harvestmap));
    }
    return std::move(*response);
}

} // namespace velkyn::core
