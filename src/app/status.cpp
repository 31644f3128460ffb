/*
 * Turns flags and per-add-on states into display lines, built from scratch on each call with
 * nothing kept in between. The flag-driven lines come first and carry no fraction; add-on work is
 * then grouped by kind, with one line for each kind that has at least one add-on.
 */
#include "src/app/status.h"

#include <array>
#include <fmt/format.h>

namespace velkyn::app {

namespace {

float work_share(const core::WorkState& state) {
    // There is no default label, so a compiler can warn when a stage is added; the return after
    // the switch covers values outside the named stages.
    switch (state.stage) {
    case core::WorkStage::Queued:
    case core::WorkStage::WaitingForGame:
    case core::WorkStage::WaitingForOther:
        return 0.0f;
    case core::WorkStage::Downloading:
        return static_cast<float>(state.fraction().value_or(0.0));
    case core::WorkStage::Unpacking:
        return 1.0f;
    }
    return 0.0f;
}

} // namespace

std::string addon_count(std::size_t count) {
    return fmt::format("{} {}", count, count == 1 ? "addon" : "addons");
}

std::vector<StatusLine> status_lines(const Activity& activity,
                                     const std::map<std::int32_t, core::WorkState>& work) {
    std::vector<StatusLine> lines;
    if (activity.price_table) {
        lines.push_back({"Updating TTC PriceTable", std::nullopt});
    }
    if (activity.harvestmap) {
        lines.push_back({"Updating HarvestMap data", std::nullopt});
    }
    if (activity.catalogue) {
        lines.push_back({"Updating catalogue", std::nullopt});
    }
    if (activity.installed) {
        lines.push_back({"Loading installed addons", std::nullopt});
    }
    // The array order is the order of the lines, so moving an entry moves its line.
    constexpr std::array<std::pair<core::AddonWork, std::string_view>, 4> kinds{{
        {core::AddonWork::Install, "Installing"},
        {core::AddonWork::Update, "Updating"},
        {core::AddonWork::Remove, "Removing"},
        {core::AddonWork::Rollback, "Rolling back"},
    }};
    for (const auto& [kind, verb] : kinds) {
        std::size_t count = 0;
        float done = 0.0f;
        for (const auto& [id, state] : work) {
            if (state.work == kind) {
                ++count;
                done += work_share(state);
            }
        }
        // Also keeps the division from meeting a zero count. Two installs, one unpacking (1.0) and
        // one half downloaded (0.5), give "Installing 2 addons" at 0.75.
        if (count > 0) {
            lines.push_back(
                {fmt::format("{} {}", verb, addon_count(count)), done / static_cast<float>(count)});
        }
    }
    return lines;
}

std::string_view loading_text(bool catalogue) {
    return catalogue ? "Updating catalogue" : "Loading installed addons";
}

} // namespace velkyn::app
