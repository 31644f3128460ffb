#include "cli/src/cli.h"

#include "cli/src/commands.h"

namespace velkyn::cli {

std::span<const Command> commands() {
    static const Command table[] = {
        {"status", "", "data folder, feed URLs and the size of the catalogue copy", cmd_status},
    };
    return table;
}

} // namespace velkyn::cli
