// Rolling an add-on back from any page: the request the App carries out, and the question asked first
// when saved settings were kept with the version (files and settings, files only, or not at all).
// Main thread; the drawing inside a frame.
#pragma once

#include "core/src/service/history.h"
#include "core/src/service/queries.h"
#include "src/app/view.h"

#include <optional>
#include <string>
#include <vector>

namespace velkyn::ui {
struct Gui;
}

namespace velkyn::views {

// The question of one page: which version it asks about, and whether it still has to open.
struct RollbackQuestion {
    std::optional<core::KeptVersion> asked;
    bool open_pending = false;
};

// The kept version "↶ Roll back to {version}" offers for an add-on, of its kept versions (newest first):
// the newest other than the installed one, or the newest of all when the add-on is not installed (a
// removal undone); none when nothing else is kept.
std::optional<core::KeptVersion> rollback_target(const core::AddonInfo& addon,
                                                 const std::vector<core::KeptVersion>& kept);

// How the pages name a kept copy: "version 1.2", or "the copy from 2024-09-25" where its manifest named
// no version (kept as "0"), which would read as a version of its own.
std::string kept_copy_name(const core::KeptVersion& kept);

// "↶ Roll back to 1.2", or "↶ Roll back to the copy from 2024-09-25" for a copy without a version.
std::string rollback_label(const core::KeptVersion& kept);

// The App's request to put `kept` back.
app::ViewResponse rollback_request(const core::KeptVersion& kept, bool with_settings);

// A click on "↶ Roll back to {version}": the request at once when no settings were kept with it, else
// nothing yet and the question opens in this frame's rollback_question.
app::ViewResponse ask_rollback(RollbackQuestion& question, const core::KeptVersion& kept);

// Draws the question while it is open (call once per frame, outside any menu or table); answers the
// request the player chose.
app::ViewResponse rollback_question(ui::Gui& gui, RollbackQuestion& question);

} // namespace velkyn::views
