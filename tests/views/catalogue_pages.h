// Test helper for the catalogue pages: their queries as tasks the test finishes by hand, with the calls
// and the listed failures recorded.
#pragma once

#include "src/views/catalogue_queries.h"
#include "tests/app/app_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace velkyn::testing {

// The runtime in tasks is declared first, so it is destroyed last, after the gates opened on it.
struct QueryScript {
    Script tasks; // the runtime and the gates
    Gates<app::CategoryList> categories;
    Gates<app::AddonList> category_addons;
    std::vector<std::int32_t> category_calls;
    Gates<app::AddonList> author_addons;
    std::vector<std::string> author_calls;
    std::vector<std::pair<std::string, std::string>> errors; // title, message

    template <class T> auto open(Gates<T>& gates) { return tasks.open(gates); }

    // The functions handed out hold a pointer to this object, so it must stay in place and outlive
    // the queries and whatever page holds them.
    views::CatalogueQueries queries() {
        views::CatalogueQueries q;
        q.categories = [this] {
            return open(categories);
        };
        q.category_addons = [this](std::int32_t id) {
            // Noted before the task opens, so a test can check the call while the answer is still
            // outstanding.
            category_calls.push_back(id);
            return open(category_addons);
        };
        q.author_addons = [this](const std::string& author) {
            author_calls.push_back(author);
            return open(author_addons);
        };
        q.on_error = [this](std::string_view title, std::string_view message) {
            // Copies both views into strings, since the text behind them may end with the call.
            errors.emplace_back(title, message);
        };
        return q;
    }

    // Runs before the members go, so gates a test left unfinished are released while the runtime
    // still exists.
    ~QueryScript() {
        Script::release(categories);
        Script::release(category_addons);
        Script::release(author_addons);
    }
};

// Version and date are the same for each entry, so lists differ by id, name, downloads and author.
inline app::AddonInfo listed(std::int32_t id, std::string name, std::string downloads,
                             std::string author = "Author") {
    app::AddonInfo info;
    info.id = id;
    info.name = std::move(name);
    info.author_name = std::move(author);
    info.version = "1.0";
    info.date = "2024-02-18 10:00:00 UTC";
    info.download_total = std::move(downloads);
    return info;
}

} // namespace velkyn::testing
