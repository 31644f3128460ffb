// The start-up of the core shared by the window and the command-line companion: environment file, log,
// configuration and service assembly, in that order. Call once, from the main thread.
#pragma once

#include "core/src/service/service.h"

#include <expected>
#include <optional>
#include <string>

namespace velkyn::core {

struct StartupOptions {
    Endpoints endpoints;
};

// Runs the start-up steps; the error is the text to print before ending the process. The log stays
// open until `shutdown_core`.
std::expected<AddonService, std::string> start_core(StartupOptions options = {});

// Writes out the queued log lines; call after the last service copy is gone.
void shutdown_core();

} // namespace velkyn::core
