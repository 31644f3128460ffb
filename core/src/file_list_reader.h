// The catalogue's file list read straight into records while the JSON text is scanned, without building a
// document tree first: the list is megabytes and thousands of items, and the tree roughly doubles the
// time it takes to decode. Internal to the catalogue client.
#pragma once

#include "core/src/api.h"

#include <optional>
#include <string_view>
#include <vector>

namespace velkyn::core::detail {

// The records of a well-formed file list, decoded by the same rules as the client's tree decoder (required
// keys, JSON types, absent or null optional lists, the date range, the last of repeated keys winning).
// Any departure gives nullopt and nothing more: the caller then runs the tree decoder, whose reason is the
// one reported, so the wording of errors has one source.
std::optional<std::vector<FileListItem>> read_file_list(std::string_view text);

} // namespace velkyn::core::detail
