/*
 * Runs the page of one add-on: starts the tasks that fetch its details, images, dependencies and
 * history, and draws whatever has arrived. DetailsState holds everything between frames;
 * open_details must set it up before show_details is called for an add-on, and refresh_details
 * fetches again without losing the reader's place. In a frame, show_details first polls the tasks,
 * then draws the top panel and the chosen tab. Clicks that concern the rest of the window travel
 * back as a ViewResponse, while changes to dependencies and web links are handled here through the
 * functions in DetailsTasks.
 */
#include "src/views/addon_details.h"

#include "bbcode-render/src/show.h"
#include "core/src/service/addon_work.h"
#include "src/app/catalogue_link.h"
#include "src/platform/open_url.h"
#include "src/ui/gui.h"
#include "src/ui/widgets.h"
#include "src/views/addon_list.h"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

namespace {

constexpr float kComboWidth = 180.0f;
constexpr float kThumbnailSide = 100.0f;
// Limit for dragging the panel's edge. It is below the starting width, which images_tab works out
// from the thumbnail size and the scroll bar.
constexpr float kMinThumbnailsWidth = 96.0f;
constexpr std::size_t kDownloadLinkBytes = 40;

// A task function that is not set is skipped and the slot is left as it was, so a state without
// tasks can still be opened and drawn.
template <class T, class Start, class... Args>
void start_in(app::TaskSlot<T>& slot, const Start& start, Args&&... args) {
    if (start) {
        slot.start(start(std::forward<Args>(args)...));
    }
}

// Takes the id from the state, so open_addon has to be set before this is called.
void start_dependencies(DetailsState& state, const core::AddonService& service) {
    start_in(state.dependencies, state.tasks.dependencies, service, state.open_addon);
}

void start_history(DetailsState& state, const core::AddonService& service) {
    start_in(state.history, state.tasks.history, service, state.open_addon);
}

} // namespace

// The functions keep a pointer to the runtime, which therefore has to outlive them. Those that
// spawn move their own copy of the service into the worker, so the caller's may change or go away
// while it runs.
DetailsTasks details_tasks(core::TaskRuntime& runtime) {
    DetailsTasks tasks;
    core::TaskRuntime* rt = &runtime;
    tasks.details = [rt](core::AddonService service, std::int32_t id) {
        return rt->spawn([service = std::move(service), id] { return core::get_addon_details(service, id); });
    };
    tasks.images = [rt](core::AddonService service, std::int32_t id) {
        return rt->spawn([service = std::move(service), id] { return core::get_addon_images(service, id); });
    };
    tasks.dependencies = [rt](core::AddonService service, std::int32_t id) {
        return rt->spawn(
            [service = std::move(service), id] { return core::addon_dependencies(service, id); });
    };
    // One function for the four kinds of change. Ignore and Revoke read just the folder,
    // SatisfiedBy also the add-on id, and Install just the list of pairs, so callers leave the
    // other fields empty.
    tasks.change_dependencies = [rt](core::AddonService service, DependencyAction action) {
        return rt->spawn(
            [service = std::move(service), action = std::move(action)]() -> core::ServiceResult<void> {
                switch (action.kind) {
                case DependencyAction::Kind::Ignore:
                    return core::ignore_dependency(service, action.dir);
                case DependencyAction::Kind::SatisfiedBy:
                    return core::satisfy_dependency(service, action.dir, action.addon_id);
                case DependencyAction::Kind::Revoke:
                    return core::revoke_dependency(service, action.dir);
                case DependencyAction::Kind::Install:
                    // Installs write into AddOns: held back while the game runs, as every install is.
                    return core::after_the_game(
                        [&] { return core::install_dependencies(service, action.installs); });
                }
                // Reached by no kind listed above; it gives the lambda a return value after the
                // switch.
                return {};
            });
    };
    tasks.history = [rt](core::AddonService service, std::int32_t id) {
        return rt->spawn([service = std::move(service), id] { return core::list_history(service, id); });
    };
    // Runs on the calling thread, unlike the others: it spawns no task and has no result to poll.
    tasks.open_in_browser = [](const core::AddonService& service, std::string_view url) {
        ui::open_url_or_report(service, url);
    };
    return tasks;
}

// Sets the page up for another add-on. The id comes first because the dependency and history tasks
// read it from the state. Raw mode and the width of the thumbnail panel are not reset, so they
// carry over from one add-on to the next.
void open_details(DetailsState& state, const core::AddonService& service, std::int32_t id) {
    state.open_addon = id;
    start_in(state.details, state.tasks.details, service, id);
    start_in(state.images, state.tasks.images, service, id);
    start_dependencies(state, service);
    start_history(state, service);
    state.rollback_question = {};
    // Lets show_details lay out the texts once the new details arrive; until then both documents
    // are empty.
    state.details_handled = false;
    state.description.reset();
    state.change_log.reset();
    state.description_viewer = {};
    state.change_log_viewer = {};
    // An empty selection makes images_tab choose the first picture of the new add-on.
    state.selected_image.clear();
    // The choices are stored by folder name, and another add-on can depend on the same folder.
    state.selections.clear();
    state.tab = DetailsTab::Details;
    state.install_requested = false;
    state.refresh_pending = false;
    state.scroll_to_top = true;
}

void refresh_details(DetailsState& state, const core::AddonService& service) {
    // Zero means that no page is open.
    if (state.open_addon == 0) {
        return;
    }
    // The texts are rebuilt from the new details; where the reader was in them is kept.
    start_in(state.details, state.tasks.details, service, state.open_addon);
    // Cleared together with the two documents: show_details lays them out again only when the flag
    // is down and a document is missing.
    state.details_handled = false;
    state.description.reset();
    state.change_log.reset();
    start_in(state.images, state.tasks.images, service, state.open_addon);
    start_dependencies(state, service);
    start_history(state, service);
}

// The order is from right to left on the screen, and action_buttons walks the list backwards. An
// installed add-on with an update gives Update, Remove, drawn as Remove and then Update at the
// edge.
std::vector<DetailsButton> details_buttons(const AddonInfo& addon) {
    std::vector<DetailsButton> buttons;
    if (update_available(addon)) {
        buttons.push_back(DetailsButton::Update);
    }
    buttons.push_back(addon.installed ? DetailsButton::Remove : DetailsButton::Install);
    return buttons;
}

std::string version_row(const AddonInfo& addon) {
    // Both versions are shown only when they differ: 1.2 installed and 1.3 in the catalogue gives
    // "Version 1.2 ➡ 1.3". An add-on that isn't installed shows the catalogue's version.
    if (addon.installed_version && *addon.installed_version != addon.version) {
        return fmt::format("🔁 Version {} ➡ {}", *addon.installed_version, addon.version);
    }
    return fmt::format("🔁 Version {}", addon.version);
}

std::string supported_row(const AddonInfo& addon) {
    // A name without a version, or the reverse, counts as unknown.
    if (addon.game_compat_name && addon.game_compat_version) {
        return fmt::format("⛭ {} ({}) Supported", *addon.game_compat_name, *addon.game_compat_version);
    }
    return "⛭ Unknown Version Supported";
}

std::string dependents_label(std::size_t count) {
    // One gives "1 installed addon", while zero and two take the plural.
    return fmt::format("Required by {} installed addon{}:", count, count == 1 ? "" : "s");
}

// Pairs a missing folder with its first candidate, whatever the page's own boxes have selected.
// Folders without a candidate are left out, so with three missing and one of them unknown to the
// catalogue the button reads "Install All (2)".
std::vector<std::pair<std::string, std::int32_t>> install_all_pairs(const core::AddonDependencies& report) {
    std::vector<std::pair<std::string, std::int32_t>> pairs;
    for (const auto& entry : report.dependencies) {
        if (const auto* missing = std::get_if<core::DependencyEntry::Missing>(&entry.state)) {
            if (!missing->candidates.empty()) {
                pairs.emplace_back(entry.dir, missing->candidates.front().id);
            }
        }
    }
    return pairs;
}

std::optional<std::int32_t> link_addon(std::string_view link) {
    return app::catalogue_addon_id(link);
}

namespace {

using app::ResponseKind;
using app::ViewResponse;

// Built anew for each drawing, so it follows a change of fonts, colours or theme. The callbacks
// refer to the image cache, the state and the service, so the result must not be kept beyond the
// call it is made for.
bbcode_render::ShowEnv bbcode_env(ui::Gui& gui, DetailsState& state, const core::AddonService& service) {
    bbcode_render::ShowEnv env;
    env.body = gui.fonts.body;
    env.heading = gui.fonts.heading;
    env.italic = gui.fonts.italic;
    env.mono = gui.fonts.mono;
    env.text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    env.strong = gui.colors.strong;
    env.link = gui.colors.hyperlink;
    ui::ImageCache* images = &gui.images;
    env.image = [images](std::string_view url) {
        const ui::ImageCache::Lookup found = images->lookup(url);
        bbcode_render::ShownImage shown;
        // Any state other than Ready or Failed is passed on as loading.
        shown.state = found.state == ui::ImageCache::State::Ready ? bbcode_render::ShownImage::State::Ready
                      : found.state == ui::ImageCache::State::Failed
                          ? bbcode_render::ShownImage::State::Failed
                          : bbcode_render::ShownImage::State::Loading;
        shown.texture = found.texture;
        shown.width = static_cast<float>(found.width);
        shown.height = static_cast<float>(found.height);
        return shown;
    };
    env.open_in_browser = [&state, &service](std::string_view url) {
        if (state.tasks.open_in_browser) {
            state.tasks.open_in_browser(service, url);
        }
    };
    return env;
}

// A link in the hyperlink colour with its target in a tooltip.
bool hyperlink(ui::Gui& gui, std::string_view label, std::string_view target) {
    return ui::link(label, gui.colors.hyperlink, target);
}

// The size is given because a Selectable otherwise stretches over the rest of the row, which would
// make the empty space clickable and leave no room for what follows. The text serves as ID as
// well.
bool selectable_label(std::string_view text) {
    const std::string mapped = ui::glyphs(text);
    const ImVec2 size = ImGui::CalcTextSize(mapped.c_str());
    return ImGui::Selectable(mapped.c_str(), false, ImGuiSelectableFlags_None, size);
}

// Text pushed to the right edge of the row: the label placed after the cursor, right-aligned.
void right_label(std::string_view text) {
    const std::string mapped = ui::glyphs(text);
    const float width = ImGui::CalcTextSize(mapped.c_str()).x;
    // In an area 400 wide a label of 90 starts at 310. A label wider than the area begins at the
    // left edge of the row instead of before it.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - width));
    ImGui::TextUnformatted(mapped.c_str());
}

// "↶ Roll back to {version}" beside Close, and its question whether the saved settings kept with that
// version go back too (asked only when some were kept). Disabled while the add-on has work in flight.
ViewResponse rollback_button(ui::Gui& gui, DetailsState& state, const AddonInfo& addon) {
    ViewResponse response;
    // Until the history has arrived there is no target, and the button is left out.
    const auto target = state.history.value() ? rollback_target(addon, *state.history.value())
                                              : std::optional<core::KeptVersion>{};
    if (target) {
        ImGui::SameLine();
        // Looked up in each frame, so the button comes back by itself when the work ends.
        const bool idle = !gui.work.contains(addon.id);
        const bool chosen = ui::button(rollback_label(*target), idle, gui.fonts.heading);
        // A plain hover test fails on a disabled item, and the tooltip should still say what was
        // kept while work is running.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::SetTooltip("%s", core::kept_label(*target).c_str());
        }
        if (chosen) {
            response = ask_rollback(state.rollback_question, *target);
        }
    }
    // Called in each frame, with or without a button, since a question opened earlier has to stay
    // on screen until it is answered. Its answer replaces what the button gave.
    if (ViewResponse answer = rollback_question(gui, state.rollback_question);
        answer.kind != ResponseKind::None) {
        response = std::move(answer);
    }
    return response;
}

// "⮉ Update", then "🗙 Remove" or "⮋ Install" to its left, right-aligned on the Close row.
ViewResponse action_buttons(ui::Gui& gui, const AddonInfo& addon) {
    ViewResponse response;
    const std::vector<DetailsButton> buttons = details_buttons(addon);
    const auto label_of = [](DetailsButton button) -> std::string_view {
        switch (button) {
        case DetailsButton::Update:
            return "⮉ Update";
        case DetailsButton::Remove:
            return "🗙 Remove";
        case DetailsButton::Install:
            return "⮋ Install";
        }
        return "";
    };
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float right = 0.0f;
    for (const DetailsButton button : buttons) {
        // Spacing is added before each button but the first: widths of 80 and 90 with a spacing of
        // 8 make 178.
        right += ui::button_width(label_of(button), gui.fonts.heading) + (right > 0.0f ? spacing : 0.0f);
    }
    // Puts the whole group on the Close row, its right end at the content edge. If the space is
    // too small, it starts at the left edge.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - right));
    // Drawn left to right: the rightmost (first in the list) comes last.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        // The first button was placed by the call above; another SameLine there would move it off
        // its position.
        if (it != buttons.rbegin()) {
            ImGui::SameLine();
        }
        if (ui::button(label_of(*it), true, gui.fonts.heading)) {
            const ResponseKind kind = *it == DetailsButton::Update   ? ResponseKind::Update
                                      : *it == DetailsButton::Remove ? ResponseKind::Remove
                                                                     : ResponseKind::Install;
            // The kind says what to do and the id to which add-on; nothing is started here, the
            // caller carries it out.
            response = ViewResponse::of(kind, addon.id);
        }
    }
    ui::gap();
    return response;
}

// Draws the part above the scrolling area: buttons, name, facts and the row of tabs. It keeps one
// response per frame, and a later click in the code replaces an earlier one. The chosen tab and
// raw mode are written straight to the state, so the content drawn afterwards in the same frame
// already follows them.
ViewResponse top_panel(ui::Gui& gui, DetailsState& state, const core::AddonService& service,
                       const AddonInfo& addon) {
    ViewResponse response;
    // Keeps the IDs of these labels apart from equal ones elsewhere in the window. The function
    // has a single return, after the matching PopID.
    ImGui::PushID("detail_top");
    ui::gap();

    if (ui::button("⮪ Close", true, gui.fonts.heading)) {
        response = ViewResponse::of(ResponseKind::Back);
    }
    if (ViewResponse rollback = rollback_button(gui, state, addon); rollback.kind != ResponseKind::None) {
        response = std::move(rollback);
    }
    // Work in flight on the add-on takes the buttons' place: where it stands, rather than buttons whose
    // click could only be turned away until it ends.
    if (const core::WorkState* work = ui::work_in_flight(gui, addon.id)) {
        const std::string label = work_label(*work);
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const ImVec2 bar(ImGui::GetFontSize() * 4, ImGui::GetFontSize() / 2);
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(),
                                 ImGui::GetContentRegionMax().x - bar.x - spacing - ui::text_width(label)));
        const float top = ImGui::GetCursorPosY();
        // The height a button in the heading font would have: the frame height holds the body
        // font's size, and the difference swaps it for the heading's. With sizes 14 and 20 and a
        // padding of 3 that is 20 + 6 = 26.
        const float line = ImGui::GetFrameHeight() + (gui.fonts.heading->FontSize - ImGui::GetFontSize());
        ImGui::SetCursorPosY(top + (line - bar.y) / 2);
        ui::work_bar(gui, *work, bar);
        ImGui::SameLine();
        // SameLine returns to the bar's lowered position, so the label is centred anew from the
        // top of the row.
        ImGui::SetCursorPosY(top + (line - ImGui::GetTextLineHeight()) / 2);
        ui::text(label);
        // The rows below stay where the buttons leave them.
        ImGui::SetCursorPosY(top + line + ImGui::GetStyle().ItemSpacing.y);
        ui::gap();
    } else if (ViewResponse clicked = action_buttons(gui, addon); clicked.kind != ResponseKind::None) {
        response = std::move(clicked);
    }

    // ui::strong sets just the colour, so the larger face is pushed around it. The pop comes
    // before the badge, which is drawn in the body font.
    ImGui::PushFont(gui.fonts.heading);
    ui::strong(gui, addon.name);
    ImGui::PopFont();
    if (is_popular(addon)) {
        ImGui::SameLine();
        ui::popular_badge(gui);
    }
    ui::gap();

    if (selectable_label(fmt::format("by: {}", addon.author_name))) {
        response = ViewResponse::of(ResponseKind::ShowAuthor);
        // The author's page is found by name, so it is set beside the kind; this response carries
        // no add-on id.
        response.author = addon.author_name;
    }
    {
        const std::string_view visit = "Visit Website";
        const float width = ImGui::CalcTextSize(visit.data(), visit.data() + visit.size()).x;
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - width));
        // The link is drawn before the function is tested, so it stays visible when no browser
        // function is set and a click then does nothing.
        if (hyperlink(gui, visit, addon.file_info_url) && state.tasks.open_in_browser) {
            state.tasks.open_in_browser(service, addon.file_info_url);
        }
    }

    ui::text(addon.category);
    // A total the catalogue doesn't give leaves the right side blank, while the category on the
    // left is still shown.
    right_label(addon.favorite_total ? fmt::format("♥ {} Favorites", *addon.favorite_total) : "");
    ui::text(supported_row(addon));
    right_label(addon.download_total ? fmt::format("⮋ {} Downloads", *addon.download_total) : "");
    ui::text(version_row(addon));
    right_label(fmt::format("🕘 Updated {}", addon.date));
    ImGui::Separator();

    // Tabs.
    const DetailsTab before = state.tab;
    // The tab appears once the list has arrived and holds at least one picture.
    const bool has_images = state.images.value() && !state.images.value()->empty();
    // Null while the dependencies are loading, which the tabs below treat differently from an
    // empty report.
    const auto* report = state.dependencies.value() ? &*state.dependencies.value() : nullptr;
    ImGui::PushFont(gui.fonts.heading);
    // In a narrow window the tabs wrap onto a second line instead of running off the page's edge.
    bool first_tab = true;
    // Draws one tab as a piece of selectable text. The first starts the line; the others join it
    // or wrap, depending on their measured width, so they must be measured in the font that is
    // pushed here.
    const auto tab = [&state, &first_tab](std::string_view label, DetailsTab which, bool enabled = true) {
        const std::string mapped = ui::glyphs(label);
        const ImVec2 size = ImGui::CalcTextSize(mapped.c_str());
        if (!first_tab) {
            ui::next_in_row(size.x);
        }
        first_tab = false;
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Selectable(mapped.c_str(), state.tab == which, ImGuiSelectableFlags_None, size) &&
            enabled) {
            state.tab = which;
        }
        ImGui::EndDisabled();
    };
    tab("Details", DetailsTab::Details);
    if (has_images) {
        tab("Images", DetailsTab::Images);
    }
    tab("File Info", DetailsTab::FileInfo);
    tab("Change Log", DetailsTab::ChangeLog);
    // While the report is loading both tabs can be opened and show a spinner. Afterwards an empty
    // list turns its tab into a greyed "No Dependencies" or "No Dependents".
    if (report == nullptr) {
        tab("Dependencies", DetailsTab::Dependencies);
        tab("Dependents", DetailsTab::Dependents);
    } else {
        const bool deps = !report->dependencies.empty();
        tab(deps ? "Dependencies" : "No Dependencies", DetailsTab::Dependencies, deps);
        const bool dependents = !report->dependents.empty();
        tab(dependents ? "Dependents" : "No Dependents", DetailsTab::Dependents, dependents);
    }
    ImGui::PopFont();
    {
        // The width of a checkbox: its square, the inner spacing and the label. It is measured
        // after the heading font was popped, as the box is drawn in the body font.
        const float box =
            ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("Raw").x;
        ui::next_in_row(box);
        // Moves the box to the right edge on whichever line it landed, beside the tabs or below
        // them.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - box));
        ImGui::Checkbox("Raw", &state.raw);
    }
    // Compared at the end, so a click on the tab already open keeps the scroll position.
    // show_details acts on the flag in this same frame.
    if (state.tab != before) {
        state.scroll_to_top = true;
    }
    ui::gap();
    ImGui::PopID();
    return response;
}

// A link clicked in a text: an add-on page of the catalogue opens here, anything else in the browser.
ViewResponse follow_link(DetailsState& state, const core::AddonService& service,
                         bbcode_render::Viewer& viewer) {
    if (!viewer.clicked_link) {
        return {};
    }
    // Taken out and cleared before it is followed, so one click opens one page and is not repeated
    // in the next frame.
    const std::string link = std::move(*viewer.clicked_link);
    viewer.clicked_link.reset();
    if (const auto id = link_addon(link)) {
        return ViewResponse::of(ResponseKind::ShowDetails, *id);
    }
    if (state.tasks.open_in_browser) {
        state.tasks.open_in_browser(service, link);
    }
    return {};
}

// Shared by the description and the change log. Raw mode shows the source as it came, with no
// links to follow; otherwise the laid-out document is drawn and a click in it is followed at once.
// The salt differs between the two callers and keeps their widget IDs apart.
ViewResponse text_tab(ui::Gui& gui, DetailsState& state, const core::AddonService& service,
                      const std::optional<std::string>& source,
                      const std::optional<bbcode_render::Document>& doc, bbcode_render::Viewer& viewer,
                      std::string_view salt) {
    if (state.raw) {
        ui::text_wrapped(source.value_or(""));
        return {};
    }
    // Without a document nothing is drawn, but a click still waiting in the viewer is followed.
    if (doc) {
        bbcode_render::show_bbcode(bbcode_env(gui, state, service), *doc, viewer, salt);
    }
    return follow_link(state, service, viewer);
}

void images_tab(ui::Gui& gui, DetailsState& state) {
    if (!state.images.value()) {
        return;
    }
    const std::vector<core::AddonImage>& images = *state.images.value();
    // Runs in each frame, so a selection cleared by open_details falls to the first picture as
    // soon as the list is there. A selection already made is kept when the list is fetched again.
    if (state.selected_image.empty() && !images.empty()) {
        state.selected_image = images.front().image;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    if (state.thumbnails_width <= 0.0f) {
        // Room for one thumbnail beside the panel's scroll bar.
        state.thumbnails_width = kThumbnailSide + style.ScrollbarSize + style.WindowPadding.x * 2;
    }
    // Read before the panel is drawn, so the panel, its handle and the large picture share one
    // height.
    const float height = ImGui::GetContentRegionAvail().y;
    ImGui::BeginChild("image_left", ImVec2(state.thumbnails_width, height), true);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The invisible buttons below share one name, and the index tells them apart.
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        gui.images.draw(images[i].thumbnail, ImVec2(kThumbnailSide, kThumbnailSide));
        // The button is laid over the picture it makes clickable. Going back to the same spot also
        // makes the button's fixed size decide where the next thumbnail goes.
        ImGui::SetCursorScreenPos(at);
        if (ImGui::InvisibleButton("thumbnail", ImVec2(kThumbnailSide, kThumbnailSide))) {
            state.selected_image = images[i].image;
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        // Drawn after the picture so that the frame lies on top; it uses the rectangle of the
        // button, which is the last item.
        if (images[i].image == state.selected_image) {
            ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                ImGui::GetColorU32(ImGuiCol_ButtonActive), 0.0f, 0, 2.0f);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The panel's right edge is a handle that resizes it.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::InvisibleButton("image_left_resize", ImVec2(6.0f, height));
    // The active test keeps the resize cursor when the mouse runs ahead of the narrow handle
    // during a drag.
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    }
    if (ImGui::IsItemActive()) {
        // Follows the mouse by its movement since the last frame. A drag of -40 from 120 would
        // give 80 and stops at 96.
        state.thumbnails_width =
            std::max(kMinThumbnailsWidth, state.thumbnails_width + ImGui::GetIO().MouseDelta.x);
    }
    ImGui::SameLine(0.0f, 0.0f);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (!state.selected_image.empty()) {
        // A size of zero or less can come up in a very small window, so both sides are at least
        // one pixel.
        gui.images.draw(state.selected_image, ImVec2(std::max(1.0f, avail.x), std::max(1.0f, height)));
    }
}

void file_info_tab(ui::Gui& gui, DetailsState& state, const core::AddonService& service,
                   const AddonInfo& addon) {
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("my_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        return;
    }
    if (addon.download) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ui::text("Download Link");
        ImGui::TableSetColumnIndex(1);
        // The label is shortened to kDownloadLinkBytes, while the tooltip and the click use the
        // full address.
        if (hyperlink(gui, truncate_text(*addon.download, kDownloadLinkBytes), *addon.download) &&
            state.tasks.open_in_browser) {
            state.tasks.open_in_browser(service, *addon.download);
        }
    }
    if (addon.md5) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ui::text("MD5");
        ImGui::TableSetColumnIndex(1);
        // The fixed-width face makes the digits easy to compare with another checksum.
        ImGui::PushFont(gui.fonts.mono);
        ui::text(*addon.md5);
        ImGui::PopFont();
    }
    ImGui::EndTable();
}

// Lists what the add-on needs, with the controls that fit the state of each folder. A click is
// stored in action and started after the loop, so the report is not touched while it is being
// walked. Opening another add-on goes back as the response instead.
ViewResponse dependencies_tab(ui::Gui& gui, DetailsState& state, const core::AddonService& service) {
    ViewResponse response;
    if (!state.dependencies.value()) {
        ui::spinner(gui, ImGui::GetFontSize() / 2);
        return response;
    }
    const core::AddonDependencies& report = *state.dependencies.value();
    std::optional<DependencyAction> action;

    const auto pairs = install_all_pairs(report);
    if (!pairs.empty()) {
        if (ui::button(fmt::format("⮋ Install All ({})", pairs.size()), true, gui.fonts.heading)) {
            // The pairs are the ones counted on the button, so what gets installed matches the
            // number shown.
            action = DependencyAction{DependencyAction::Kind::Install, {}, 0, pairs};
        }
        ImGui::Separator();
    }
    for (const core::DependencyEntry& entry : report.dependencies) {
        // Labels such as "revoke" and "Ignore" repeat from folder to folder; the folder name makes
        // their IDs distinct.
        ImGui::PushID(entry.dir.c_str());
        ui::strong(gui, fmt::format("{}:", entry.dir));
        // One branch for each state an entry can be in. The last one, without a type test, handles
        // the folders that are missing, and it is the one that reads candidates.
        std::visit(
            [&](const auto& state_of) {
                using T = std::decay_t<decltype(state_of)>;
                if constexpr (std::is_same_v<T, core::DependencyEntry::Installed>) {
                    // Measured with the same text that is drawn next; if the two differed, the row
                    // would wrap too early or run off the edge.
                    ui::next_in_row(ui::text_width(fmt::format("{} (installed)", state_of.addon.name)));
                    if (selectable_label(fmt::format("{} (installed)", state_of.addon.name))) {
                        response = ViewResponse::of(ResponseKind::ShowDetails, state_of.addon.id);
                    }
                } else if constexpr (std::is_same_v<T, core::DependencyEntry::SatisfiedBy>) {
                    ui::next_in_row(ui::text_width("satisfied by"));
                    ui::text("satisfied by");
                    // An add-on without a name is shown by its number, such as "#57", so there is
                    // still something to click.
                    const std::string name = state_of.addon.name.empty()
                                                 ? fmt::format("#{}", state_of.addon.id)
                                                 : state_of.addon.name;
                    ui::next_in_row(ui::text_width(name));
                    if (selectable_label(name)) {
                        response = ViewResponse::of(ResponseKind::ShowDetails, state_of.addon.id);
                    }
                    ui::next_in_row(ui::button_width("revoke"));
                    if (ui::button("revoke")) {
                        action = DependencyAction{DependencyAction::Kind::Revoke, entry.dir, 0, {}};
                    }
                } else if constexpr (std::is_same_v<T, core::DependencyEntry::Ignored>) {
                    ui::next_in_row(ui::text_width("ignored"));
                    ui::text("ignored");
                    ui::next_in_row(ui::button_width("revoke"));
                    if (ui::button("revoke")) {
                        action = DependencyAction{DependencyAction::Kind::Revoke, entry.dir, 0, {}};
                    }
                } else {
                    // Created empty the first time the folder is drawn, then kept between frames.
                    // The entries go away when another add-on is opened or a change has finished.
                    FolderSelection& selection = state.selections[entry.dir];
                    ui::next_in_row(ui::button_width("Ignore"));
                    if (ui::button("Ignore")) {
                        action = DependencyAction{DependencyAction::Kind::Ignore, entry.dir, 0, {}};
                    }
                    ui::next_in_row(ui::text_width("satisfied by:"));
                    ui::text("satisfied by:");
                    ui::next_in_row(kComboWidth);
                    ImGui::SetNextItemWidth(kComboWidth);
                    const std::string chosen =
                        selection.satisfied_by ? ui::glyphs(selection.satisfied_by->name) : std::string();
                    if (ImGui::BeginCombo(fmt::format("##sb_{}", entry.dir).c_str(), chosen.c_str())) {
                        for (const core::AddonRef& installed : report.installed_list) {
                            // The id separates add-ons that carry the same name.
                            ImGui::PushID(installed.id);
                            if (ImGui::Selectable(ui::glyphs(installed.name).c_str())) {
                                selection.satisfied_by = installed;
                                // Picking an entry here applies it right away, while the install
                                // box below just remembers the choice until its button is pressed.
                                action = DependencyAction{
                                    DependencyAction::Kind::SatisfiedBy, entry.dir, installed.id, {}};
                            }
                            ImGui::PopID();
                        }
                        ImGui::EndCombo();
                    }
                    if (!state_of.candidates.empty()) {
                        // The first candidate is preselected, so the button works without opening
                        // the box, and the reads of selection.install below have a value.
                        if (!selection.install) {
                            selection.install = state_of.candidates.front().id;
                        }
                        ui::next_in_row(ui::text_width("install:"));
                        ui::text("install:");
                        ui::next_in_row(kComboWidth);
                        ImGui::SetNextItemWidth(kComboWidth);
                        // Stays empty when the remembered id is not among the candidates.
                        std::string preview;
                        for (const auto& candidate : state_of.candidates) {
                            if (candidate.id == *selection.install) {
                                preview = ui::glyphs(candidate.name);
                            }
                        }
                        if (ImGui::BeginCombo(fmt::format("##sg_{}", entry.dir).c_str(), preview.c_str())) {
                            for (const auto& candidate : state_of.candidates) {
                                ImGui::PushID(candidate.id);
                                if (ImGui::Selectable(ui::glyphs(candidate.name).c_str(),
                                                      candidate.id == *selection.install)) {
                                    selection.install = candidate.id;
                                }
                                ImGui::PopID();
                            }
                            ImGui::EndCombo();
                        }
                        ui::next_in_row(ui::button_width("Install"));
                        if (ui::button("Install")) {
                            // A list of one pair, in the form Install All uses, so both go through
                            // the same task. The folder is given in the pair and the action's own
                            // folder stays empty.
                            action = DependencyAction{
                                DependencyAction::Kind::Install, {}, 0, {{entry.dir, *selection.install}}};
                        }
                    }
                }
            },
            entry.state);
        ImGui::Separator();
        ImGui::PopID();
    }
    if (action) {
        // Read before the action is moved into the task. show_details looks at the flag when the
        // change is done, because only an install calls for a reload of the installed list.
        state.install_requested = action->kind == DependencyAction::Kind::Install;
        start_in(state.dependency_update, state.tasks.change_dependencies, service, std::move(*action));
    }
    return response;
}

// Lists the installed add-ons that need this one; a click opens the one chosen. It reads the same
// report as dependencies_tab and shows the same spinner until that arrives.
ViewResponse dependents_tab(ui::Gui& gui, DetailsState& state) {
    ViewResponse response;
    if (!state.dependencies.value()) {
        ui::spinner(gui, ImGui::GetFontSize() / 2);
        return response;
    }
    const auto& dependents = state.dependencies.value()->dependents;
    ui::text(dependents_label(dependents.size()));
    ui::gap();
    for (const core::AddonRef& dependent : dependents) {
        // The id keeps add-ons of equal name apart, since the label alone would give them the same
        // ID.
        ImGui::PushID(dependent.id);
        if (selectable_label(dependent.name)) {
            response = ViewResponse::of(ResponseKind::ShowDetails, dependent.id);
        }
        ImGui::PopID();
    }
    return response;
}

} // namespace

// Draws the page for one frame and returns what the window should do next. The tasks are polled
// before anything is drawn, so a result that has just arrived is shown in the same frame. The
// early returns for a refresh, for loading and for an unknown add-on come before any ImGui scope
// is opened, so they leave nothing to close.
ViewResponse show_details(ui::Gui& gui, DetailsState& state, const core::AddonService& service) {
    // 1-3. The tasks; the texts are laid out once per arrived details.
    state.details.poll(kTitleDetails, service);
    // The flag limits this to once per fetch, as laying out a long text in each frame would be
    // wasteful.
    if (state.details.value() && !state.details_handled) {
        state.details_handled = true;
        if (!state.description || !state.change_log) {
            const DetailsValue& value = *state.details.value();
            // An add-on that wasn't found, or one without a text, gets an empty document, so the
            // check above sees both as done.
            state.description = bbcode_render::layout_bbcode(value ? value->description.value_or("") : "");
            state.change_log = bbcode_render::layout_bbcode(value ? value->change_log.value_or("") : "");
            // The stored placement belongs to the previous document and is dropped, while the rest
            // of the viewer is kept.
            state.description_viewer.placed.reset();
            state.change_log_viewer.placed.reset();
        }
    }
    state.images.poll(kTitleImages, service);
    state.dependencies.poll(kTitleDependencies, service);
    state.dependency_update.poll(kTitleDependencyUpdate, service);
    state.history.poll(kTitleHistory, service);
    // A finished change makes the report on screen outdated, so it is fetched again and the
    // choices made for the old one are dropped.
    if (state.dependency_update.consume() != nullptr) {
        start_dependencies(state, service);
        state.selections.clear();
        if (state.install_requested) {
            state.install_requested = false;
            state.refresh_pending = true;
        }
    }
    // 4. A finished dependency install reloads the installed list.
    if (state.refresh_pending) {
        // Cleared before returning, so the request goes out once. The page itself is not drawn in
        // this frame.
        state.refresh_pending = false;
        return ViewResponse::of(ResponseKind::Refresh);
    }
    // 5. Loading, unknown, or the page.
    if (!state.details.value()) {
        ui::spinner(gui, 16.0f);
        return {};
    }
    if (!*state.details.value()) {
        ui::text("No addon!");
        return {};
    }
    // Refers to the value inside the slot. Nothing called below restarts the details task, so it
    // holds to the end of the frame.
    const AddonInfo& addon = **state.details.value();
    ViewResponse response = top_panel(gui, state, service, addon);

    // 7. The tab's content in its own scrolling area.
    ImGui::BeginChild("details_central", ImVec2(0.0f, 0.0f), false);
    // Has to come after BeginChild, because the scroll offset set here is that of the current
    // window, the tab's area.
    if (state.scroll_to_top) {
        // The new offset takes effect in the next frame: ask for it even when no input comes.
        ImGui::SetScrollY(0.0f);
        state.scroll_to_top = false;
        gui.animating = true;
    }
    ViewResponse content;
    // The Images and File Info tabs give no response; their clicks are handled inside them, so
    // content stays empty.
    switch (state.tab) {
    case DetailsTab::Details:
        content = text_tab(gui, state, service, addon.description, state.description,
                           state.description_viewer, "description");
        break;
    case DetailsTab::ChangeLog:
        content = text_tab(gui, state, service, addon.change_log, state.change_log, state.change_log_viewer,
                           "change_log");
        break;
    case DetailsTab::Images:
        images_tab(gui, state);
        break;
    case DetailsTab::FileInfo:
        file_info_tab(gui, state, service, addon);
        break;
    case DetailsTab::Dependencies:
        content = dependencies_tab(gui, state, service);
        break;
    case DetailsTab::Dependents:
        content = dependents_tab(gui, state);
        break;
    }
    // Needed whatever BeginChild returned, unlike the rule for tables. Each case leaves through
    // break, so this line is reached.
    ImGui::EndChild();
    // 8. The panel's answer, else the content's.
    return response.kind != ResponseKind::None ? response : content;
}

} // namespace velkyn::views
