/*
 * Builds a complete synthetic catalogue from an add-on count, a seed and an optional folder of
 * sample data. generate() loads the samples into RealData and hands them to a Builder. The Builder
 * plans the known entries first, turns their libraries into dependency targets, then plans
 * generated add-ons until the count is reached. Only after that are the archives filled and the
 * plans appended to the Dataset in id order. Random draws come from numbered streams of the seed,
 * and later plans refer back to earlier ones, so the order of the steps is part of the result.
 */
#include "tools/standin/generator.h"

#include "tools/standin/prng.h"
#include "tools/standin/texts.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace velkyn::standin {
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kLibrariesCategory = 53;
// Lower limit of every date drawn by date(), and the release date given to the lowest ids in
// add_generated().
constexpr std::int64_t kEarliestMs = 1396569600000; // 2014-04-04, the game's release
constexpr std::int64_t kLatestMs = 1764547200000;   // 2025-12-01
// Replaces kEarliestMs as the lower limit when date() is asked for a recent date.
constexpr std::int64_t kRecentMs = 1704067200000;   // 2024-01-01

// A weight of 0 keeps the category in the served list but out of the random draw, because build()
// copies only positive weights into m_category_weights.
struct CategoryDef {
    std::int32_t id;
    const char* title;
    std::vector<std::int32_t> parents;
    unsigned weight; // how often generated add-ons land here
};

// A tree under the seeded top categories; some categories hang below two parents.
const std::vector<CategoryDef> kCategories = {
    {23, "Stand-Alone Addons", {0}, 2},
    {39, "Class & Role Specific", {0}, 0},
    {144, "Utilities", {0}, 1},
    {154, "Optional", {0}, 0},
    {11, "Action Bar Mods", {23}, 6},
    {12, "Bank Management", {20}, 3},
    {13, "Character Advancement", {23}, 5},
    {14, "Info, Plug-in Bars", {23}, 6},
    {15, "Mail", {23}, 3},
    {16, "Quests & Leveling", {23}, 5},
    {17, "Graphic UI Mods", {23}, 8},
    {18, "Map, Coords, Compasses", {23}, 8},
    {19, "Unit Mods", {23}, 5},
    {20, "Bags, Bank, Inventory", {23}, 8},
    {21, "Group, Guild & Friends", {23}, 5},
    {22, "Buff, Debuff, Spell", {23}, 7},
    {24, "Roleplay", {23}, 2},
    {25, "Combat Mods", {23}, 9},
    {26, "Data Mods", {23}, 5},
    {27, "Achievements & Collectibles", {23, 26}, 4},
    {29, "Mounts & Pets", {23}, 2},
    {30, "Antiquities & Treasure Maps", {23, 18}, 3},
    {31, "Crafting Writs", {40}, 4},
    {32, "Fishing", {40}, 2},
    {33, "Miscellaneous", {23}, 10},
    {34, "Sets & Gear", {23, 20}, 5},
    {40, "Tradeskill Mods", {23}, 7},
    {41, "Arcanist", {39}, 1},
    {42, "Dragonknight", {39}, 1},
    {43, "Necromancer", {39}, 1},
    {44, "Nightblade", {39}, 1},
    {45, "Sorcerer", {39}, 1},
    {46, "Templar", {39}, 1},
    {47, "Warden", {39}, 1},
    {48, "Healer", {39}, 2},
    {49, "Tank", {39}, 2},
    {50, "Damage Dealer", {39}, 2},
    {51, "Werewolf & Vampire", {39, 23}, 1},
    {kLibrariesCategory, "Libraries", {144, 154}, 0},
    {55, "Chat Mods", {23}, 6},
    {60, "Developer Utilities", {144}, 3},
    {61, "Debugging & Logging", {144, 60}, 2},
    {62, "Settings & Profiles", {144}, 2},
    {63, "Localization & Translations", {144, 154}, 2},
    {64, "Keybinds & Controls", {144}, 2},
    {66, "Gamepad Support", {144, 23}, 3},
    {70, "Compilations", {154}, 1},
    {71, "Discontinued and Outdated", {154}, 4},
    {72, "Beta-version", {154}, 2},
    {73, "Plug-ins & Patches", {154, 144}, 3},
    {74, "Texture Packs", {154}, 1},
    {75, "Fonts", {154, 17}, 1},
    {78, "Language Packs", {154, 63}, 1},
    {80, "Combat Metrics", {25}, 3},
    {81, "Trials & Dungeons", {23, 25}, 4},
    {82, "PvP & Cyrodiil", {23, 25}, 3},
    {83, "Battlegrounds", {82}, 1},
    {85, "Housing Editors", {160}, 2},
    {88, "Companions", {23}, 2},
    {89, "Quest Trackers", {16, 18}, 3},
    {90, "Minimaps", {18}, 2},
    {91, "Unit Frames", {19, 17}, 3},
    {93, "Loot & Junk", {20}, 4},
    {94, "Auction House & Vendors", {23}, 5},
    {95, "Guild Tools", {21, 94}, 3},
    {96, "Event Trackers", {26, 23}, 2},
    {98, "Alerts & Notifications", {23, 25}, 3},
    {112, "Casting Bars, Cooldowns", {23}, 4},
    {114, "Outfits & Appearance", {23}, 3},
    {160, "Homestead", {23}, 3},
};

// Rows must stay in order of released_ms: compatibility() keeps the last row that matches a date
// and then walks backwards from it to list older updates.
struct GameUpdate {
    const char* name;
    const char* version;
    std::int64_t released_ms;
};

// Game updates, oldest first, as add-on pages list them for compatibility.
const std::vector<GameUpdate> kUpdates = {
    {"Thieves Guild", "2.3", 1457308800000},
    {"Dark Brotherhood", "2.4", 1464566400000},
    {"One Tamriel", "2.6", 1475625600000},
    {"Homestead", "2.7", 1486339200000},
    {"Morrowind", "3.0", 1496188800000},
    {"Horns of the Reach", "3.1", 1502668800000},
    {"Clockwork City", "3.2", 1508112000000},
    {"Dragon Bones", "3.3", 1518480000000},
    {"Summerset", "4.0", 1527552000000},
    {"Wolfhunter", "4.1", 1534204800000},
    {"Murkmire", "4.2", 1540252800000},
    {"Wrathstone", "4.3", 1551139200000},
    {"Elsweyr", "5.0.5", 1559606400000},
    {"Scalebreaker", "5.1.5", 1565654400000},
    {"Dragonhold", "5.2.5", 1571702400000},
    {"Harrowstorm", "5.3.5", 1582588800000},
    {"Greymoor", "6.0.5", 1590451200000},
    {"Stonethorn", "6.1.5", 1598313600000},
    {"Markarth", "6.2.5", 1604361600000},
    {"Flames of Ambition", "6.3.5", 1615248000000},
    {"Blackwood", "7.0.5", 1622505600000},
    {"Waking Flame", "7.1.5", 1629158400000},
    {"Deadlands", "7.2.5", 1635206400000},
    {"Ascending Tide", "7.3.5", 1646092800000},
    {"High Isle", "8.0.0", 1654560000000},
    {"Lost Depths", "8.1.5", 1661212800000},
    {"Firesong", "8.2.5", 1667260800000},
    {"Scribes of Fate", "8.3.5", 1678147200000},
    {"Necrom", "9.0.0", 1686009600000},
    {"Update 39", "9.1.5", 1692662400000},
    {"Endless Archive", "9.2.5", 1698710400000},
    {"Scions of Ithelia", "9.3.0", 1710115200000},
    {"Gold Road", "10.0.0", 1717977600000},
    {"Update 43", "10.1.0", 1724112000000},
    {"Update 44", "10.2.0", 1730160000000},
    {"Fallen Banners", "10.3.0", 1741046400000},
    {"Seasons of the Worm Cult", "11.0.0", 1749427200000},
    {"Update 47", "11.1.0", 1755561600000},
    {"Seasons of the Worm Cult Pt2", "11.2.0", 1761609600000},
    {"Season Zero", "11.3.0", 1763424000000},
    {"Season Zero Pt.2", "12.0.0", 1764201600000},
};

// Add-ons every generated catalogue carries, most important first (a small catalogue keeps a prefix).
// Where a sample folder holds a folder of the same name, its real manifests go into the archive.
struct KnownAddon {
    // Must be unique in the table, since add_known() skips an id it has already seen. It also
    // numbers the random streams of the entry, so changing it changes the entry's generated
    // values.
    std::int32_t id;
    const char* name;
    // Never empty: the first folder is the main one, used to find the sample manifest and the
    // sample texts.
    std::vector<std::string> dirs;
    std::int32_t category;
    bool library;
    const char* version;         // nullptr: from the real manifest, else generated
    std::uint32_t addon_version; // 0: from the real manifest, else generated
    unsigned popularity;         // 0..9, scales the counters
};

// Order matters twice. build() takes the first entries when the count is smaller than the table,
// and the libraries enter m_libraries in this order, where the front is drawn most often as a
// dependency.
const std::vector<KnownAddon> kKnown = {
    {3034, "HarvestMap-Data", {"HarvestMapData"}, 33, false, "3.15.3", 31503, 8},
    {1245, "Tamriel Trade Centre", {"TamrielTradeCentre"}, 94, false, nullptr, 0, 9},
    {57, "HarvestMap", {"HarvestMap"}, 18, false, "3.15.3", 315000, 9},
    {7, "LibAddonMenu-2.0", {"LibAddonMenu-2.0"}, kLibrariesCategory, true, nullptr, 0, 9},
    {1146, "LibCustomMenu", {"LibCustomMenu"}, kLibrariesCategory, true, nullptr, 0, 9},
    {2275, "LibDebugLogger", {"LibDebugLogger"}, kLibrariesCategory, true, nullptr, 0, 8},
    {2382, "LibChatMessage", {"LibChatMessage"}, kLibrariesCategory, true, nullptr, 0, 8},
    {2125, "LibAsync", {"LibAsync"}, kLibrariesCategory, true, nullptr, 0, 7},
    {44, "LibStub", {"LibStub"}, kLibrariesCategory, true, "1.0 r6", 6, 6},
    {601, "LibGPS", {"LibGPS"}, kLibrariesCategory, true, nullptr, 0, 7},
    {1302, "LibMapPing", {"LibMapPing"}, kLibrariesCategory, true, "2.0.0", 2000, 6},
    {563, "LibMapPins-1.0", {"LibMapPins-1.0"}, kLibrariesCategory, true, nullptr, 0, 7},
    {584, "LibHarvensAddonSettings", {"LibHarvensAddonSettings"}, kLibrariesCategory, true, nullptr, 0, 6},
    {2817, "LibHistoire", {"LibHistoire"}, kLibrariesCategory, true, "2.3.0", 2300, 6},
    {2241, "LibSets", {"LibSets"}, kLibrariesCategory, true, nullptr, 0, 6},
    {2528, "LibCombat", {"LibCombat"}, kLibrariesCategory, true, nullptr, 0, 6},
    {1929, "LibDialog", {"LibDialog"}, kLibrariesCategory, true, nullptr, 0, 5},
    {56, "LibMediaProvider", {"LibMediaProvider-1.0"}, kLibrariesCategory, true, "1.0 r28", 28, 7},
    {1200, "LibMainMenu-2.0", {"LibMainMenu-2.0"}, kLibrariesCategory, true, "4.3.5", 40305, 5},
    {2171, "LibZone", {"LibZone"}, kLibrariesCategory, true, "1.0", 91, 5},
    {1508, "LibSlashCommander", {"LibSlashCommander"}, kLibrariesCategory, true, "1.0.6", 106, 5},
    {2204, "LibPrice", {"LibPrice"}, kLibrariesCategory, true, "7.1.0", 7010, 5},
    {1594, "LibLazyCrafting", {"LibLazyCrafting"}, kLibrariesCategory, true, "4.0.2", 4002, 5},
    {3004, "LibExtendedJournal", {"LibExtendedJournal"}, kLibrariesCategory, true, "2.5", 205011, 4},
    {2754, "LibExecutionQueue", {"LibExecutionQueue"}, kLibrariesCategory, true, "2.0", 200, 4},
    {2960, "LibAlchemy", {"LibAlchemy"}, kLibrariesCategory, true, "1.1", 11, 4},
    {3356, "LibCharacterKnowledge", {"LibCharacterKnowledge"}, kLibrariesCategory, true, "1.4.2", 10402, 4},
    {2982, "LibMultiAccountSets", {"LibMultiAccountSets"}, kLibrariesCategory, true, "1.3.0", 10300, 4},
    {2590, "LibGuildRoster", {"LibGuildRoster"}, kLibrariesCategory, true, "1.1.0", 110, 4},
    {2444, "LibShifterBox", {"LibShifterBox"}, kLibrariesCategory, true, "0.7.0", 700, 4},
    {1220, "LibTextFilter", {"LibTextFilter"}, kLibrariesCategory, true, "1.0 r6", 6, 4},
    {1337, "LibGroupSocket", {"LibGroupSocket"}, kLibrariesCategory, true, "1.0 r12", 12, 3},
    {2051, "LibFoodDrinkBuff", {"LibFoodDrinkBuff"}, kLibrariesCategory, true, "3.0.0", 30000, 4},
    {3546, "LibScrollableMenu", {"LibScrollableMenu"}, kLibrariesCategory, true, "2.3.1", 20301, 4},
    {2393, "LibFilters-3.0", {"LibFilters-3.0"}, kLibrariesCategory, true, "3.0 r5.1", 501, 5},
    {695, "AwesomeGuildStore", {"AwesomeGuildStore"}, 94, false, "1.9.4", 0, 8},
    {1346, "Dolgubon's Lazy Writ Crafter", {"DolgubonsLazyWritCreator"}, 31, false, "3.5.1", 0, 8},
    {2389, "Debug Log Viewer", {"DebugLogViewer"}, 61, false, "2.2.0", 0, 4},
    {2134, "Arkadius' Trade Tools", {"ArkadiusTradeTools"}, 94, false, "2.6.1", 0, 6},
    {630, "FCO ItemSaver", {"FCOItemSaver"}, 20, false, nullptr, 0, 7},
    {381, "PersonalAssistant", {"PersonalAssistant"}, 93, false, "2.5.32", 0, 7},
    {1003, "AlphaGear", {"AlphaGear"}, 34, false, nullptr, 0, 6},
    {1855, "Code's Combat Alerts", {"CombatAlerts"}, 98, false, nullptr, 0, 7},
    {2373, "Combat Metronome", {"CombatMetronome"}, 112, false, nullptr, 0, 4},
    {1715, "Loot Log", {"LootLog"}, 93, false, nullptr, 0, 5},
    {2953, "LMP zhFont FI", {"LMP_zhFontFI"}, 75, false, nullptr, 0, 2},
    {1147, "SuperStar", {"SuperStar"}, 13, false, nullptr, 0, 4},
    {1118, "No Accidental Stealing", {"NoAccidentalStealing"}, 33, false, nullptr, 0, 4},
    {3104, "Player Role Indicator", {"PlayerRoleIndicator"}, 21, false, nullptr, 0, 3},
    // Real catalogue entries (replaced by their recorded values when the sample folder has them).
    {1913, "Cowl - helm/hat toggle", {"Cowl"}, 114, false, "1.1.4.4.3", 0, 3},
    {2095, "Blagbird's Quest Map by Drakanwulf", {"QuestMap"}, 18, false, "2.0.2", 0, 5},
    {2139, "Grubmaster Food & Drink Auto Consume", {"Grubmaster"}, 22, false, "1.07", 0, 4},
    {2248, "ChatMentions - DEPRECATED", {"ChatMentions", "libGarfield"}, 55, false, "2.1.1", 0, 3},
    {2588,
     "Collectibles Tracker (formerly Event Collectibles)",
     {"CollectiblesTracker"},
     26,
     false,
     "3.5.0",
     0,
     6},
    {2753, "Master Merchant 3.0", {"MasterMerchant"}, 94, false, "3.8.33", 0, 9},
    {2923, "Housing Hub", {"EssentialHousingTools"}, 160, false, "1776", 0, 6},
    {3230, "Spaulder Tracker", {"SpaulderTracker"}, 25, false, "1.1.0", 0, 3},
    {3302, "SnapShot Export in UTC", {"SnapShot"}, 33, false, "3.4.0-UTC", 0, 2},
    {3630, "Slip's Sanity's Edge Assist", {"SlipsSanitysEdgeAssist"}, 25, false, "3.6.2", 0, 5},
    {3791, "DodgeTimer", {"DodgeTimer"}, 112, false, "1.2", 0, 2},
    {4439, "Price Tooltip Gamepad", {"PriceTooltipGamepad"}, 33, false, "1.4", 0, 2},
    {52, "Wykkyd Outfitter", {"wykkydsOutfitter"}, 20, false, "2.3.6.4", 0, 5},
    {818, "Lui Extended", {"LuiExtended"}, 17, false, "7.2.6.3", 0, 9},
    {918, "Votan's Fisherman", {"VotansFisherman"}, 40, false, "1.16.3", 0, 7},
};

// Folders some manifests depend on that no catalogue add-on provides.
const std::vector<std::string> kUnprovided = {"LibPromises", "LibLoadedAddons", "LibNotifications",
                                              "LibGetText", "LibCraftText"};

// Each zone becomes one module folder of HarvestMapData and one "Harvest{zone}_SavedVars"
// variable, the same names that harvestmap_answer() accepts in an upload.
const char* const kZones[] = {"AD", "EP", "DC", "DLC", "NF"};

using Files = std::vector<std::pair<std::string, std::string>>; // path below AddOns, bytes

// What read_realdata() found on disk. All three maps stay empty when no sample folder is used, and
// every lookup then falls back to generated values.
struct RealData {
    std::map<std::string, Files> folders;      // top folder -> its files, sorted by path
    std::map<std::int32_t, Json> catalogue;    // id -> recorded catalogue entry (mirror metadata)
    std::map<std::string, std::string> bbcode; // file stem -> text
};

// Reads in binary mode so line ends and archive text keep their exact bytes. A file that cannot be
// opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Each of the three subfolders is optional: a missing one sets ec when its iterator is made, the
// loop does not run, and that part of the result stays empty.
RealData read_realdata(const fs::path& root) {
    RealData real;
    std::error_code ec;
    const fs::path addons = root / "addons";
    // The error_code forms are used so a file system error does not throw. An error from the
    // iteration itself ends the loop and keeps what was read so far.
    for (fs::recursive_directory_iterator it(addons, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        // generic_string() writes "/" on every platform, which the splitting below and the later
        // comparisons with "folder/file" paths rely on.
        const std::string rel = fs::relative(it->path(), addons, ec).generic_string();
        if (ec || rel.empty())
            continue;
        // "Foo/lang/en.lua" gives "Foo". Without a slash, find() returns npos and substr() gives
        // the whole name, which the next test recognises.
        const std::string top = rel.substr(0, rel.find('/'));
        if (top == rel)
            continue; // a file directly in addons/ belongs to no add-on folder
        real.folders[top].emplace_back(rel, read_all(it->path()));
    }
    ec.clear();
    // Directory iteration order is the file system's; sort so the archives come out the same everywhere.
    for (auto& [_, files] : real.folders)
        std::sort(files.begin(), files.end());
    for (fs::directory_iterator it(root / "api" / "mirror-metadata", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() != ".json")
            continue;
        // With exceptions turned off, malformed JSON gives a discarded value; it is not an object,
        // so the test below skips the file.
        Json doc = Json::parse(read_all(it->path()), nullptr, false);
        if (doc.is_object() && doc.contains("source_id") && doc["source_id"].is_string()) {
            // The id is recorded as text and converted here, because add_known() looks entries up
            // by number.
            const auto id = static_cast<std::int32_t>(std::atoi(doc["source_id"].get<std::string>().c_str()));
            real.catalogue[id] = std::move(doc);
        }
    }
    ec.clear();
    // stem() removes only the last extension, so "Foo.description.txt" is stored under
    // "Foo.description", the form of key write_texts() asks for.
    for (fs::directory_iterator it(root / "bbcode", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".txt")
            real.bbcode[it->path().stem().string()] = read_all(it->path());
    return real;
}

// Text made only of white space returns early, since there is no first character to measure from.
std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of "## {key}: " in a manifest, colour codes removed; empty when absent.
std::string manifest_value(const std::string& manifest, const std::string& key) {
    // The match is exact, including case and the single space after the colon. Starting the needle
    // with "## " keeps a search for "Version" from matching the "## AddOnVersion: " line.
    const std::string needle = "## " + key + ": ";
    std::size_t at = manifest.find(needle);
    if (at == std::string::npos)
        return {};
    at += needle.size();
    // On a last line without a line break find_first_of() returns npos; the count is then huge and
    // substr() stops at the end of the text.
    std::string value = trim(manifest.substr(at, manifest.find_first_of("\r\n", at) - at));
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A colour start is eight characters, "|c" and six digits. Adding 7 here and 1 in the loop
        // skips them all, so "|cFF0000Foo|r" becomes "Foo". A start cut short by the end of the
        // value is copied as it stands.
        if (value[i] == '|' && i + 1 < value.size() && value[i + 1] == 'c' && i + 8 <= value.size()) {
            i += 7;
            continue;
        }
        // The colour end "|r" is two characters: one skipped here, one by the loop.
        if (value[i] == '|' && i + 1 < value.size() && value[i + 1] == 'r') {
            ++i;
            continue;
        }
        plain.push_back(value[i]);
    }
    return trim(plain);
}

// Rejects an empty value and one still holding a build placeholder such as "{VERSION}", so
// add_known() falls back to a generated version.
bool plain_version(const std::string& text) {
    return !text.empty() && text.find_first_of("{}@$") == std::string::npos;
}

// A manifest of a sample folder: the file whose stem is the folder's name, .txt before .addon.
const std::string* own_manifest(const Files& files, const std::string& folder) {
    // The extension is the outer loop because files are sorted by path, where "Foo.addon" comes
    // before "Foo.txt"; looping over files first would prefer the wrong one. The returned pointer
    // refers into the given list and is valid while that list is unchanged.
    for (const char* ext : {".txt", ".addon"})
        for (const auto& [path, bytes] : files)
            if (path == folder + "/" + folder + ext)
                return &bytes;
    return nullptr;
}

// A library others can depend on or ship. It is a copy of the values in its plan, so it stays
// usable while m_plans grows.
struct Library {
    std::string folder;
    std::string title;
    std::string author;
    std::string version;
    std::uint32_t addon_version = 1;
    std::vector<std::string> depends_on;
    // Seeds the manifest text on its own, so the library's archive and each copy bundled elsewhere
    // repeat the same random choices.
    std::uint64_t manifest_seed = 0;
};

// Holds the state of one catalogue while it is being made. build() is meant to run once per
// object, since it adds to the members and does not reset them.
class Builder {
public:
    // Stream 0 feeds m_rng, which is used just for the author pool; add-ons, archives and price
    // tables open streams of their own.
    Builder(const GeneratorOptions& options, RealData real)
        : m_options(options), m_real(std::move(real)), m_rng(Rng::stream(options.seed, 0)) {}

    Dataset build();

private:
    // One add-on before it is written. The fields beside the listing carry what AddonListing
    // cannot express, and build() or archive_entries() applies them later.
    struct Plan {
        AddonListing listing;
        std::vector<std::string> optional_depends_on;
        std::vector<std::string> bundled; // library folders shipped inside this archive's UIDir
        bool from_real_catalogue = false;
        // A nullopt in the listing leaves a key out of the item; these flags ask build() to write
        // the key with a JSON null instead, which is a different shape for the client to read.
        bool null_compat = false, null_images = false, donation = false;
        // Position of the copied add-on in m_plans, or SIZE_MAX when this is not a fork. It keeps
        // forks out of m_regular, so a fork is never itself forked.
        std::size_t fork_of = SIZE_MAX;
    };

    std::string author(Rng& rng);
    std::int64_t date(Rng& rng, bool recent, std::int64_t not_before = kEarliestMs);
    void counters(Rng& rng, Plan& plan, unsigned popularity);
    void compatibility(Rng& rng, Plan& plan);
    void images(Rng& rng, Plan& plan);
    std::int32_t category(Rng& rng);
    std::vector<std::string> dependencies(Rng& rng, const std::string& own_folder, std::size_t max_library);
    std::string library_manifest(const Library& lib, std::uint32_t addon_version);
    Files folder_files(Rng& rng, const Plan& plan, const std::string& dir, bool first);
    std::vector<ZipEntry> archive_entries(Rng& rng, const Plan& plan);
    void write_texts(Rng& rng, Plan& plan, const std::string& stem);
    bool claim_folder(const std::string& folder);
    void add_known(const KnownAddon& known);
    void add_generated(std::size_t index);

    // A reference, so the options must outlive the Builder; generate() keeps them alive until
    // build() returns.
    const GeneratorOptions& m_options;
    RealData m_real;
    Rng m_rng;
    std::vector<std::string> m_authors;
    std::vector<std::pair<std::int32_t, unsigned>> m_category_weights;
    std::vector<Library> m_libraries; // dependency targets, most used first
    // Folder name to position in m_libraries. Positions are stored because a growing vector would
    // invalidate pointers.
    std::map<std::string, std::size_t> m_library_index;
    std::set<std::string> m_folders; // lower-case folder names in use
    // Ids already used, and from the middle of build() on also the ids of all known entries, used
    // or not.
    std::set<std::int32_t> m_ids;
    // References into this vector last only until the next push_back, so lasting links between
    // plans are kept as positions.
    std::vector<Plan> m_plans;
    std::vector<std::size_t> m_regular; // plans a fork or a module may refer to
    std::int32_t m_next_id = 1;
    // Shared by all add-ons and only ever raised, so generated screenshot names do not repeat. It
    // also means the order of the images() calls affects the names.
    std::uint64_t m_next_image = 12000;
};

// The pool must be filled first; build() does so before planning add-ons. The inner draw limits
// the outer one: an inner 9 leaves just the first ten names to choose from.
std::string Builder::author(Rng& rng) {
    // Few authors write many add-ons: skew towards the front of the pool.
    return m_authors[rng.below(rng.below(m_authors.size()) + 1)];
}

// The lower limit is the later of not_before and the general or recent start, so not_before must
// not pass kLatestMs.
std::int64_t Builder::date(Rng& rng, bool recent, std::int64_t not_before) {
    std::int64_t ms = rng.between(std::max(recent ? kRecentMs : kEarliestMs, not_before), kLatestMs);
    // Cuts to whole seconds first, so that just the dates chosen below carry milliseconds.
    ms -= ms % 1000;
    if (rng.chance(10))
        ms += rng.between(1, 999); // a few dates carry milliseconds
    return ms;
}

// Derives all three counters from one total so that they fit each other. The popularity sets its
// order of magnitude.
void Builder::counters(Rng& rng, Plan& plan, unsigned popularity) {
    // Multiplying before dividing matters in integers, as 4 / 9 alone is 0. Popularity 0 gives 2
    // digits, 5 gives 4 and 9 gives 6.
    const unsigned digits = 2 + popularity * 4 / 9;
    std::uint64_t scale = 1;
    for (unsigned i = 0; i < digits; ++i)
        scale *= 10;
    // For popularity 9 the scale is 1000000, so the total starts at 500000 and spreads over nine
    // million before the heavy tail adds its share.
    const std::uint64_t total = scale / 2 + rng.below(scale * 9) + rng.heavy_tail(digits);
    const std::uint64_t monthly =
        std::min<std::uint64_t>(total, total / rng.between(20, 600) + rng.below(25));
    plan.listing.download_total = std::to_string(total);
    plan.listing.download_monthly = std::to_string(monthly);
    plan.listing.favorite_total = std::to_string(total / rng.between(150, 3000) + rng.below(3));
}

// Reads listing.date_ms, so the date must be set before this call. The outcome is a missing key, a
// null, an empty list or a list with the newest update first.
void Builder::compatibility(Rng& rng, Plan& plan) {
    if (rng.chance(6)) {
        plan.listing.compatibility.reset();
        plan.null_compat = rng.chance(40);
        return;
    }
    std::vector<std::pair<std::string, std::string>> list;
    // Index 0 is also the fallback for an add-on older than the first update in the table.
    std::size_t newest = 0;
    // An update released up to 30 days after the add-on's date still counts. A date of
    // 1754000000000 reaches 1756592000000, so "11.1.0", released at 1755561600000, is chosen. The
    // LL suffix is needed because 30 days in milliseconds do not fit a 32-bit int.
    for (std::size_t i = 0; i < kUpdates.size(); ++i)
        if (kUpdates[i].released_ms <= plan.listing.date_ms + 30LL * 86400000)
            newest = i;
    // When this draw fails the list stays empty but present, which is served differently from a
    // missing key.
    if (!rng.chance(3)) {
        const auto n = static_cast<std::size_t>(rng.between(1, 4));
        // The test against newest stops the walk at the first row, since newest - k is unsigned
        // and would wrap. With newest 1 and n 4, just rows 1 and 0 are listed.
        for (std::size_t k = 0; k < n && k <= newest; ++k)
            list.emplace_back(kUpdates[newest - k].version, kUpdates[newest - k].name);
        if (rng.chance(3) && !list.empty())
            list.push_back(list.front()); // the catalogue sometimes repeats an entry
    }
    plan.listing.compatibility = std::move(list);
}

// Produces each form the image keys can take: left out, null, empty lists, matching lists and
// lists of unequal length.
void Builder::images(Rng& rng, Plan& plan) {
    const std::string base(kBasePlaceholder);
    auto count = rng.chance(40) ? 0 : static_cast<std::size_t>(rng.between(1, 10));
    if (count == 0) {
        switch (rng.below(10)) {
        case 0:
        case 1:
        case 2: // the keys left out
            plan.listing.thumbs.reset();
            plan.listing.images.reset();
            return;
        case 3:
        case 4: // both null
            plan.listing.thumbs.reset();
            plan.listing.images.reset();
            plan.null_images = true;
            return;
        default:
            plan.listing.thumbs = std::vector<std::string>{};
            plan.listing.images = std::vector<std::string>{};
            return;
        }
    }
    std::vector<std::string> thumbs, full;
    // The thumbnail and the full image at the same position share a file name and differ only in
    // the folder.
    for (std::size_t i = 0; i < count; ++i) {
        m_next_image += 1 + rng.below(40);
        const std::string stem = "pvw" + std::to_string(m_next_image) + (rng.chance(60) ? ".png" : ".jpg");
        thumbs.push_back(base + "/preview/tiny/" + stem);
        full.push_back(base + "/preview/" + stem);
    }
    // At least one image exists here, so pop_back() is valid; with a single image one of the two
    // lists becomes empty.
    if (rng.chance(5)) // lists of unequal length
        (rng.chance(50) ? thumbs : full).pop_back();
    plan.listing.thumbs = std::move(thumbs);
    plan.listing.images = std::move(full);
}

// Weighted draw: the pick walks along the weights and takes each one off until it falls inside
// one. The list starts with 23 (weight 2), 144 (1) and 11 (6), so pick 2 gives 144 and pick 3
// gives 11. The weights must be loaded, or the total would be 0.
std::int32_t Builder::category(Rng& rng) {
    unsigned total = 0;
    for (const auto& [_, w] : m_category_weights)
        total += w;
    auto pick = static_cast<unsigned>(rng.below(total));
    for (const auto& [id, w] : m_category_weights) {
        if (pick < w)
            return id;
        pick -= w;
    }
    // Not reached while the pick is below the total; the function still has to return an existing
    // category.
    return 33;
}

// Returns dependency words such as "LibGPS" or "LibGPS>=3". Only the first max_library libraries
// are candidates, with the front favoured.
std::vector<std::string> Builder::dependencies(Rng& rng, const std::string& own_folder,
                                               std::size_t max_library) {
    std::vector<std::string> deps;
    const auto roll = rng.below(100);
    // Of 100 rolls, 35 give no dependency, 30 one, 20 two, 10 three and 5 four.
    const std::size_t count = roll < 35 ? 0 : roll < 65 ? 1 : roll < 85 ? 2 : roll < 95 ? 3 : 4;
    const std::size_t pool = std::min(max_library, m_libraries.size());
    // Starting with the add-on's own folder prevents a dependency on itself. A repeated draw is
    // dropped and not redrawn, so count is an upper limit.
    std::set<std::string> taken{own_folder};
    for (std::size_t i = 0; i < count && pool > 0; ++i) {
        const Library& lib = m_libraries[rng.below(rng.below(pool) + 1)];
        if (!taken.insert(lib.folder).second)
            continue;
        std::string word = lib.folder;
        if (rng.chance(35)) {
            // Mostly a minimum the library meets; sometimes one newer than the catalogue's copy.
            const std::uint32_t floor =
                rng.chance(90) ? static_cast<std::uint32_t>(rng.between(1, lib.addon_version))
                               : lib.addon_version + static_cast<std::uint32_t>(rng.between(1, 50));
            word += ">=" + std::to_string(floor);
        }
        deps.push_back(std::move(word));
    }
    // Adds a dependency the catalogue cannot satisfy; add_generated() keeps new libraries from
    // taking one of these names.
    if (rng.chance(3))
        deps.push_back(rng.pick(kUnprovided));
    return deps;
}

std::string Builder::library_manifest(const Library& lib, std::uint32_t addon_version) {
    // Uses the library's own seed and not the caller's generator. Two calls differ just by the
    // AddOnVersion passed in, and the caller's later draws are not shifted.
    Rng rng(lib.manifest_seed);
    texts::ManifestInput in;
    in.title = lib.title;
    in.author = lib.author;
    in.version = lib.version;
    in.addon_version = addon_version;
    in.is_library = true;
    in.depends_on = lib.depends_on;
    in.files = {lib.folder + ".lua"};
    return texts::manifest(rng, in);
}

// Chooses the source of a folder's files in a fixed order: sample data, a known library, the
// HarvestMapData layout, then generated content. `first` marks the main folder, which alone
// carries the listing's title and dependencies.
Files Builder::folder_files(Rng& rng, const Plan& plan, const std::string& dir, bool first) {
    Files files;
    if (auto real = m_real.folders.find(dir); real != m_real.folders.end()) {
        // Real manifests as they are, plus a Lua file beside every manifest so each folder holds code.
        std::set<std::string> manifest_dirs;
        for (const auto& [path, bytes] : real->second) {
            files.emplace_back(path, bytes);
            // Takes the folder part of each path, so nested modules get code too:
            // "Foo/Modules/Bar/Bar.txt" leads to "Foo/Modules/Bar/Bar.lua".
            manifest_dirs.insert(path.substr(0, path.rfind('/')));
        }
        for (const auto& folder : manifest_dirs) {
            const std::string name = folder.substr(folder.rfind('/') + 1);
            files.emplace_back(folder + "/" + name + ".lua",
                               texts::lua_file(rng, name, plan.listing.version));
        }
    } else if (auto lib = m_library_index.find(dir);
               lib != m_library_index.end() && (!first || plan.listing.is_library)) {
        // A library's own archive, or a copy shipped inside another add-on's archive (often an older one).
        const Library& l = m_libraries[lib->second];
        // The main folder always has the current AddOnVersion. A bundled copy may have any from 1
        // up to it: with 40, the draw gives 1 to 40. The version must be above 0 for the draw.
        const std::uint32_t version = first || rng.chance(50)
                                          ? l.addon_version
                                          : 1 + static_cast<std::uint32_t>(rng.below(l.addon_version));
        files.emplace_back(dir + "/" + dir + ".txt", library_manifest(l, version));
        files.emplace_back(dir + "/" + dir + ".lua", texts::lua_file(rng, dir, l.version));
    } else if (dir == "HarvestMapData") {
        for (const char* zone : kZones) {
            const std::string module = std::string("HarvestMap") + zone;
            texts::ManifestInput in;
            in.title = std::string("HarvestMap-") + zone + "-Zones";
            in.author = plan.listing.author;
            in.version = plan.listing.version;
            in.addon_version = 31503;
            // Must agree with the AddOnVersion of the HarvestMap entry in kKnown, or the modules
            // would depend on a version the catalogue does not offer.
            in.depends_on = {"HarvestMap>=315000"};
            in.files = {module + ".lua"};
            in.saved_variables = std::string("Harvest") + zone + "_SavedVars";
            files.emplace_back("HarvestMapData/Modules/" + module + "/" + module + ".txt",
                               texts::manifest(rng, in));
        }
    } else {
        const bool library = plan.listing.is_library && first;
        texts::ManifestInput in;
        in.title = first ? plan.listing.name : dir;
        in.author = plan.listing.author;
        in.version = plan.listing.version;
        // A library always gets an AddOnVersion so that minimum versions can be checked against
        // it; for other folders it is drawn.
        if (library || rng.chance(50))
            in.addon_version = plan.listing.addon_version ? *plan.listing.addon_version
                                                          : static_cast<std::uint32_t>(rng.between(1, 400));
        in.is_library = library;
        if (first) {
            in.depends_on = plan.listing.depends_on;
            in.optional_depends_on = plan.optional_depends_on;
        } else if (!plan.listing.dirs.empty() && rng.chance(70)) {
            in.depends_on = {plan.listing.dirs.front()}; // a module of the main folder
        }
        in.files = {dir + ".lua"};
        // The extra file is added to `in.files` before the manifest is written, so the manifest
        // lists it.
        if (rng.chance(30)) {
            in.files.push_back("lang/en.lua");
            files.emplace_back(dir + "/lang/en.lua",
                               "ZO_CreateStringId(\"SI_" + dir + "_TITLE\", \"" + in.title + "\")\n");
        }
        if (!library)
            in.saved_variables = dir + "_SavedVariables";
        const std::string ext = rng.chance(10) ? ".addon" : ".txt";
        // The manifest is written last, when all its input is known, but placed at the front so it
        // comes first among the folder's files.
        files.emplace(files.begin(), dir + "/" + dir + ext, texts::manifest(rng, in));
        files.emplace_back(dir + "/" + dir + ".lua", texts::lua_file(rng, dir, plan.listing.version));
    }
    // Runs after every branch above, so it also applies when the folder came from sample data.
    // Manifests are kept and Lua files are replaced.
    if (dir == "HarvestMapData") {
        // The sync needs Main/emptyTable.lua; each module gets its (empty) data file instead of a code stub.
        std::erase_if(files, [](const auto& f) { return f.first.ends_with(".lua"); });
        files.emplace_back("HarvestMapData/Main/emptyTable.lua", harvestmap_empty_table());
        // Each data file assigns the empty table to its zone's saved variable. All five are
        // written, whatever modules the manifests above describe.
        for (const char* zone : kZones) {
            const std::string module = std::string("HarvestMap") + zone;
            files.emplace_back("HarvestMapData/Modules/" + module + "/" + module + ".lua",
                               std::string("Harvest") + zone + "_SavedVars" + harvestmap_empty_table() +
                                   "\n");
        }
        // The data files were appended after the manifests; sorting brings back one path order.
        std::sort(files.begin(), files.end());
    }
    return files;
}

// Collects the files of every folder in listing.dirs. The first folder is treated as the main one,
// so the order of dirs matters.
std::vector<ZipEntry> Builder::archive_entries(Rng& rng, const Plan& plan) {
    std::vector<ZipEntry> entries;
    const bool folder_entries = rng.chance(50); // many packers write "Foo/" before Foo's files
    bool first = true;
    for (const auto& dir : plan.listing.dirs) {
        Files files = folder_files(rng, plan, dir, first);
        if (folder_entries) {
            // Collects every parent of every file once: "A/B/c.txt" gives "A/" and "A/B/". The set
            // is sorted, so a parent is written before its subfolders.
            std::set<std::string> folders;
            for (const auto& [path, _] : files)
                for (auto slash = path.find('/'); slash != std::string::npos;
                     slash = path.find('/', slash + 1))
                    folders.insert(path.substr(0, slash + 1));
            for (const auto& folder : folders)
                entries.push_back({folder, {}});
        }
        for (auto& [path, bytes] : files)
            entries.push_back({path, std::move(bytes)});
        first = false;
    }
    return entries;
}

// Uses the sample texts whose names begin with the stem and generates those that are absent. Name,
// version and dependencies must be set before, as the generated texts are built from them.
void Builder::write_texts(Rng& rng, Plan& plan, const std::string& stem) {
    const auto desc = m_real.bbcode.find(stem + ".description");
    const auto log = m_real.bbcode.find(stem + ".changelog");
    // Reduces "LibFoo>=12" to "LibFoo" for use in the description; a word without a comparison is
    // kept whole.
    std::vector<std::string> dep_folders;
    for (const auto& dep : plan.listing.depends_on)
        dep_folders.push_back(dep.substr(0, dep.find_first_of("<=>")));
    plan.listing.description =
        desc != m_real.bbcode.end()
            ? desc->second
            : texts::description(rng, plan.listing.name, dep_folders, std::string(kBasePlaceholder));
    if (auto donation = m_real.bbcode.find(stem + ".donation"); donation != m_real.bbcode.end())
        plan.listing.description += "\r\n\r\n" + donation->second;
    plan.listing.change_log =
        log != m_real.bbcode.end() ? log->second : texts::change_log(rng, plan.listing.version);

    // A few other add-ons carry one of the long real texts, so every list has some heavy BBCode in it.
    if (desc == m_real.bbcode.end() && rng.chance(4)) {
        // Filled in map order, which is sorted by name, so the same draw picks the same sample on
        // every machine.
        std::vector<std::string> stems;
        for (const auto& [name, _] : m_real.bbcode)
            if (name.ends_with(".description"))
                stems.push_back(name.substr(0, name.size() - std::string_view(".description").size()));
        if (!stems.empty()) {
            const std::string& other = rng.pick(stems);
            // The key exists because the stem was taken from this map. The change log is replaced
            // only when the same sample has one.
            plan.listing.description = m_real.bbcode[other + ".description"];
            if (auto other_log = m_real.bbcode.find(other + ".changelog"); other_log != m_real.bbcode.end())
                plan.listing.change_log = other_log->second;
        }
    }
}

// Takes a folder name, ignoring case, and returns false when it was already in use: after
// "LibGPS", "libgps" is refused. A claim is never released.
bool Builder::claim_folder(const std::string& folder) {
    std::string key;
    // The unsigned type is needed because tolower() is undefined for negative char values, which
    // non-ASCII bytes can be.
    for (unsigned char c : folder)
        key.push_back(static_cast<char>(std::tolower(c)));
    return m_folders.insert(key).second;
}

// Plans one table entry. Values come from the table first, then the sample manifest, then random
// draws, and a recorded catalogue entry finally overrides them.
void Builder::add_known(const KnownAddon& known) {
    if (!m_ids.insert(known.id).second)
        return;
    // The stream is numbered by id, so the entry's own draws do not depend on how many other
    // entries are planned.
    Rng rng = Rng::stream(m_options.seed, 100000 + static_cast<std::uint64_t>(known.id));
    Plan plan;
    AddonListing& listing = plan.listing;
    listing.id = known.id;
    listing.name = known.name;
    listing.dirs = known.dirs;
    listing.category_id = std::to_string(known.category);
    listing.is_library = known.library;

    const std::string* real_manifest = nullptr;
    if (auto real = m_real.folders.find(known.dirs.front()); real != m_real.folders.end())
        real_manifest = own_manifest(real->second, known.dirs.front());
    const std::string real_version =
        real_manifest ? manifest_value(*real_manifest, "Version") : std::string{};
    const std::string real_author = real_manifest ? manifest_value(*real_manifest, "Author") : std::string{};
    const std::string real_addon_version =
        real_manifest ? manifest_value(*real_manifest, "AddOnVersion") : std::string{};

    // Order of preference is the table, the manifest when its version is plain text, then a
    // generated one.
    listing.version = known.version                 ? known.version
                      : plain_version(real_version) ? real_version
                                                    : texts::version_text(rng);
    listing.author = !real_author.empty() ? real_author : author(rng);
    // A manifest value is accepted only when it is all digits, as strtoul() would silently stop at
    // the first other character.
    if (known.addon_version != 0)
        listing.addon_version = known.addon_version;
    else if (!real_addon_version.empty() &&
             real_addon_version.find_first_not_of("0123456789") == std::string::npos)
        listing.addon_version =
            static_cast<std::uint32_t>(std::strtoul(real_addon_version.c_str(), nullptr, 10));
    else
        listing.addon_version = static_cast<std::uint32_t>(rng.between(1, 60));
    // Must come before compatibility(), which derives the supported updates from this date.
    listing.date_ms = date(rng, known.library || known.popularity >= 7);
    counters(rng, plan, known.popularity);
    compatibility(rng, plan);
    images(rng, plan);
    if (known.library && !real_manifest && listing.dirs.front() != "LibStub" && rng.chance(30))
        listing.depends_on = {"LibDebugLogger"};
    if (std::string(known.name) == "HarvestMap")
        listing.depends_on = {"LibAddonMenu-2.0>=30", "LibMapPins-1.0", "LibGPS", "LibMapPing",
                              "LibChatMessage"};
    if (std::string(known.name) == "AwesomeGuildStore")
        listing.depends_on = {"LibAddonMenu-2.0", "LibGPS",         "LibMapPing",
                              "LibDebugLogger",   "LibChatMessage", "LibTextFilter>=6"};

    // Recorded catalogue values for the real entries.
    if (auto rec = m_real.catalogue.find(known.id); rec != m_real.catalogue.end()) {
        const Json& doc = rec->second;
        plan.from_real_catalogue = true;
        // A key the record does not have keeps the value set above. The replacement happens after
        // the draws, so a record does not shift the later ones.
        listing.name = doc.value("title", listing.name);
        listing.author = doc.value("author", listing.author);
        listing.version = doc.value("version", listing.version);
        listing.category_id = doc.value("category_id", listing.category_id);
        if (doc.contains("updated_at") && doc["updated_at"].is_number_integer())
            listing.date_ms = doc["updated_at"].get<std::int64_t>();
        // An empty list is ignored because the code below needs a first folder.
        if (doc.contains("directories") && doc["directories"].is_array() && !doc["directories"].empty())
            listing.dirs = doc["directories"].get<std::vector<std::string>>();
        // Once a stats object exists, a counter absent from it becomes 0 and not the generated
        // number.
        if (doc.contains("stats") && doc["stats"].is_object()) {
            const auto& stats = doc["stats"];
            listing.download_total = std::to_string(stats.value("downloads", 0LL));
            listing.download_monthly = std::to_string(stats.value("monthly_downloads", 0LL));
            listing.favorite_total = std::to_string(stats.value("favorites", 0LL));
        }
        if (doc.contains("compatibility") && doc["compatibility"].is_array()) {
            std::vector<std::pair<std::string, std::string>> compat;
            for (const auto& c : doc["compatibility"])
                compat.emplace_back(c.value("version", ""), c.value("name", ""));
            listing.compatibility = std::move(compat);
            // Without this reset, a null drawn earlier would make build() overwrite the recorded
            // list. The image flag below is cleared for the same reason.
            plan.null_compat = false;
        }
        if (doc.contains("images") && doc["images"].is_array()) {
            // The recorded screenshots, moved onto the stand-in so the window can load them offline.
            std::vector<std::string> thumbs, full;
            for (const auto& url : doc["images"]) {
                const std::string text = url.is_string() ? url.get<std::string>() : std::string{};
                // Keeps the part after the last slash. Without a slash rfind() gives npos, and
                // npos + 1 is 0, so the whole text is kept.
                const std::string stem = text.substr(text.rfind('/') + 1);
                thumbs.push_back(std::string(kBasePlaceholder) + "/preview/tiny/" + stem);
                full.push_back(std::string(kBasePlaceholder) + "/preview/" + stem);
            }
            listing.thumbs = std::move(thumbs);
            listing.images = std::move(full);
            plan.null_images = false;
        }
    }
    // The result is ignored: known entries keep their folders even if shared. The claim is there
    // to keep generated add-ons away from those names.
    for (const auto& dir : listing.dirs)
        claim_folder(dir);
    write_texts(rng, plan, listing.dirs.front());
    // Libraries are left out of m_regular, so forks and plug-ins are based on ordinary add-ons
    // only.
    m_plans.push_back(std::move(plan));
    if (!known.library)
        m_regular.push_back(m_plans.size() - 1);
}

// Plans one invented add-on as a fork, a library or an ordinary add-on. It may refer only to plans
// and libraries that already exist, so results depend on the order of the calls.
void Builder::add_generated(std::size_t index) {
    Rng rng = Rng::stream(m_options.seed, 1000 + index);
    while (m_ids.contains(m_next_id))
        ++m_next_id;
    Plan plan;
    AddonListing& listing = plan.listing;
    listing.id = m_next_id;
    m_ids.insert(m_next_id);
    // Usually the next id follows directly, but now and then up to two are left out, so the
    // catalogue has gaps like one with removed entries.
    m_next_id += 1 + (rng.chance(30) ? static_cast<std::int32_t>(rng.below(3)) : 0);

    listing.author = author(rng);
    listing.version = texts::version_text(rng);
    const auto kind = rng.below(100);
    // Ids grow with the first release, and the last update comes after it: low ids can be old.
    const auto highest_id = static_cast<std::int64_t>(m_options.count) * 135 / 100 + 100;
    // Spreads first releases evenly over the id range. With a count of 1000 highest_id is 1450, so
    // id 145 lies about a tenth of the way from kEarliestMs to kLatestMs. The min() keeps larger
    // ids from passing kLatestMs.
    const std::int64_t first_release =
        kEarliestMs + (kLatestMs - kEarliestMs) / highest_id * std::min<std::int64_t>(listing.id, highest_id);

    // When there is nothing to fork yet, a kind below 3 falls through to the library branch.
    if (kind < 3 && !m_regular.empty()) {
        // A fork: another author's copy of an add-on, installing into the same folders.
        const std::size_t original = m_regular[rng.below(m_regular.size())];
        const Plan& orig = m_plans[original];
        static const std::vector<std::string> suffixes = {" (fork)", " - Updated", " Reloaded", " Continued",
                                                          " [Fixed]"};
        listing.name = orig.listing.name + rng.pick(suffixes);
        // The folders are shared on purpose and so not claimed again; fork and original then
        // compete for the same place on disk.
        listing.dirs = orig.listing.dirs;
        listing.category_id = orig.listing.category_id;
        listing.depends_on = orig.listing.depends_on;
        listing.date_ms = date(rng, rng.chance(60), first_release);
        counters(rng, plan, 1);
        if (rng.chance(25))
            listing.download_monthly = orig.listing.download_monthly; // equally popular this month
        plan.fork_of = original;
    } else if (kind < 11) {
        // A library of its own.
        texts::Name name = texts::library_name(rng);
        // Digits are added until the name is free and is not one of kUnprovided, so "LibFoo" can
        // become "LibFoo7" and then "LibFoo73". The display name follows the folder name.
        while (!claim_folder(name.folder) ||
               std::find(kUnprovided.begin(), kUnprovided.end(), name.folder) != kUnprovided.end())
            name.folder = name.display = name.folder + std::to_string(rng.between(2, 9));
        listing.name = name.display;
        listing.dirs = {name.folder};
        listing.category_id = std::to_string(rng.chance(90) ? kLibrariesCategory : 60);
        listing.is_library = true;
        listing.addon_version = static_cast<std::uint32_t>(rng.between(1, 300));
        if (!m_libraries.empty() && rng.chance(20))
            listing.depends_on = {
                m_libraries[rng.below(m_libraries.size())].folder}; // an earlier library: no cycles
        listing.date_ms = date(rng, rng.chance(50), first_release);
        counters(rng, plan, 3);
        Library lib{name.folder,        name.display, listing.author, listing.version, *listing.addon_version,
                    listing.depends_on, rng.next()};
        // Set before the push_back, when size() is the position the library is about to take.
        // Being last, it is drawn less often than the libraries before it.
        m_library_index[lib.folder] = m_libraries.size();
        m_libraries.push_back(std::move(lib));
    } else {
        texts::Name name = texts::addon_name(rng);
        std::string folder = name.folder;
        // Counts upwards from the original name: "Foo", then "Foo2", then "Foo3". The display name
        // keeps its form, so two add-ons may share a title but not a folder.
        for (int n = 2; !claim_folder(folder); ++n)
            folder = name.folder + std::to_string(n);
        listing.name = name.display;
        listing.dirs = {folder};
        if (rng.chance(12)) {
            static const std::vector<std::string> extras = {"_Data", "Settings", "_Modules", "Export",
                                                            "Gamepad"};
            const auto n = rng.between(1, 2);
            for (std::int64_t i = 0; i < n; ++i) {
                const std::string extra = folder + rng.pick(extras);
                // An extra folder that is already taken, for instance by the same draw twice, is
                // left out without a new try.
                if (claim_folder(extra))
                    listing.dirs.push_back(extra);
            }
        }
        listing.category_id = std::to_string(category(rng));
        listing.depends_on = dependencies(rng, folder, m_libraries.size());
        // This plan is not in m_regular yet, so it cannot become its own host.
        if (rng.chance(5) && !m_regular.empty()) {
            // A plug-in of another add-on: depends on its main folder.
            const Plan& host = m_plans[m_regular[rng.below(m_regular.size())]];
            listing.depends_on.push_back(host.listing.dirs.front());
        }
        if (rng.chance(15) && !m_libraries.empty())
            plan.optional_depends_on = {m_libraries[rng.below(m_libraries.size())].folder};
        // Only the first 20 libraries are bundled, which are the most used ones. The folder is not
        // claimed, since the copy is meant to clash with the library's own; folder_files()
        // recognises it by name and writes the library's files.
        if (rng.chance(6) && !m_libraries.empty() && listing.dirs.size() < 3) {
            // A bundle: ships a library folder at the top level, next to its own.
            const Library& lib = m_libraries[rng.below(std::min<std::size_t>(m_libraries.size(), 20))];
            listing.dirs.push_back(lib.folder);
            plan.bundled.push_back(lib.folder);
        }
        listing.date_ms = date(rng, rng.chance(35), first_release);
        counters(rng, plan, static_cast<unsigned>(rng.below(6)));
    }
    // Called after the branches because it needs the date each of them sets.
    compatibility(rng, plan);
    images(rng, plan);
    plan.donation = rng.chance(10);
    write_texts(rng, plan, "");
    // The plan is moved from here, so the test that follows reads the stored copy.
    m_plans.push_back(std::move(plan));
    if (!m_plans.back().listing.is_library && m_plans.back().fork_of == SIZE_MAX)
        m_regular.push_back(m_plans.size() - 1);
}

// Runs the steps in an order that later ones depend on: categories and authors, known entries,
// their libraries, generated entries, archives, then the Dataset itself.
Dataset Builder::build() {
    Dataset ds;
    for (const auto& cat : kCategories) {
        ds.put_category(cat.id, cat.title, cat.parents);
        if (cat.weight > 0)
            m_category_weights.emplace_back(cat.id, cat.weight);
    }
    for (int i = 0; i < 400; ++i)
        m_authors.push_back(texts::author_name(m_rng));

    // A count below the size of kKnown gives a prefix of the table and no generated add-ons.
    const std::size_t known = std::min(m_options.count, kKnown.size());
    for (std::size_t i = 0; i < known; ++i)
        add_known(kKnown[i]);

    // Libraries the known entries bring become dependency targets, the popular ones first.
    for (const auto& plan : m_plans) {
        if (!plan.listing.is_library)
            continue;
        // Plans are visited in table order, which puts the popular libraries at the front where
        // the skewed draws land. The manifest seed has its own stream, so taking it does not
        // affect other values.
        Library lib{plan.listing.dirs.front(),
                    plan.listing.name,
                    plan.listing.author,
                    plan.listing.version,
                    plan.listing.addon_version.value_or(1),
                    plan.listing.depends_on,
                    Rng::stream(m_options.seed, 200000 + static_cast<std::uint64_t>(plan.listing.id)).next()};
        m_library_index[lib.folder] = m_libraries.size();
        m_libraries.push_back(std::move(lib));
    }

    // Must follow the add_known() calls, which skip any id already in m_ids; done earlier, no
    // known entry would be added.
    for (const auto& k : kKnown)
        m_ids.insert(k.id); // generated ids never take a known one, even in a small catalogue
    for (std::size_t i = 0; known + i < m_options.count; ++i)
        add_generated(i);

    // Archives are filled when all plans and libraries exist. Each has its own stream by id, so a
    // change to the file contents leaves the metadata drawn above as it was.
    for (std::size_t i = 0; i < m_plans.size(); ++i) {
        Plan& plan = m_plans[i];
        Rng rng = Rng::stream(m_options.seed, 500000 + static_cast<std::uint64_t>(plan.listing.id));
        plan.listing.files = archive_entries(rng, plan);
    }

    std::vector<std::size_t> order(m_plans.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Only positions are sorted, not the plans. Ids are unique, so the order is fully fixed
    // although std::sort is not stable.
    std::sort(order.begin(), order.end(),
              [&](auto a, auto b) { return m_plans[a].listing.id < m_plans[b].listing.id; });
    for (auto i : order) {
        const Plan& plan = m_plans[i];
        // append_addon() does no search for an existing id, which is fine as ids are unique here
        // and keeps large catalogues linear. The reference is used at once, before the next append
        // can invalidate it.
        Json& item = ds.append_addon(plan.listing);
        if (plan.null_compat)
            item["UICompatibility"] = nullptr;
        if (plan.null_images) {
            item["UIIMG_Thumbs"] = nullptr;
            item["UIIMGs"] = nullptr;
        }
        if (plan.donation)
            item["UIDonationLink"] = "https://www.paypal.me/" + std::to_string(plan.listing.id);
    }
    // Counts the items in the file list, so it has to wait until all of them are appended.
    ds.recount_categories();

    Rng tables = Rng::stream(m_options.seed, 7);
    const std::uint64_t na = 4300 + tables.below(200);
    // The EU version is equal to the NA one or up to four behind: draws of 120 and 3 give 4420 and
    // 4417.
    const std::uint64_t eu = na - tables.below(5);
    ds.price_tables["na"] = PriceTable{na, make_price_table_archive("NA", na, 2500)};
    ds.price_tables["eu"] = PriceTable{eu, make_price_table_archive("EU", eu, 2500)};
    // Twelve map tables of 40 nodes make 480 entries in each answer, against 32 with the default
    // values.
    ds.harvestmap = HarvestMapBehaviour{12, 40, 17};
    return ds;
}

// Looks for "shared/realdata" in the start folder and then in each parent; the nearest match wins.
std::optional<fs::path> probe(const fs::path& start) {
    std::error_code ec;
    for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_directory(dir / "shared" / "realdata", ec))
            return dir / "shared" / "realdata";
        // The root folder is its own parent, so without this test the loop would not end. A
        // relative path ends by becoming empty.
        if (dir == dir.parent_path())
            break;
    }
    return std::nullopt;
}

} // namespace

// Without a sample folder the Builder gets an empty RealData and generates everything.
Dataset generate(const GeneratorOptions& options) {
    RealData real;
    if (options.realdata)
        real = read_realdata(*options.realdata);
    return Builder(options, std::move(real)).build();
}

// Searches for the sample folder itself, so the same count and seed can give different archives
// and texts where one is found and where none is. Pass GeneratorOptions to control that.
Dataset generate(std::size_t count, std::uint64_t seed) {
    return generate(GeneratorOptions{count, seed, find_realdata()});
}

// Tries the environment first, then the neighbourhood of the working folder and of the program. A
// variable that names no existing folder is passed over, not reported.
std::optional<fs::path> find_realdata() {
    std::error_code ec;
    if (const char* env = std::getenv("VELKYN_REALDATA"); env && *env && fs::is_directory(env, ec))
        return fs::path(env);
    if (const char* src = std::getenv("VELKYN_SOURCE_DIR"); src && *src) {
        const fs::path candidate = fs::path(src) / ".." / "shared" / "realdata";
        // Tested before it is made canonical, which removes the ".." from the returned path.
        if (fs::is_directory(candidate, ec))
            return fs::weakly_canonical(candidate, ec);
    }
    // If the working folder cannot be read, the path is empty and probe() finds nothing.
    if (auto found = probe(fs::current_path(ec)))
        return found;
    // This link exists on Linux; elsewhere reading it sets ec and the search ends with nullopt.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        if (auto found = probe(exe.parent_path()))
            return found;
    return std::nullopt;
}

} // namespace velkyn::standin
