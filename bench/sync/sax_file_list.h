// A file-list decoder that fills the records while the JSON reader walks the text (SAX), without building
// the document tree first. Measured here beside the client's tree-based decoder as a candidate for it; it
// applies the same rules (required keys, JSON types, optional lists, timestamp range). Single-threaded.
#pragma once

#include "core/src/api.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::bench {

// Turns the JSON text of a file list into records as the parser reports each token, and keeps a
// message for the first thing it refuses. m_state says which container is open and m_field or
// m_compat_key which key the next value belongs to; together they decide whether a value is
// stored, skipped or refused. Values go straight into the last element of m_items, and an object
// closes only if its required keys were seen. Refusals run through fail(), which returns false to
// stop the parser, so take() must be called after the parse and reports either the records or that
// message.
class FileListSax {
public:
    using Json = nlohmann::json;
    using string_t = Json::string_t;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using binary_t = Json::binary_t;
    using FileListItem = core::FileListItem;
    using Compatibility = core::Compatibility;

    bool null() { return scalar("null", Value::Null); }
    bool boolean(bool) { return scalar("boolean", Value::Other); }
    // Reached for integers written with a minus sign; the others arrive in number_unsigned(). A
    // negative UIDate is passed on as -1 with the flag set, and the flag alone decides the
    // message.
    bool number_integer(number_integer_t value) {
        if (m_state == State::Item && m_field == Field::UIDate) {
            return timestamp(value < 0 ? -1 : value, value < 0);
        }
        return scalar("integer", Value::Other);
    }
    bool number_unsigned(number_unsigned_t value) {
        if (m_state == State::Item && m_field == Field::UIDate) {
            // Clamped before the cast, since a value above the signed 64-bit range would turn
            // negative. 9223372036854775808 becomes kMaxMillis + 1, that is 8210266876800000,
            // which timestamp() refuses as an invalid timestamp.
            return timestamp(value > static_cast<number_unsigned_t>(kMaxMillis)
                                 ? kMaxMillis + 1
                                 : static_cast<std::int64_t>(value),
                             false);
        }
        return scalar("integer", Value::Other);
    }
    bool number_float(number_float_t, const string_t&) { return scalar("floating point", Value::Other); }
    bool binary(binary_t&) { return scalar("value", Value::Other); }

    bool string(string_t& value) {
        switch (m_state) {
        case State::Skip:
            return true;
        case State::Item:
            // An unknown key yields m_discard rather than nullptr, so nullptr here means a known
            // key that does not hold text, such as UIDate or UIDir.
            if (std::string* target = string_field(m_field)) {
                *target = std::move(value);
                return true;
            }
            return wrong_type("string");
        case State::Strings:
            m_strings->push_back(std::move(value));
            return true;
        case State::Compat:
            if (m_compat_key == 1) {
                m_compat.version = std::move(value);
                return true;
            }
            if (m_compat_key == 2) {
                m_compat.name = std::move(value);
                return true;
            }
            // A string under a key other than version and name is dropped.
            return true;
        default:
            return scalar("string", Value::Other);
        }
    }

    bool start_object(std::size_t) {
        switch (m_state) {
        case State::Skip:
            ++m_skip;
            return true;
        case State::List:
            m_items.emplace_back();
            // Cleared for each item; otherwise keys seen in the previous one would hide a missing
            // field in this one.
            m_seen = 0;
            m_state = State::Item;
            return true;
        case State::Item:
            if (m_field == Field::Unknown) {
                return begin_skip(State::Item);
            }
            return wrong_type("map");
        case State::CompatList:
            // The last entry was moved from, so its strings are unspecified until this reset.
            m_compat = {};
            m_compat_seen = 0;
            m_state = State::Compat;
            return true;
        case State::Compat:
            if (m_compat_key == 0) {
                return begin_skip(State::Compat);
            }
            return fail("invalid type: map, expected a string");
        case State::Top:
            return fail("invalid type: map, expected a sequence for `file list`");
        default:
            return fail("invalid type: map, expected a string");
        }
    }

    bool key(string_t& name) {
        // Names nested in a skipped value are ignored, so they cannot change m_field or mark a
        // required field as seen.
        if (m_state == State::Skip) {
            return true;
        }
        if (m_state == State::Compat) {
            m_compat_key = name == "version" ? 1 : name == "name" ? 2 : 0;
            // Sets bit 1 (value 2) for version and bit 2 (value 4) for name, the two masks
            // end_object() tests. Other keys leave no mark.
            m_compat_seen |= m_compat_key == 0 ? 0 : 1u << m_compat_key;
            return true;
        }
        m_field = field_of(name);
        // Refers to the static name table, not to the parser's buffer behind name, so the view is
        // still good when an error message is built from it.
        m_key = field_name(m_field);
        if (m_field != Field::Unknown) {
            m_seen |= 1u << static_cast<unsigned>(m_field);
        }
        return true;
    }

    bool end_object() {
        if (m_state == State::Skip) {
            return end_skip();
        }
        if (m_state == State::Compat) {
            if ((m_compat_seen & 2u) == 0) {
                return fail("missing field `version`");
            }
            if ((m_compat_seen & 4u) == 0) {
                return fail("missing field `name`");
            }
            // The optional is engaged here, because the only way into CompatList is the emplace()
            // in start_array().
            m_items.back().UICompatibility->push_back(std::move(m_compat));
            m_state = State::CompatList;
            return true;
        }
        // An item: every key but the three optional lists is required.
        for (unsigned f = 0; f < kFieldCount; ++f) {
            const auto field = static_cast<Field>(f);
            if ((m_seen & (1u << f)) == 0 && field != Field::UICompatibility &&
                field != Field::UIIMG_Thumbs && field != Field::UIIMGs) {
                return fail("missing field `" + std::string(field_name(field)) + "`");
            }
        }
        m_state = State::List;
        return true;
    }

    bool start_array(std::size_t) {
        switch (m_state) {
        case State::Skip:
            ++m_skip;
            return true;
        case State::Top:
            // The outer array is the only top-level value accepted; scalars and objects in the Top
            // state are refused.
            m_state = State::List;
            return true;
        case State::Item: {
            FileListItem& item = m_items.back();
            switch (m_field) {
            case Field::UIDir:
                return begin_strings(item.UIDir);
            case Field::UIIMG_Thumbs:
                // Engages the optional even for an empty array, so the record can tell an empty
                // list from an absent one.
                item.UIIMG_Thumbs.emplace();
                return begin_strings(*item.UIIMG_Thumbs);
            case Field::UIIMGs:
                item.UIIMGs.emplace();
                return begin_strings(*item.UIIMGs);
            case Field::UICompatibility:
                item.UICompatibility.emplace();
                m_state = State::CompatList;
                return true;
            case Field::Unknown:
                return begin_skip(State::Item);
            default:
                return wrong_type("sequence");
            }
        }
        case State::Compat:
            if (m_compat_key == 0) {
                return begin_skip(State::Compat);
            }
            return fail("invalid type: sequence, expected a string");
        case State::List:
            return fail("invalid type: sequence, expected a map for `FileListItem`");
        default:
            return fail("invalid type: sequence, expected a string");
        }
    }

    bool end_array() {
        switch (m_state) {
        case State::Skip:
            return end_skip();
        case State::Strings:
        case State::CompatList:
            m_state = State::Item;
            return true;
        case State::List:
            m_state = State::Done;
            return true;
        default:
            return fail("unexpected end of array");
        }
    }

    // Called by the parser for syntax errors, including text after the closing bracket, because
    // the parse is strict.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(error.what());
    }

    // Looks only at m_error. That is enough after a complete parse: without an error the outer
    // array has been opened and closed. The records or the message are moved out, so call it once.
    std::expected<std::vector<FileListItem>, std::string> take() {
        if (!m_error.empty()) {
            return std::unexpected(std::move(m_error));
        }
        return std::move(m_items);
    }

private:
    // The largest UIDate accepted, in milliseconds. One more still fits in 64 signed bits, which
    // number_unsigned() relies on when it clamps.
    static constexpr std::int64_t kMaxMillis = 8'210'266'876'799'999;

    enum class State { Top, List, Item, Strings, CompatList, Compat, Skip, Done };
    enum class Value { Null, Other };
    // The values serve as indexes into kNames and as bit positions in m_seen. Unknown must stay
    // last, because kFieldCount is taken from it.
    enum class Field : unsigned {
        UID,
        UICATID,
        UIVersion,
        UIDate,
        UIName,
        UIAuthorName,
        UIFileInfoURL,
        UIDownloadTotal,
        UIDownloadMonthly,
        UIFavoriteTotal,
        UICompatibility,
        UIDir,
        UIIMG_Thumbs,
        UIIMGs,
        Unknown,
    };
    static constexpr unsigned kFieldCount = static_cast<unsigned>(Field::Unknown);
    // Must keep the order of Field: field_of() casts the index found here to the enum, so a
    // swapped pair would store values in the wrong members.
    static constexpr std::string_view kNames[kFieldCount] = {
        "UID",
        "UICATID",
        "UIVersion",
        "UIDate",
        "UIName",
        "UIAuthorName",
        "UIFileInfoURL",
        "UIDownloadTotal",
        "UIDownloadMonthly",
        "UIFavoriteTotal",
        "UICompatibility",
        "UIDir",
        "UIIMG_Thumbs",
        "UIIMGs",
    };

    // Compares exactly, including case, and tries at most 14 names; a name not in the table gives
    // Unknown, whose value is then passed over.
    static Field field_of(std::string_view name) {
        for (unsigned f = 0; f < kFieldCount; ++f) {
            if (kNames[f] == name) {
                return static_cast<Field>(f);
            }
        }
        return Field::Unknown;
    }
    static std::string_view field_name(Field field) {
        // Unknown equals kFieldCount, one past the end of kNames, so it must not be used as an
        // index.
        return field == Field::Unknown ? std::string_view() : kNames[static_cast<unsigned>(field)];
    }

    std::string* string_field(Field field) {
        FileListItem& item = m_items.back();
        switch (field) {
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
        case Field::Unknown:
            return &m_discard;
        default:
            return nullptr;
        }
    }

    // Common path for values that are not stored: accepts them inside a skipped value or under an
    // unknown key, and otherwise builds the message for the current state. A number inside UIDir,
    // for example, gives "invalid type: integer, expected a string". The type argument serves only
    // the message; value tells null from the rest.
    bool scalar(std::string_view type, Value value) {
        switch (m_state) {
        case State::Skip:
            return true;
        case State::Item:
            if (m_field == Field::Unknown) {
                return true;
            }
            if (value == Value::Null && (m_field == Field::UICompatibility ||
                                         m_field == Field::UIIMG_Thumbs || m_field == Field::UIIMGs)) {
                return true; // absent and null mean the same
            }
            return wrong_type(type);
        case State::Compat:
            if (m_compat_key == 0) {
                return true;
            }
            return fail("invalid type: " + std::string(type) + ", expected a string");
        case State::Top:
            return fail("invalid type: " + std::string(type) + ", expected a sequence for `file list`");
        case State::List:
            return fail("invalid type: " + std::string(type) + ", expected a map for `FileListItem`");
        default:
            return fail("invalid type: " + std::string(type) + ", expected a string");
        }
    }

    // Words the refusal for the current item key. The callers deal with Unknown first, so m_key is
    // not empty here. A fractional UIDate gives "invalid type: floating point, expected i64 for
    // `UIDate`".
    bool wrong_type(std::string_view type) {
        std::string_view expected = "a string";
        if (m_field == Field::UIDate) {
            expected = "i64";
        } else if (m_field == Field::UICompatibility || m_field == Field::UIDir ||
                   m_field == Field::UIIMG_Thumbs || m_field == Field::UIIMGs) {
            expected = "a sequence";
        }
        return fail("invalid type: " + std::string(type) + ", expected " + std::string(expected) + " for `" +
                    std::string(m_key) + "`");
    }

    bool timestamp(std::int64_t ms, bool negative) {
        if (negative) {
            return fail("timestamp out of range");
        }
        if (ms > kMaxMillis) {
            return fail("invalid timestamp");
        }
        m_items.back().UIDate = core::Millis{std::chrono::milliseconds{ms}};
        return true;
    }

    // The target lies inside the last record. The pointer holds until the list closes, since
    // m_items can grow only once the state is List again.
    bool begin_strings(std::vector<std::string>& target) {
        m_strings = &target;
        m_state = State::Strings;
        return true;
    }
    // Starts at 1 for the bracket that has just opened. For [[1], 2] under an unknown key m_skip
    // runs 1, 2, 1, 0, and end_skip() then restores the state given here.
    bool begin_skip(State back) {
        m_skip_back = back;
        m_skip = 1;
        m_state = State::Skip;
        return true;
    }
    bool end_skip() {
        if (--m_skip == 0) {
            m_state = m_skip_back;
        }
        return true;
    }
    bool fail(std::string message) {
        // Keeps the first message, the one nearest the cause, if fail() is called again.
        if (m_error.empty()) {
            m_error = std::move(message);
        }
        return false;
    }

    std::vector<FileListItem> m_items;
    State m_state = State::Top;
    State m_skip_back = State::Top;
    int m_skip = 0;
    Field m_field = Field::Unknown;
    std::string_view m_key;
    unsigned m_seen = 0;
    std::vector<std::string>* m_strings = nullptr;
    Compatibility m_compat;
    int m_compat_key = 0;
    unsigned m_compat_seen = 0;
    // Takes strings under unknown item keys; each one overwrites the last and none is read.
    std::string m_discard;
    // Empty means success to take(), so a message passed to fail() must not be empty.
    std::string m_error;
};

inline std::expected<std::vector<core::FileListItem>, std::string>
parse_file_list_sax(std::string_view text) {
    FileListSax handler;
    // The result can be ignored because a callback that returns false has recorded its reason
    // through fail(), and take() reports it. The last two arguments make the parse strict about
    // trailing text and treat comments as errors.
    nlohmann::json::sax_parse(text, &handler, nlohmann::json::input_format_t::json, true, false);
    return handler.take();
}

} // namespace velkyn::bench
