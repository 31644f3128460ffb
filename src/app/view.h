// The pages of the window and a page's answer for one frame. Plain values; any thread.
#pragma once

#include "src/app/service_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velkyn::app {

enum class View : std::uint8_t {
    None = 0,
    MissingDependencies = 1,
    Installed = 2,
    FindMore = 3,
    Author = 4,
    Settings = 5,
    Details = 6,
    Errors = 7,
    Quit = 8,
    Health = 9,
};

enum class ResponseKind : std::uint8_t {
    None = 0,
    ShowDetails = 1,
    Refresh = 2,
    ShowAuthor = 3,
    CheckForUpdates = 4,
    Update = 5,
    UpdateAll = 6,
    Install = 7,
    ResolveDependencies = 8,
    Remove = 9,
    Back = 10,
    Rollback = 11,
};

// What a page asks the application to do after drawing one frame; a fresh one asks nothing.
struct ViewResponse {
    ResponseKind kind = ResponseKind::None;
    std::int32_t addon_id = 0;
    std::vector<std::int32_t> addon_ids;
    std::string author;
    std::vector<DependencyChoice> dependency_choices;
    std::string version;        // Rollback: the kept version to put back
    bool with_settings = false; // Rollback: its saved settings too

    static ViewResponse of(ResponseKind kind, std::int32_t id = 0) {
        ViewResponse response;
        response.kind = kind;
        response.addon_id = id;
        return response;
    }
};

} // namespace velkyn::app
