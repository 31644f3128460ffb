/*
 * Reads a configuration from JSON text, brings its version up to the current one and writes it
 * back in a fixed key order. Loading runs from file text through a JSON tree that refuses
 * duplicate keys to a Config, which is then upgraded and saved; an absent or empty file yields a
 * new configuration instead. Saving changes is a three-way merge of an earlier record, the current
 * one and what the file now holds. The internal helpers return plain error texts, and the
 * functions that know the file wrap them in a ServiceError. Version comparison and RFC 3339
 * date-times are implemented here as well.
 */
#include "core/src/config.h"

#include "core/src/fs_atomic.h"
#include "core/src/log.h"
#include "core/src/platform.h"

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T> using Parsed = std::expected<T, std::string>;

// A file written by a version that predates the version key.
constexpr std::string_view kVersionBeforeKey = "0.1.1";

// Used in both directions, so a text written from this table is accepted again on reading. The
// match is exact, including case, and the order here is the order of choices in the error text.
constexpr std::array<std::pair<Style, std::string_view>, 3> kStyleNames{{
    {Style::Light, "Light"},
    {Style::Dark, "Dark"},
    {Style::System, "System"},
}};
constexpr std::array<std::pair<TtcRegion, std::string_view>, 3> kRegionNames{{
    {TtcRegion::NA, "NA"},
    {TtcRegion::EU, "EU"},
    {TtcRegion::ALL, "ALL"},
}};

// ---- version texts ----

struct VersionPart {
    // Both members are views into the text given to split_version, so that text must outlive the
    // parts.
    std::string_view number; // leading digits without leading zeros; empty means 0
    std::string_view tail;   // what follows the digits
};

// Characters outside this set separate parts: "1.2-rc1" splits into "1", "2" and "rc1". Bytes from
// 0x80 up count as part characters, which keeps a multi-byte UTF-8 letter in one piece; the cast
// is needed because plain char may be signed.
bool is_version_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || byte >= 0x80;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The parts of a version text, and whether any of them starts with a digit.
std::pair<std::vector<VersionPart>, bool> split_version(std::string_view text) {
    std::vector<VersionPart> parts;
    bool any_number = false;
    std::size_t i = 0;
    // Runs of separators are skipped one character at a time, so "1..2" gives the same two parts
    // as "1.2" and no empty part is ever stored.
    while (i < text.size()) {
        if (!is_version_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_version_char(text[end])) {
            ++end;
        }
        auto part = text.substr(i, end - i);
        std::size_t digits = 0;
        while (digits < part.size() && is_digit(part[digits])) {
            ++digits;
        }
        // Tells the caller whether the text has a comparable number at all: "beta" leaves it
        // false, while "beta.2" sets it through its second part.
        any_number = any_number || digits > 0;
        auto number = part.substr(0, digits);
        // Stripping leading zeros makes "007" and "7" the same number and turns "0" into an empty
        // one; compare_numbers relies on this when it compares lengths.
        while (!number.empty() && number.front() == '0') {
            number.remove_prefix(1);
        }
        parts.push_back({number, part.substr(digits)});
        i = end;
    }
    return {std::move(parts), any_number};
}

// Numbers of any length: without leading zeros, the longer is the larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    // "10" against "9" is decided by length, 2 over 1, where a plain text comparison would put "9"
    // first. With equal lengths, text order and numeric order agree, so nothing is converted and
    // nothing can overflow.
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a <=> b;
}

// The number decides first. With equal numbers, a part without a tail ranks above one with a tail,
// so "1.0" is newer than "1.0beta"; two tails compare byte by byte, which puts "rc10" before "rc2"
// when the whole word is the tail.
std::strong_ordering compare_parts(const VersionPart& a, const VersionPart& b) {
    if (const auto order = compare_numbers(a.number, b.number); order != 0) {
        return order;
    }
    if (a.tail.empty() != b.tail.empty()) {
        return a.tail.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return a.tail <=> b.tail;
}

// ---- date-times ----

// Reads exactly `count` digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t count) {
    // The subtraction is unsigned and needs pos to be no greater than the text's size. Both
    // readers keep that by moving pos only after a successful read, so a failed read also leaves
    // the position where it was.
    if (text.size() - pos < count) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!is_digit(text[pos + k])) {
            return std::nullopt;
        }
        value = value * 10 + (text[pos + k] - '0');
    }
    pos += count;
    return value;
}

// Consumes one character if it is any of those in `accepted`, as with "Tt" for either case;
// otherwise, or at the end of the text, the position stays put.
bool read_char(std::string_view text, std::size_t& pos, std::string_view accepted) {
    if (pos >= text.size() || accepted.find(text[pos]) == std::string_view::npos) {
        return false;
    }
    ++pos;
    return true;
}

// ---- JSON reading ----

// "[json.exception.parse_error.101] parse error at ...": the bracketed id means nothing to a player.
std::string json_error_text(const Json::exception& error) {
    std::string_view what = error.what();
    if (what.starts_with('[')) {
        if (const auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    // The view points into the exception's own buffer, so the text is copied before the exception
    // goes away.
    return std::string(what);
}

// nlohmann keeps the last of two equal keys without a word; a configuration that says one thing twice is
// ambiguous, so the parse callback remembers the keys of every open object to refuse it.
Parsed<Json> parse_json(std::string_view text) {
    // One set per object still open, innermost last. The same key may therefore appear in two
    // different objects, such as both zone maps, and is refused only when repeated within one.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    const Json::parser_callback_t track_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::key:
            // Only the first repeated key is kept for the message. Parsing carries on after it, so
            // a syntax error further down is reported in place of the duplicate.
            if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                duplicate = parsed.get<std::string>();
            }
            break;
        case Json::parse_event_t::object_end:
            open_objects.pop_back();
            break;
        default:
            break;
        }
        // Returning true tells the parser to keep the value; the callback only observes and
        // filters nothing out.
        return true;
    };
    try {
        auto json = Json::parse(text, track_keys);
        if (duplicate) {
            return std::unexpected(fmt::format("duplicate key \"{}\"", *duplicate));
        }
        return json;
    } catch (const Json::exception& error) {
        return std::unexpected(json_error_text(error));
    }
}

std::string type_error(std::string_view key, std::string_view expected, const Json& found) {
    return fmt::format("invalid type for \"{}\": expected {}, found {}", key, expected, found.type_name());
}

Parsed<std::string> read_text(const Json& value, std::string_view key) {
    if (!value.is_string()) {
        return std::unexpected(type_error(key, "a string", value));
    }
    return value.get<std::string>();
}

Parsed<bool> read_bool(const Json& value, std::string_view key) {
    if (!value.is_boolean()) {
        return std::unexpected(type_error(key, "a boolean", value));
    }
    return value.get<bool>();
}

Parsed<std::optional<std::uint64_t>> read_optional_u64(const Json& value, std::string_view key) {
    if (value.is_null()) {
        return std::nullopt;
    }
    // nlohmann reads negative integers as signed and anything beyond 2^64-1 as floating point.
    if (!value.is_number_unsigned()) {
        // A number written with a fraction, such as 5.0, is refused too, because it is read as
        // floating point.
        return std::unexpected(type_error(key, "an unsigned 64-bit integer or null", value));
    }
    return value.get<std::uint64_t>();
}

Parsed<UtcTime> read_time(const Json& value, std::string_view key) {
    if (!value.is_string()) {
        return std::unexpected(type_error(key, "an RFC 3339 date-time", value));
    }
    // Borrows the string held by the JSON value instead of copying it; the type check above is
    // what makes the reference valid.
    const auto& text = value.get_ref<const std::string&>();
    if (auto time = parse_rfc3339(text)) {
        return *time;
    }
    return std::unexpected(fmt::format("invalid date-time for \"{}\": \"{}\"", key, text));
}

Parsed<std::optional<UtcTime>> read_optional_time(const Json& value, std::string_view key) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return read_time(value, key);
}

// Looks the text up in a name table. The list of choices grows with each name that fails to match,
// so it is complete exactly when the loop ends without a hit: "dark" for "style" gives: expected
// one of "Light", "Dark", "System".
template <class T, std::size_t N>
Parsed<T> read_name(const Json& value, std::string_view key,
                    const std::array<std::pair<T, std::string_view>, N>& names) {
    if (!value.is_string()) {
        return std::unexpected(type_error(key, "a string", value));
    }
    const auto& text = value.get_ref<const std::string&>();
    std::string choices;
    for (const auto& [item, name] : names) {
        if (text == name) {
            return item;
        }
        choices += fmt::format("{}\"{}\"", choices.empty() ? "" : ", ", name);
    }
    return std::unexpected(
        fmt::format("unknown value \"{}\" for \"{}\": expected one of {}", text, key, choices));
}

// Reads each entry with `read_value` and stops at the first bad one, dropping the whole map. The
// entry's key is joined to the map's for the message, so a bad entry "x" under "hm_zone_hashes" is
// named "hm_zone_hashes.x".
template <class T, class Read>
Parsed<std::map<std::string, T>> read_map(const Json& value, std::string_view key, Read read_value) {
    if (!value.is_object()) {
        return std::unexpected(type_error(key, "an object", value));
    }
    std::map<std::string, T> map;
    for (const auto& [entry_key, entry] : value.items()) {
        auto read = read_value(entry, fmt::format("{}.{}", key, entry_key));
        if (!read) {
            return std::unexpected(read.error());
        }
        map.emplace(entry_key, std::move(*read));
    }
    return map;
}

// Sets `field` from `key` when present: an absent key keeps the value `field` already holds.
template <class T, class Read>
Parsed<bool> take(const Json& root, std::string_view key, T& field, Read read) {
    // The result has three outcomes: true for a key that was read, false for an absent key, and an
    // error for a key with an unusable value. On error the field is left as it was.
    const auto found = root.find(key);
    if (found == root.end()) {
        return false;
    }
    auto value = read(*found, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    field = std::move(*value);
    return true;
}

// The record from a file's JSON text; absent keys take the values an old file without them meant.
ServiceResult<Config> config_from_text(std::string_view text, const fs::path& file) {
    auto root = parse_json(text);
    if (!root) {
        return std::unexpected(ServiceError::config_parse(root.error(), file));
    }
    if (!root->is_object()) {
        return std::unexpected(
            ServiceError::config_parse(fmt::format("expected an object, found {}", root->type_name()), file));
    }

    Config config;
    // These values must be set before the keys are taken, since an absent key leaves its field
    // untouched. A file without "version" is thus treated as 0.1.1 and goes through the upgrade
    // like any other old file.
    config.version = kVersionBeforeKey;
    config.update_on_launch = true;
    config.onboard = true;

    const auto read_path = [](const Json& value, std::string_view key) -> Parsed<fs::path> {
        auto text = read_text(value, key);
        if (!text) {
            return std::unexpected(text.error());
        }
        return path_from_utf8(*text);
    };
    const auto read_hashes = [](const Json& value, std::string_view key) {
        return read_map<std::string>(value, key, read_text);
    };
    const auto read_synced = [](const Json& value, std::string_view key) {
        return read_map<UtcTime>(value, key, read_time);
    };
    const auto read_style = [](const Json& value, std::string_view key) {
        return read_name(value, key, kStyleNames);
    };
    const auto read_region = [](const Json& value, std::string_view key) {
        return read_name(value, key, kRegionNames);
    };

    // The braces guarantee evaluation from top to bottom. Every key is tried even after a failure,
    // and the loop below then reports the first failure in this order. The position of "addon_dir"
    // matters, because its result is read as taken[1] further down; keep the two in step when
    // adding a key.
    const std::array<Parsed<bool>, 18> taken = {
        take(*root, "version", config.version, read_text),
        take(*root, "addon_dir", config.addon_dir, read_path),
        take(*root, "file_list", config.file_list, read_text),
        take(*root, "file_details", config.file_details, read_text),
        take(*root, "list_files", config.list_files, read_text),
        take(*root, "category_list", config.category_list, read_text),
        take(*root, "update_ttc_pricetable", config.update_ttc_pricetable, read_bool),
        take(*root, "ttc_na_version", config.ttc_na_version, read_optional_u64),
        take(*root, "ttc_eu_version", config.ttc_eu_version, read_optional_u64),
        take(*root, "ttc_download_last", config.ttc_download_last, read_optional_time),
        take(*root, "update_on_launch", config.update_on_launch, read_bool),
        take(*root, "onboard", config.onboard, read_bool),
        take(*root, "update_hm_data", config.update_hm_data, read_bool),
        take(*root, "hm_zone_hashes", config.hm_zone_hashes, read_hashes),
        take(*root, "hm_zone_synced", config.hm_zone_synced, read_synced),
        take(*root, "hm_last_sync", config.hm_last_sync, read_optional_time),
        take(*root, "style", config.style, read_style),
        take(*root, "ttc_region", config.ttc_region, read_region),
    };
    for (const auto& result : taken) {
        if (!result) {
            return std::unexpected(ServiceError::config_parse(result.error(), file));
        }
    }

    // Only an old file that never named a folder gets the usual one; a new configuration asks the user.
    if (!*taken[1]) {
        auto folder = default_addon_dir();
        if (!folder) {
            return std::unexpected(ServiceError::config_load(folder.error(), file));
        }
        config.addon_dir = std::move(*folder);
    }
    return config;
}

// ---- JSON writing ----

OrderedJson optional_json(const std::optional<std::uint64_t>& value) {
    // An absent value is written as null, not left out, and the matching reader turns null back
    // into an absent value.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson optional_json(const std::optional<UtcTime>& value) {
    return value ? OrderedJson(format_rfc3339(*value)) : OrderedJson(nullptr);
}

// The file's JSON object, keys in the file's order.
Parsed<OrderedJson> config_to_json(const Config& config) {
    // The only field whose conversion can fail here; the other texts are checked for valid UTF-8
    // later, when the tree is dumped.
    auto addon_dir = path_to_utf8(config.addon_dir);
    if (!addon_dir) {
        return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    }
    // Starting from an explicit object makes an empty map come out as {}; a default JSON value
    // would be null, which read_map refuses on the next load.
    auto hashes = OrderedJson::object();
    for (const auto& [key, hash] : config.hm_zone_hashes) {
        hashes[key] = hash;
    }
    auto synced = OrderedJson::object();
    for (const auto& [key, time] : config.hm_zone_synced) {
        synced[key] = format_rfc3339(time);
    }

    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // in the file. A key added here needs a matching take in config_from_text, or its value is
    // lost on the next load.
    auto json = OrderedJson::object();
    json["version"] = config.version;
    json["addon_dir"] = std::move(*addon_dir);
    json["file_list"] = config.file_list;
    json["file_details"] = config.file_details;
    json["list_files"] = config.list_files;
    json["category_list"] = config.category_list;
    json["update_ttc_pricetable"] = config.update_ttc_pricetable;
    json["ttc_na_version"] = optional_json(config.ttc_na_version);
    json["ttc_eu_version"] = optional_json(config.ttc_eu_version);
    json["ttc_download_last"] = optional_json(config.ttc_download_last);
    json["update_on_launch"] = config.update_on_launch;
    json["onboard"] = config.onboard;
    json["update_hm_data"] = config.update_hm_data;
    json["hm_zone_hashes"] = std::move(hashes);
    json["hm_zone_synced"] = std::move(synced);
    json["hm_last_sync"] = optional_json(config.hm_last_sync);
    json["style"] = style_name(config.style);
    json["ttc_region"] = ttc_region_name(config.ttc_region);
    return json;
}

// nlohmann's dump(2) is exactly the file's layout: two-space indent, "key": value, {} for an empty object
// and no final line feed.
Parsed<std::string> json_to_text(const OrderedJson& json) {
    try {
        return json.dump(2);
    } catch (const OrderedJson::exception& error) {
        // Texts other than the path (feed URLs, HarvestMap keys) that are not UTF-8 end up here.
        return std::unexpected(json_error_text(error));
    }
}

Parsed<std::string> config_to_text(const Config& config) {
    auto json = config_to_json(config);
    if (!json) {
        return std::unexpected(json.error());
    }
    return json_to_text(*json);
}

// Sets in `stored` every key whose value differs between `base` and `changed`; an object (the HarvestMap
// maps) entry by entry, so entries another program added, changed or removed beside ours stay.
void merge_changed_keys(OrderedJson& stored, const OrderedJson& base, const OrderedJson& changed) {
    // With a base of {a:1, b:2}, a changed map of {a:1, b:3} and a stored map of {a:5, b:2, c:9},
    // the stored map becomes {a:5, b:3, c:9}: only b was changed here, so a and c keep what the
    // other program wrote.
    for (const auto& [key, value] : changed.items()) {
        const auto before = base.find(key);
        if (before != base.end() && *before == value) {
            continue;
        }
        // Creates a null entry when the stored object lacks the key, which the next test catches
        // as not being an object. The reference is fetched anew for each key because inserting
        // into an ordered object can move its elements.
        auto& target = stored[key];
        if (before == base.end() || !value.is_object() || !before->is_object() || !target.is_object()) {
            target = value;
            continue;
        }
        for (const auto& [entry, entry_value] : value.items()) {
            const auto was = before->find(entry);
            if (was == before->end() || *was != entry_value) {
                target[entry] = entry_value;
            }
        }
        // Entries that were in the base but are gone from the changed map were removed here, so
        // they are removed from the stored map as well. Erasing one that is already gone there
        // does nothing.
        for (const auto& [entry, entry_value] : before->items()) {
            if (!value.contains(entry)) {
                target.erase(entry);
            }
        }
    }
}

// ---- files ----

// No file or an empty one: the record's defaults, and the onboarding page still to show.
Config new_config() {
    Config config;
    config.onboard = true;
    return config;
}

// Fails only when the version text is not empty and has no number in it. A version newer than this
// program's is left as it is, along with the other settings.
Parsed<void> upgrade(Config& config) {
    const auto order = compare_versions(config.version, kConfigVersion);
    if (!order) {
        return std::unexpected(order.error());
    }
    if (*order < 0) {
        // This format turned the launch-time update on for everyone once; whoever switches it off
        // afterwards keeps it off, since an equal version is left alone.
        config.update_on_launch = true;
        config.version = kConfigVersion;
    }
    return {};
}

} // namespace

// The fallback is reached only by a value outside the enumeration's table, so the writer still
// puts out a name the reader accepts.
std::string_view style_name(Style style) {
    for (const auto& [item, name] : kStyleNames) {
        if (item == style) {
            return name;
        }
    }
    return "System";
}

// Exact match only; an unknown name gives nullopt and leaves the choice of a default to the
// caller.
std::optional<Style> style_from_name(std::string_view name) {
    for (const auto& [item, item_name] : kStyleNames) {
        if (item_name == name) {
            return item;
        }
    }
    return std::nullopt;
}

// As with the style, a value missing from the table still yields a name that can be read back.
std::string_view ttc_region_name(TtcRegion region) {
    for (const auto& [item, name] : kRegionNames) {
        if (item == region) {
            return name;
        }
    }
    return "NA";
}

std::optional<TtcRegion> ttc_region_from_name(std::string_view name) {
    for (const auto& [item, item_name] : kRegionNames) {
        if (item_name == name) {
            return item;
        }
    }
    return std::nullopt;
}

// Compares part by part from the left, and the first difference decides. A non-empty text without
// any number is an error, while an empty text is accepted and ranks as zero.
std::expected<std::strong_ordering, std::string> compare_versions(std::string_view a, std::string_view b) {
    const auto [parts_a, readable_a] = split_version(a);
    const auto [parts_b, readable_b] = split_version(b);
    for (const auto& [text, readable] : {std::pair{a, readable_a}, std::pair{b, readable_b}}) {
        if (!text.empty() && !readable) {
            return std::unexpected(fmt::format("version \"{}\" has no numeric part", text));
        }
    }
    // Stands in for the parts the shorter text lacks and counts as 0 without a tail. So "1.2"
    // equals "1.2.0" and is older than "1.2.1", yet newer than "1.2.beta", because a tail ranks
    // below none.
    const VersionPart missing{};
    for (std::size_t i = 0; i < std::max(parts_a.size(), parts_b.size()); ++i) {
        const auto& part_a = i < parts_a.size() ? parts_a[i] : missing;
        const auto& part_b = i < parts_b.size() ? parts_b[i] : missing;
        if (const auto order = compare_parts(part_a, part_b); order != 0) {
            return order;
        }
    }
    return std::strong_ordering::equal;
}

std::string format_rfc3339(UtcTime time) {
    // Rounding down instead of towards zero keeps the time of day non-negative before 1970: one
    // second before the epoch becomes 1969-12-31 at 23:59:59.
    const auto day = chrono::floor<chrono::days>(time);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss clock{time - day};
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                            clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    const auto nanos = clock.subseconds().count();
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and none for whole
    // seconds: 250,000,000 ns gives ".250", 1,500,000 ns gives ".001500" and 1,500 ns gives
    // ".000001500".
    if (nanos % 1'000'000 == 0 && nanos != 0) {
        text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0 && nanos != 0) {
        text += fmt::format(".{:06}", nanos / 1'000);
    } else if (nanos != 0) {
        text += fmt::format(".{:09}", nanos);
    }
    text += 'Z';
    return text;
}

// Accepts a full date and time with either Z or a numeric offset, and returns the moment in UTC.
// Anything left over, out of range or missing gives nullopt.
std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    // The reads run straight through and are judged together below. A failed one does not advance,
    // so those after it can do no harm before the combined test refuses the text.
    const auto year = read_digits(text, pos, 4);
    const bool date_sep1 = read_char(text, pos, "-");
    const auto month = read_digits(text, pos, 2);
    const bool date_sep2 = read_char(text, pos, "-");
    const auto day = read_digits(text, pos, 2);
    const bool time_mark = read_char(text, pos, "Tt");
    const auto hour = read_digits(text, pos, 2);
    const bool time_sep1 = read_char(text, pos, ":");
    const auto minute = read_digits(text, pos, 2);
    const bool time_sep2 = read_char(text, pos, ":");
    const auto second = read_digits(text, pos, 2);
    if (!year || !date_sep1 || !month || !date_sep2 || !day || !time_mark || !hour || !time_sep1 || !minute ||
        !time_sep2 || !second) {
        return std::nullopt;
    }

    std::int64_t nanos = 0;
    if (read_char(text, pos, ".")) {
        std::size_t digits = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            // At most nine digits fit nanoseconds; a longer fraction is refused, not rounded.
            if (++digits > 9) {
                return std::nullopt;
            }
            nanos = nanos * 10 + (text[pos++] - '0');
        }
        if (digits == 0) {
            return std::nullopt;
        }
        // Scales the digits read up to nanoseconds: ".25" is read as 25 with two digits, and seven
        // more factors of ten make it 250,000,000.
        for (; digits < 9; ++digits) {
            nanos *= 10;
        }
    }

    int offset_seconds = 0;
    if (!read_char(text, pos, "Zz")) {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) {
            return std::nullopt;
        }
        const int sign = text[pos++] == '-' ? -1 : 1;
        const auto offset_hours = read_digits(text, pos, 2);
        const bool offset_sep = read_char(text, pos, ":");
        const auto offset_minutes = read_digits(text, pos, 2);
        if (!offset_hours || !offset_sep || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
            return std::nullopt;
        }
        // The offset says how far local time is ahead of UTC, so it is subtracted below:
        // 12:00:00+02:00 gives 7200 seconds and becomes 10:00:00 UTC.
        offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60);
    }
    // Refuses trailing characters, including spaces, so the whole text has to be the date-time.
    if (pos != text.size()) {
        return std::nullopt;
    }

    // Built without checking; ok() below rejects days that do not exist, such as 30 February or 29
    // February outside a leap year.
    const chrono::year_month_day date{chrono::year{*year}, chrono::month{static_cast<unsigned>(*month)},
                                      chrono::day{static_cast<unsigned>(*day)}};
    // A leap second has no place on this clock; the program never writes one.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::int64_t seconds = chrono::sys_days{date}.time_since_epoch().count() * 86400LL +
                                 *hour * 3600LL + *minute * 60LL + *second - offset_seconds;
    // Nanoseconds since 1970 in 64 bits reach only from 1677 to 2262.
    constexpr std::int64_t kLimit = chrono::nanoseconds::max().count() / 1'000'000'000 - 1;
    // The limit is one second short of the 64-bit range, which leaves room for the fraction:
    // 9,223,372,035 seconds plus 999,999,999 ns still fits. It has to be tested before the
    // multiplication below, as signed overflow is undefined.
    if (seconds > kLimit || seconds < -kLimit) {
        return std::nullopt;
    }
    return UtcTime{chrono::nanoseconds{seconds * 1'000'000'000 + nanos}};
}

std::expected<fs::path, std::string> config_file_path() {
    auto folder = config_dir();
    if (!folder) {
        return folder;
    }
    return *folder / kConfigFileName;
}

ServiceResult<Config> parse_config(std::string_view text, const fs::path& file) {
    return config_from_text(text, file);
}

// Uses the platform's configuration folder; the overload taking a folder does the actual work.
ServiceResult<Config> Config::load() {
    const auto folder = config_dir();
    if (!folder) {
        return std::unexpected(ServiceError::config_load(folder.error(), fs::path()));
    }
    return load(*folder);
}

ServiceResult<Config> Config::load(const fs::path& data_dir) {
    const auto config_log = velkyn::log::logger(velkyn::log::kConfig);
    std::error_code error;
    if (!fs::exists(data_dir, error)) {
        config_log->info("Creating config directory: {}", display_path(data_dir));
        fs::create_directories(data_dir, error);
        if (error) {
            return std::unexpected(ServiceError::config_load(error.message(), data_dir));
        }
    }

    const auto file = data_dir / kConfigFileName;
    Config config;
    if (!fs::exists(file, error)) {
        config_log->info("No config file, creating at: {}", display_path(file));
        // Puts an empty file in place first, so a folder that cannot be written to is reported as
        // a load error. The save at the end then fills it; if the program stops in between, the
        // next load finds an empty file and starts from defaults again.
        if (auto created = write_file_atomic(file, ""); !created) {
            return std::unexpected(ServiceError::config_load(created.error(), file));
        }
        config = new_config();
    } else {
        auto text = read_whole_file(file);
        if (!text) {
            return std::unexpected(ServiceError::config_load(text.error().message(), file));
        }
        // Only a file of zero bytes counts as empty. One holding just spaces goes to the parser
        // and is reported as a parse error, which leaves the file untouched.
        if (text->empty()) {
            config_log->info("Empty config data, loading defaults to: {}", display_path(file));
            config = new_config();
        } else {
            config_log->info("Loading config data at: {}", display_path(file));
            auto parsed = config_from_text(*text, file);
            if (!parsed) {
                return std::unexpected(parsed.error());
            }
            config = std::move(*parsed);
        }
    }

    // Upgrading comes before saving, so the file carries the new version and the one-time change
    // is not repeated on the next load.
    if (auto upgraded = upgrade(config); !upgraded) {
        return std::unexpected(ServiceError::config_parse(upgraded.error(), file));
    }
    // Written back on every load, which also fills in keys an older file lacked. A failed write
    // fails the load, even though the record itself was read.
    if (auto saved = config.save(file); !saved) {
        return std::unexpected(saved.error());
    }
    return config;
}

// `base` is the record as the caller last knew it and `changed` the record as it is now; only the
// differences between them are applied to the file. The file is read and later replaced in
// separate steps, with no lock taken here.
ServiceResult<void> save_config_changes(const fs::path& file, const Config& base, const Config& changed) {
    const auto base_json = config_to_json(base);
    auto changed_json = config_to_json(changed);
    if (!base_json || !changed_json) {
        return std::unexpected(
            ServiceError::config_write_format(base_json ? changed_json.error() : base_json.error(), file));
    }
    // What is stored now, in the form this version writes; with nothing readable there, ours is all there is.
    std::optional<OrderedJson> stored;
    if (auto text = read_whole_file(file); text && !text->empty()) {
        auto parsed = config_from_text(*text, file);
        // The stored record is upgraded too, so the merge works on the same keys and version as
        // the two records from memory. If parsing, upgrading or converting fails, `stored` stays
        // empty and the changed record is written whole.
        if (parsed && upgrade(*parsed)) {
            if (auto json = config_to_json(*parsed)) {
                stored = std::move(*json);
            }
        }
        // Reached only when the file has content that could not be used; a missing, unreadable or
        // empty file is replaced without a warning.
        if (!stored) {
            velkyn::log::logger(velkyn::log::kConfig)
                ->warn("The stored config at {} cannot be read; writing this program's copy over it",
                       display_path(file));
        }
    }
    OrderedJson merged = std::move(*changed_json);
    if (stored) {
        merge_changed_keys(*stored, *base_json, merged);
        // The merge has updated `stored` in place, so from here on it is the result, and the
        // changed record has served only as its input.
        merged = std::move(*stored);
    }
    const auto text = json_to_text(merged);
    if (!text) {
        return std::unexpected(ServiceError::config_write_format(text.error(), file));
    }
    if (auto written = write_file_atomic(file, *text); !written) {
        return std::unexpected(ServiceError::config_write(written.error(), file));
    }
    return {};
}

ServiceResult<void> Config::save() const {
    const auto file = config_file_path();
    if (!file) {
        return std::unexpected(ServiceError::config_write(file.error(), fs::path()));
    }
    return save(*file);
}

// Replaces the file with this record as a whole, without regard to what others wrote there;
// save_config_changes is the one that merges. The text is produced before the file is touched, so
// a record that cannot be converted leaves the old file alone.
ServiceResult<void> Config::save(const fs::path& file) const {
    const auto text = config_to_text(*this);
    if (!text) {
        return std::unexpected(ServiceError::config_write_format(text.error(), file));
    }
    if (auto written = write_file_atomic(file, *text); !written) {
        return std::unexpected(ServiceError::config_write(written.error(), file));
    }
    return {};
}

} // namespace velkyn::core
