// The optional ".env" file that can set environment switches before anything else starts.
// Changes the process environment: call only at start-up, before any other thread exists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkyn::core {

// Finds ".env" in the current directory or the nearest parent that has one and adds its variables to the
// environment; a variable that is already set keeps its value. Every failure is ignored.
void load_dotenv();

// The same search, starting in `start` instead of the current directory.
void load_dotenv(const std::filesystem::path& start);

// The KEY=VALUE pairs of a ".env" text in file order. Blank lines and lines starting with '#' are skipped,
// an "export " prefix is dropped; a value may be unquoted (trimmed, a " #" starts a comment), in single
// quotes (taken literally) or in double quotes (\n, \r, \t, \", \\ and \$ unescaped); quoted values may
// span lines. A line that does not fit is skipped and the rest still counts.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

} // namespace velkyn::core
