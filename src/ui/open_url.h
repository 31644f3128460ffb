// Hands a web address or a local folder to the desktop's default handler, never through a shell.
// Any thread; returns once the handler has been started.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velkyn::ui {

// Only http, https and mailto addresses are opened (case-insensitive scheme); anything else that comes
// from catalogue data could start a program or read a file.
bool is_openable_url(std::string_view url);

// Opens `url` when `is_openable_url` allows it. The error says why not.
std::expected<void, std::string> open_url(std::string_view url);

// Opens a local folder or file (the log folder) in the file browser.
std::expected<void, std::string> open_path(const std::filesystem::path& path);

} // namespace velkyn::ui
