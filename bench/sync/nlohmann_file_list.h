// The file list read by nlohmann's streaming (SAX) interface straight into records, measured beside the
// client's simdjson reader: the faster of the two is the one the client keeps. Same rules: required keys,
// JSON types, absent or null optional lists, the date range, the last of repeated keys winning.
#pragma once

#include "core/src/api.h"
#include "core/src/file_list_reader.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::bench::nlohmann_reader {

using core::Compatibility;
using core::FileListItem;
using core::Millis;
using core::detail::Field;
using core::detail::field_of;
using core::detail::kMaxMillis;
using core::detail::kRequired;

// The nlohmann SAX interface: each callback returns false to stop the reader at the first departure.
class Reader {
public:
    using Json = nlohmann::json;

    // Null passes where the value would be dropped anyway; of the known item keys only the three
    // optional lists take it. Null for UIDir, a text field, or the version or name of a
    // compatibility entry stops the parse.
    bool null() {
        if (m_state == State::Skip || (m_state == State::Item && m_field == Field::Unknown) ||
            (m_state == State::Compat && m_compat_key == CompatKey::Other)) {
            return true;
        }
        if (m_state != State::Item) {
            return false;
        }
        // Absent and null mean the same; a later null also undoes an earlier list under the same key.
        FileListItem& item = m_items.back();
        switch (m_field) {
        case Field::UICompatibility:
            item.UICompatibility.reset();
            return true;
        case Field::UIIMG_Thumbs:
            item.UIIMG_Thumbs.reset();
            return true;
        case Field::UIIMGs:
            item.UIIMGs.reset();
            return true;
        default:
            return false;
        }
    }
    bool boolean(bool) { return ignorable(); }
    // The parser also reports integers too large for 64 bits here, as floating point, so a UIDate
    // of that size is refused by ignorable().
    bool number_float(Json::number_float_t, const Json::string_t&) { return ignorable(); }
    bool binary(Json::binary_t&) { return false; }
    // The parser calls this for integers written with a minus sign and number_unsigned() for the
    // rest, so both have to handle UIDate. Under any other known key an integer is refused, the
    // download totals included, because the records hold those as strings.
    bool number_integer(Json::number_integer_t value) {
        if (m_state == State::Item && m_field == Field::UIDate) {
            return value >= 0 && date(value);
        }
        return ignorable();
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (m_state == State::Item && m_field == Field::UIDate) {
            // Compared while still unsigned: 9223372036854775808 (2 to the power 63) would turn
            // negative in the cast and slip under the upper limit in date().
            return value <= static_cast<Json::number_unsigned_t>(kMaxMillis) &&
                   date(static_cast<std::int64_t>(value));
        }
        return ignorable();
    }

    bool string(Json::string_t& value) {
        switch (m_state) {
        case State::Skip:
            return true;
        case State::Strings:
            m_strings->push_back(std::move(value));
            return true;
        case State::Compat:
            if (m_compat_key == CompatKey::Version) {
                m_compat.version = std::move(value);
            } else if (m_compat_key == CompatKey::Name) {
                m_compat.name = std::move(value);
            }
            return true;
        case State::Item:
            // Tested before text_field(), whose nullptr for an unknown key would otherwise stop
            // the parse.
            if (m_field == Field::Unknown) {
                return true;
            }
            if (std::string* target = text_field(); target != nullptr) {
                *target = std::move(value);
                return true;
            }
            return false;
        default:
            return false;
        }
    }

    bool key(Json::string_t& name) {
        // Keys inside a skipped value must not touch m_field or m_seen: a nested "UID" would
        // otherwise count as the item's own.
        if (m_state == State::Skip) {
            return true;
        }
        if (m_state == State::Compat) {
            m_compat_key = name == "version" ? CompatKey::Version
                           : name == "name"  ? CompatKey::Name
                                             : CompatKey::Other;
            if (m_compat_key != CompatKey::Other) {
                m_compat_seen |= 1u << static_cast<unsigned>(m_compat_key);
            }
            return true;
        }
        m_field = field_of(name);
        if (m_field != Field::Unknown) {
            m_seen |= 1u << static_cast<unsigned>(m_field);
        }
        return true;
    }

    bool start_object(std::size_t) {
        switch (m_state) {
        case State::Skip:
            ++m_depth;
            return true;
        case State::List:
            // The new record becomes m_items.back(), which the later callbacks fill until the item
            // closes. m_seen restarts at 0 so that keys of the previous item cannot satisfy the
            // check for this one.
            m_items.emplace_back();
            m_seen = 0;
            m_state = State::Item;
            return true;
        case State::CompatList:
            // The previous entry was moved into its list, which leaves the strings here
            // unspecified, so each entry starts from a fresh value.
            m_compat = {};
            m_compat_seen = 0;
            m_state = State::Compat;
            return true;
        default:
            // Accepts the object only under an unknown key; one given for a known field, as the
            // top-level value or inside a string list is refused.
            return skip_unknown();
        }
    }

    bool end_object() {
        switch (m_state) {
        case State::Skip:
            return end_skip();
        case State::Compat:
            if (m_compat_seen != kCompatComplete) {
                return false;
            }
            // UICompatibility holds a value here: CompatList is entered right after start_array()
            // emplaces it, and null() cannot reset it in that state.
            m_items.back().UICompatibility->push_back(std::move(m_compat));
            m_state = State::CompatList;
            return true;
        case State::Item:
            // The mask drops the bits of keys that are not required, so their presence or absence
            // has no effect.
            if ((m_seen & kRequired) != kRequired) {
                return false;
            }
            m_state = State::List;
            return true;
        default:
            return false;
        }
    }

    bool start_array(std::size_t) {
        switch (m_state) {
        case State::Skip:
            ++m_depth;
            return true;
        case State::Top:
            m_state = State::List;
            return true;
        case State::Item: {
            FileListItem& item = m_items.back();
            switch (m_field) {
            case Field::UIDir:
                return strings(item.UIDir);
            case Field::UIIMG_Thumbs:
                // emplace() discards the list of an earlier occurrence of the key and engages the
                // optional, so an empty array stays distinct from an absent key.
                return strings(item.UIIMG_Thumbs.emplace());
            case Field::UIIMGs:
                return strings(item.UIIMGs.emplace());
            case Field::UICompatibility:
                item.UICompatibility.emplace();
                m_state = State::CompatList;
                return true;
            default:
                return skip_unknown();
            }
        }
        default:
            return skip_unknown();
        }
    }

    bool end_array() {
        switch (m_state) {
        case State::Skip:
            return end_skip();
        // Both kinds of list open only from an item, so the state to return to need not be stored.
        case State::Strings:
        case State::CompatList:
            m_state = State::Item;
            return true;
        case State::List:
            m_state = State::Done;
            return true;
        default:
            return false;
        }
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // Moves the records out, so call it once, after the parse. An empty array gives an empty
    // vector; nullopt means the outer array was never closed.
    std::optional<std::vector<FileListItem>> take() {
        if (m_state != State::Done) {
            return std::nullopt;
        }
        return std::move(m_items);
    }

private:
    // Where the reader stands in the text. "UIDir": ["a"] takes it from Item to Strings and back;
    // a compatibility list goes from Item to CompatList, then to Compat and back for each entry.
    // Done is reached only when the outer array closes.
    enum class State { Top, List, Item, Strings, CompatList, Compat, Skip, Done };
    enum class CompatKey : unsigned { Other, Version, Name };
    // Version is 1 and Name is 2, so their bits are 2 and 4 and a complete entry has m_compat_seen
    // == 6. A repeated key sets the same bit again.
    static constexpr unsigned kCompatComplete =
        (1u << static_cast<unsigned>(CompatKey::Version)) | (1u << static_cast<unsigned>(CompatKey::Name));

    // A value under a key the records do not hold is passed over, whatever its type.
    bool ignorable() const {
        return m_state == State::Skip || (m_state == State::Item && m_field == Field::Unknown) ||
               (m_state == State::Compat && m_compat_key == CompatKey::Other);
    }

    // Starts passing over an object or array and remembers the state to come back to. For an
    // unknown item key holding {"a": [1]}, m_depth runs 1, 2, 1, 0, and the state is Item again.
    bool skip_unknown() {
        if (!ignorable()) {
            return false;
        }
        if (m_state != State::Skip) {
            m_skip_back = m_state;
            m_state = State::Skip;
            m_depth = 0;
        }
        ++m_depth;
        return true;
    }

    // One counter serves both braces and brackets, since the parser itself checks that they pair
    // up.
    bool end_skip() {
        if (--m_depth == 0) {
            m_state = m_skip_back;
        }
        return true;
    }

    bool strings(std::vector<std::string>& target) {
        target.clear(); // a repeated key replaces the earlier list
        m_strings = &target;
        m_state = State::Strings;
        return true;
    }

    // Checks only the upper limit; the callers have already ruled out negative values.
    bool date(std::int64_t ms) {
        if (ms > kMaxMillis) {
            return false;
        }
        m_items.back().UIDate = Millis{std::chrono::milliseconds{ms}};
        return true;
    }

    // Returns nullptr for a known key that does not hold text (UIDate and the lists), which makes
    // string() stop the parse. Needs an open item, as it reads m_items.back().
    std::string* text_field() {
        FileListItem& item = m_items.back();
        switch (m_field) {
        case Field::UID:
            return &item.UID;
        case Field::UICATID:
            return &item.UICATID;
        case Field::UIVersion:
            return &item.UIVersion;
        case Field::UIName:
            return &item.UIName;
        case Field::UIAuthorName:
            return &item.UIAuthorName;
        case Field::UIFileInfoURL:
            return &item.UIFileInfoURL;
        case Field::UIDownloadTotal:
            return &item.UIDownloadTotal;
        case Field::UIDownloadMonthly:
            return &item.UIDownloadMonthly;
        case Field::UIFavoriteTotal:
            return &item.UIFavoriteTotal;
        default:
            return nullptr;
        }
    }

    std::vector<FileListItem> m_items;
    State m_state = State::Top;
    State m_skip_back = State::Top;
    int m_depth = 0;
    // The key whose value comes next. It is not reset between items, but JSON puts a key before
    // each value in an object, so key() has replaced it by the time it is read.
    Field m_field = Field::Unknown;
    unsigned m_seen = 0;
    // Points into the last record. It stays valid while strings are added because m_items grows
    // only in the List state, after the string list and its item have closed.
    std::vector<std::string>* m_strings = nullptr;
    Compatibility m_compat;
    CompatKey m_compat_key = CompatKey::Other;
    unsigned m_compat_seen = 0;
};

inline std::optional<std::vector<FileListItem>> read_file_list(std::string_view text) {
    Reader reader;
    try {
        // The last two arguments are strict, which refuses text after the list, and
        // ignore_comments, which is off, so comments are syntax errors.
        if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt; // out of memory or the like; the tree decoder reports it properly
    }
    return reader.take();
}

} // namespace velkyn::bench::nlohmann_reader
