/*
 * Draws the Settings page and turns finished dialogs and tasks into changes of the configuration
 * and requests to the rest of the program. Each frame `draw_settings` first runs `poll_settings`,
 * which takes the results of the slots in `SettingsState` and starts the work that follows from
 * them, and then lays out the sections from the top down. A path can come from a dialog, a typed
 * entry or, for the add-on folder, a found choice; whichever it is, it ends in the same starting
 * function. The sections share the one configuration in `app.service`, and the caller gets at most
 * one response per frame.
 */
#include "src/views/settings.h"

#include "core/src/game_folders.h"
#include "core/src/platform.h"
#include "core/src/service/history.h"
#include "src/app/app.h"
#include "src/platform/dialogs.h"
#include "src/platform/open_url.h"
#include "src/ui/theme.h"
#include "src/ui/widgets.h"
#include "src/views/addon_details.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

namespace {

// Each title is handed to the poll of one slot in `poll_settings`; a dialog and the task it leads
// to have separate titles.
constexpr std::string_view kTitleFolderDialog = "Selecting addon directory";
constexpr std::string_view kTitleClearInstalled = "Clearing installed addons";
constexpr std::string_view kTitleMinionDialog = "Selecting Minion backup file";
constexpr std::string_view kTitleMinionImport = "Importing Minion backup";
constexpr std::string_view kTitleBackupDialog = "Selecting backup file";
constexpr std::string_view kTitleBackup = "Backing up addon data";
constexpr std::string_view kTitleRestoreDialog = "Selecting restore file";
constexpr std::string_view kTitleRestore = "Restoring addon data";
constexpr std::string_view kTitleClearCache = "Clearing cache";
constexpr std::string_view kTitleHistorySize = "Measuring the history";
constexpr std::string_view kTitleClearHistory = "Clearing history";

// The operation is tested before it is called, and its result goes straight into the slot. Nothing
// is returned, so a caller that needs to know whether work began has to ask the slot.
template <class Slot, class Start, class... Args>
void start_in(Slot& slot, const Start& start, Args&&... args) {
    // An operation this build does not offer leaves the slot as it was.
    if (start) {
        slot.start(start(std::forward<Args>(args)...));
    }
}

// Polls a task of the page; true once when it has finished successfully, after which the slot is empty.
bool finished(app::TaskSlot<void>& slot, std::string_view title, const core::AddonService& service) {
    slot.poll(title, service);
    if (slot.consume()) {
        slot.clear();
        return true;
    }
    // An empty slot, a running task and a failed one all give false here, so the callers can act
    // on success alone.
    return false;
}

// The time is floored to whole seconds before the conversion, because `to_time_t` may round finer
// times either way. The format then drops the seconds, so 14:05:59 reads 14:05 UTC, and
// `fmt::gmtime` keeps the machine's own time zone out of it.
std::string utc_minutes(core::UtcTime time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    return fmt::format("{:%Y-%m-%d %H:%M} UTC", fmt::gmtime(seconds));
}

// A link in the colour of a pressed button.
bool link(std::string_view label) {
    return ui::link(label, ImGui::GetStyle().Colors[ImGuiCol_ButtonActive]);
}

void open_link(app::App& app, std::string_view url) {
    ui::open_url_or_report(app.service, url);
}

// Moves body text that follows heading-sized items on their line down to their middle.
void centre_on_heading_line(ui::Gui& gui, float padding = 0.0f) {
    // Half the difference of the two font sizes: with a heading of 24 and body text of 16 the
    // cursor moves down by 4. `padding` is for lines led by a framed button, whose label starts
    // one frame padding below the top of the line.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + padding +
                         (gui.fonts.heading->FontSize - ImGui::GetFontSize()) / 2);
}

bool heading_button(ui::Gui& gui, std::string_view label, bool enabled = true) {
    return ui::button(label, enabled, gui.fonts.heading);
}

// The note about changing folders, in a thin rounded frame.
void folder_note(ui::Gui& gui) {
    constexpr float margin = 10.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
    ImGui::BeginGroup();
    // The wrap position is counted from the window's left edge, and the cursor already stands one
    // margin in. Taking off both margins therefore ends the text one margin before the frame: for
    // a width of 400 it is 380 wide, from 10 to 390.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * margin);
    ui::strong(gui, "ℹ NOTE");
    ImGui::SameLine();
    std::string note =
        "Changing the addon folder will not move any previously installed addons! Any previously "
        "tracked addons will become unmanaged even if the folder is changed back.";
    // Only the presence of the variable counts, not its value.
    if (std::getenv("container") != nullptr) {
        note += " Ensure the flatpak has permission for the chosen directory!";
    }
    ui::text(note);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The height of the wrapped text is known only once the group has ended, so the frame is drawn
    // after its contents. It is an outline without a fill and cannot cover them.
    const float bottom = ImGui::GetItemRectMax().y + margin;
    draw->AddRect(start, ImVec2(start.x + width, bottom), ImGui::GetColorU32(gui.colors.frame_border), 4.0f,
                  0, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
    // Moving the cursor alone adds nothing to the layout. The item of zero height makes the
    // frame's lower margin part of the content, and what follows starts below it.
    ImGui::Dummy(ImVec2(width, 0.0f));
}

// The warning and install link of a companion update whose add-on is missing.
app::ViewResponse missing_companion(ui::Gui& gui, std::string_view name, std::int32_t id) {
    ImGui::PushTextWrapPos(0.0f);
    ui::text_colored(gui.colors.warning,
                     fmt::format("⚠ {} is not installed; this update won't take effect without it.", name));
    ImGui::PopTextWrapPos();
    ImGui::SameLine();
    // The add-on id goes into the widget's id, so links of different add-ons stay apart whatever
    // their labels say.
    ImGui::PushID(id);
    const bool clicked = link(fmt::format("Install {}", name));
    ImGui::PopID();
    // The link installs nothing by itself: the click asks the caller to show the add-on's details.
    return clicked ? app::ViewResponse::of(app::ResponseKind::ShowDetails, id) : app::ViewResponse{};
}

// The configured folder comes first, then the start folder that onboarding uses, then the general
// dialog home. Only an empty setting is passed over here; whether the configured folder still
// exists is not looked at.
std::filesystem::path browse_start(const app::App& app) {
    const auto& current = app.service.config.addon_dir;
    if (!current.empty()) {
        return current;
    }
    auto start = core::onboarding_start_dir();
    return start ? *start : ui::dialog_home();
}

// Starts a backup or restore of `file`, remembered for the note under their buttons.
void start_file_task(app::TaskSlot<void>& slot, const decltype(app::Operations::backup)& start, app::App& app,
                     SettingsState& state, const std::filesystem::path& file) {
    // The target is stored before the start because the progress text and the final note both read
    // it while the path itself is gone. The old note is cleared so that an earlier success does
    // not stand beside the new run.
    state.file_target = file;
    state.file_note.clear();
    start_in(slot, start, app.service, file);
}

} // namespace

void choose_addon_folder(app::App& app, SettingsState& state, const std::filesystem::path& chosen) {
    const core::FolderCheck check = core::check_addon_folder(chosen);
    // The message is set before the verdict is acted on, so the page can explain a refusal as well
    // as an acceptance. A refused folder leaves both the configuration and the installed records
    // alone.
    state.folder_message = core::folder_check_message(check);
    state.folder_rejected = !check.usable();
    if (!check.usable()) {
        return;
    }
    app.service.config.addon_dir = check.folder;
    app.save_config();
    // The folder is saved before the clearing starts. There is no comparison with the previous
    // folder, so choosing the same one again clears the records too. The Refresh follows later,
    // when `poll_settings` sees this task finish.
    start_in(state.clear_installed, app.operations.clear_installed, app.service);
}

// Each dialog is looked at before the task it leads to, so a task started here is already polled
// in the same frame. Several tasks that finish together are merged into one Refresh.
app::ViewResponse poll_settings(app::App& app, SettingsState& state) {
    bool refresh = false;
    const auto& service = app.service;

    // The answer has two layers: the outer one says whether there is an answer at all, the inner
    // one whether it holds a path. Both are tested before the double dereference, and without a
    // path nothing starts. The other three dialogs follow the same pattern.
    if (auto answer = poll_dialog(state.folder_dialog, state.folder_entry, kTitleFolderDialog, service);
        answer && *answer) {
        choose_addon_folder(app, state, **answer);
    }
    // `|=` evaluates its right side even when `refresh` is already true. With `||` and the flag in
    // front, a finished task could keep the later ones from being polled in this frame.
    refresh |= finished(state.clear_installed, kTitleClearInstalled, service);

    if (auto answer = poll_dialog(state.minion_dialog, state.minion_entry, kTitleMinionDialog, service);
        answer && *answer) {
        start_in(state.minion_import, app.operations.import_minion, app.service, **answer);
    }
    refresh |= finished(state.minion_import, kTitleMinionImport, service);

    if (auto answer = poll_dialog(state.backup_dialog, state.backup_entry, kTitleBackupDialog, service);
        answer && *answer) {
        start_file_task(state.backup, app.operations.backup, app, state, **answer);
    }
    if (finished(state.backup, kTitleBackup, service)) {
        // Unlike a restore, a backup asks for no Refresh: it writes a file and leaves the lists as
        // they are.
        state.file_note = fmt::format("Backup saved to {}", shown_path(state.file_target));
    }

    if (auto answer = poll_dialog(state.restore_dialog, state.restore_entry, kTitleRestoreDialog, service);
        answer && *answer) {
        start_file_task(state.restore, app.operations.restore, app, state, **answer);
    }
    if (finished(state.restore, kTitleRestore, service)) {
        state.file_note = fmt::format("Restored from {}", shown_path(state.file_target));
        refresh = true;
    }

    if (finished(state.clear_cache, kTitleClearCache, service)) {
        state.cache_cleared = true;
        refresh = true;
    }

    state.history_size.poll(kTitleHistorySize, service);
    if (finished(state.clear_history, kTitleClearHistory, service)) {
        // Measured again, and the open details page learns that nothing is kept any more.
        state.history_size.clear();
        refresh = true;
    }
    // This starts the first measurement as well as the one after a clearing, which has just
    // emptied the slot above. While a measurement is running no second one is started.
    if (!state.history_size.value() && !state.history_size.running()) {
        start_in(state.history_size, app.operations.history_size, app.service);
    }
    return refresh ? app::ViewResponse::of(app::ResponseKind::Refresh) : app::ViewResponse{};
}

namespace {

// The kept versions: where they are, how much room they take, and a button to delete them.
void history_row(app::App& app, ui::Gui& gui, SettingsState& state) {
    // Until a size has been measured there is no text, and the button stands alone at the start of
    // the line.
    if (state.history_size.value()) {
        // Level with the taller heading-size button beside it, which keeps the line's top.
        const float top = ImGui::GetCursorPosY();
        centre_on_heading_line(gui);
        ImGui::AlignTextToFramePadding();
        ui::text(history_size_text(*state.history_size.value()));
        ImGui::SameLine();
        ImGui::SetCursorPosY(top);
    }
    // During the deletion a disabled button holds the place. Otherwise the button can be pressed
    // only for a measured size above zero: `value_or(0)` treats a size not yet known like an empty
    // history.
    if (state.clear_history.running()) {
        heading_button(gui, "Clearing...", false);
    } else if (heading_button(gui, "Clear history", state.history_size.value().value_or(0) > 0)) {
        start_in(state.clear_history, app.operations.clear_history, app.service);
    }
    ui::text(core::display_path(core::history_dir(app.service)));
}

} // namespace

std::string history_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKilobyte = 1024;
    // The limit is 1,048,576 bytes. Below it 0 gives 0 kB, 1 gives 1 kB and 1,025 gives 2 kB;
    // 1,048,575 still reads 1024 kB, and one byte more reads 1.0 MB.
    if (bytes < kKilobyte * kKilobyte) {
        // A few kept add-ons take kilobytes: rounded up, so something kept never reads as nothing.
        return fmt::format("Kept versions: {} kB", (bytes + kKilobyte - 1) / kKilobyte);
    }
    return fmt::format("Kept versions: {:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

app::ViewResponse draw_settings(app::App& app, SettingsState& state, ui::Gui& gui) {
    app::ViewResponse response = poll_settings(app, state);
    // Only one response can leave the page. The last one that is not None wins, so a clicked
    // install link takes the place of a Refresh from the poll, while a link that was not clicked
    // leaves that Refresh standing.
    const auto answer = [&response](app::ViewResponse given) {
        if (given.kind != app::ResponseKind::None) {
            response = std::move(given);
        }
    };
    core::Config& config = app.service.config;
    // Gathers the changes of the update switches and the region for a single save below. A new
    // add-on folder does not pass through it, since `choose_addon_folder` saves for itself.
    bool changed = false;

    ImGui::BeginChild("settings_scroll", ImVec2(0.0f, 0.0f), false);
    // 1. Theme.
    ui::gap();
    ImGui::PushFont(gui.fonts.heading);
    const std::string light = ui::glyphs("☀ Light");
    const std::string dark = ui::glyphs("🌙 Dark");
    const std::string system = ui::glyphs("Follow System");
    // A selectable without a size takes the rest of the line. Giving it the size of its text
    // leaves room for the other two choices beside it.
    if (ImGui::Selectable(light.c_str(), config.style == core::Style::Light, 0,
                          ImGui::CalcTextSize(light.c_str()))) {
        config.style = core::Style::Light;
        ui::apply_theme(core::Style::Light);
        // The colours were read before the page began to draw. Reading them again lets the rest of
        // this frame use the new theme, such as the note's frame and the warnings.
        gui.colors = ui::theme_colors();
    }
    ImGui::SameLine();
    if (ImGui::Selectable(dark.c_str(), config.style == core::Style::Dark, 0,
                          ImGui::CalcTextSize(dark.c_str()))) {
        config.style = core::Style::Dark;
        ui::apply_theme(core::Style::Dark);
        gui.colors = ui::theme_colors();
    }
    ImGui::SameLine();
    if (ImGui::Selectable(system.c_str(), config.style == core::Style::System, 0,
                          ImGui::CalcTextSize(system.c_str()))) {
        config.style = core::Style::System; // takes effect at the next start
    }
    ImGui::PopFont();
    ImGui::SameLine();
    centre_on_heading_line(gui);
    ui::text("requires app restart to take effect");

    // 2-4. The AddOns folder.
    ui::gap();
    ui::heading(gui, "Game AddOn folder");
    ui::gap();
    folder_note(gui);
    ui::gap();
    if (heading_button(gui, "🗁 Browse...", !state.folder_dialog.running())) {
        state.folder_dialog.start(app.dialogs.start(ui::DialogKind::Folder, browse_start(app)));
    }
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0.0f);
    ui::text(shown_path(config.addon_dir));
    ImGui::PopTextWrapPos();
    // Found folders and typed paths go through the same check as an answer from the dialog, so no
    // path reaches the configuration unchecked from here.
    if (auto found = found_folder_choices(state.found_folders, config.addon_dir)) {
        choose_addon_folder(app, state, *found);
    }
    if (auto typed = draw_path_entry(gui, state.folder_entry, "folder_entry", "folder")) {
        choose_addon_folder(app, state, *typed);
    }
    if (!state.folder_message.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        if (state.folder_rejected) {
            ui::text_colored(gui.colors.warning, "⚠ " + state.folder_message);
        } else {
            ui::text(state.folder_message);
        }
        ImGui::PopTextWrapPos();
    }

    // 5-13. Updates.
    ui::gap();
    ImGui::Separator();
    ui::heading(gui, "Updates");
    ui::gap();
    changed |= ImGui::Checkbox("Check for addon updates on launch", &config.update_on_launch);
    ui::gap();
    // The arrow of a combo box is as wide as the frame is high; the second frame height is room
    // around the text.
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("ALL").x + ImGui::GetFrameHeight() * 2);
    // ImGui needs text with a terminating zero, which the `std::string` supplies; it lives until
    // the call has returned.
    if (ImGui::BeginCombo("TTC Region", std::string(core::ttc_region_name(config.ttc_region)).c_str())) {
        constexpr std::pair<const char*, core::TtcRegion> regions[] = {
            {"NA", core::TtcRegion::NA}, {"EU", core::TtcRegion::EU}, {"All", core::TtcRegion::ALL}};
        for (const auto& [label, region] : regions) {
            if (ImGui::Selectable(label, config.ttc_region == region)) {
                // Compared before the assignment, so picking the region that is already set causes
                // no save.
                changed |= config.ttc_region != region;
                config.ttc_region = region;
            }
        }
        ImGui::EndCombo();
    }
    ui::gap();
    changed |= ImGui::Checkbox("Update TTC PriceTable", &config.update_ttc_pricetable);
    ImGui::SameLine();
    ui::text("(requires TamrielTradeCentre to be installed)");
    // The warning needs both the switch turned on and the add-on missing, and it goes away as soon
    // as either changes.
    if (config.update_ttc_pricetable && !app.installed_ids.contains(kTamrielTradeCentre)) {
        ui::gap();
        answer(missing_companion(gui, "TamrielTradeCentre", kTamrielTradeCentre));
    }
    // Without a recorded download there is no line at all, rather than an empty date; the
    // HarvestMap sync below does the same.
    if (config.ttc_download_last) {
        ui::gap();
        ui::text(fmt::format("Last PriceTable download: {}", utc_minutes(*config.ttc_download_last)));
    }
    ui::gap();
    changed |= ImGui::Checkbox("Update HarvestMap data", &config.update_hm_data);
    ImGui::SameLine();
    ui::text("(requires HarvestMap-Data to be installed)");
    if (config.update_hm_data && !app.installed_ids.contains(kHarvestMapData)) {
        ui::gap();
        answer(missing_companion(gui, "HarvestMap-Data", kHarvestMapData));
    }
    if (config.hm_last_sync) {
        ui::gap();
        ui::text(fmt::format("Last HarvestMap sync: {}", utc_minutes(*config.hm_last_sync)));
    }
    // 14. The switches are saved in the frame they change.
    if (changed) {
        app.save_config();
    }

    // 15-16. Minion.
    ui::gap();
    ImGui::Separator();
    ui::heading(gui, "Import from Minion");
    ui::gap();
    ui::text_wrapped(
        "To import addons managed by minion, first create a new backup in minion. Locate the backup "
        "folder and select the file with a name like '*-addons.txt'.");
    ui::gap();
    // The running import is asked about first, so its spinner and disabled button replace the
    // button that opens the dialog.
    if (state.minion_import.running()) {
        ui::spinner(gui, ImGui::GetFontSize() / 2);
        ImGui::SameLine();
        heading_button(gui, "Importing...", false);
    } else if (heading_button(gui, "Import from Minion...", !state.minion_dialog.running())) {
        state.minion_dialog.start(
            app.dialogs.start(ui::DialogKind::OpenFile, ui::dialog_home(), ui::FileFilter{"text", {"txt"}}));
    }
    if (auto typed = draw_path_entry(gui, state.minion_entry, "minion_entry", "Minion backup file")) {
        start_in(state.minion_import, app.operations.import_minion, app.service, *typed);
    }

    // 17-20. Troubleshooting.
    ui::gap();
    ImGui::Separator();
    ui::heading(gui, "Troubleshooting");
    ui::gap();
    if (heading_button(gui, "Backup")) {
        state.backup_dialog.start(
            app.dialogs.start(ui::DialogKind::SaveFile, ui::dialog_home(), ui::FileFilter{"json", {"json"}}));
    }
    ImGui::SameLine();
    if (heading_button(gui, "Restore")) {
        state.restore_dialog.start(
            app.dialogs.start(ui::DialogKind::OpenFile, ui::dialog_home(), ui::FileFilter{"json", {"json"}}));
    }
    ImGui::SameLine();
    centre_on_heading_line(gui, ImGui::GetStyle().FramePadding.y);
    if (link("Logs")) {
        ui::open_path_or_report(app.service, app.service.data_dir());
    }
    if (auto typed = draw_path_entry(gui, state.backup_entry, "backup_entry", "backup file to write")) {
        start_file_task(state.backup, app.operations.backup, app, state, *typed);
    }
    if (auto typed = draw_path_entry(gui, state.restore_entry, "restore_entry", "backup file to restore")) {
        start_file_task(state.restore, app.operations.restore, app, state, *typed);
    }
    // Progress takes precedence over the last result, and the note shows only when neither task is
    // running. Both tasks share `file_target`, which is why one line serves either.
    if (state.backup.running() || state.restore.running()) {
        ui::spinner(gui, ImGui::GetFontSize() / 2);
        ImGui::SameLine();
        ui::text_wrapped(fmt::format("{} {}...", state.backup.running() ? "Backing up to" : "Restoring from",
                                     shown_path(state.file_target)));
    } else if (!state.file_note.empty()) {
        ui::text_wrapped(state.file_note);
    }
    ui::gap();
    if (state.clear_cache.running()) {
        heading_button(gui, "Clearing...", false);
    } else if (heading_button(gui, "Clear Cache")) {
        // Reset at the start, so the confirmation belongs to this run and not to an earlier one.
        state.cache_cleared = false;
        start_in(state.clear_cache, app.operations.clear_cache, app.service);
    } else if (state.cache_cleared) {
        // The lists look the same afterwards: the page says that it happened.
        ImGui::SameLine();
        centre_on_heading_line(gui, ImGui::GetStyle().FramePadding.y);
        ui::text("Cache cleared");
    }
    ui::gap();
    history_row(app, gui, state);
    ui::gap();
    if (link("Report an issue")) {
        open_link(app, fmt::format("{}/issues", kProjectPage));
    }

    // 21. About.
    ui::gap();
    ImGui::Separator();
    ui::heading(gui, "About");
    ui::gap();
    ui::text(fmt::format("Version: {}", kProgramVersion));
    ui::gap();
    if (link("\uE624 GitHub")) {
        open_link(app, kProjectPage);
    }
    ui::gap();
    // Every path through the page has to reach this call, as ImGui demands an EndChild for each
    // BeginChild whatever that returned. A return further up would break the window stack.
    ImGui::EndChild();
    return response;
}

} // namespace velkyn::views
