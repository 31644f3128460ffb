// Hands a web address or a local folder to the desktop's default handler, never through a shell.
// Any thread; returns once the handler has been started.
#pragma once

#include "core/src/service/service.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velkyn::ui {

// Only http, https and mailto addresses are opened (case-insensitive scheme); anything else that comes
// from catalogue data could start a program or read a file.
bool is_openable_url(std::string_view url);

// Told, on another thread, when the handler started but reported a failure (its exit status).
using OpenFailed = std::function<void(const std::string& message)>;

// Opens `url` when `is_openable_url` allows it. The error says why not; a handler that starts and then
// fails is reported to `failed` when one is given.
std::expected<void, std::string> open_url(std::string_view url, OpenFailed failed = {});

// Opens a local folder or file (the log folder) in the file browser.
std::expected<void, std::string> open_path(const std::filesystem::path& path, OpenFailed failed = {});

// The Errors page's title for an address or folder that could not be opened.
inline constexpr std::string_view kTitleOpenLink = "Opening link";

// Open a web address or a local folder, listing any failure on the service's error list under
// kTitleOpenLink: one found at once, or the handler's own failure when it ends. Main thread.
void open_url_or_report(const core::AddonService& service, std::string_view url);
void open_path_or_report(const core::AddonService& service, const std::filesystem::path& path);

} // namespace velkyn::ui
