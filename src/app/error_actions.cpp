/*
 * Works on message text alone: one half reads an operation back out of an error title, the other
 * splits a message to a given width. A title must match the known wording, letter case included,
 * or no retry comes back. Wrapping leaves all sizing to the caller's `measure`, which is called
 * again for each longer prefix, so a long line costs many calls.
 */
#include "src/app/error_actions.h"

#include <algorithm>
#include <charconv>

namespace velkyn::app {

namespace {

// The id at the end of "... (#12)" or "... addon 12".
std::optional<std::int32_t> trailing_id(std::string_view title) {
    if (title.ends_with(')')) {
        const auto open = title.rfind("(#");
        if (open == std::string_view::npos) {
            return std::nullopt;
        }
        // The 3 taken off are "(#" and ")": in "Foo (#12)" `open` is 4 and the size 9, so two
        // characters from position 6 remain, "12".
        title = title.substr(open + 2, title.size() - open - 3);
    } else {
        const auto space = title.rfind(' ');
        if (space == std::string_view::npos || !title.substr(0, space).ends_with("addon")) {
            return std::nullopt;
        }
        title = title.substr(space + 1);
    }
    std::int32_t id = 0;
    const auto [end, error] = std::from_chars(title.data(), title.data() + title.size(), id);
    // The number has to fill the whole remainder; "12a" is refused.
    if (error != std::errc() || end != title.data() + title.size() || title.empty()) {
        return std::nullopt;
    }
    return id;
}

} // namespace

std::optional<Retry> retry_for(std::string_view title) {
    if (title == "Checking for addon updates") {
        return Retry{Retry::Kind::CatalogueUpdate, 0};
    }
    if (title == "Updating TTC PriceTable") {
        return Retry{Retry::Kind::PriceTable, 0};
    }
    if (title == "Updating HarvestMap data") {
        return Retry{Retry::Kind::HarvestMap, 0};
    }
    const bool install = title.starts_with("Error installing ") || title.starts_with("Installing addon ");
    const bool update = title.starts_with("Error updating ") || title.starts_with("Updating addon ");
    if (!install && !update) {
        return std::nullopt;
    }
    const auto id = trailing_id(title);
    if (!id) {
        return std::nullopt;
    }
    return Retry{install ? Retry::Kind::Install : Retry::Kind::Update, *id};
}

std::vector<std::string> wrap_lines(std::string_view text, float width,
                                    const std::function<float(std::string_view)>& measure) {
    std::vector<std::string> lines;
    while (true) {
        const auto feed = text.find('\n');
        std::string_view rest = text.substr(0, feed);
        // An empty piece still passes through here once, which keeps blank lines.
        do {
            if (measure(rest) <= width) {
                lines.emplace_back(rest);
                break;
            }
            // The longest start that fits, then the last good break inside it.
            std::size_t fits = 1;
            // Counting from 1 means a character wider than `width` is still taken, so each round
            // shortens `rest` and the loop ends.
            while (fits < rest.size() && measure(rest.substr(0, fits + 1)) <= width) {
                ++fits;
            }
            while (fits > 1 && fits < rest.size() &&
                   (static_cast<unsigned char>(rest[fits]) & 0xC0) == 0x80) {
                --fits; // never inside a UTF-8 character
            }
            std::size_t cut = fits;
            std::size_t next = fits;
            // Looks one character past the fit, since the space at a break is dropped: "aaa bbb"
            // with room for three gives "aaa" and "bbb". A space at position 0 is passed over, as
            // it would make an empty line.
            if (const auto space = rest.substr(0, fits + 1).rfind(' ');
                space != std::string_view::npos && space > 0) {
                cut = space;
                next = space + 1;
            } else if (const auto slash = rest.substr(0, fits).rfind('/'); slash != std::string_view::npos) {
                // The slash stays at the end of its line, unlike a space.
                cut = slash + 1;
                next = slash + 1;
            }
            if (cut == 0) {
                cut = next = std::max<std::size_t>(fits, 1);
            }
            lines.emplace_back(rest.substr(0, cut));
            rest.remove_prefix(next);
        } while (!rest.empty());
        if (feed == std::string_view::npos) {
            break;
        }
        text.remove_prefix(feed + 1);
    }
    return lines;
}

} // namespace velkyn::app
