/*
 * Runs the start-up steps in order and returns the first reported failure as text. The folder
 * found first serves the log, the configuration and the service alike.
 */
#include "core/src/startup.h"

#include "core/src/dotenv.h"
#include "core/src/log.h"
#include "core/src/platform.h"

namespace velkyn::core {

std::expected<AddonService, std::string> start_core(StartupOptions options) {
    load_dotenv();
    auto data_dir = config_dir();
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    // The log writer creates the data folder when this is the first run.
    log::LogOptions log_options;
    log_options.folder = *data_dir;
    if (auto opened = log::init_log(log_options); !opened) {
        return std::unexpected(opened.error());
    }
    auto config = Config::load(*data_dir);
    if (!config) {
        // The log is already open at this point and this return leaves it so; `shutdown_core`
        // closes it.
        return std::unexpected(config.error().to_string());
    }
    return AddonService::assemble(std::move(*config), *data_dir, std::move(options.endpoints));
}

void shutdown_core() {
    log::shutdown_log();
}

} // namespace velkyn::core
