/*
 * Builds random but plausible add-on texts: names, authors, version numbers, BBCode descriptions
 * and change logs, manifests and Lua source. Each public function draws its choices from the
 * caller's Rng and joins entries of the constant tables below, keeping no state between calls. The
 * number and order of draws therefore matter: adding, dropping or moving one, or editing a table,
 * changes what the same generator yields from then on. Texts meant to belong together agree only
 * because the caller passes the same name, folder and version to each function. The tables are
 * filled during static initialisation, so no initialiser in another source file may call in here.
 */
#include "tools/standin/texts.h"

#include <cctype>

namespace velkyn::standin::texts {
namespace {

const std::vector<std::string> kAdjectives = {
    "Advanced", "Auto",     "Better",   "Simple", "Quick",   "Smart",   "Tiny",    "Ultimate",
    "Minimal",  "Enhanced", "Improved", "Lazy",   "Handy",   "Clean",   "Compact", "Dynamic",
    "Custom",   "Unified",  "Personal", "Shared", "Instant", "Hidden",  "Silent",  "Golden",
    "Ancient",  "Dwemer",   "Daedric",  "Nordic", "Ayleid",  "Imperial"};

// Used as the subject of a name, as the second subject of the longest name form and, in lower
// case, as the {x} of a description sentence, so an entry has to read well in all three places.
const std::vector<std::string> kSubjects = {
    "Loot",        "Map",          "Quest",    "Buff",     "Crafting",  "Writ",     "Bank",
    "Inventory",   "Mail",         "Chat",     "Guild",    "Group",     "Trader",   "Motif",
    "Set",         "Gear",         "Skill",    "Champion", "Mount",     "Pet",      "Companion",
    "Furniture",   "Housing",      "Dungeon",  "Trial",    "Antiquity", "Lead",     "Survey",
    "Treasure",    "Fishing",      "Lorebook", "Skyshard", "Research",  "Recipe",   "Provisioning",
    "Alchemy",     "Enchanting",   "Jewelry",  "Outfit",   "Costume",   "Emote",    "Collectible",
    "Achievement", "Dye",          "Bounty",   "Fence",    "Thief",     "Werewolf", "Vampire",
    "Cyrodiil",    "Battleground", "Tribute",  "Ultimate", "Potion",    "Food",     "Junk",
    "Sale",        "Price",        "Stamina",  "Magicka",  "Combat",    "Target",   "Nameplate",
    "Compass",     "Minimap",      "Cooldown", "Synergy",  "Taunt",     "Healer",   "Tank",
    "Portal",      "Wayshrine"};

const std::vector<std::string> kRoles = {
    "Tracker", "Helper", "Assistant", "Manager", "Notifier", "Alerts",   "Tools",     "Info",
    "Tweaks",  "Plus",   "Timer",     "Frames",  "Bar",      "Panel",    "Window",    "Filter",
    "Sorter",  "Saver",  "Counter",   "Log",     "Stats",    "Reminder", "Announcer", "Organizer",
    "Monitor", "Viewer", "Exporter",  "Keeper",  "Finder",   "Marker"};

// One or two of these are glued to "Lib" without a separator, and the result is also the folder
// name, so entries must not contain spaces or punctuation.
const std::vector<std::string> kLibWords = {
    "Menu",      "Settings", "Async",   "Promise", "Zone",    "Map",      "Pins",  "Ping",
    "Dialog",    "Filters",  "Sets",    "Price",   "Quest",   "Data",     "Media", "Slash",
    "Commander", "Table",    "Util",    "Text",    "Color",   "Sound",    "Anim",  "Timer",
    "Event",     "Queue",    "Storage", "Guild",   "Roster",  "History",  "Chat",  "Message",
    "Logger",    "Debug",    "Gamepad", "Keybind", "Tooltip", "Item",     "Link",  "Craft",
    "Skill",     "Buff",     "Combat",  "Unit",    "Group",   "Broadcast"};

// Names written by players in other languages, and a few with symbols and emoji, as the catalogue has them.
const std::vector<Name> kForeignNames = {{"Händler-Helfer", "HaendlerHelfer"},
                                         {"Aide à l'artisanat", "AideArtisanat"},
                                         {"Помощник торговца", "PomoshnikTorgovca"},
                                         {"商人助手", "ShangRenZhuShou"},
                                         {"クラフト支援", "CraftShien"},
                                         {"Ézgör Térkép", "EzgorTerkep"},
                                         {"Łowca Skarbów", "LowcaSkarbow"},
                                         {"Señor de los Botines", "SenorBotines"},
                                         {"Straßenkarte Tamriel", "StrassenkarteTamriel"},
                                         {"地图标记 Pro", "DituBiaoji"},
                                         {"★ Set Tracker ★", "StarSetTracker"},
                                         {"🐟 Fisherman's Friend", "FishermansFriend"},
                                         {"Loot Log ✔", "LootLogCheck"},
                                         {"🔥 Burn Timer", "BurnTimer"},
                                         {"Crafting Station ⚒ Helper", "CraftStationHelper"},
                                         {"Überwachung der Gruppe", "GruppenUeberwachung"},
                                         {"Qualité de Vie", "QualiteDeVie"},
                                         {"퀘스트 도우미", "QuestDoumi"}};

// Plain ASCII in lower case: the callers capitalise a joined name by changing its first byte,
// which would damage a multi-byte letter.
const std::vector<std::string> kSyllables = {
    "ka", "mor", "thal", "en",  "ri",  "dra", "vel", "syn", "bor", "el",  "gar", "is",  "lan", "ne",  "ro",
    "su", "tor", "va",   "wyn", "zar", "ash", "bel", "cor", "dun", "fen", "hal", "ith", "jor", "kel", "lor"};

// Returned whole, without the capitals, "@" or number that made-up names may get.
const std::vector<std::string> kForeignAuthors = {"Bjørn", "Deòiridh", "Zoë",  "Łukasz",
                                                  "Ñandú", "Кирилл",   "小明", "Jérôme",
                                                  "Søren", "Anaïs",    "Grüß", "Ἀχιλλεύς"};

// {x} stands for the subject and {c} for the chat command, both replaced by fill(). A sentence
// with neither passes through unchanged.
const std::vector<std::string> kSentences = {
    "Keeps track of {x} so you do not have to.",
    "Adds a small window that shows your {x} at a glance.",
    "Automatically handles {x} when you open the relevant menu.",
    "Shows a notification whenever your {x} changes.",
    "Sorts and filters {x} the way you always wanted.",
    "Lightweight replacement for the default {x} interface.",
    "Works with keyboard and gamepad mode.",
    "All features can be switched on or off in the settings menu.",
    "Supports English, German, French, Russian, Japanese and Spanish clients.",
    "Uses very little memory and does nothing while you are in combat.",
    "Saves its settings per character or account wide, as you prefer.",
    "Please report bugs in the comments section and include your game language.",
    "This add-on was rewritten from scratch for the current API version.",
    "Type /{c} in chat to open the window.",
    "Inspired by an older add-on that is no longer maintained."};

const std::vector<std::string> kFeatures = {
    "Configurable position and scale", "Colour-coded entries",
    "Account-wide settings",           "Gamepad support",
    "Chat output can be disabled",     "Tooltips with extra information",
    "Keybind to toggle the window",    "Export to the saved variables file",
    "Works in dungeons and trials",    "Sound alert (optional)",
    "Hides itself in combat",          "Minimal performance impact",
    "Per-character profiles",          "Integration with other popular add-ons",
    "Localised into several languages"};

// Entries are drawn independently, so one release can list the same change twice.
const std::vector<std::string> kChanges = {"Fixed a Lua error when logging in with a new character",
                                           "Updated the API version",
                                           "Added gamepad support",
                                           "Added French translation (thanks to a contributor)",
                                           "Fixed the settings menu not saving the position",
                                           "Improved performance in crowded areas",
                                           "Removed the dependency on LibStub",
                                           "Fixed compatibility with the latest game update",
                                           "Added an option to hide the window in combat",
                                           "Fixed a typo in the German translation",
                                           "Reworked the tooltip layout",
                                           "Fixed a rare error when changing zones",
                                           "Added a keybind to reset the window",
                                           "Updated bundled libraries",
                                           "Code clean-up, no functional changes"};

// Colour names and #RRGGBB values are mixed on purpose of variety in the markup; either form goes
// into the COLOR attribute as it stands.
const std::vector<std::string> kColours = {"Orange", "Red",     "Yellow",  "LightBlue", "DarkOrange",
                                           "Green",  "#FFCC00", "#7FBFFF", "Silver"};

// Keeps only letters and digits: "Thalen's Loot Tracker" becomes "ThalensLootTracker". In the
// default C locale the bytes of non-ASCII letters are dropped as well, so a name written wholly in
// Chinese leaves nothing and gets the fallback "Addon". The result is never empty.
std::string folder_of(const std::string& words) {
    std::string out;
    // Read as unsigned char because isalnum is undefined for the negative values a plain char can
    // hold.
    for (unsigned char c : words)
        if (std::isalnum(c))
            out.push_back(static_cast<char>(c));
    return out.empty() ? "Addon" : out;
}

// Each search starts again from the front until no placeholder is left, so x must not contain
// "{x}" nor c contain "{c}", or the loop would never end. A "{c}" inside x would be replaced by
// the second loop.
std::string fill(std::string tmpl, const std::string& x, const std::string& c) {
    for (std::size_t at; (at = tmpl.find("{x}")) != std::string::npos;)
        tmpl.replace(at, 3, x);
    for (std::size_t at; (at = tmpl.find("{c}")) != std::string::npos;)
        tmpl.replace(at, 3, c);
    return tmpl;
}

std::string lowercase(std::string text) {
    for (auto& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

} // namespace

// Returns a display name with its folder name. Nothing here remembers earlier results, so two
// calls can return the same pair.
Name addon_name(Rng& rng) {
    if (rng.chance(6))
        return rng.pick(kForeignNames);
    const std::string& subject = rng.pick(kSubjects);
    const std::string& role = rng.pick(kRoles);
    std::string display;
    switch (rng.below(5)) {
    case 0:
        display = rng.pick(kAdjectives) + " " + subject + " " + role;
        break;
    case 1:
        display = subject + " " + role;
        break;
    case 2:
        display = subject + role; // written as one word, as many authors do
        break;
    // Two syllables form an owner: "thal" and "en" give "Thalen's Map Timer". Syllables are never
    // empty, so owner[0] exists.
    case 3: {
        std::string owner = rng.pick(kSyllables) + rng.pick(kSyllables);
        owner[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(owner[0])));
        display = owner + "'s " + subject + " " + role;
        break;
    }
    // The second subject is drawn without regard to the first, so the two can be equal.
    default:
        display = rng.pick(kAdjectives) + " " + subject + " " + rng.pick(kSubjects) + " " + role;
        break;
    }
    // The folder is taken before the suffix is added, so "Smart Loot Tracker - Updated" still has
    // the folder "SmartLootTracker".
    Name name{display, folder_of(display)};
    if (rng.chance(8))
        name.display += " - Updated";
    return name;
}

// Display name and folder are the same string here. A version suffix stays in the folder too, as
// in "LibAsync-2.0", so unlike folder_of() results it can hold a hyphen and a dot.
Name library_name(Rng& rng) {
    std::string stem = "Lib" + rng.pick(kLibWords);
    if (rng.chance(45))
        stem += rng.pick(kLibWords);
    if (rng.chance(15))
        stem += rng.chance(50) ? "-1.0" : "-2.0";
    return {stem, stem};
}

std::string author_name(Rng& rng) {
    if (rng.chance(5))
        return rng.pick(kForeignAuthors);
    std::string name = rng.pick(kSyllables) + rng.pick(kSyllables);
    if (rng.chance(50))
        name += rng.pick(kSyllables);
    // Must come before the "@" is added, since afterwards name[0] would be the "@" and the capital
    // would be lost. With every option taken, "jor" and "is" can become "@Joris42".
    if (rng.chance(60))
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (rng.chance(15))
        name = "@" + name;
    if (rng.chance(12))
        name += std::to_string(rng.between(1, 99));
    return name;
}

// Both numbers are drawn before the form is chosen, so they use up two draws even for "r17" or a
// bare build number, which ignore them. Values without a case of their own give the plain
// three-part form, making it the most common.
std::string version_text(Rng& rng) {
    const auto major = rng.between(0, 12);
    const auto minor = rng.between(0, 30);
    switch (rng.below(10)) {
    case 0:
        return "r" + std::to_string(rng.between(2, 60));
    case 1:
        return std::to_string(major) + "." + std::to_string(minor);
    case 2:
        return std::to_string(rng.between(100, 9000)); // a build number as the version
    case 3:
        return "v" + std::to_string(major) + "." + std::to_string(minor) + "." +
               std::to_string(rng.between(0, 9));
    case 4:
        return std::to_string(major) + "." + std::to_string(minor) + "." +
               std::to_string(rng.between(0, 20)) + "." + std::to_string(rng.between(0, 9));
    case 5:
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(rng.between(0, 9)) +
               (rng.chance(50) ? "b" : "-beta");
    default:
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(rng.between(0, 20));
    }
}

// Lowers the last run of digits and keeps the text around it: in "1.4.10-beta" the run is 10, and
// a draw of 3 gives 10 - 1 - 3 = 6, so "1.4.6-beta". A last number of 0 cannot be lowered, so
// "2.5.0" takes the fallback and may become "0.7".
std::string older_version(Rng& rng, const std::string& version) {
    // Lower the last number when there is one, else invent an older dotted version.
    auto end = version.find_last_of("0123456789");
    if (end != std::string::npos) {
        auto begin = version.find_last_not_of("0123456789", end);
        // No character before the digits means the run starts the string, as in "4500". Otherwise
        // it starts one past the character found.
        begin = begin == std::string::npos ? 0 : begin + 1;
        // At most 12 digits are read, which keeps stoull well inside 64 bits however long the run
        // is.
        const auto number = std::stoull(version.substr(begin, std::min<std::size_t>(end - begin + 1, 12)));
        // number - 1 - below(number) stays within 0 to number - 1 as long as the draw is less than
        // number. Zero would wrap around in unsigned arithmetic, hence the test.
        if (number > 0)
            return version.substr(0, begin) + std::to_string(number - 1 - rng.below(number)) +
                   version.substr(end + 1);
    }
    return "0." + std::to_string(rng.between(1, 9));
}

std::string description(Rng& rng, const std::string& name, const std::vector<std::string>& dependency_folders,
                        const std::string& image_base) {
    // Chosen once so that the whole text uses a single kind of line ending.
    const std::string nl = rng.chance(75) ? "\r\n" : "\n";
    const std::string subject = lowercase(rng.pick(kSubjects));
    // folder_of() leaves letters and digits only, so the command needs no escaping: "Better Loot
    // Tracker" gives "betterloottr" after the cut to 12. The same command serves the sentences and
    // the "settings" line further down.
    const std::string command = lowercase(folder_of(name)).substr(0, 12);
    std::string out;
    // The heading comes in two styles, with upper-case tags and quoted attributes or a lower-case
    // [b], so whoever reads the markup has to accept both cases. The name is inserted without
    // escaping.
    if (rng.chance(60))
        out +=
            "[SIZE=\"4\"][COLOR=\"" + rng.pick(kColours) + "\"][B]" + name + "[/B][/COLOR][/SIZE]" + nl + nl;
    else
        out += "[b]" + name + "[/b]" + nl + nl;
    const auto sentences = rng.between(1, 4);
    for (std::int64_t i = 0; i < sentences; ++i)
        out += fill(rng.pick(kSentences), subject, command) + (i + 1 < sentences ? " " : "");
    out += nl + nl;
    if (rng.chance(70)) {
        out += "[B]Features[/B]" + nl + "[LIST]" + nl;
        const auto n = rng.between(2, 6);
        for (std::int64_t i = 0; i < n; ++i)
            out += "[*]" + rng.pick(kFeatures) + nl;
        out += "[/LIST]" + nl + nl;
    }
    // Skipped for an empty list, so no heading stands above an empty [LIST].
    if (!dependency_folders.empty()) {
        out += "[COLOR=\"Red\"]Required libraries:[/COLOR]" + nl + "[LIST]" + nl;
        for (const auto& dep : dependency_folders)
            out += "[*][URL=\"https://www.esoui.com/downloads/search.php?search=" + dep + "\"]" + dep +
                   "[/URL]" + nl;
        out += "[/LIST]" + nl + nl;
    }
    if (rng.chance(20))
        out += "[QUOTE]" + fill(rng.pick(kSentences), subject, command) + "[/QUOTE]" + nl;
    if (rng.chance(20))
        out += "Chat command: [CODE]/" + command + " settings[/CODE]" + nl;
    if (rng.chance(15))
        out += "[IMG]" + image_base + "/preview/pvw" + std::to_string(rng.between(1000, 99999)) +
               ".png[/IMG]" + nl;
    // This URL attribute has no quotes, unlike the ones in the library list above.
    if (rng.chance(10))
        out += "[URL=https://www.youtube.com/watch?v=" + std::to_string(rng.between(100000, 999999)) +
               "]Video: " + name + " in action[/URL]" + nl;
    if (rng.chance(10))
        out += "[I]Literal brackets such as [x] and [<] stay text.[/I]" + nl;
    return out;
}

// Lists releases from newest to oldest, starting at the given version and deriving each next one
// from the last: "1.2.5", then perhaps "1.2.3", then "1.2.0", then "0.4". An empty string is a
// normal result and stands for an add-on without a change log.
std::string change_log(Rng& rng, const std::string& version) {
    if (rng.chance(8))
        return {};
    const std::string nl = rng.chance(75) ? "\r\n" : "\n";
    std::string out;
    std::string current = version;
    const auto releases = rng.between(1, 8);
    for (std::int64_t r = 0; r < releases; ++r) {
        out += (rng.chance(50) ? "[B]" + current + "[/B]" : current) + nl;
        out += "[LIST]" + nl;
        const auto n = rng.between(1, 4);
        for (std::int64_t i = 0; i < n; ++i)
            out += "[*]" + rng.pick(kChanges) + nl;
        out += "[/LIST]" + nl;
        // Also runs after the final release, where the value goes unused but the draw still moves
        // the generator on.
        current = older_version(rng, current);
    }
    return out;
}

// Writes the "## Key: value" lines, then a blank line, then the file list in the order given.
// Optional lines are left out entirely instead of being written with an empty value.
std::string manifest(Rng& rng, const ManifestInput& in) {
    const std::string nl = rng.chance(60) ? "\r\n" : "\n";
    // The UTF-8 byte order mark, when present, sits directly before "## Title", so a reader has to
    // skip it to recognise the first line.
    std::string out = rng.chance(10) ? "\xEF\xBB\xBF" : "";
    std::string title = in.title;
    // Wraps the title in the game's colour codes, for instance "|cFFCC00Loot Log|r". Only the
    // local copy changes, so the Description line below keeps the plain title.
    if (rng.chance(12)) {
        static const std::vector<std::string> codes = {"FFCC00", "00BFFF", "E12000", "8866AA", "7FFF00"};
        title = "|c" + rng.pick(codes) + in.title + "|r";
    }
    out += "## Title: " + title + nl;
    out += "## Author: " + in.author + nl;
    // The line can be missing, name two API versions or name just one.
    if (rng.chance(80))
        out += rng.chance(70) ? "## APIVersion: 101046 101047" + nl : "## APIVersion: 101045" + nl;
    out += "## Version: " + in.version + nl;
    // Tests for presence, not for the value, so a version of 0 is still written.
    if (in.addon_version)
        out += "## AddOnVersion: " + std::to_string(*in.addon_version) + nl;
    if (in.is_library)
        out += "## IsLibrary: true" + nl;
    if (rng.chance(10))
        out += "; Dependencies" + nl;
    if (!in.depends_on.empty()) {
        // Every folder brings its own leading space, giving "## DependsOn: LibMenu LibAsync" with
        // no space left at the end.
        out += "## DependsOn:";
        for (const auto& dep : in.depends_on)
            out += " " + dep;
        out += nl;
    }
    if (!in.optional_depends_on.empty()) {
        out += "## OptionalDependsOn:";
        for (const auto& dep : in.optional_depends_on)
            out += " " + dep;
        out += nl;
    }
    if (!in.saved_variables.empty())
        out += "## SavedVariables: " + in.saved_variables + nl;
    if (rng.chance(15))
        out += "## Description: " + in.title + nl;
    out += nl;
    if (rng.chance(20))
        out +=
            "# This Add-on is not created by, affiliated with or sponsored by ZeniMax Media Inc." + nl + nl;
    for (const auto& file : in.files)
        out += file + nl;
    return out;
}

// Produces a small main script with a global table named after the folder, default settings and a
// load handler. Lines end in "\n" here, never "\r\n".
std::string lua_file(Rng& rng, const std::string& folder, const std::string& version) {
    // Reuses a table of that name if another file of the add-on has already created it.
    std::string out = folder + " = " + folder + " or {}\n";
    out += "local ADDON = " + folder + "\nADDON.name = \"" + folder + "\"\nADDON.version = \"" + version +
           "\"\n\n";
    out += "local defaults = {\n";
    const auto n = rng.between(1, 5);
    for (std::int64_t i = 0; i < n; ++i)
        out += "    option" + std::to_string(i) + " = " +
               (rng.chance(50) ? "true" : std::to_string(rng.below(100))) + ",\n";
    // The game raises this event for each add-on that loads, so the handler ignores other names
    // and unregisters once its own has come. Settings live in the folder name plus "_SV", as in
    // "LootTracker_SV"; the game saves only variables the manifest declares, so
    // ManifestInput::saved_variables has to carry that same name.
    out +=
        "}\n\nlocal function OnAddOnLoaded(_, name)\n    if name ~= ADDON.name then return end\n"
        "    EVENT_MANAGER:UnregisterForEvent(ADDON.name, EVENT_ADD_ON_LOADED)\n"
        "    ADDON.settings = ZO_SavedVars:NewAccountWide(ADDON.name .. \"_SV\", 1, nil, defaults)\nend\n\n"
        "EVENT_MANAGER:RegisterForEvent(ADDON.name, EVENT_ADD_ON_LOADED, OnAddOnLoaded)\n";
    return out;
}

} // namespace velkyn::standin::texts
