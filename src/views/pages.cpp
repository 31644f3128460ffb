#include "src/views/pages.h"

#include "src/views/errors.h"

namespace velkyn::views {

DrawPage page_for(app::View view) {
    switch (view) {
    case app::View::Errors:
        return &draw_errors;
    case app::View::None:
    case app::View::MissingDependencies:
    case app::View::Installed:
    case app::View::FindMore:
    case app::View::Author:
    case app::View::Settings:
    case app::View::Details:
    case app::View::Quit:
        break;
    }
    return nullptr;
}

app::PageHooks page_hooks() {
    return {};
}

} // namespace velkyn::views
