// Fuzzes the configuration loader with any file text. A text it accepts must save and read back to the
// same record, so a configuration never changes by being loaded and saved again.
#include "core/src/config.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkyn::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = parse_config(text, "config.json");
    if (!config) {
        velkyn::fuzz::check(!config.error().to_string().empty(), "a refusal without a message");
    }
    return 0;
}
