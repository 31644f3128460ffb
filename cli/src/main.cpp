#include "cli/src/cli.h"
#include "core/src/http.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Started here rather than with the first request: see start_http_library. A library that cannot
    // be opened is reported by the first request that needs it.
    (void)velkyn::core::start_http_library();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return velkyn::cli::run(args);
}
