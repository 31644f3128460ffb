// The Missing Dependencies page: one decision per missing folder (ignore, already installed, or install a
// suggestion) and the one "Install" that hands them all back. Main thread.
#pragma once

#include "core/src/service/dependencies.h"
#include "core/src/service/queries.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velkyn::app {
struct ViewResponse;
}
namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

// The decision about one folder and its suggestions in the check's ranking, best first: the choice's
// `to_install` map keeps no ranking of its own.
struct MissingGroup {
    core::DependencyChoice choice;
    std::vector<std::int32_t> ranked;
};

struct MissingDepsState {
    std::map<std::string, MissingGroup> groups;                // by folder name
    std::map<std::int32_t, std::string> installed_names;       // every installed add-on
    std::map<std::string, std::int32_t> installed_ids_by_name; // one entry per distinct name
};

// Rebuilds the state from the check's rows (as delivered: by folder, best candidate first) and the
// installed list; every earlier decision is dropped. Each folder starts with its best suggestion chosen.
void group_missing(MissingDepsState& state, std::span<const core::MissingDependency> rows,
                   std::span<const core::AddonInfo> installed);

// The same while no installed list is at hand: the groups are rebuilt and the installed names kept.
void regroup_missing(MissingDepsState& state, std::span<const core::MissingDependency> rows);

// "Install" is enabled when every folder is ignored or has an add-on chosen.
bool install_enabled(const MissingDepsState& state);

// The choices "Install" sends, one per folder in the page's order.
std::vector<core::DependencyChoice> dependency_choices(const MissingDepsState& state);

// Draws the page; answers ResolveDependencies with the choices when "Install" is clicked.
app::ViewResponse show_missing_dependencies(ui::Gui& gui, MissingDepsState& state);

} // namespace velkyn::views
