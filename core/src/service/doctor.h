// The health check: what the game itself will do with the AddOns folder before it starts — which copy of
// each add-on it loads, what it will not load and why, what it reads differently from what was written —
// each finding with what to do about it. Free functions over a service copy: safe on any thread; they read
// the folder and the catalogue copy and write nothing.
#pragma once

#include "core/src/service/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {

class AddonService;

enum class Severity : std::uint8_t {
    Error,   // something the player installed will not load
    Warning, // it loads, but not as meant, or it may not load
    Info,    // worth knowing; the game copes
};

enum class FindingKind : std::uint8_t {
    LoadedCopy,          // several copies of one add-on: which one loads
    UnpredictableCopy,   // copies without AddOnVersion compete: the game picks one by disk order
    TooDeep,             // a manifest more than three folders below AddOns
    WrapperFolder,       // an archive unpacked with an extra folder around the add-on
    ManifestName,        // a manifest the game does not take because of its name
    CaseClash,           // names that differ only in letter case
    WindowsName,         // a file or folder name Windows cannot hold (CON, "a:b", a trailing dot)
    MissingDependency,   // DependsOn names an add-on the game does not find
    DependencyTooOld,    // DependsOn Name>=N and the loaded copy's AddOnVersion is lower
    DependencyNotLoaded, // DependsOn names an add-on the game finds but does not load
    OutOfDate,           // the game's API version is not among the declared ones
    LongLine,            // a manifest line over the game's limit
    ByteOrderMark,       // a byte order mark in front of the first line
    InvalidUtf8,         // manifest bytes that are not UTF-8
};

// A fix that is one of the program's own operations. The health check never moves, edits or deletes
// anything inside an add-on's folder; such fixes are only described.
enum class FixKind : std::uint8_t { None, Install, Update, ShowDetails };

struct FixAction {
    FixKind kind = FixKind::None;
    std::int32_t addon_id = 0;
    std::string addon_name; // the catalogue add-on's name

    bool operator==(const FixAction&) const = default;
};

struct Finding {
    Severity severity = Severity::Info;
    FindingKind kind = FindingKind::LoadedCopy;
    std::string addon;                // the add-on (or folder) name the finding is about
    std::vector<std::string> folders; // below AddOns, "/"-separated; the one that matters most first
    std::string game;                 // what the game will do
    std::string fix;                  // what to do about it
    FixAction action;
    bool uncertain = false; // the game's behaviour here is not documented; `game` says what is not known

    bool operator==(const Finding&) const = default;
};

// The game's current API version as the check uses it, and where the number came from.
struct ApiVersionChoice {
    std::optional<std::uint32_t> version;
    std::string source;
    bool estimated = true; // false when the player gave the number
};

struct HealthReport {
    ApiVersionChoice api_version;
    std::size_t addon_count = 0;    // distinct add-on names the game finds
    std::size_t manifest_count = 0; // manifests read, the unloadable ones included
    std::vector<Finding> findings;  // errors, then warnings, then notes
};

struct HealthOptions {
    std::optional<std::uint32_t> api_version; // the player's number, used instead of the estimate
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Reads the service's AddOns folder once and the catalogue copy, and applies the game's rules. DbGet when
// the catalogue copy cannot be read; a missing or unreadable folder gives an empty report.
ServiceResult<HealthReport> check_health(const AddonService& service, const HealthOptions& options = {});

// How many findings have `severity`.
std::size_t count_findings(const HealthReport& report, Severity severity);

// Stable names for output formats: "error", "warning", "info"; "loaded_copy", "too_deep", ...;
// "none", "install", "update", "show_details".
std::string_view severity_name(Severity severity);
std::string_view kind_name(FindingKind kind);
std::string_view fix_kind_name(FixKind kind);

// [SECTION] The game's rules, exposed for tests

// How many folders below AddOns the game looks for add-ons, and the longest manifest line it reads whole.
inline constexpr int kGameFolderLevels = 3;
inline constexpr std::size_t kGameLineLimit = 301;

// Parses an APIVersion override as typed by the player: a positive decimal number.
std::optional<std::uint32_t> parse_api_version(std::string_view text);

} // namespace velkyn::core
