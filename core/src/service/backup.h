// Maintenance operations: the backup file of installed add-ons and dependency decisions, its restore,
// the Minion add-on list import and clearing the cached details. Each runs as a background task on its
// own service copy.
#pragma once

#include "core/src/service/service.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velkyn::core {

ServiceResult<void> backup(const AddonService& service, const std::filesystem::path& path);
ServiceResult<void> restore(const AddonService& service, const std::filesystem::path& path);
ServiceResult<void> clear_cache(const AddonService& service);
// How many installed rows and decisions a backup file's text holds, or why restore would refuse it.
ServiceResult<std::pair<std::size_t, std::size_t>> read_backup_text(const std::string& text);
// Installs every add-on of a Minion add-on list, one after the other; bad pieces and failed installs go
// to the error list. Only an unreadable file is returned.
ServiceResult<void> import_minion(const AddonService& service, const std::filesystem::path& path);

// The ids of a Minion add-on list and the pieces that are not ids, each with its message.
struct MinionList {
    std::vector<std::int32_t> ids;
    std::vector<std::string> skipped; // "Skipping non-integer addon id ..." messages
};
MinionList parse_minion_list(std::string_view text);

// A piece of text as a quoted literal: quotes, backslashes and control characters escaped.
std::string quoted_piece(std::string_view piece);

} // namespace velkyn::core
