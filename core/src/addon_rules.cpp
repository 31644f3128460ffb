#include "core/src/addon_rules.h"

#include "core/src/text.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace velkyn::core {
namespace {

// Puts `addons` into the order given by `order` (a permutation of its indices).
void permute(std::vector<AddonInfo>& addons, const std::vector<std::size_t>& order) {
    std::vector<AddonInfo> sorted;
    sorted.reserve(addons.size());
    for (const std::size_t i : order) {
        sorted.push_back(std::move(addons[i]));
    }
    addons = std::move(sorted);
}

template <class Key> void sort_by_keys(std::vector<std::size_t>& order, const std::vector<Key>& keys) {
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
}

} // namespace

bool update_available(bool installed, std::string_view installed_version,
                      std::string_view catalogue_version) {
    return installed && installed_version != catalogue_version;
}

bool update_available(const AddonInfo& addon) {
    return update_available(addon.installed, addon.installed_version.value_or(std::string()), addon.version);
}

std::int32_t count_value(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return 0;
    }
    std::string_view digits = *text;
    if (digits.front() == '+' && digits.size() > 1 && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return 0;
    }
    return value;
}

bool is_popular(const AddonInfo& addon) {
    return count_value(addon.download_total) > 5000;
}

bool default_ascending(SortField field) {
    return field == SortField::Name || field == SortField::Author || field == SortField::Id;
}

void sort_addons(std::vector<AddonInfo>& addons, SortField field, bool ascending) {
    permute(addons, sort_order(addons, field, ascending));
}

std::vector<std::size_t> sort_order(std::span<const AddonInfo> addons, SortField field, bool ascending) {
    std::vector<std::size_t> order(addons.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Keys are made once per add-on: lower-casing inside the comparison would repeat it n log n times.
    switch (field) {
    case SortField::Name:
    case SortField::Author:
    case SortField::Date: {
        std::vector<std::string> keys;
        keys.reserve(addons.size());
        for (const AddonInfo& addon : addons) {
            keys.push_back(field == SortField::Name     ? lower_case(addon.name)
                           : field == SortField::Author ? lower_case(addon.author_name)
                                                        : addon.date);
        }
        sort_by_keys(order, keys);
        break;
    }
    case SortField::TotalDownloads:
    case SortField::MonthlyDownloads:
    case SortField::Likes:
    case SortField::Id: {
        std::vector<std::int32_t> keys;
        keys.reserve(addons.size());
        for (const AddonInfo& addon : addons) {
            keys.push_back(field == SortField::TotalDownloads     ? count_value(addon.download_total)
                           : field == SortField::MonthlyDownloads ? count_value(addon.download_monthly)
                           : field == SortField::Likes            ? count_value(addon.favorite_total)
                                                                  : addon.id);
        }
        sort_by_keys(order, keys);
        break;
    }
    }
    if (!ascending) {
        std::reverse(order.begin(), order.end());
    }
    std::stable_partition(order.begin(), order.end(),
                          [&addons](std::size_t i) { return update_available(addons[i]); });
    return order;
}

std::vector<const AddonInfo*> filter_addons(std::span<const AddonInfo> addons,
                                            std::string_view lowered_filter) {
    std::vector<const AddonInfo*> matches;
    for (const AddonInfo& addon : addons) {
        if (lower_case(addon.name).find(lowered_filter) != std::string::npos) {
            matches.push_back(&addon);
        }
    }
    return matches;
}

std::vector<AddonInfo> search_by_name(std::vector<AddonInfo> addons, std::string_view text) {
    const std::string lowered = lower_case(text);
    std::erase_if(addons, [&lowered](const AddonInfo& addon) {
        return lower_case(addon.name).find(lowered) == std::string::npos;
    });
    std::stable_sort(addons.begin(), addons.end(), [](const AddonInfo& a, const AddonInfo& b) {
        return count_value(a.download_total) > count_value(b.download_total);
    });
    return addons;
}

} // namespace velkyn::core
