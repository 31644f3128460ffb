// How the catalogue pages (Find More, an author's add-ons) start their reads: each entry starts one
// background task and returns its handle at once. The window runs the service's queries on the task
// runtime; tests hand in tasks of their own. Main thread.
#pragma once

#include "src/app/service_types.h"
#include "src/app/task_slot.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velkyn::views {

struct CatalogueQueries {
    std::function<app::TaskSlot<app::CategoryList>::Handle()> categories;
    std::function<app::TaskSlot<app::AddonList>::Handle(std::int32_t category)> category_addons;
    std::function<app::TaskSlot<app::AddonList>::Handle(const std::string& author)> author_addons;
    // Where failures are listed (the service's error list in the window).
    std::function<void(std::string_view title, std::string_view message)> on_error;

    // The sink a task slot reports its failures to.
    void report_error(std::string_view title, std::string_view message) const {
        if (on_error) {
            on_error(title, message);
        }
    }
};

// Starts `query` into `slot`; a query this build does not offer leaves the slot as it was.
template <class T, class Query, class... Args>
void start_query(app::TaskSlot<T>& slot, const Query& query, Args&&... args) {
    if (query) {
        slot.start(query(std::forward<Args>(args)...));
    }
}

} // namespace velkyn::views
