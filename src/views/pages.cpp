#include "src/views/pages.h"

#include "src/views/addon_details.h"
#include "src/views/author.h"
#include "src/views/errors.h"
#include "src/views/health.h"
#include "src/views/installed.h"
#include "src/views/missing_deps.h"
#include "src/views/search.h"
#include "src/views/settings.h"

namespace velkyn::views {

namespace {

app::ViewResponse draw_installed(app::App& app, ui::Gui& gui) {
    load_kept_versions(app.installed_view, app.operations.kept_versions, app.service);
    return show_installed(gui, app.installed_view);
}

app::ViewResponse draw_missing(app::App& app, ui::Gui& gui) {
    return show_missing_dependencies(gui, app.missing_deps);
}

// The catalogue reads of the App's operations, each on a copy of its service; failures go to its list.
CatalogueQueries catalogue_queries(app::App& app) {
    CatalogueQueries queries;
    const app::Operations& ops = app.operations;
    if (ops.list_categories) {
        queries.categories = [&app] {
            return app.operations.list_categories(app.service);
        };
    }
    if (ops.category_addons) {
        queries.category_addons = [&app](std::int32_t id) {
            return app.operations.category_addons(app.service, id);
        };
    }
    if (ops.author_addons) {
        queries.author_addons = [&app](const std::string& author) {
            return app.operations.author_addons(app.service, author);
        };
    }
    queries.on_error = [&app](std::string_view title, std::string_view message) {
        app.service.report_error(title, message);
    };
    return queries;
}

app::ViewResponse draw_find_more(app::App& app, ui::Gui& gui) {
    return show_find_more(gui, app.find_more, catalogue_queries(app));
}

app::ViewResponse draw_author(app::App& app, ui::Gui& gui) {
    return show_author(gui, app.author_view, catalogue_queries(app));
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
    case app::View::FindMore:
        return &draw_find_more;
    case app::View::Author:
        return &draw_author;
    case app::View::None:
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
        const CatalogueQueries queries = catalogue_queries(app);
        refresh_find_more(app.find_more, queries);
        refresh_author(app.author_view, queries);
    };
    hooks.show_author = [](app::App& app) {
        open_author(app.author_view, app.author, catalogue_queries(app));
    };
    hooks.installed_loaded = [](app::App& app) {
        set_installed(app.installed_view, *app.installed.value());
        app.health.stale = true; // the folder changed, or was read again
        // Whatever changed it may have kept a version: the history is measured again.
        app.settings.history_size.clear();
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
