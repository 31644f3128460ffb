// The client of the ESOUI catalogue interface (version 3), and of the price-table and HarvestMap
// servers' requests. Copies share one HTTP client; requests from any thread may run at the same time.
#pragma once

#include "core/src/http.h"
#include "core/src/service/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::core {

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// Where the outside services live. The defaults are the real servers; tests and the demo point them at
// the local stand-in.
struct Endpoints {
    std::string api_base = "https://api.mmoui.com/v3";
    std::string ttc_na = "https://us.tamrieltradecentre.com";
    std::string ttc_eu = "https://eu.tamrieltradecentre.com";
    std::string harvestmap = "http://harvestmap.binaryvector.net:8081";
};

struct GameConfig {
    std::string GameID;
    std::string GameConfig;
};

struct GlobalConfig {
    std::vector<velkyn::core::GameConfig> GAMES;
};

struct EsoGameConfig {
    std::string FileList;
    std::string FileDetails;
    std::string ListFiles;
    std::string CategoryList;
};

struct EsoApiFeeds {
    EsoGameConfig APIFeeds;
};

struct Category {
    std::string UICATID;
    std::string UICATTitle;
    std::string UICATICON;
    std::string UICATFileCount;
    std::vector<std::string> UICATParentIDs;
};

struct Compatibility {
    std::string version;
    std::string name;
};

struct FileListItem {
    std::string UID;
    std::string UICATID;
    std::string UIVersion;
    Millis UIDate{};
    std::string UIName;
    std::string UIAuthorName;
    std::string UIFileInfoURL;
    std::string UIDownloadTotal;
    std::string UIDownloadMonthly;
    std::string UIFavoriteTotal;
    std::optional<std::vector<Compatibility>> UICompatibility;
    std::vector<std::string> UIDir;
    std::optional<std::vector<std::string>> UIIMG_Thumbs;
    std::optional<std::vector<std::string>> UIIMGs;
};

struct FileDetails {
    std::string UID;
    std::string UICATID;
    std::string UIVersion;
    Millis UIDate{};
    std::string UIMD5;
    std::string UIFileName;
    std::string UIDownload;
    std::string UIPending;
    std::string UIName;
    std::string UIAuthorName;
    std::string UIDescription;
    std::string UIChangeLog;
    std::string UIHitCount;
    std::string UIHitCountMonthly;
    std::string UIFavoriteTotal;
};

struct TradeClientVersion {
    std::uint64_t PriceTableVersion = 0;
};

// Decoders of the catalogue's documents; the error text is the JSON reader's reason. Exposed so the
// decoding rules can be checked without a server.
std::expected<GlobalConfig, std::string> parse_global_config(std::string_view text);
std::expected<EsoApiFeeds, std::string> parse_feeds(std::string_view text);
std::expected<std::vector<Category>, std::string> parse_categories(std::string_view text);
std::expected<std::vector<FileListItem>, std::string> parse_file_list(std::string_view text);
std::expected<std::vector<FileDetails>, std::string> parse_file_details(std::string_view text);
std::expected<TradeClientVersion, std::string> parse_trade_client_version(std::string_view text);
// The `ERROR` text when the document is the catalogue's error object.
std::optional<std::string> parse_upstream_error(std::string_view text);

class CatalogueClient {
public:
    explicit CatalogueClient(Endpoints endpoints = {}, std::shared_ptr<HttpClient> http = nullptr);

    // Feed addresses: filled by discovery or copied from the configuration.
    std::string base_url;
    std::string game_config;
    std::string file_list;
    std::string file_details;
    std::string list_files;
    std::string category_list;
    // Applied to every request: JSON replies, downloads and the archives they bring.
    Limits limits;

    ServiceResult<void> discover_feeds();
    ServiceResult<std::vector<Category>> get_categories() const;
    ServiceResult<std::vector<FileListItem>> get_file_list() const;
    ServiceResult<FileDetails> get_file_details(std::int32_t id) const;
    // The whole body as bytes.
    ServiceResult<std::string> download_file(const std::string& url) const;
    // The body block by block into `sink`, for archives too large to hold; a body cut off in the middle
    // is ApiParseResponse.
    ServiceResult<void> download_file_streamed(const std::string& url, const BodySink& sink) const;
    // `server` is the price-table server's base URL ("https://us.tamrieltradecentre.com").
    ServiceResult<TradeClientVersion> get_trade_client_version(const std::string& server) const;
    // The response as it arrived; the caller reads the body.
    ServiceResult<HttpResponse> post_harvestmap_data(const std::string& text) const;

    const Endpoints& endpoints() const { return m_endpoints; }
    const std::shared_ptr<HttpClient>& http() const { return m_http; }

private:
    template <class T, class Parse> ServiceResult<T> fetch_json(const std::string& url, Parse parse) const;

    Endpoints m_endpoints;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace velkyn::core
