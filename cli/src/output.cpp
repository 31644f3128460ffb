#include "cli/src/output.h"

#include "core/src/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utf8proc.h>

namespace velkyn::cli {
namespace {

// East Asian Wide and Fullwidth characters take two columns, and so do the code points not yet assigned
// in the blocks reserved for ideographs, which a newer font may already draw.
bool is_wide(utf8proc_int32_t c, utf8proc_category_t category) {
    if (utf8proc_charwidth(c) == 2) {
        return true;
    }
    return category == UTF8PROC_CATEGORY_CN &&
           ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD));
}

} // namespace

std::size_t display_width(std::string_view text) {
    // An ill-formed sequence shows as one replacement character, one column wide.
    std::string repaired;
    if (!core::is_valid_utf8(text)) {
        repaired = core::decode_utf8_lossy(text);
        text = repaired;
    }
    std::size_t width = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &c);
        if (length <= 0) {
            break;
        }
        bytes += length;
        left -= length;
        const auto category = utf8proc_category(c);
        if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
            category == UTF8PROC_CATEGORY_CF || c == 0x200B) {
            continue;
        }
        width += is_wide(c, category) ? 2 : 1;
    }
    return width;
}

std::string terminal_text(std::string_view text, bool one_line) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool kept = !one_line && (byte == '\n' || byte == '\t' || (byte == '\r' && next == '\n'));
        if ((byte < 0x20 && !kept) || byte == 0x7F) {
            out += kReplacement;
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) { // U+0080 to U+009F
            out += kReplacement;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string format_table(const TableRows& raw_rows) {
    TableRows rows;
    rows.reserve(raw_rows.size());
    for (const auto& raw_row : raw_rows) {
        auto& row = rows.emplace_back();
        for (const auto& cell : raw_row) {
            row.push_back(terminal_text(cell, true));
        }
    }
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], display_width(row[i]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line.append(widths[i] - display_width(row[i]) + 2, ' ');
            }
        }
        // A row shorter than the others, or ending in empty cells, leaves no spaces behind.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        text += '\n';
    }
    return text;
}

void print_table(const TableRows& rows) {
    std::fputs(format_table(rows).c_str(), stdout);
}

std::string json_text(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void print_json(const Json& value) {
    std::puts(json_text(value).c_str());
}

std::string iso_date(std::string_view stored) {
    // "YYYY-MM-DD hh:mm:ss[.mmm] UTC"
    constexpr std::string_view kZone = " UTC";
    const auto digits = [&](std::size_t from, std::size_t count) {
        return stored.size() >= from + count &&
               std::all_of(stored.begin() + from, stored.begin() + from + count,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool shaped = stored.ends_with(kZone) && digits(0, 4) && stored[4] == '-' && digits(5, 2) &&
                        stored[7] == '-' && digits(8, 2) && stored[10] == ' ' && digits(11, 2) &&
                        stored[13] == ':' && digits(14, 2) && stored[16] == ':' && digits(17, 2) &&
                        (stored.size() == 19 + kZone.size() ||
                         (stored.size() == 23 + kZone.size() && stored[19] == '.' && digits(20, 3)));
    if (!shaped) {
        return std::string(stored);
    }
    std::string iso(stored.substr(0, stored.size() - kZone.size()));
    iso[10] = 'T';
    iso += 'Z';
    return iso;
}

Json addon_json(const core::AddonInfo& addon) {
    Json out;
    out["id"] = addon.id;
    out["name"] = addon.name;
    out["author_name"] = addon.author_name;
    out["category"] = addon.category;
    out["version"] = addon.version;
    out["date"] = iso_date(addon.date);
    out["installed"] = addon.installed;
    out["installed_version"] = optional_json(addon.installed_version);
    out["download_total"] = optional_json(addon.download_total);
    out["download_monthly"] = optional_json(addon.download_monthly);
    out["favorite_total"] = optional_json(addon.favorite_total);
    out["file_info_url"] = addon.file_info_url;
    out["download"] = optional_json(addon.download);
    out["file_name"] = optional_json(addon.file_name);
    out["md5"] = optional_json(addon.md5);
    out["description"] = optional_json(addon.description);
    out["change_log"] = optional_json(addon.change_log);
    out["game_compat_version"] = optional_json(addon.game_compat_version);
    out["game_compat_name"] = optional_json(addon.game_compat_name);
    out["category_icon"] = optional_json(addon.category_icon);
    return out;
}

std::optional<std::int32_t> parse_addon_id(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int32_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return id;
}

} // namespace velkyn::cli
