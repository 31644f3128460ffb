/*
 * Decodes the JSON array of file-list items into `FileListItem` records. `read_file_list` parses
 * the text with simdjson, maps each key to a `Field`, and lets `read_field` pick the reader that
 * checks the JSON type and writes into the record. A reader that returns false makes the whole
 * call give nullopt, so half-filled records never reach the caller. Elements and string views
 * point into memory of the parser, which is why the readers copy what they keep.
 */
#include "core/src/file_list_reader.h"

#include <array>
#include <cstdint>
#include <simdjson.h>
#include <string>

namespace velkyn::core::detail {
namespace {

using simdjson::dom::element;

// Accepts JSON strings only; a number such as 5 is refused, not converted. The copy lets the
// record outlive the parser that owns `view`.
bool read_text(element value, std::string& out) {
    std::string_view view;
    if (value.get_string().get(view) != simdjson::SUCCESS) {
        return false;
    }
    out.assign(view);
    return true;
}

// A repeated key replaces the earlier list, as it does in the tree decoder.
bool read_texts(element value, std::vector<std::string>& out) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        return false;
    }
    out.clear();
    out.reserve(array.size());
    for (element entry : array) {
        if (!read_text(entry, out.emplace_back())) {
            return false;
        }
    }
    return true;
}

// Absent and null mean the same; a later null also undoes an earlier list under the same key.
bool read_optional_texts(element value, std::optional<std::vector<std::string>>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    // `emplace` starts a fresh list even when an earlier one is there. An empty array thus gives a
    // list that is present but empty, unlike null.
    return read_texts(value, out.emplace());
}

bool read_compatibility(element value, std::optional<std::vector<Compatibility>>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        return false;
    }
    auto& list = out.emplace();
    list.reserve(array.size());
    for (element entry : array) {
        simdjson::dom::object object;
        if (entry.get_object().get(object) != simdjson::SUCCESS) {
            return false;
        }
        Compatibility& compatibility = list.emplace_back();
        // The flags tell a missing key from an empty text: {"version":"","name":""} is accepted,
        // {"version":"1"} is refused. Other keys in the object are ignored.
        bool version = false;
        bool name = false;
        for (const auto [key, field] : object) {
            if (key == "version") {
                version = true;
                if (!read_text(field, compatibility.version)) {
                    return false;
                }
            } else if (key == "name") {
                name = true;
                if (!read_text(field, compatibility.name)) {
                    return false;
                }
            }
        }
        if (!version || !name) {
            return false;
        }
    }
    return true;
}

// The date must be a JSON integer of milliseconds from 0 to `kMaxMillis`, both included; a string
// or a number with a fraction, even 1.0, is refused.
bool read_date(element value, Millis& out) {
    std::int64_t ms = 0;
    if (value.get_int64().get(ms) != simdjson::SUCCESS || ms < 0 || ms > kMaxMillis) {
        return false;
    }
    out = Millis{std::chrono::milliseconds{ms}};
    return true;
}

// A new `Field` needs its own case here: without one it reaches the final `return false`, and
// every list containing that key is refused. `Unknown` gives true so that extra keys do no harm.
bool read_field(Field field, element value, FileListItem& item) {
    switch (field) {
    case Field::UID:
        return read_text(value, item.UID);
    case Field::UICATID:
        return read_text(value, item.UICATID);
    case Field::UIVersion:
        return read_text(value, item.UIVersion);
    case Field::UIDate:
        return read_date(value, item.UIDate);
    case Field::UIName:
        return read_text(value, item.UIName);
    case Field::UIAuthorName:
        return read_text(value, item.UIAuthorName);
    case Field::UIFileInfoURL:
        return read_text(value, item.UIFileInfoURL);
    case Field::UIDownloadTotal:
        return read_text(value, item.UIDownloadTotal);
    case Field::UIDownloadMonthly:
        return read_text(value, item.UIDownloadMonthly);
    case Field::UIFavoriteTotal:
        return read_text(value, item.UIFavoriteTotal);
    case Field::UIDir:
        return read_texts(value, item.UIDir);
    case Field::UICompatibility:
        return read_compatibility(value, item.UICompatibility);
    case Field::UIIMG_Thumbs:
        return read_optional_texts(value, item.UIIMG_Thumbs);
    case Field::UIIMGs:
        return read_optional_texts(value, item.UIIMGs);
    case Field::Unknown:
        return true;
    }
    return false;
}

} // namespace

std::optional<std::vector<FileListItem>> read_file_list(std::string_view text) {
    // A parser of its own per call: its buffers are megabytes, and syncs are minutes apart.
    simdjson::dom::parser parser;
    element document;
    // The last argument lets simdjson copy the text into a padded buffer; it reads a little past
    // the end, and a string_view promises no room there.
    if (parser.parse(text.data(), text.size(), true).get(document) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    simdjson::dom::array list;
    if (document.get_array().get(list) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::vector<FileListItem> items;
    items.reserve(list.size());
    for (element entry : list) {
        simdjson::dom::object object;
        if (entry.get_object().get(object) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        FileListItem& item = items.emplace_back();
        // One bit per known key, at the position of its `Field` value. UID is bit 0 and UIDir bit
        // 10, so `kRequired` is 2047; an item without UIDate (bit 3) reaches at most 2039 in those
        // bits and is refused.
        unsigned seen = 0;
        for (const auto [key, value] : object) {
            const Field field = field_of(key);
            if (!read_field(field, value, item)) {
                return std::nullopt;
            }
            if (field != Field::Unknown) {
                seen |= 1u << static_cast<unsigned>(field);
            }
        }
        // Masking first leaves the bits of the three optional lists out of the comparison, so they
        // may be set or not.
        if ((seen & kRequired) != kRequired) {
            return std::nullopt;
        }
    }
    return items;
}

} // namespace velkyn::core::detail
