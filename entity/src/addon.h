// Row of table addon: one catalogue add-on (the catalogue calls them files).
// Plain value type with no behaviour; safe to copy and use on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkyn::entity {

struct Addon {
    int32_t id{};
    // Kept as the decimal text the catalogue sends; SQLite's integer affinity on category.id makes it
    // match the category all the same.
    std::string category_id;
    std::string version;
    std::string date; // UTC, "YYYY-MM-DD hh:mm:ss[.fraction] UTC"
    std::string name;
    std::optional<std::string> author_name;
    std::optional<std::string> file_info_url;
    // Counters stay text as the catalogue sends them; queries that rank by them cast.
    std::optional<std::string> download_total;
    std::optional<std::string> download_monthly;
    std::optional<std::string> favorite_total;
    std::optional<std::string> md5;
    std::optional<std::string> file_name;
    std::optional<std::string> download;

    bool operator==(const Addon&) const = default;
};

} // namespace velkyn::entity
