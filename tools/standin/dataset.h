#pragma once
// The catalogue the stand-in serves: discovery documents, categories, file list, per-add-on file details and
// archives, TamrielTradeCentre price tables and HarvestMap behaviour, plus a folder format to save and load
// it. A Dataset is a plain value with no locking; the Server keeps its own copy and guards that.

#include "tools/standin/archive.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::standin {

using Json = nlohmann::ordered_json;

// Every URL in a dataset that must reach the stand-in (feed URLs, download URLs, screenshot and icon URLs)
// starts with this text. The server replaces it with its own base URL ("http://127.0.0.1:PORT") in every JSON
// reply, so a dataset never depends on the port the server got.
inline constexpr std::string_view kBasePlaceholder = "http://standin.invalid";

// The price table of one TamrielTradeCentre region.
struct PriceTable {
    std::uint64_t version = 0; // "PriceTableVersion" of /api/GetTradeClientVersion
    std::string archive; // zip bytes of /download/PriceTable; entries unpack into AddOns/TamrielTradeCentre
};

// How the HarvestMap data server answers (see harvestmap_answer).
struct HarvestMapBehaviour {
    unsigned maps_per_zone = 4; // map tables in each answer
    unsigned nodes_per_map = 8; // node entries per map table
    int data_version = 17;      // ["dataVersion"] written into the answer
};

// A reply served verbatim for one exact path (any method), ahead of every other route: for shapes the
// dataset cannot express otherwise ("[]" file details, two elements, malformed JSON, odd version replies).
// The base placeholder is replaced in the body as in every other reply.
struct FixedReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body{};
};

// Input for Dataset::put_addon: one catalogue add-on with its details and archive. Text counters are kept as
// text because the catalogue sends them as text (tests may put non-numeric values there).
struct AddonListing {
    std::int32_t id = 0;
    std::string name{};
    std::string version = "1.0.0";
    std::vector<std::string> dirs{}; // UIDir; also the archive's top folders when `files` is empty
    std::string category_id = "23";  // UICATID; 23 is one of the categories every database starts with
    std::string author = "StandinAuthor";
    std::int64_t date_ms = 1700000000000; // UIDate, milliseconds since 1970 UTC
    std::string download_total = "1000";
    std::string download_monthly = "10";
    std::string favorite_total = "5";
    // UICompatibility as (version, name) pairs; nullopt leaves the key out.
    std::optional<std::vector<std::pair<std::string, std::string>>> compatibility =
        std::vector<std::pair<std::string, std::string>>{{"11.3.0", "Season Zero"}};
    std::optional<std::vector<std::string>> thumbs{}; // UIIMG_Thumbs; nullopt leaves the key out
    std::optional<std::vector<std::string>> images{}; // UIIMGs; nullopt leaves the key out
    std::string description = "[B]Stand-in add-on[/B]";
    std::string change_log = "[LIST][*]First release[/LIST]";
    // Used only when `files` is empty, for the generated manifest of the first folder:
    std::vector<std::string> depends_on{};        // "## DependsOn:" words, e.g. "LibFoo>=12"
    std::optional<std::uint32_t> addon_version{}; // "## AddOnVersion:"
    bool is_library = false;                      // "## IsLibrary: true"
    // The archive's entries; empty means default_addon_files(*this).
    std::vector<ZipEntry> files{};
};

class Dataset {
public:
    // A servable, empty catalogue: discovery documents pointing at the stand-in's own feeds, no categories,
    // no add-ons, small NA and EU price tables and the default HarvestMap behaviour.
    Dataset();

    // The JSON documents exactly as served (apart from the base placeholder). Tests may edit them freely,
    // including into shapes the client must reject.
    Json global_config;              // /v3/globalconfig.json
    Json game_config;                // /v3/game/ESO/gameconfig.json
    Json categories = Json::array(); // /v3/game/ESO/categorylist.json
    Json file_list = Json::array();  // /v3/game/ESO/filelist.json (listfiles.json is derived from it)
    std::map<std::string, Json>
        file_details; // id text -> details object; served as [object] at filedetails/{id}.json
    std::map<std::string, std::string> archives; // id text -> zip bytes served at the details' UIDownload URL
    std::map<std::string, PriceTable> price_tables; // "na", "eu"
    HarvestMapBehaviour harvestmap;
    std::map<std::string, FixedReply> fixed_replies; // exact request path -> reply
    // Like the real service (a PHP json_encode): "/" written as "\/" and non-ASCII as \uXXXX escapes.
    bool php_escaping = true;

    // Adds or replaces a category (UICATID, title, parent ids, an icon on the stand-in); UICATFileCount
    // starts at "0" until recount_categories().
    void put_category(std::int32_t id, const std::string& title,
                      const std::vector<std::int32_t>& parent_ids = {0});
    // Sets UICATFileCount of every category to the number of file-list items naming it.
    void recount_categories();

    // Adds an add-on, or replaces the one with the same id in place (its file-list position is kept): the
    // file-list item, the file details (UIMD5 of the archive, UIFileName, UIDownload on the stand-in) and the
    // archive (listing.files, or default_addon_files(listing)).
    void put_addon(const AddonListing& listing);
    // put_addon without looking for an existing item: always appends (so an id can be listed twice, and bulk
    // building stays linear). Returns the new file-list item for further edits.
    Json& append_addon(const AddonListing& listing);
    // Removes the add-on's file-list item, details and archive; false when the id was not there.
    bool remove_addon(std::int32_t id);

    // The file-list item / details object of an id, or nullptr. Pointers stay valid until the next change.
    Json* file_list_item(std::int32_t id);
    const Json* file_list_item(std::int32_t id) const;
    Json* details(std::int32_t id);
    // The archive of an id, or nullptr.
    const std::string* archive(std::int32_t id) const;

    std::size_t addon_count() const { return file_list.size(); }

    // Folder format: dataset.json (settings, price-table versions, HarvestMap behaviour, fixed replies),
    // globalconfig.json, gameconfig.json, categorylist.json, filelist.json, filedetails/{id}.json (as served:
    // a one-element array), archives/{id}.zip, pricetables/{region}.zip, fixed/{n}.body. Saving replaces
    // those four subfolders and files but nothing else in `dir`. Same dataset, same bytes.
    static std::expected<Dataset, std::string> load(const std::filesystem::path& dir);
    std::expected<void, std::string> save(const std::filesystem::path& dir) const;
};

// The archive entries put_addon uses when AddonListing::files is empty: per folder a manifest
// "{dir}/{dir}.txt" (title, author, version, API version; the first folder's also IsLibrary, AddOnVersion and
// DependsOn) and a Lua file "{dir}/{dir}.lua".
std::vector<ZipEntry> default_addon_files(const AddonListing& listing);

// The stand-in's download URL for an add-on (with the base placeholder), in the CDN's form:
// "{base}/downloads/file{id}/{file_name}". A fault with the prefix "/downloads/file{id}/" hits that add-on's
// downloads only. The server also answers "/downloads/getfile.php?id={id}".
std::string download_url(std::int32_t id, const std::string& file_name);

// A price-table archive for region "NA" or "EU": PriceTable{region}.lua starting with "--Version = {version}"
// and ItemLookUpTable_EN.lua, with `items` priced items. Deterministic in its arguments.
std::string make_price_table_archive(std::string_view region, std::uint64_t version, std::size_t items = 200);

// The text HarvestMapData/Main/emptyTable.lua holds: what follows "Harvest{zone}_SavedVars" in an upload
// for a zone group without saved variables.
std::string harvestmap_empty_table();

// The HarvestMap server's answer to one POST body. A body starting (after an optional UTF-8 BOM and white
// space) with "Harvest{zone}_SavedVars" for zone AD, EP, DC, DLC or NF gets status 200 and a Lua module text
// "Harvest{zone}_SavedVars =\n{...}" whose ["requestMD5"] and ["requestBytes"] describe the body and whose
// node data is derived from the body's digest: the same body always gets the same answer, different bodies
// different answers. Any other body gets status 400 and a one-line error text.
struct HarvestMapAnswer {
    int status = 200;
    std::string body{};
};
HarvestMapAnswer harvestmap_answer(const HarvestMapBehaviour& behaviour, std::string_view request_body);

} // namespace velkyn::standin
