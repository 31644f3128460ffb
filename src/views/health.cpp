/*
 * Keeps a health report up to date in the background and draws it with a button for each fix the
 * page can offer. HealthState carries everything between frames: poll_health takes a finished
 * check into the report and starts the next one when the state is stale. The page never starts a
 * check itself; "Check again" and apply_api_version only set the stale flag, so poll_health has to
 * keep running for either to have an effect. show_health draws the last report and hands a pressed
 * fix button back to its caller as a response, carrying nothing out itself.
 */
#include "src/views/health.h"

#include "src/app/app.h"
#include "src/ui/gui.h"
#include "src/ui/widgets.h"

#include <array>
#include <fmt/format.h>
#include <imgui.h>

namespace velkyn::views {

namespace {

constexpr float kFieldWidth = 90.0f;
constexpr std::string_view kTitleCheck = "Checking add-on health";

// There is no default case, so a compiler that warns about incomplete switches can point at a kind
// added later. The empty string after the switch covers a value outside the enumeration.
std::string_view kind_label(core::FindingKind kind) {
    switch (kind) {
    case core::FindingKind::LoadedCopy:
        return "several copies";
    case core::FindingKind::UnpredictableCopy:
        return "copies without AddOnVersion";
    case core::FindingKind::TooDeep:
        return "too deep";
    case core::FindingKind::WrapperFolder:
        return "extra folder";
    case core::FindingKind::ManifestName:
        return "manifest name";
    case core::FindingKind::CaseClash:
        return "letter case";
    case core::FindingKind::WindowsName:
        return "name Windows refuses";
    case core::FindingKind::MissingDependency:
        return "missing dependency";
    case core::FindingKind::DependencyTooOld:
        return "dependency too old";
    case core::FindingKind::DependencyNotLoaded:
        return "dependency not loaded";
    case core::FindingKind::OutOfDate:
        return "out of date";
    case core::FindingKind::LongLine:
        return "long line";
    case core::FindingKind::ByteOrderMark:
        return "byte order mark";
    case core::FindingKind::InvalidUtf8:
        return "not UTF-8";
    }
    return "";
}

// Goes together with fix_response: the label says what the button does and fix_response makes it
// happen, so a new kind of fix needs a case in both. None gives an empty label, and finding_block
// draws no button for it.
std::string fix_label(const core::FixAction& action) {
    switch (action.kind) {
    case core::FixKind::Install:
        return fmt::format("✚ Install {}", action.addon_name);
    case core::FixKind::Update:
        return fmt::format("⮉ Update {}", action.addon_name);
    case core::FixKind::ShowDetails:
        return fmt::format("ℹ {}", action.addon_name);
    case core::FixKind::None:
        break;
    }
    return {};
}

app::ViewResponse api_panel(ui::Gui& gui, HealthState& state) {
    ImGui::AlignTextToFramePadding(); // level with the field and buttons beside it
    ui::text("Game API version:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kFieldWidth);
    char buffer[16] = {};
    // Copies at most 15 characters into the zeroed buffer, so the last byte stays zero and ends
    // the string; longer text is cut.
    state.api_text.copy(buffer, sizeof buffer - 1);
    const bool entered =
        ImGui::InputTextWithHint("##api_version", "estimate", buffer, sizeof buffer,
                                 ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_EnterReturnsTrue);
    // Written back before the button below is handled, because apply_api_version reads the text
    // from the state and not from the buffer. The decimal filter still lets signs and points
    // through, so the text can be something other than a plain number.
    state.api_text = buffer;
    ImGui::SameLine();
    if (ui::button("Use", true) || entered) {
        apply_api_version(state);
    }
    ImGui::SameLine();
    // Disabled while a check runs. The press only marks the state; the next poll_health starts the
    // check.
    if (ui::button("🔄 Check again", !state.check.pending())) {
        state.stale = true;
    }
    if (!state.api_problem.empty()) {
        ui::text_colored(gui.colors.warning, state.api_problem);
    }
    // Shows the version the last finished check used, not the one in the field: after "Use" the
    // old number stays here until the new report arrives.
    if (state.report) {
        const auto& api = state.report->api_version;
        ImGui::PushStyleColor(ImGuiCol_Text, gui.colors.weak);
        ui::text_wrapped(fmt::format(
            "Using {}: {}.", api.version ? std::to_string(*api.version) : std::string("none"), api.source));
        ImGui::PopStyleColor();
    }
    return {};
}

app::ViewResponse finding_block(ui::Gui& gui, const core::Finding& finding, std::size_t index) {
    app::ViewResponse response;
    // The index is the finding's place in the whole report, not in its group, so two findings with
    // the same button label still get different ImGui ids.
    ImGui::PushID(static_cast<int>(index));
    ui::strong(gui, finding.addon);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, gui.colors.weak);
    ui::text(fmt::format("{}{}", kind_label(finding.kind), finding.uncertain ? " • not certain" : ""));
    ImGui::PopStyleColor();
    ImGui::Indent();
    ImGui::PushFont(gui.fonts.mono);
    ImGui::PushStyleColor(ImGuiCol_Text, gui.colors.weak);
    ui::text_wrapped(fmt::format("{}", fmt::join(finding.folders, "   ")));
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ui::text_wrapped(finding.game);
    ui::text_wrapped("➡ " + finding.fix);
    const core::FixAction& action = finding.action;
    // An install or update already under way shows where it stands instead of a button that could
    // only be turned away.
    const core::WorkState* work =
        action.kind == core::FixKind::Install || action.kind == core::FixKind::Update
            ? ui::work_in_flight(gui, action.addon_id)
            : nullptr;
    // The pointer is also null for ShowDetails, which therefore keeps its button while the add-on
    // is being installed or updated. A finding with FixKind::None gets neither line nor button.
    if (work != nullptr) {
        ui::work_line(gui, *work, action.addon_name);
    } else if (action.kind != core::FixKind::None) {
        if (ui::button(fix_label(action))) {
            response = fix_response(action);
        }
    }
    ImGui::Unindent();
    ui::gap();
    ImGui::PopID();
    return response;
}

} // namespace

void poll_health(app::App& app, HealthState& state) {
    // A finished check is taken in before a new one is considered, so the slot can be used again
    // in the same frame. The previous report stays until a successful one replaces it.
    if (state.check.poll(kTitleCheck, app.service) == app::PollResult::Succeeded) {
        if (auto* report = state.check.consume()) {
            state.report = std::move(*report);
        }
    }
    // A state that turns stale during a check keeps its flag and gets another check once the
    // running one is over, so a version entered meanwhile is not lost. The flag is cleared before
    // the start; otherwise every finished check would lead to the next.
    if (state.stale && !state.check.pending()) {
        state.stale = false;
        core::HealthOptions options;
        options.api_version = state.api_version;
        // The task gets its own copies of the service and the options, so it reads nothing from
        // the state, which the page may change meanwhile.
        state.check.start(app.runtime.spawn(
            [service = app.service, options] { return core::check_health(service, options); }));
    }
}

// Counts errors only; warnings and notes do not show here. A finished check without errors reads
// "♥ Health (0)", while the plain label means there is no report yet.
std::string health_nav_label(const HealthState& state) {
    if (!state.report) {
        return "♥ Health";
    }
    return fmt::format("♥ Health ({})", core::count_findings(*state.report, core::Severity::Error));
}

void apply_api_version(HealthState& state) {
    // True when the field is empty or holds nothing but spaces; both mean going back to the
    // estimate.
    const auto trimmed = state.api_text.find_first_not_of(' ') == std::string::npos;
    if (trimmed) {
        state.api_text.clear();
        state.api_version.reset();
        state.api_problem.clear();
        state.stale = true;
        return;
    }
    if (const auto number = core::parse_api_version(state.api_text)) {
        state.api_version = number;
        state.api_problem.clear();
        state.stale = true;
        return;
    }
    // Refused text stays in the field for correction. The number accepted before stays in force
    // and no new check is asked for.
    state.api_problem = fmt::format("\"{}\" is not an API version: type a number such as 101046, or leave "
                                    "the field empty for the estimate.",
                                    state.api_text);
}

app::ViewResponse fix_response(const core::FixAction& action) {
    switch (action.kind) {
    case core::FixKind::Install:
        return app::ViewResponse::of(app::ResponseKind::Install, action.addon_id);
    case core::FixKind::Update:
        return app::ViewResponse::of(app::ResponseKind::Update, action.addon_id);
    case core::FixKind::ShowDetails:
        return app::ViewResponse::of(app::ResponseKind::ShowDetails, action.addon_id);
    case core::FixKind::None:
        break;
    }
    return {};
}

// Needs no report to draw: the version field comes first, so a number can be entered while the
// first check is still running.
app::ViewResponse show_health(ui::Gui& gui, HealthState& state) {
    app::ViewResponse response;
    ui::gap();
    ui::heading(gui, "Health - how the game will load your add-ons");
    ui::gap();
    api_panel(gui, state);
    ui::gap();
    ImGui::Separator();
    if (!state.report) {
        ui::gap();
        ui::spinner(gui, ImGui::GetFontSize() / 2);
        ImGui::SameLine();
        ui::text("Reading the AddOns folder…");
        return response;
    }
    const core::HealthReport& report = *state.report;
    // The order here is the order on the page. Within a group the findings keep the order of the
    // report.
    constexpr std::array<std::pair<core::Severity, std::string_view>, 3> kGroups{{
        {core::Severity::Error, "Errors: the game will not load these"},
        {core::Severity::Warning, "Warnings: loaded, but not as meant"},
        {core::Severity::Info, "Notes"},
    }};
    ui::gap();
    ui::text(fmt::format("{} add-ons from {} manifests: {} errors, {} warnings, {} notes.",
                         report.addon_count, report.manifest_count,
                         core::count_findings(report, core::Severity::Error),
                         core::count_findings(report, core::Severity::Warning),
                         core::count_findings(report, core::Severity::Info)));
    // The old findings stay readable during a new check; the spinner beside the totals shows that
    // they are about to be replaced.
    if (state.check.pending()) {
        ImGui::SameLine();
        ui::spinner(gui, ImGui::GetFontSize() / 2);
    }
    ui::gap();
    ImGui::BeginChild("health_findings", ImVec2(0.0f, 0.0f), false);
    if (report.findings.empty()) {
        ui::text("Nothing to report: the game will load every add-on as it is.");
    }
    for (const auto& [severity, title] : kGroups) {
        const auto count = core::count_findings(report, severity);
        if (count == 0) {
            continue;
        }
        ImGui::PushFont(gui.fonts.heading);
        // Errors take the warning colour and warnings the strong one; notes keep the normal text
        // colour. The pop below must test the same condition, or ImGui's colour stack goes out of
        // balance.
        if (severity != core::Severity::Info) {
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  severity == core::Severity::Error ? gui.colors.warning : gui.colors.strong);
        }
        // ImGui takes the id from the part after "###" and does not show it. A heading going from
        // "Notes (3)" to "Notes (4)" thus stays the same item and remains open or closed as the
        // player left it. Notes start closed, the other groups open.
        const bool open = ImGui::CollapsingHeader(
            ui::glyphs(fmt::format("{} ({})###{}", title, count, core::severity_name(severity))).c_str(),
            severity == core::Severity::Info ? 0 : ImGuiTreeNodeFlags_DefaultOpen);
        if (severity != core::Severity::Info) {
            ImGui::PopStyleColor();
        }
        ImGui::PopFont();
        if (!open) {
            continue;
        }
        ui::gap();
        // Goes through the whole report for each group instead of sorting it, so i remains the
        // finding's index in the report, which finding_block needs for its id.
        for (std::size_t i = 0; i < report.findings.size(); ++i) {
            if (report.findings[i].severity != severity) {
                continue;
            }
            if (auto answer = finding_block(gui, report.findings[i], i);
                answer.kind != app::ResponseKind::None) {
                response = std::move(answer);
            }
        }
    }
    ImGui::EndChild();
    return response;
}

} // namespace velkyn::views
