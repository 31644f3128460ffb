/*
 * Keeps an add-on catalogue in memory as JSON documents and zip archives, and converts it to and
 * from a folder on disk. One listing feeds the file list, the details and the archive, which are
 * tied together by the id written as decimal text. Category counts are a separate step:
 * recount_categories has to run after the file list changes. The price tables and HarvestMap
 * answers are generated from random numbers seeded by their inputs. save and load mirror each
 * other, so a change to file names, numbering or document shape must be made in both.
 */
#include "tools/standin/dataset.h"

#include "tools/standin/prng.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace velkyn::standin {
namespace fs = std::filesystem;

namespace {

// save writes this into dataset.json and load refuses a folder with any other value, so changing
// it makes folders saved earlier unloadable.
constexpr std::string_view kFormat = "velkyn-standin-dataset/1";
// harvestmap_answer tries these in order. It matches the full "Harvest" + zone + "_SavedVars"
// text, so "DC" and "DLC" cannot be confused.
constexpr const char* kZones[] = {"AD", "EP", "DC", "DLC", "NF"};

std::string base(std::string_view rest) {
    return std::string(kBasePlaceholder) + std::string(rest);
}

// Slug of an add-on page: ASCII letters, digits, "-" and "." kept, everything else dropped.
std::string slug(std::string_view name) {
    // Reading the name as unsigned char keeps isalnum defined for bytes of 0x80 and above. "Foo -
    // Bar's" first becomes "Foo--Bars" here and then "Foo-Bars" below.
    std::string out;
    for (unsigned char c : name)
        if (std::isalnum(c) || c == '-' || c == '.')
            out.push_back(static_cast<char>(c));
    // " - " becomes "--" above; the catalogue folds such runs into one "-".
    std::string folded;
    for (char c : out)
        if (!(c == '-' && !folded.empty() && folded.back() == '-'))
            folded.push_back(c);
    // A name with no usable character, such as "!!!", still needs a non-empty part for the URL and
    // the file name.
    return folded.empty() ? "Addon" : folded;
}

// The stem comes from the first folder, or from the name when the listing has no folders. Folder
// "LibFoo" with version "1.2 beta" gives "LibFoo-1.2beta.zip"; a version with no usable character
// gives "LibFoo.zip".
std::string file_name_for(const AddonListing& listing) {
    std::string version;
    for (unsigned char c : listing.version)
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            version.push_back(static_cast<char>(c));
    std::string stem = listing.dirs.empty() ? slug(listing.name) : slug(listing.dirs.front());
    return version.empty() ? stem + ".zip" : stem + "-" + version + ".zip";
}

Json make_item(const AddonListing& listing) {
    const std::string id = std::to_string(listing.id);
    Json item = Json::object();
    // The UID is text, not a number; put_addon, remove_addon and file_list_item compare it with
    // the id converted to a string.
    item["UID"] = id;
    item["UICATID"] = listing.category_id;
    item["UIVersion"] = listing.version;
    item["UIDate"] = listing.date_ms;
    item["UIName"] = listing.name;
    item["UIAuthorName"] = listing.author;
    item["UIFileInfoURL"] = "https://www.esoui.com/downloads/info" + id + "-" + slug(listing.name) + ".html";
    item["UIDownloadTotal"] = listing.download_total;
    item["UIDownloadMonthly"] = listing.download_monthly;
    item["UIFavoriteTotal"] = listing.favorite_total;
    // An unset optional leaves its key out of the item altogether, unlike UISiblings and
    // UIDonationLink below, which are present as null. A set but empty list is written as an empty
    // array.
    if (listing.compatibility) {
        Json compat = Json::array();
        for (const auto& [version, name] : *listing.compatibility)
            compat.push_back(Json{{"version", version}, {"name", name}});
        item["UICompatibility"] = std::move(compat);
    }
    item["UIDir"] = listing.dirs;
    if (listing.thumbs)
        item["UIIMG_Thumbs"] = *listing.thumbs;
    if (listing.images)
        item["UIIMGs"] = *listing.images;
    item["UISiblings"] = nullptr;
    item["UIDonationLink"] = nullptr;
    return item;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Only the input stream is checked. Copying an empty file sets the fail bit on buffer, not on
    // in, so an empty file is returned as an empty string and not as an error.
    if (in.bad())
        return std::unexpected("cannot read " + path.string());
    return buffer.str();
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return std::unexpected("cannot create " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffered bytes, so the check below also catches a failure that
    // appears only at that point, such as a full disk.
    out.close();
    if (!out)
        return std::unexpected("cannot write " + path.string());
    return {};
}

std::expected<Json, std::string> read_json(const fs::path& path) {
    auto text = read_file(path);
    if (!text)
        return std::unexpected(text.error());
    // The false argument turns off parse exceptions; malformed text comes back as a discarded
    // value, which is turned into an error string here.
    Json doc = Json::parse(*text, nullptr, false);
    if (doc.is_discarded())
        return std::unexpected("invalid JSON in " + path.string());
    return doc;
}

// Invalid UTF-8 is replaced with U+FFFD, where the default handler would throw, so odd text in a
// document cannot abort a save. Other non-ASCII text is written unescaped.
std::string dump_file(const Json& doc) {
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Keys become file names; anything beyond a plain token could leave the dataset folder.
bool safe_key(std::string_view key) {
    // Dots and slashes fail the test below, so neither ".." nor a nested path gets through. An
    // empty key is refused because it would leave only the extension as the file name.
    if (key.empty() || key.size() > 64)
        return false;
    return std::all_of(key.begin(), key.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Price in copper-free "gold with two decimals" as text, without floating point, so output never depends on
// the C library's formatting.
std::string money(std::uint64_t cents) {
    // The remainder needs its leading zero back: 1205 gives "12.05", where plain joining would
    // give "12.5".
    std::string frac = std::to_string(cents % 100);
    if (frac.size() < 2)
        frac.insert(0, "0");
    return std::to_string(cents / 100) + "." + frac;
}

} // namespace

// A new dataset starts with both configuration documents and two price tables, so it can be used
// without calling load. load also starts from this state and therefore has to drop these tables
// before reading its own.
Dataset::Dataset() {
    global_config = Json::object();
    global_config["GAMES"] = Json::array({
        Json{{"GameID", "WOW"}, {"GameConfig", base("/v3/game/WOW/gameconfig.json")}},
        Json{{"GameID", "ESO"}, {"GameConfig", base("/v3/game/ESO/gameconfig.json")}},
    });
    game_config = Json::object();
    game_config["APIFeeds"] = Json{
        {"FileList", base("/v3/game/ESO/filelist.json")},
        {"FileDetails", base("/v3/game/ESO/filedetails/")},
        {"ListFiles", base("/v3/game/ESO/listfiles.json")},
        {"CategoryList", base("/v3/game/ESO/categorylist.json")},
    };
    price_tables["na"] = PriceTable{4200, make_price_table_archive("NA", 4200, 40)};
    price_tables["eu"] = PriceTable{4100, make_price_table_archive("EU", 4100, 40)};
}

// Adds a category, or replaces the one with the same id at its current position so that the order
// of the list is kept. Ids, parent ids and the file count are all stored as text.
void Dataset::put_category(std::int32_t id, const std::string& title,
                           const std::vector<std::int32_t>& parent_ids) {
    Json cat = Json::object();
    cat["UICATID"] = std::to_string(id);
    cat["UICATTitle"] = title;
    cat["UICATICON"] = base("/images/icons/cat" + std::to_string(id) + ".png");
    cat["UICATFileCount"] = "0";
    Json parents = Json::array();
    for (auto p : parent_ids)
        parents.push_back(std::to_string(p));
    cat["UICATParentIDs"] = std::move(parents);
    for (auto& existing : categories) {
        if (existing.is_object() && existing.value("UICATID", std::string{}) == cat["UICATID"]) {
            // The old count is carried over before the assignment discards it, so renaming or
            // moving a category does not reset it to "0". A new category shows "0" until
            // recount_categories runs.
            cat["UICATFileCount"] = existing.value("UICATFileCount", std::string{"0"});
            existing = std::move(cat);
            return;
        }
    }
    categories.push_back(std::move(cat));
}

// Tallies the items by category id, then writes each tally back as text. Items without a text
// category id are skipped. An item counts for its own category only and is not added to the
// parents.
void Dataset::recount_categories() {
    std::map<std::string, std::uint64_t> counts;
    for (const auto& item : file_list)
        if (item.is_object() && item.contains("UICATID") && item["UICATID"].is_string())
            ++counts[item["UICATID"].get<std::string>()];
    // Looking up an id that no item uses creates a zero in the map, so categories that have become
    // empty are set to "0" and do not keep an old count.
    for (auto& cat : categories)
        if (cat.is_object() && cat.contains("UICATID") && cat["UICATID"].is_string())
            cat["UICATFileCount"] = std::to_string(counts[cat["UICATID"].get<std::string>()]);
}

namespace {

// The details object and archive of an add-on; the file-list item comes from make_item.
std::pair<Json, std::string> make_details(const AddonListing& listing) {
    const std::string id = std::to_string(listing.id);
    // Files given in the listing are packed as they are; generated ones are used only when there
    // are none. The listing's date is in milliseconds while make_zip takes seconds, so the archive
    // entries carry the same date as UIDate.
    std::string zip = make_zip(listing.files.empty() ? default_addon_files(listing) : listing.files,
                               listing.date_ms / 1000);
    Json obj = Json::object();
    obj["UID"] = id;
    obj["UICATID"] = listing.category_id;
    obj["UIVersion"] = listing.version;
    obj["UIDate"] = listing.date_ms;
    // The digest covers the finished zip bytes, and the caller stores both from the same pair.
    // Code that replaces an archive on its own must update this field if the two are meant to
    // agree.
    obj["UIMD5"] = md5_hex(zip);
    obj["UIFileName"] = file_name_for(listing);
    obj["UIDownload"] = download_url(listing.id, file_name_for(listing));
    obj["UIPending"] = "0";
    obj["UIName"] = listing.name;
    obj["UIAuthorName"] = listing.author;
    obj["UIDescription"] = listing.description;
    obj["UIChangeLog"] = listing.change_log;
    obj["UIHitCount"] = listing.download_total;
    obj["UIHitCountMonthly"] = listing.download_monthly;
    obj["UIFavoriteTotal"] = listing.favorite_total;
    return {std::move(obj), std::move(zip)};
}

} // namespace

// Updates an add-on in place, keeping its position in the file list, and falls back to
// append_addon when no item has its UID. The item, details and archive are all rebuilt from the
// listing, so earlier manual edits to them are lost. Category counts are left as they were.
void Dataset::put_addon(const AddonListing& listing) {
    const std::string id = std::to_string(listing.id);
    for (auto& existing : file_list) {
        if (existing.is_object() && existing.contains("UID") && existing["UID"] == id) {
            existing = make_item(listing);
            auto [obj, zip] = make_details(listing);
            file_details[id] = std::move(obj);
            archives[id] = std::move(zip);
            return;
        }
    }
    append_addon(listing);
}

// Skips the search that put_addon makes. Appending an id that is already present gives a second
// list item, while the details and the archive are overwritten, as they hold one value for each
// id. The returned reference points into file_list, so use it before the list is changed again.
Json& Dataset::append_addon(const AddonListing& listing) {
    const std::string id = std::to_string(listing.id);
    auto [obj, zip] = make_details(listing);
    file_details[id] = std::move(obj);
    archives[id] = std::move(zip);
    file_list.push_back(make_item(listing));
    return file_list.back();
}

// Returns true when the id was found in at least one of the three places, so an add-on with only
// an archive or only details can be removed too.
bool Dataset::remove_addon(std::int32_t id) {
    const std::string key = std::to_string(id);
    bool found = file_details.erase(key) > 0;
    // The erase stands to the left of ||, so it runs even when the details were already found.
    // Swapping the operands would leave the archive behind.
    found = archives.erase(key) > 0 || found;
    for (auto it = file_list.begin(); it != file_list.end(); ++it) {
        if (it->is_object() && it->value("UID", std::string{}) == key) {
            // Erasing invalidates the loop's iterator, so the method returns at once. Only the
            // first item with this UID is removed.
            file_list.erase(it);
            return true;
        }
    }
    return found;
}

// Returns a pointer into file_list for editing in place, or null when no item has the id. Adding
// or removing items can invalidate it.
Json* Dataset::file_list_item(std::int32_t id) {
    const std::string key = std::to_string(id);
    for (auto& item : file_list)
        if (item.is_object() && item.contains("UID") && item["UID"] == key)
            return &item;
    return nullptr;
}

const Json* Dataset::file_list_item(std::int32_t id) const {
    // The shared search only reads, so casting away const changes nothing, and the result is const
    // again for the caller.
    return const_cast<Dataset*>(this)->file_list_item(id);
}

// Unlike file_list_item this is a lookup by key, and it returns null for an unknown id without
// creating an entry.
Json* Dataset::details(std::int32_t id) {
    auto it = file_details.find(std::to_string(id));
    return it == file_details.end() ? nullptr : &it->second;
}

const std::string* Dataset::archive(std::int32_t id) const {
    auto it = archives.find(std::to_string(id));
    return it == archives.end() ? nullptr : &it->second;
}

// Gives each folder a manifest and a Lua file, both named after it: folders "Foo" and "Bar" yield
// Foo/Foo.txt, Foo/Foo.lua, Bar/Bar.txt and Bar/Bar.lua. Only the first folder stands for the
// add-on itself, with its title, add-on version, library mark and dependencies. Without folders
// the result is empty, and so is the zip that make_details builds from it.
std::vector<ZipEntry> default_addon_files(const AddonListing& listing) {
    std::vector<ZipEntry> files;
    bool first = true;
    for (const auto& dir : listing.dirs) {
        std::string manifest;
        manifest += "## Title: " + (first ? listing.name : dir) + "\n";
        manifest += "## Author: " + listing.author + "\n";
        manifest += "## APIVersion: 101046 101047\n";
        manifest += "## Version: " + listing.version + "\n";
        if (first && listing.addon_version)
            manifest += "## AddOnVersion: " + std::to_string(*listing.addon_version) + "\n";
        if (first && listing.is_library)
            manifest += "## IsLibrary: true\n";
        if (first && !listing.depends_on.empty()) {
            manifest += "## DependsOn:";
            for (const auto& dep : listing.depends_on)
                manifest += " " + dep;
            manifest += "\n";
        }
        // The last manifest line names the Lua file to load, so it must match the entry added
        // below.
        manifest += "## SavedVariables: " + dir + "_SavedVariables\n\n" + dir + ".lua\n";
        files.push_back({dir + "/" + dir + ".txt", std::move(manifest)});
        files.push_back(
            {dir + "/" + dir + ".lua", "local ADDON_NAME = \"" + dir +
                                           "\"\n\nlocal function OnLoaded(_, name)\n    if name ~= "
                                           "ADDON_NAME then return end\n    EVENT_MANAGER:"
                                           "UnregisterForEvent(ADDON_NAME, EVENT_ADD_ON_LOADED)\nend\n\n"
                                           "EVENT_MANAGER:RegisterForEvent(ADDON_NAME, "
                                           "EVENT_ADD_ON_LOADED, OnLoaded)\n"});
        first = false;
    }
    return files;
}

// The file name goes into the URL unescaped. make_details passes the result of file_name_for,
// which has already dropped spaces, slashes and other special characters.
std::string download_url(std::int32_t id, const std::string& file_name) {
    return base("/downloads/file" + std::to_string(id) + "/" + file_name);
}

// Produces a zip with two Lua files that belong together: the price table keyed by item id, and a
// lookup from item name to that id. Both are filled in the same loop, so each id in one has its
// partner in the other.
std::string make_price_table_archive(std::string_view region, std::uint64_t version, std::size_t items) {
    // Mixing the version into the region's hash gives each region and each version its own
    // sequence of prices.
    Rng rng(fnv1a(region) ^ (version * 0x9E3779B97F4A7C15ull));
    static constexpr const char* kMaterials[] = {"Rubedite Ore",
                                                 "Ancestor Silk",
                                                 "Rubedo Leather",
                                                 "Ruby Ash Wood",
                                                 "Dreugh Wax",
                                                 "Tempering Alloy",
                                                 "Rosin",
                                                 "Kuta",
                                                 "Hakeijo",
                                                 "Columbine",
                                                 "Nirnroot",
                                                 "Mudcrab Chitin",
                                                 "Perfect Roe",
                                                 "Platinum Dust",
                                                 "Dwarven Oil",
                                                 "Aetherial Dust",
                                                 "Potent Nirncrux",
                                                 "Fortified Nirncrux",
                                                 "Charcoal of Remorse",
                                                 "Goldscale"};
    const std::string upper(region);
    std::string table = "--Version = " + std::to_string(version) + "\n--Region = " + upper + "\n";
    table += "TamrielTradeCentre.PriceTable" + upper + " = {\n\t[\"Version\"] = " + std::to_string(version) +
             ",\n\t[\"Data\"] = {\n";
    std::string lookup = "TamrielTradeCentre.ItemLookUpTable = {\n";
    std::uint64_t item_id = 3000;
    for (std::size_t i = 0; i < items; ++i) {
        // The step is at least 1, so ids rise strictly and no table key is repeated.
        item_id += 1 + rng.below(400);
        const std::uint64_t avg = 100 + rng.heavy_tail(6);
        // Prices are whole cents until money formats them. An average of 100 gives a spread of 34,
        // so what is taken off for the minimum or the suggested price stays well below the average
        // and the unsigned subtraction cannot wrap. The added 1 keeps the bound above zero.
        const std::uint64_t spread = avg / 3 + 1;
        table += "\t\t[" + std::to_string(item_id) + "] = {[1] = {[\"Avg\"] = " + money(avg) +
                 ", [\"Min\"] = " + money(avg - rng.below(spread)) +
                 ", [\"Max\"] = " + money(avg + rng.below(spread * 4)) +
                 ", [\"EntryCount\"] = " + std::to_string(1 + rng.below(300)) +
                 ", [\"AmountCount\"] = " + std::to_string(1 + rng.below(5000)) +
                 ", [\"SuggestedPrice\"] = " + money(avg - rng.below(spread / 2 + 1)) + "}},\n";
        // Names repeat after the 20 materials, so later rounds get a number to keep the lookup
        // keys distinct: item 0 is "Rubedite Ore" and item 20 is "Rubedite Ore 1".
        lookup += "\t[\"" + std::string(kMaterials[i % std::size(kMaterials)]);
        if (i >= std::size(kMaterials))
            lookup += " " + std::to_string(i / std::size(kMaterials));
        lookup += "\"] = {[1] = " + std::to_string(item_id) + "},\n";
    }
    table += "\t},\n}\n";
    lookup += "}\n";
    // No time is passed, so the entries carry make_zip's fixed default and the archive bytes do
    // not depend on the clock.
    return make_zip(
        {{"PriceTable" + upper + ".lua", std::move(table)}, {"ItemLookUpTable_EN.lua", std::move(lookup)}});
}

// The text begins with " = ", so the caller has to put a variable name in front of it. Its data
// version is fixed here and does not follow the one in HarvestMapBehaviour.
std::string harvestmap_empty_table() {
    return " = {\n\t[\"dataVersion\"] = 17,\n\t[\"data\"] = {},\n}";
}

// Finds the zone from the variable name at the start of the upload and answers with a generated
// table under the same name. The size of the answer depends on the behaviour settings, not on the
// upload.
HarvestMapAnswer harvestmap_answer(const HarvestMapBehaviour& behaviour, std::string_view body) {
    std::string_view rest = body;
    // The byte order mark and leading blanks are skipped only for recognising the zone. The digest
    // and the byte count reported below still cover the whole body as received.
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    while (!rest.empty() &&
           (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n'))
        rest.remove_prefix(1);
    const char* zone = nullptr;
    for (const char* candidate : kZones) {
        const std::string prefix = std::string("Harvest") + candidate + "_SavedVars";
        if (rest.starts_with(prefix)) {
            zone = candidate;
            break;
        }
    }
    if (zone == nullptr)
        return {400, "Error: the upload is not HarvestMap saved variables\n"};

    const std::string digest = md5_hex(body);
    // Seeding from the digest ties the generated nodes to the content of the upload, so a changed
    // upload leads to a different sequence.
    Rng rng(fnv1a(digest));
    std::string out = std::string("Harvest") + zone + "_SavedVars =\n{\n";
    out += "\t[\"dataVersion\"] = " + std::to_string(behaviour.data_version) + ",\n";
    out += "\t[\"requestMD5\"] = \"" + digest + "\",\n";
    out += "\t[\"requestBytes\"] = " + std::to_string(body.size()) + ",\n";
    out += "\t[\"data\"] =\n\t{\n";
    std::uint64_t map_id = 0;
    for (unsigned m = 0; m < behaviour.maps_per_zone; ++m) {
        // The step is at least 1, so map ids rise strictly and no map key appears twice.
        map_id += 1 + rng.below(600);
        out += "\t\t[" + std::to_string(map_id) + "] =\n\t\t{\n";
        for (unsigned n = 0; n < behaviour.nodes_per_map; ++n) {
            const auto pin_type = 1 + rng.below(24);
            out += "\t\t\t[" + std::to_string(pin_type) + "] = \"" + std::to_string(rng.below(1000000)) +
                   "," + std::to_string(rng.below(1000000)) + "," + std::to_string(rng.below(40000)) + "," +
                   std::to_string(1 + rng.below(90)) + "\",\n";
        }
        out += "\t\t},\n";
    }
    out += "\t},\n}\n";
    return {200, std::move(out)};
}

// Reads the folder layout that save writes. dataset.json comes first because it names the price
// tables and fixed replies to fetch. The first problem ends the load with an error string, and
// since everything is gathered in a local Dataset, the caller never receives a partly filled one.
std::expected<Dataset, std::string> Dataset::load(const fs::path& dir) {
    auto meta = read_json(dir / "dataset.json");
    if (!meta)
        return std::unexpected(meta.error());
    if (!meta->is_object() || meta->value("format", std::string{}) != kFormat)
        return std::unexpected("not a stand-in dataset (format): " + (dir / "dataset.json").string());

    Dataset ds;
    // Removes the tables set by the constructor, so that a region missing from dataset.json does
    // not come back with generated prices.
    ds.price_tables.clear();
    // A value of the wrong type, or a key missing from an at() lookup, throws; the handler below
    // turns that into an ordinary error result. Settings read with value() may be absent and then
    // keep their defaults.
    try {
        ds.php_escaping = meta->value("php_escaping", true);
        if (meta->contains("harvestmap")) {
            const auto& hm = (*meta)["harvestmap"];
            ds.harvestmap.maps_per_zone = hm.value("maps_per_zone", ds.harvestmap.maps_per_zone);
            ds.harvestmap.nodes_per_map = hm.value("nodes_per_map", ds.harvestmap.nodes_per_map);
            ds.harvestmap.data_version = hm.value("data_version", ds.harvestmap.data_version);
        }
        // value() returns a temporary and items() only refers to it, so the object needs a name to
        // stay alive during the loop.
        const Json tables = meta->value("price_tables", Json::object());
        for (const auto& [region, entry] : tables.items()) {
            // The region comes from the JSON text and is about to become part of a path, so it is
            // checked before the file is opened.
            if (!safe_key(region))
                return std::unexpected("bad price-table region " + region);
            auto zip = read_file(dir / "pricetables" / (region + ".zip"));
            if (!zip)
                return std::unexpected(zip.error());
            ds.price_tables[region] = PriceTable{entry.at("version").get<std::uint64_t>(), std::move(*zip)};
        }
        // Reply bodies are matched by position: the first path belongs to fixed/0.body, the second
        // to fixed/1.body. The number is not stored in dataset.json, so load and save have to go
        // through the paths in the same order.
        std::size_t n = 0;
        const Json fixed = meta->value("fixed_replies", Json::object());
        for (const auto& [path, entry] : fixed.items()) {
            auto body = read_file(dir / "fixed" / (std::to_string(n++) + ".body"));
            if (!body)
                return std::unexpected(body.error());
            ds.fixed_replies[path] = FixedReply{
                entry.at("status").get<int>(), entry.at("content_type").get<std::string>(), std::move(*body)};
        }
    } catch (const Json::exception& e) {
        return std::unexpected("bad dataset.json: " + std::string(e.what()));
    }

    struct Doc {
        const char* file;
        Json* target;
    };
    // All four documents are required; one missing or malformed file fails the load.
    for (auto [file, target] :
         {Doc{"globalconfig.json", &ds.global_config}, Doc{"gameconfig.json", &ds.game_config},
          Doc{"categorylist.json", &ds.categories}, Doc{"filelist.json", &ds.file_list}}) {
        auto doc = read_json(dir / file);
        if (!doc)
            return std::unexpected(doc.error());
        *target = std::move(*doc);
    }

    std::error_code ec;
    // The error code overloads report problems through ec instead of throwing, and a failed step
    // ends the loop. The check after the loop tells a real failure from a folder that does not
    // exist, which simply means no details.
    for (fs::directory_iterator it(dir / "filedetails", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json")
            continue;
        auto doc = read_json(it->path());
        if (!doc)
            return std::unexpected(doc.error());
        // Each details file holds its object inside an array, as save writes it. Only the first
        // element is used, and an empty array has none to take.
        if (!doc->is_array() || doc->empty())
            return std::unexpected("file details must be a non-empty array: " + it->path().string());
        // The file name without its extension becomes the key, so 123.json holds the details of id
        // 123.
        ds.file_details[it->path().stem().string()] = std::move((*doc)[0]);
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected("cannot list " + (dir / "filedetails").string() + ": " + ec.message());
    ec.clear();
    for (fs::directory_iterator it(dir / "archives", ec), end; !ec && it != end; it.increment(ec)) {
        // Files with another extension are ignored. Each zip is loaded under its stem whether or
        // not there are details for the same id.
        if (it->path().extension() != ".zip")
            continue;
        auto zip = read_file(it->path());
        if (!zip)
            return std::unexpected(zip.error());
        ds.archives[it->path().stem().string()] = std::move(*zip);
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected("cannot list " + (dir / "archives").string() + ": " + ec.message());
    return ds;
}

// Writes the whole dataset so that load can read it back. All keys that become file names are
// checked before the disk is touched, so a bad key leaves an existing folder as it was. After that
// the first failure returns at once and leaves whatever has been written or cleared so far.
std::expected<void, std::string> Dataset::save(const fs::path& dir) const {
    for (const auto& [key, _] : file_details)
        if (!safe_key(key))
            return std::unexpected("file-details key cannot be a file name: " + key);
    for (const auto& [key, _] : archives)
        if (!safe_key(key))
            return std::unexpected("archive key cannot be a file name: " + key);
    for (const auto& [key, _] : price_tables)
        if (!safe_key(key))
            return std::unexpected("price-table region cannot be a file name: " + key);

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
    for (const char* sub : {"filedetails", "archives", "pricetables", "fixed"}) {
        // Clearing the subfolders keeps files of removed add-ons from being picked up by the next
        // load, which takes whatever it finds there. A subfolder that does not exist yet is not an
        // error. Other files directly in dir are kept.
        fs::remove_all(dir / sub, ec);
        if (ec)
            return std::unexpected("cannot clear " + (dir / sub).string() + ": " + ec.message());
        fs::create_directories(dir / sub, ec);
        if (ec)
            return std::unexpected("cannot create " + (dir / sub).string() + ": " + ec.message());
    }

    Json meta = Json::object();
    meta["format"] = kFormat;
    meta["php_escaping"] = php_escaping;
    meta["harvestmap"] = Json{{"maps_per_zone", harvestmap.maps_per_zone},
                              {"nodes_per_map", harvestmap.nodes_per_map},
                              {"data_version", harvestmap.data_version}};
    Json tables = Json::object();
    // Each pass records the version in the index and writes the archive to its own file, so
    // dataset.json can be completed only after this loop and the next one.
    for (const auto& [region, table] : price_tables) {
        tables[region] = Json{{"version", table.version}};
        if (auto ok = write_file(dir / "pricetables" / (region + ".zip"), table.archive); !ok)
            return ok;
    }
    meta["price_tables"] = std::move(tables);
    Json fixed = Json::object();
    // The counter must advance once for each path, including any that is later given an empty
    // body, because load counts the same way.
    std::size_t n = 0;
    for (const auto& [path, reply] : fixed_replies) {
        fixed[path] = Json{{"status", reply.status}, {"content_type", reply.content_type}};
        if (auto ok = write_file(dir / "fixed" / (std::to_string(n++) + ".body"), reply.body); !ok)
            return ok;
    }
    meta["fixed_replies"] = std::move(fixed);

    if (auto ok = write_file(dir / "dataset.json", dump_file(meta)); !ok)
        return ok;
    if (auto ok = write_file(dir / "globalconfig.json", dump_file(global_config)); !ok)
        return ok;
    if (auto ok = write_file(dir / "gameconfig.json", dump_file(game_config)); !ok)
        return ok;
    if (auto ok = write_file(dir / "categorylist.json", dump_file(categories)); !ok)
        return ok;
    if (auto ok = write_file(dir / "filelist.json", dump_file(file_list)); !ok)
        return ok;
    for (const auto& [key, obj] : file_details)
        if (auto ok = write_file(dir / "filedetails" / (key + ".json"), dump_file(Json::array({obj}))); !ok)
            return ok;
    for (const auto& [key, zip] : archives)
        if (auto ok = write_file(dir / "archives" / (key + ".zip"), zip); !ok)
            return ok;
    return {};
}

} // namespace velkyn::standin
