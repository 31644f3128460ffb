#include "cli/src/cli.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return velkyn::cli::run(args);
}
