/*
 * Shows a native file dialog on a background task and turns its outcome into a path, nothing, or
 * an error text. Dialogs::start hands show_dialog to the task runtime; on Windows that drives the
 * shell's COM dialog, elsewhere it runs zenity or kdialog and reads the path from its output. The
 * running process ids sit in a Children object shared between the Dialogs object and its tasks,
 * and the destructor uses it to end them.
 */
#include "src/platform/dialogs.h"

#include "core/src/platform.h"
#include "src/platform/child_process.h"
#include "src/platform/wide_text.h"

#include <cstdlib>
#include <mutex>
#include <set>

#ifdef _WIN32
#include <shobjidl.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace velkyn::ui {

#ifdef _WIN32
struct Dialogs::Children {};
#else
// The process ids of the dialogs on screen, so that closing the window can end them.
struct Dialogs::Children {
    // Guards `pids` and `closed` together: tasks add and remove from worker threads while the
    // destructor closes.
    std::mutex mutex;
    std::set<pid_t> pids;
    // Once set it stays set, so a child that starts after the window closed is refused.
    bool closed = false;

    // Checking `closed` and inserting happen under one lock. A new child is therefore either in
    // the set before close_all walks it, or is refused here, and run_captured then ends it at
    // once.
    bool add(pid_t pid) {
        std::lock_guard lock(mutex);
        if (closed) {
            return false;
        }
        pids.insert(pid);
        return true;
    }
    // Erasing an id that add refused does nothing, so the order of the two callbacks needs no
    // special case.
    void remove(pid_t pid) {
        std::lock_guard lock(mutex);
        pids.erase(pid);
    }
    void close_all() {
        std::lock_guard lock(mutex);
        closed = true;
        // The ids stay in the set after the signal; the waiting task takes its own out through
        // remove once the child has ended.
        for (const pid_t pid : pids) {
            kill(pid, SIGTERM);
        }
    }
};
#endif

// An empty USERPROFILE counts as unset. The profile folder is used only if it exists, whereas
// USERPROFILE is taken as it stands.
std::filesystem::path dialog_home() {
    if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') {
        return profile;
    }
    if (auto profile = core::profile_dir(); profile && std::filesystem::exists(*profile)) {
        return *profile;
    }
    return ".";
}

#ifdef _WIN32

std::optional<std::string> dialog_unavailable() {
    return std::nullopt; // the shell's dialogs are always there
}

DialogResult show_dialog(DialogKind kind, const std::filesystem::path& start,
                         const std::optional<FileFilter>& filter, Dialogs::Children*) {
    // Each dialog runs on its own worker thread, which needs its own COM apartment.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // CoInitializeEx fails when the thread already has another apartment model, and then must not
    // be balanced by CoUninitialize. S_FALSE, for an apartment already set up the same way, is a
    // success and does need balancing.
    const bool uninitialize = SUCCEEDED(init);
    IFileDialog* dialog = nullptr;
    // Both the save and the open interface derive from IFileDialog, so one pointer serves for the
    // rest of the function.
    HRESULT hr = kind == DialogKind::SaveFile
                     ? CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IFileSaveDialog, reinterpret_cast<void**>(&dialog))
                     : CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
    if (FAILED(hr)) {
        if (uninitialize) {
            CoUninitialize();
        }
        return std::unexpected(std::string("the file dialog could not be created"));
    }
    FILEOPENDIALOGOPTIONS options = 0;
    // The present options are read first so that the new flags add to the dialog's defaults
    // instead of replacing them.
    dialog->GetOptions(&options);
    // Restricts the choice to items with a file system path, which the SIGDN_FILESYSPATH request
    // below relies on.
    options |= FOS_FORCEFILESYSTEM;
    if (kind == DialogKind::Folder) {
        options |= FOS_PICKFOLDERS;
    }
    dialog->SetOptions(options);
    IShellItem* folder = nullptr;
    // If the start folder can't be resolved, the dialog still opens, in a folder of its own
    // choosing.
    if (SUCCEEDED(SHCreateItemFromParsingName(std::filesystem::absolute(start).c_str(), nullptr,
                                              IID_IShellItem, reinterpret_cast<void**>(&folder)))) {
        dialog->SetFolder(folder);
        folder->Release();
    }
    // Declared outside the block below because COMDLG_FILTERSPEC holds bare pointers into these
    // strings.
    std::wstring filter_name, filter_pattern;
    if (filter && kind != DialogKind::Folder) {
        filter_name = widen(filter->name);
        for (const auto& extension : filter->extensions) {
            // Extensions {"png", "jpg"} give "*.png;*.jpg".
            filter_pattern += (filter_pattern.empty() ? L"*." : L";*.") + widen(extension);
        }
        COMDLG_FILTERSPEC file_type{filter_name.c_str(), filter_pattern.c_str()};
        dialog->SetFileTypes(1, &file_type);
        if (!filter->extensions.empty()) {
            dialog->SetDefaultExtension(widen(filter->extensions.front()).c_str());
        }
    }
    // Starts out as "cancelled", so the ERROR_CANCELLED case needs no branch of its own.
    DialogResult result = std::optional<std::filesystem::path>{};
    hr = dialog->Show(nullptr);
    if (SUCCEEDED(hr)) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR chosen = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen))) {
                result = std::optional<std::filesystem::path>(std::filesystem::path(chosen));
                // The shell allocated this string and the caller has to free it, after the path
                // has copied it.
                CoTaskMemFree(chosen);
            }
            item->Release();
        }
    } else if (hr != HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        result = std::unexpected(std::string("the file dialog failed"));
    }
    // The dialog has to be released before CoUninitialize takes down the apartment it lives in.
    dialog->Release();
    if (uninitialize) {
        CoUninitialize();
    }
    return result;
}

#else

namespace {

// The closing slash tells the dialog program that this is a folder to open, not a file name to
// preselect: "/home/me" becomes "/home/me/". If the absolute path can't be found, `start` is used
// as given.
std::string folder_argument(const std::filesystem::path& start) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(start, ec);
    std::string text = (ec ? start : absolute).string();
    if (!text.empty() && text.back() != '/') {
        text += '/';
    }
    return text;
}

std::vector<std::string> zenity_args(const std::string& program, DialogKind kind,
                                     const std::filesystem::path& start,
                                     const std::optional<FileFilter>& filter) {
    std::vector<std::string> args{program, "--file-selection"};
    if (kind == DialogKind::Folder) {
        args.emplace_back("--directory");
    }
    if (kind == DialogKind::SaveFile) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    }
    args.push_back("--filename=" + folder_argument(start));
    if (filter && kind != DialogKind::Folder) {
        std::string patterns;
        for (const auto& extension : filter->extensions) {
            patterns += (patterns.empty() ? "*." : " *.") + extension;
        }
        // zenity wants the name first and the patterns separated by spaces, such as "images |
        // *.png *.jpg".
        args.push_back("--file-filter=" + filter->name + " | " + patterns);
    }
    return args;
}

std::vector<std::string> kdialog_args(const std::string& program, DialogKind kind,
                                      const std::filesystem::path& start,
                                      const std::optional<FileFilter>& filter) {
    std::vector<std::string> args{program};
    args.emplace_back(kind == DialogKind::Folder     ? "--getexistingdirectory"
                      : kind == DialogKind::OpenFile ? "--getopenfilename"
                                                     : "--getsavefilename");
    // kdialog takes the start folder as a positional argument right after the mode, and the filter
    // after that, so the order of these pushes matters.
    args.push_back(folder_argument(start));
    if (filter && kind != DialogKind::Folder) {
        std::string patterns;
        for (const auto& extension : filter->extensions) {
            patterns += (patterns.empty() ? "*." : " *.") + extension;
        }
        // The reverse order of zenity's filter: patterns first, then the name, as in "*.png
        // *.jpg|images".
        args.push_back(patterns + "|" + filter->name);
    }
    return args;
}

constexpr std::string_view kNoDialogProgram = "no file dialog available: install zenity or kdialog";

} // namespace

std::optional<std::string> dialog_unavailable() {
    if (find_program("zenity") || find_program("kdialog")) {
        return std::nullopt;
    }
    return std::string(kNoDialogProgram);
}

// Blocks until the dialog program ends. The programs are looked up afresh on each call, so one
// installed while the window is open is found, and a missing one is reported as an error.
DialogResult show_dialog(DialogKind kind, const std::filesystem::path& start,
                         const std::optional<FileFilter>& filter, Dialogs::Children* children) {
    std::vector<std::string> args;
    if (auto zenity = find_program("zenity")) {
        args = zenity_args(*zenity, kind, start, filter);
    } else if (auto kdialog = find_program("kdialog")) {
        args = kdialog_args(*kdialog, kind, start, filter);
    } else {
        return std::unexpected(std::string(kNoDialogProgram));
    }
    ChildWatch watch;
    if (children != nullptr) {
        // These callbacks hold a bare pointer, so `children` has to outlive run_captured;
        // Dialogs::start sees to that with its shared copy.
        watch.started = [children](pid_t pid) {
            return children->add(pid);
        };
        watch.ended = [children](pid_t pid) {
            children->remove(pid);
        };
    }
    auto finished = run_captured(args, watch);
    if (!finished) {
        return std::unexpected(finished.error());
    }
    // Both programs exit with 1 when the user cancels, which is an answer and not an error.
    if (finished->exit_code == 1) {
        return std::optional<std::filesystem::path>{}; // cancelled
    }
    if (finished->exit_code != 0) {
        return std::unexpected("the file dialog failed (status " + std::to_string(finished->exit_code) + ")");
    }
    std::string chosen = std::move(finished->out);
    // The program ends its output with a newline that isn't part of the path: "/home/me/a.json\n"
    // becomes "/home/me/a.json".
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) {
        chosen.pop_back();
    }
    if (chosen.empty()) {
        return std::optional<std::filesystem::path>{};
    }
    return std::optional<std::filesystem::path>(std::filesystem::path(chosen));
}

#endif

Dialogs::Dialogs(core::TaskRuntime& runtime) : m_runtime(runtime), m_children(std::make_shared<Children>()) {}

Dialogs::~Dialogs() {
#ifndef _WIN32
    // Only signals the dialogs and doesn't wait; their tasks may still be finishing when the
    // destructor returns.
    m_children->close_all();
#endif
}

core::TaskHandle<DialogResult> Dialogs::start(DialogKind kind, std::filesystem::path start,
                                              std::optional<FileFilter> filter) {
    // The task captures no `this`, only its own arguments and a share of Children, so it can
    // outlive the Dialogs object and still reach the mutex and the set.
    return m_runtime.spawn(
        [kind, start = std::move(start), filter = std::move(filter), children = m_children] {
            return show_dialog(kind, start, filter, children.get());
        });
}

} // namespace velkyn::ui
