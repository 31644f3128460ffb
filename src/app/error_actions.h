// What the Errors page offers for an entry beside copying it: running its operation again, known from
// the title it was listed under, and its message broken into lines that wrap long addresses at "/".
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::app {

struct Retry {
    enum class Kind { CatalogueUpdate, PriceTable, HarvestMap, Install, Update };
    Kind kind = Kind::CatalogueUpdate;
    std::int32_t addon_id = 0; // Install and Update

    bool operator==(const Retry&) const = default;
};

// The operation behind an error title, when it can run again: the catalogue update, the companion
// updates, and an add-on's install or update ("Error installing Foo (#12)", "Installing addon 12").
std::optional<Retry> retry_for(std::string_view title);

// `text` in lines no wider than `width` as `measure` sizes them: breaks at spaces, else after a "/"
// (so addresses part between their pieces), else anywhere. Line feeds in the text are kept.
std::vector<std::string> wrap_lines(std::string_view text, float width,
                                    const std::function<float(std::string_view)>& measure);

} // namespace velkyn::app
