/*
 * Connects the frame loop to the pages: page_for maps a view to the function that draws it, and
 * page_hooks supplies callbacks for events such as a finished load or a refresh. The draw
 * functions share one signature so that they fit a single function pointer type, and they hand
 * over the state their page keeps in Pages, if it has any. The find-more and author pages reach
 * the catalogue through catalogue_queries, which is built anew for each draw or hook call. Nothing
 * here keeps state of its own.
 */
#include "src/views/pages.h"

#include "src/views/errors.h"

namespace velkyn::views {

namespace {

app::ViewResponse draw_installed(app::App& app, Pages& pages, ui::Gui& gui) {
    // Called on each draw, before the page is shown, so that the page works on what this call has
    // put into its state.
    load_kept_versions(pages.installed, app.operations.kept_versions, app.service);
    return show_installed(gui, pages.installed);
}

app::ViewResponse draw_missing(app::App&, Pages& pages, ui::Gui& gui) {
    return show_missing_dependencies(gui, pages.missing_deps);
}

// The catalogue reads of the App's operations, each on a copy of its service; failures go to its list.
CatalogueQueries catalogue_queries(app::App& app) {
    CatalogueQueries queries;
    const app::Operations& ops = app.operations;
    // An operation that is not set leaves its query empty. Wrapping it regardless would give a
    // query that looks callable and throws std::bad_function_call when run.
    if (ops.list_categories) {
        // The App is captured by reference, so the operation and the service are looked up when
        // the query runs, and the App must still exist then.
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

app::ViewResponse draw_find_more(app::App& app, Pages& pages, ui::Gui& gui) {
    return show_find_more(gui, pages.find_more, catalogue_queries(app));
}

app::ViewResponse draw_author(app::App& app, Pages& pages, ui::Gui& gui) {
    return show_author(gui, pages.author, catalogue_queries(app));
}

app::ViewResponse draw_health(app::App&, Pages& pages, ui::Gui& gui) {
    return show_health(gui, pages.health);
}

app::ViewResponse draw_details(app::App& app, Pages& pages, ui::Gui& gui) {
    return show_details(gui, pages.details, app.service);
}

app::ViewResponse draw_settings_page(app::App& app, Pages& pages, ui::Gui& gui) {
    return draw_settings(app, pages.settings, gui);
}

app::ViewResponse draw_errors_page(app::App& app, Pages&, ui::Gui& gui) {
    return draw_errors(app, gui);
}

void use_service_tasks(app::App& app, DetailsState& details) {
    // The `details` member being set marks the tasks as built, so they are created once, on first
    // use, and later calls keep them.
    if (!details.tasks.details) {
        details.tasks = details_tasks(app.runtime);
    }
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added view. None and Quit draw nothing and give null, which has_page reports as no page.
DrawPage page_for(app::View view) {
    switch (view) {
    case app::View::Errors:
        return &draw_errors_page;
    case app::View::Installed:
        return &draw_installed;
    case app::View::MissingDependencies:
        return &draw_missing;
    case app::View::Health:
        return &draw_health;
    case app::View::Details:
        return &draw_details;
    case app::View::Settings:
        return &draw_settings_page;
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

app::PageHooks page_hooks(Pages& pages) {
    app::PageHooks hooks;
    hooks.has_page = [](app::View view) {
        return page_for(view) != nullptr;
    };
    hooks.show_details = [&pages](app::App& app, std::int32_t id) {
        // The tasks must be in place before open_details works on the same state. The refresh hook
        // keeps the same order.
        use_service_tasks(app, pages.details);
        open_details(pages.details, app.service, id);
    };
    hooks.refresh = [&pages](app::App& app) {
        use_service_tasks(app, pages.details);
        refresh_details(pages.details, app.service);
        // One set of queries serves both refreshes.
        const CatalogueQueries queries = catalogue_queries(app);
        refresh_find_more(pages.find_more, queries);
        refresh_author(pages.author, queries);
    };
    hooks.show_author = [&pages](app::App& app, const std::string& author) {
        open_author(pages.author, author, catalogue_queries(app));
    };
    hooks.installed_loaded = [&pages](app::App& app) {
        // The value is dereferenced unchecked: this hook may run only once the installed list is
        // there. The missing_loaded hook relies on its own list in the same way.
        set_installed(pages.installed, *app.installed.value());
        pages.health.stale = true; // the folder changed, or was read again
        // Whatever changed it may have kept a version: the history is measured again.
        pages.settings.history_size.clear();
    };
    hooks.missing_loaded = [&pages](app::App& app) {
        const app::MissingList& rows = *app.missing.value();
        // A reload started after the check leaves no list at hand: keep the names until it comes.
        if (app.installed.value()) {
            group_missing(pages.missing_deps, rows, *app.installed.value());
        } else {
            regroup_missing(pages.missing_deps, rows);
        }
    };
    return hooks;
}

} // namespace velkyn::views
