/*
 * Builds the labels and requests for putting a kept version of an add-on back, and asks about its
 * saved settings when there are some. A page finds the version with rollback_target and passes a
 * click to ask_rollback, which either answers with the request at once or stores the version in
 * the page's RollbackQuestion. rollback_question, called every frame, then opens the popup and
 * returns the request for the button clicked. Nothing is rolled back here; the response only
 * carries the wish to the App.
 */
#include "src/views/rollback_question.h"

#include "src/ui/gui.h"
#include "src/ui/widgets.h"
#include "src/views/addon_list.h"

#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

namespace {

constexpr const char* kPopup = "rollback_question";

} // namespace

std::optional<core::KeptVersion> rollback_target(const core::AddonInfo& addon,
                                                 const std::vector<core::KeptVersion>& kept) {
    // A removed add-on's newest kept version undoes the removal.
    const auto target = core::rollback_target(
        addon.installed ? std::optional<std::string>(addon.installed_version.value_or("")) : std::nullopt,
        kept);
    // The result is a copy, so it stays valid when the list of kept versions changes.
    return target == kept.end() ? std::nullopt : std::optional<core::KeptVersion>(*target);
}

namespace {

bool version_known(const core::KeptVersion& kept) {
    return !kept.version.empty() && kept.version != "0";
}

std::string copy_of_day(const core::KeptVersion& kept) {
    const std::string_view day = date_part(kept.date);
    // A copy with neither a version nor a readable day still gets a name that fits into a
    // sentence.
    return day.empty() ? std::string("the earlier copy") : fmt::format("the copy from {}", day);
}

} // namespace

std::string kept_copy_name(const core::KeptVersion& kept) {
    return version_known(kept) ? fmt::format("version {}", kept.version) : copy_of_day(kept);
}

std::string rollback_label(const core::KeptVersion& kept) {
    return fmt::format("↶ Roll back to {}", version_known(kept) ? kept.version : copy_of_day(kept));
}

app::ViewResponse rollback_request(const core::KeptVersion& kept, bool with_settings) {
    app::ViewResponse response = app::ViewResponse::of(app::ResponseKind::Rollback, kept.addon_id);
    // The time it was kept picks this copy where several carry the same version.
    response.version = core::format_rfc3339(kept.kept_at);
    response.with_settings = with_settings;
    return response;
}

app::ViewResponse ask_rollback(RollbackQuestion& question, const core::KeptVersion& kept) {
    if (kept.settings.empty()) {
        return rollback_request(kept, false);
    }
    // Stored by value, since the question can stay open over many frames while the page's list is
    // reloaded. A new click replaces an earlier question.
    question.asked = kept;
    question.open_pending = true;
    return {};
}

app::ViewResponse rollback_question(ui::Gui&, RollbackQuestion& question) {
    // Opened here rather than where it was asked: a menu that asks closes, and its popups with it.
    if (question.open_pending) {
        // Cleared at once so that OpenPopup runs for a single frame; otherwise a popup closed by a
        // click elsewhere would open again.
        question.open_pending = false;
        ImGui::OpenPopup(kPopup);
    }
    app::ViewResponse response;
    // ImGui wants EndPopup only after a BeginPopup that returned true, hence the early return.
    if (!ImGui::BeginPopup(kPopup)) {
        return response;
    }
    if (question.asked) {
        const core::KeptVersion& kept = *question.asked;
        ui::text(fmt::format("Put back the saved settings kept with {} too?", kept_copy_name(kept)));
        if (ui::button("Files and settings", true)) {
            response = rollback_request(kept, true);
        }
        ImGui::SameLine();
        if (ui::button("Files only", true)) {
            response = rollback_request(kept, false);
        }
        ImGui::SameLine();
        const bool cancel = ui::button("Cancel", true);
        // The reset comes last because `kept` refers into question.asked and the requests above
        // still read it.
        if (cancel || response.kind != app::ResponseKind::None) {
            question.asked.reset();
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
    return response;
}

} // namespace velkyn::views
