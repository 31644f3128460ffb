// Fuzzes the backup-file reader and the Minion add-on list reader with any bytes.
#include "core/src/service/backup.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkyn::core;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)read_backup_text(text);
    const auto list = parse_minion_list(text);
    for (const auto& message : list.skipped) {
        velkyn::fuzz::check(!message.empty(), "an empty skip message");
    }
    return 0;
}
