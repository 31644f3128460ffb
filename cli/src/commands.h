// One function per command of the command-line companion; the table in commands.cpp lists them.
#pragma once

#include "cli/src/cli.h"

namespace velkyn::cli {

int cmd_status(Context& context);

} // namespace velkyn::cli
