// Whole-file reads, and whole-file rewrites that a crash, a full disk or a failed write can never leave half
// done. Safe on any thread; two writers of the same target are not ordered (the last rename wins).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velkyn::core {

// The whole of the file at `path`; the error is the OS's when it cannot be opened, io_error when reading
// it fails.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Replaces `target` with exactly `bytes`: writes a uniquely named temporary file in the target's folder,
// flushes it to disk, then renames it over the target, so readers see either the old or the new content.
// On failure the target is untouched, the temporary file is removed and the error is the OS's text.
// An existing target keeps its permission bits; a symbolic link keeps pointing at the replaced file.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes);

// Deletes the temporary files write_file_atomic left in `folder` when its process was killed (those of
// processes still running stay). Returns how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

} // namespace velkyn::core
