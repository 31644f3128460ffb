// Dependency folders: which declared folders no installed add-on provides, one add-on's dependency report,
// and the player's decisions about missing folders. Free functions over a service copy: safe on any thread.
#pragma once

#include "core/src/service/error.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velkyn::core {

class AddonService;

// One (missing folder, candidate add-on) row; a folder without candidates has one row without an option.
struct MissingDependency {
    std::string missing_dir;
    std::string required_by; // names of the installed add-ons that declare the folder, joined with ", "
    std::optional<std::int32_t> option_id;
    std::optional<std::string> option_name;

    bool operator==(const MissingDependency&) const = default;
};

struct AddonRef {
    std::int32_t id = 0;
    std::string name;

    bool operator==(const AddonRef&) const = default;
};

// One folder an add-on declares, and how it stands.
struct DependencyEntry {
    struct Installed { // an installed add-on provides the folder
        AddonRef addon;
        bool operator==(const Installed&) const = default;
    };
    struct SatisfiedBy { // the player named this add-on; the name is empty when it is not in the catalogue
        AddonRef addon;
        bool operator==(const SatisfiedBy&) const = default;
    };
    struct Ignored {
        bool operator==(const Ignored&) const = default;
    };
    struct Missing { // candidates in ranking order, possibly none
        std::vector<AddonRef> candidates;
        bool operator==(const Missing&) const = default;
    };

    using State = std::variant<Installed, SatisfiedBy, Ignored, Missing>;

    std::string dir;
    State state;

    bool operator==(const DependencyEntry&) const = default;
};

struct AddonDependencies {
    std::vector<DependencyEntry> dependencies;
    std::vector<AddonRef> dependents;     // installed add-ons needing a folder this one provides, by name
    std::vector<AddonRef> installed_list; // every installed add-on, by name

    bool operator==(const AddonDependencies&) const = default;
};

// The decision about one missing folder.
struct DependencyChoice {
    std::string dir;
    std::string required_by;
    std::optional<std::int32_t> selected;           // an installed add-on or one of `to_install`
    std::map<std::int32_t, std::string> to_install; // the catalogue add-ons that provide the folder
    bool ignore = false;

    bool operator==(const DependencyChoice&) const = default;
};

// The folders declared by installed add-ons that no installed add-on provides and nobody decided about,
// each with its candidates best first, ordered by folder. DbGet on failure.
ServiceResult<std::vector<MissingDependency>> missing_dependencies(const AddonService& service);

// The dependency report of add-on `id`. DbGet on failure; nothing is returned in part.
ServiceResult<AddonDependencies> addon_dependencies(const AddonService& service, std::int32_t id);

// Record the player's decision about folder `dir` (replacing an earlier one). DbPutError on failure, also
// when `id` is not a catalogue add-on.
ServiceResult<void> ignore_dependency(const AddonService& service, std::string_view dir);
ServiceResult<void> satisfy_dependency(const AddonService& service, std::string_view dir, std::int32_t id);

// Forgets the decision about `dir`; forgetting one that does not exist succeeds. DbDelete on failure.
ServiceResult<void> revoke_dependency(const AddonService& service, std::string_view dir);

// Installs each (folder, add-on id) pair in order and records the add-on as satisfying the folder. The
// first failed install ends the operation with its error; earlier pairs stay installed and recorded.
ServiceResult<void> install_dependencies(const AddonService& service,
                                         std::span<const std::pair<std::string, std::int32_t>> pairs);

// Applies the Missing Dependencies choices: installs, one after the other, each selected add-on that is one
// of its folder's suggestions (a failure goes to the error list and the rest go on), then records the
// decision of every folder whose chosen suggestion installed (or that needed no install) in one
// statement, whose failure is returned as the bare database error. A suggestion already being worked
// on elsewhere is not installed here, and its folder is not recorded.
ServiceResult<void> resolve_dependencies(const AddonService& service,
                                         std::span<const DependencyChoice> choices);

} // namespace velkyn::core
