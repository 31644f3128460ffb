// Native folder, open-file and save-file dialogs, each shown from a background task so the window keeps
// drawing. Linux: zenity, else kdialog, started with an argument vector; Windows: the shell's dialogs.
// `Dialogs` belongs to the main thread; its tasks run on the runtime's workers.
#pragma once

#include "core/src/tasks.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkyn::ui {

struct FileFilter {
    std::string name;                    // "json"
    std::vector<std::string> extensions; // {"json"}
};

enum class DialogKind { Folder, OpenFile, SaveFile };

// A chosen path, nothing when the user cancelled, or why no dialog could be shown.
using DialogResult = std::expected<std::optional<std::filesystem::path>, std::string>;

// The dialogs a window has open: started as tasks, closed when the window goes away.
class Dialogs {
public:
    explicit Dialogs(core::TaskRuntime& runtime);
    // Ends the dialogs still open: a closed window leaves none behind.
    ~Dialogs();
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    core::TaskHandle<DialogResult> start(DialogKind kind, std::filesystem::path start,
                                         std::optional<FileFilter> filter = std::nullopt);

    struct Children;

private:
    core::TaskRuntime& m_runtime;
    std::shared_ptr<Children> m_children;
};

// Shows one dialog and waits for the answer; `children` (may be null) learns the dialog's process.
DialogResult show_dialog(DialogKind kind, const std::filesystem::path& start,
                         const std::optional<FileFilter>& filter, Dialogs::Children* children = nullptr);

// Why no dialog can be shown on this machine (no dialog program found); nothing when one can.
std::optional<std::string> dialog_unavailable();

// The folder the file dialogs start in: USERPROFILE, else the profile folder, else ".".
std::filesystem::path dialog_home();

} // namespace velkyn::ui
