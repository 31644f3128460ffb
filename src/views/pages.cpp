#include "src/views/pages.h"

#include "src/views/addon_details.h"
#include "src/views/errors.h"
#include "src/views/health.h"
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

app::ViewResponse draw_health(app::App& app, ui::Gui& gui) {
    return show_health(gui, app.health);
}

app::ViewResponse draw_details(app::App& app, ui::Gui& gui) {
    return show_details(gui, app.details, app.service);
}

void use_service_tasks(app::App& app) {
    if (!app.details.tasks.details) {
        app.details.tasks = details_tasks(app.runtime);
    }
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
    case app::View::Health:
        return &draw_health;
    case app::View::Details:
        return &draw_details;
    case app::View::Settings:
        return &draw_settings;
    case app::View::None:
    case app::View::FindMore:
    case app::View::Author:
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
    hooks.show_details = [](app::App& app, std::int32_t id) {
        use_service_tasks(app);
        open_details(app.details, app.service, id);
    };
    hooks.refresh = [](app::App& app) {
        use_service_tasks(app);
        refresh_details(app.details, app.service);
    };
    hooks.installed_loaded = [](app::App& app) {
        set_installed(app.installed_view, *app.installed.value());
        app.health.stale = true; // the folder changed, or was read again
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
