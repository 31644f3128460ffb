// Test helper: a configuration whose catalogue feeds are an in-process stand-in's, as one that already
// went through discovery holds them.
#pragma once

#include "core/src/config.h"
#include "tools/standin/server.h"

#include <string>

namespace velkyn::testing {

inline core::Config stand_in_config(const standin::Server& server) {
    core::Config config;
    config.version = std::string(core::kConfigVersion);
    config.file_list = server.file_list_url();
    config.file_details = server.file_details_prefix();
    config.list_files = server.list_files_url();
    config.category_list = server.category_list_url();
    return config;
}

} // namespace velkyn::testing
