#include "src/views/pages.h"

#include "src/views/errors.h"
#include "src/views/installed.h"
#include "src/views/missing_deps.h"
#include "src/views/settings.h"

namespace velkyn::views {

namespace {

app::ViewResponse draw_installed(app::App& app, ui::Gui& gui) {
    return show_installed(gui, app.installed_view);
}

app::ViewResponse draw_missing(app::App& app, ui::Gui& gui) {
    return show_missing_dependencies(gui, app.missing_deps);
}

} // namespace

DrawPage page_for(app::View view) {
    switch (view) {
    case app::View::Errors:
        return &draw_errors;
    case app::View::Installed:
        return &draw_installed;
    case app::View::MissingDependencies:
        return &draw_missing;
    case app::View::Settings:
        return &draw_settings;
    case app::View::None:
    case app::View::FindMore:
    case app::View::Author:
    case app::View::Details:
    case app::View::Quit:
        break;
    }
    return nullptr;
}

app::PageHooks page_hooks() {
    app::PageHooks hooks;
    hooks.has_page = [](app::View view) {
        return page_for(view) != nullptr;
    };
    hooks.installed_loaded = [](app::App& app) {
        set_installed(app.installed_view, *app.installed.value());
    };
    hooks.missing_loaded = [](app::App& app) {
        const app::MissingList& rows = *app.missing.value();
        // A reload started after the check leaves no list at hand: keep the names until it comes.
        if (app.installed.value()) {
            group_missing(app.missing_deps, rows, *app.installed.value());
        } else {
            regroup_missing(app.missing_deps, rows);
        }
    };
    return hooks;
}

} // namespace velkyn::views
