#include "src/app/app.h"

#include "core/src/game_guard.h"
#include "core/src/log.h"

#include <cstdio>
#include <fmt/format.h>

namespace velkyn::app {

namespace {

template <class Slot, class Start, class... Args>
void start_in(Slot& slot, const Start& start, Args&&... args) {
    // An operation the core does not offer leaves the slot as it was.
    if (start) {
        slot.start(start(std::forward<Args>(args)...));
    }
}

} // namespace

App::App(core::AddonService service_, core::TaskRuntime& runtime_, Operations operations_, PageHooks hooks_,
         AppOptions options)
    : service(std::move(service_)), runtime(runtime_), operations(std::move(operations_)),
      hooks(std::move(hooks_)), dialogs(runtime_), m_saved_config(service.config),
      m_smoke_test(options.smoke_test) {
    nav.current = View::Installed;
    nav.previous = View::None;
    if (service.config.update_on_launch) {
        check_for_updates();
    } else {
        if (service.config.update_ttc_pricetable) {
            start_price_table();
        }
        if (service.config.update_hm_data) {
            start_harvestmap();
        }
        load_installed();
    }
}

void App::start_price_table() {
    start_in(price_table, operations.update_price_table, service);
}

void App::start_harvestmap() {
    start_in(harvestmap, operations.update_harvestmap_data, service);
}

void App::check_for_updates() {
    log::logger(log::kApp)->info("Checking for updates");
    start_in(update_list, operations.update_addon_list, service);
    if (service.config.update_ttc_pricetable) {
        start_price_table();
    }
    if (service.config.update_hm_data) {
        start_harvestmap();
    }
}

void App::load_installed() {
    if (installed.running()) {
        return;
    }
    log::logger(log::kApp)->info("Getting installed addons");
    start_in(installed, operations.get_installed_addons, service);
}

void App::refresh() {
    load_installed();
    if (hooks.refresh) {
        hooks.refresh(*this);
    }
}

void App::save_config() {
    // The command line may have saved since the window last did (a price table, say): only the keys the
    // window changed go onto the file, so its values stay.
    if (service.save_config(m_saved_config, service.config)) {
        m_saved_config = service.config;
    }
}

FrameOutcome App::update(const FrameInput& input) {
    FrameOutcome outcome;
    // 1. The smoke test only proves that the window comes up: print once, close, touch nothing.
    if (m_smoke_test) {
        if (!m_smoke_printed) {
            std::fputs(kSmokeLine.data(), stdout);
            std::fflush(stdout);
            m_smoke_printed = true;
        }
        outcome.close_window = true;
        outcome.draw = false;
        return outcome;
    }
    // 2. Closing: the configuration is written once more.
    if (input.close_requested) {
        save_config();
    }
    if (input.quit_requested) {
        request_quit();
    }
    // A log file the disk no longer takes drops its lines without stopping anything; the player hears of
    // it once, on the Errors page.
    if (auto failure = log::take_write_failure()) {
        service.report_error(kTitleLog, *failure);
    }
    // 3. Mouse back button.
    if (input.back_pressed) {
        nav.go_back();
    }
    // 4. A finished catalogue update reloads the installed list, whose rows then show the updates.
    // A failed one (offline, say) still loads the list from the catalogue copy at hand, so the player is
    // not left without the installed add-ons; the failure waits on the Errors page.
    if (update_list.poll(kTitleUpdateList, service) == PollResult::Failed) {
        load_installed();
    }
    if (update_list.ready() && !installed.running()) {
        update_list.consume();
        log::logger(log::kApp)->info("Updated addon list.");
        load_installed();
    }
    // 5. Price table: remember the versions and the time, then save.
    price_table.poll(kTitlePriceTable, service);
    if (const PriceTableUpdate* update = price_table.consume()) {
        log::logger(log::kApp)->info("Updated TTC PriceTable.");
        core::apply_price_table_update(service.config, *update);
        save_config();
    }
    // 6. HarvestMap: remember the zone hashes and the exchange time, then save.
    harvestmap.poll(kTitleHarvestMap, service);
    if (harvestmap.ready()) {
        log::logger(log::kApp)->info("Updated HarvestMap data.");
        core::apply_harvestmap_update(service.config, *harvestmap.value());
        save_config();
        harvestmap.clear();
    }
    // 7. The installed list waits while updates run, so a batch of updates reloads it once.
    if (updates.empty()) {
        installed.poll(kTitleInstalled, service);
        if (const InstalledList* list = installed.consume()) {
            m_shown_installed = true;
            start_in(missing, operations.missing_dependencies, service);
            installed_ids.clear();
            for (const auto& addon : *list) {
                installed_ids.insert(addon.id);
            }
            if (hooks.installed_loaded) {
                hooks.installed_loaded(*this);
            }
        }
    }
    // 8. Missing dependencies: show their page once per appearance, leave it when none are left.
    missing.poll(kTitleMissing, service);
    if (const MissingList* rows = missing.consume()) {
        if (hooks.missing_loaded) {
            hooks.missing_loaded(*this);
        }
        const bool any_missing = !rows->empty();
        if (any_missing && !m_missing_shown) {
            nav.navigate(View::MissingDependencies);
        } else if (!any_missing && nav.current == View::MissingDependencies) {
            nav.go_back();
        }
        m_missing_shown = any_missing;
    }
    // 9. Resolving dependencies and removing an add-on both end in a refresh.
    bool refresh_requested = false;
    resolve.poll(kTitleResolve, service);
    if (resolve.consume()) {
        refresh_requested = true;
    }
    removal.poll(kTitleRemove, service);
    if (removal.consume()) {
        refresh_requested = true;
    }
    // 10. Per-add-on tasks leave their map when they end (install reports its own failures).
    bool updates_removed = false;
    for (auto it = updates.begin(); it != updates.end();) {
        const PollResult result = it->second.poll(fmt::format("Updating addon {}", it->first), service);
        if (result == PollResult::Succeeded || result == PollResult::Failed || result == PollResult::Idle) {
            if (result == PollResult::Succeeded) {
                log::logger(log::kApp)->info("Updated addon: {}", it->first);
            }
            it = updates.erase(it);
            updates_removed = true;
        } else {
            ++it;
        }
    }
    bool install_removed = false;
    for (auto it = installs.begin(); it != installs.end();) {
        const PollResult result = it->second.poll(fmt::format("Installing addon {}", it->first), service);
        if (result != PollResult::Pending) {
            it = installs.erase(it);
            install_removed = true;
        } else {
            ++it;
        }
    }
    // A rollback, done or failed, may have changed the folders and the kept versions.
    for (auto it = rollbacks.begin(); it != rollbacks.end();) {
        if (it->second.poll(kTitleRollback, service) != PollResult::Pending) {
            it = rollbacks.erase(it);
            refresh_requested = true;
        } else {
            ++it;
        }
    }
    // 11. One refresh for all of it; updates only once the last one has finished.
    if (refresh_requested || install_removed || (updates_removed && updates.empty())) {
        refresh();
    }
    // A quit that waited for add-on work closes the window once the work is over.
    if (m_quit == QuitStep::Waiting && !addon_work_running()) {
        outcome.close_window = true;
    }
    return outcome;
}

void App::respond(const ViewResponse& response) {
    switch (response.kind) {
    case ResponseKind::None:
        break;
    case ResponseKind::ShowDetails:
        if (hooks.show_details) {
            hooks.show_details(*this, response.addon_id);
        }
        if (nav.current != View::Details && has_page(View::Details)) {
            nav.navigate(View::Details);
        }
        break;
    case ResponseKind::Refresh:
        refresh();
        break;
    case ResponseKind::ShowAuthor:
        if (hooks.show_author) {
            hooks.show_author(*this, response.author);
        }
        if (has_page(View::Author)) {
            nav.navigate(View::Author);
        }
        break;
    case ResponseKind::CheckForUpdates:
        check_for_updates();
        break;
    case ResponseKind::Update:
        start_addon_work(response.addon_id, core::AddonWork::Update);
        break;
    case ResponseKind::UpdateAll:
        for (const std::int32_t id : response.addon_ids) {
            start_addon_work(id, core::AddonWork::Update);
        }
        break;
    case ResponseKind::Install:
        start_addon_work(response.addon_id, core::AddonWork::Install);
        break;
    case ResponseKind::ResolveDependencies:
        start_in(resolve, operations.resolve_dependencies, service, response.dependency_choices);
        nav.go_back();
        break;
    case ResponseKind::Remove:
        start_addon_work(response.addon_id, core::AddonWork::Remove);
        break;
    case ResponseKind::Back:
        nav.go_back();
        break;
    case ResponseKind::Rollback:
        start_addon_work(response.addon_id, core::AddonWork::Rollback, response.version,
                         response.with_settings);
        break;
    }
}

void App::retry(const Retry& retry) {
    switch (retry.kind) {
    case Retry::Kind::CatalogueUpdate:
        check_for_updates();
        break;
    case Retry::Kind::PriceTable:
        start_price_table();
        break;
    case Retry::Kind::HarvestMap:
        start_harvestmap();
        break;
    case Retry::Kind::Install:
        start_addon_work(retry.addon_id, core::AddonWork::Install);
        break;
    case Retry::Kind::Update:
        start_addon_work(retry.addon_id, core::AddonWork::Update);
        break;
    }
}

bool App::unseen_errors() const {
    const auto records = service.list_errors();
    return !records.empty() && (!m_errors_seen || records.back().time > *m_errors_seen);
}

void App::errors_seen() {
    const auto records = service.list_errors();
    if (!records.empty()) {
        m_errors_seen = records.back().time;
    }
}

bool App::addon_work_running() const {
    return !service.in_flight->empty() || resolve.pending();
}

void App::request_quit() {
    if (m_quit == QuitStep::Waiting) {
        return;
    }
    m_quit = addon_work_running() ? QuitStep::Asking : QuitStep::Waiting;
}

void App::answer_quit(QuitAnswer answer) {
    switch (answer) {
    case QuitAnswer::Wait:
        m_quit = QuitStep::Waiting;
        break;
    case QuitAnswer::Cancel:
        // Downloads stop at their next block and work not begun does nothing: files are written only
        // after a complete download, so those add-ons stay as they were. Unpacking under way finishes.
        // Work held back for the game (a dependency resolve among it) is given up as well.
        service.in_flight->cancel_all();
        core::stop_waiting_for_game();
        m_quit = QuitStep::Waiting;
        break;
    case QuitAnswer::Stay:
        m_quit = QuitStep::None;
        break;
    }
}

void App::start_addon_work(std::int32_t id, core::AddonWork work, const std::string& version,
                           bool with_settings) {
    auto claim = service.in_flight->claim(id, work);
    if (!claim) {
        return;
    }
    switch (work) {
    case core::AddonWork::Install:
        start_in(installs[id], operations.install, service, std::move(*claim), false);
        break;
    case core::AddonWork::Update:
        start_in(updates[id], operations.install, service, std::move(*claim), true);
        break;
    case core::AddonWork::Remove:
        start_in(removal, operations.remove, service, std::move(*claim));
        break;
    case core::AddonWork::Rollback:
        start_in(rollbacks[id], operations.rollback, service, std::move(*claim), version, with_settings);
        break;
    }
}

bool App::has_page(View view) const {
    return !hooks.has_page || hooks.has_page(view);
}

Layout App::layout() const {
    if (!m_shown_installed && (update_list.running() || installed.running())) {
        return Layout::Loading;
    }
    if (service.config.onboard) {
        return Layout::Onboarding;
    }
    return Layout::Normal;
}

View App::view_to_draw() {
    if (nav.current == View::None) {
        nav.current = View::Installed;
    }
    return nav.current;
}

std::vector<StatusLine> App::status_lines() const {
    Activity activity;
    activity.catalogue = update_list.running();
    activity.installed = installed.running() && !activity.catalogue;
    activity.price_table = price_table.running();
    activity.harvestmap = harvestmap.running();
    auto lines = app::status_lines(activity, service.in_flight->snapshot());
    if (core::tasks_waiting_for_game() > 0) {
        lines.push_back(StatusLine{std::string(core::kWaitingForGame), std::nullopt});
    }
    // A quit that waits for the work says so right above "Quit", or the window would seem to have
    // ignored it.
    if (m_quit == QuitStep::Waiting) {
        lines.insert(lines.begin(), StatusLine{std::string(kQuittingWhenDone), std::nullopt});
    }
    return lines;
}

std::string_view App::loading_text() const {
    return app::loading_text(update_list.running());
}

} // namespace velkyn::app
