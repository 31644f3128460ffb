// Test helpers: add-on list rows made short, and a list whose every sort key orders it differently.
#pragma once

#include "core/src/service/queries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::testing {

// Fills the remaining text fields with fixed values, so a test sets only the one it is about.
inline core::AddonInfo row(std::int32_t id, std::string name) {
    core::AddonInfo info;
    info.id = id;
    info.name = std::move(name);
    info.author_name = "author";
    info.version = "1.0";
    info.date = "2024-01-01 00:00:00 UTC";
    return info;
}

inline std::vector<std::int32_t> ids(const std::vector<core::AddonInfo>& list) {
    std::vector<std::int32_t> out;
    for (const auto& addon : list) {
        out.push_back(addon.id);
    }
    return out;
}

// The same for lists of pointers, none of which may be null. The order of the list is kept, so a
// test can compare it with the expected ids.
inline std::vector<std::int32_t> ids(const std::vector<const core::AddonInfo*>& list) {
    std::vector<std::int32_t> out;
    for (const auto* addon : list) {
        out.push_back(addon->id);
    }
    return out;
}

// Five add-ons whose every key orders them differently; none has an update.
inline std::vector<core::AddonInfo> sample() {
    std::vector<core::AddonInfo> list;
    // Starts from row and overrides what differs, so the version stays "1.0" throughout.
    auto add = [&list](std::int32_t id, std::string name, std::string author, std::string date,
                       std::optional<std::string> total, std::optional<std::string> monthly,
                       std::optional<std::string> likes) {
        core::AddonInfo info = row(id, std::move(name));
        info.author_name = std::move(author);
        info.date = std::move(date);
        info.download_total = std::move(total);
        info.download_monthly = std::move(monthly);
        info.favorite_total = std::move(likes);
        list.push_back(std::move(info));
    };
    // The counts are text, and some are missing, negative or not numbers at all. "2147483648" is
    // one more than a 32-bit signed integer can hold. By id the order is -4, 2, 7, 12, 30, and by
    // date 2, 7, 30, 12, -4, where the last two differ only in the hour.
    add(30, "beta", "Zed", "2023-05-01 10:00:00 UTC", "700", "9", "abc");
    add(-4, "Älpha", "adam", "2024-02-01 10:00:00 UTC", "x12", "50", "3");
    add(7, "alpha", "Mia", "2022-12-31 23:59:59 UTC", "15000", std::nullopt, "40");
    add(12, "Gamma", "ÉMILE", "2024-02-01 09:00:00 UTC", std::nullopt, "2147483648", "1000");
    add(2, "delta", "bob", "2019-01-01 00:00:00 UTC", "-5", "-1", std::nullopt);
    return list;
}

} // namespace velkyn::testing
