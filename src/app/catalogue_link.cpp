/*
 * Narrows a link by cutting string_view pieces off it, without copying: scheme, host, fragment,
 * path, last segment and then, if needed, the query. Each step relies on the cuts before it, so
 * their order matters. The views point into the caller's text and none outlives the call, as only
 * a number is returned. Letter case is folded for ASCII letters alone, independent of the locale.
 */
#include "src/app/catalogue_link.h"

#include <charconv>

namespace velkyn::app {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ci(text.substr(0, prefix.size()), prefix);
}

// The decimal digits at the start of `text` as an id; nothing when there are none or they overflow.
std::optional<std::int32_t> leading_number(std::string_view text) {
    // Counting the digits first keeps from_chars from seeing a minus sign, which it would accept:
    // "-5" gives nothing, "1234-Name.html" gives 1234.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    if (error != std::errc() || end != text.data() + digits) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> catalogue_addon_id(std::string_view link) {
    if (const auto scheme = link.find("://"); scheme != std::string_view::npos) {
        link.remove_prefix(scheme + 3);
    }
    const std::size_t slash = link.find('/');
    std::string_view host = link.substr(0, slash);
    if (starts_with_ci(host, "www.")) {
        host.remove_prefix(4);
    }
    // Past this check `slash` is a real position; the substr below would throw on npos.
    if (!equals_ci(host, kCatalogueHost) || slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = link.substr(slash);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    std::string_view path = rest.substr(0, question);
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // With no slash left, rfind gives npos and adding 1 wraps to 0, so the segment is the whole
    // path, which is empty by then.
    const std::string_view segment = path.substr(path.rfind('/') + 1);
    if (starts_with_ci(segment, "info")) {
        return leading_number(segment.substr(4));
    }
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        // The first match decides: "id=x&id=5" gives nothing.
        if (starts_with_ci(parameter, "id=")) {
            return leading_number(parameter.substr(3));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

} // namespace velkyn::app
