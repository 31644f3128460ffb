/*
 * Lower-cases text, reads counter texts as integers, and combines the two to filter and order a
 * list of add-ons. The search lower-cases its query once and each name in turn, drops the names
 * that lack it, then sorts what is left by download count. Bad input raises no error: text that
 * cannot be mapped comes back as given, and an unreadable count is 0.
 */
#include "core/src/addon_text.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <unicode/ucasemap.h>

namespace velkyn::core {

std::string lower_case(std::string_view text) {
    // ASCII text skips ICU. The cast matters where char is signed: bytes from 0x80 up would
    // compare as negative and pass as ASCII.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lowered(text);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lowered;
    }
    // A case map is not to be shared between threads while in use; one per thread keeps this callable
    // from tasks as well as from the frame.
    thread_local const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> owned(
        [] {
            UErrorCode status = U_ZERO_ERROR;
            return ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        }(),
        &ucasemap_close);
    const UCaseMap* map = owned.get();
    // The bound keeps size * 3 / 2 + 4 within the 32-bit lengths ICU takes.
    if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
        return std::string(text);
    }
    // Lower-casing grows UTF-8 text by at most half again (e.g. U+0130, two bytes, becomes three).
    std::string lowered(text.size() * 3 / 2 + 4, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucasemap_utf8ToLower(map, lowered.data(), static_cast<std::int32_t>(lowered.size()), text.data(),
                             static_cast<std::int32_t>(text.size()), &status);
    // On overflow ICU returns the length it needs. The retry has no room for a terminator, which
    // is only a warning, not a U_FAILURE. The status is reset because ICU functions do nothing
    // when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        lowered.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        ucasemap_utf8ToLower(map, lowered.data(), length, text.data(), static_cast<std::int32_t>(text.size()),
                             &status);
    }
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    lowered.resize(static_cast<std::size_t>(length));
    return lowered;
}

std::int32_t count_value(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return 0;
    }
    std::string_view digits = *text;
    // from_chars takes no leading plus. It is dropped from "+12" but left on "+-5", which then
    // fails and counts as 0 instead of -5.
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

std::vector<AddonInfo> search_by_name(std::vector<AddonInfo> addons, std::string_view text) {
    const std::string lowered = lower_case(text);
    std::erase_if(addons, [&lowered](const AddonInfo& addon) {
        // An empty query is found at position 0 of any name, so it removes nothing.
        return lower_case(addon.name).find(lowered) == std::string::npos;
    });
    std::stable_sort(addons.begin(), addons.end(), [](const AddonInfo& a, const AddonInfo& b) {
        return count_value(a.download_total) > count_value(b.download_total);
    });
    return addons;
}

} // namespace velkyn::core
