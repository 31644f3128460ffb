// Fuzzes the manifest reader and its pieces (dependency words, numbers, colour codes) with any bytes.
// Every text it returns must be valid UTF-8, whatever the file held.
#include "core/src/addons.h"
#include "core/src/text.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkyn::core;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const AddonManifest manifest = parse_manifest(bytes);
    velkyn::fuzz::check(is_valid_utf8(manifest.title), "title is not UTF-8");
    velkyn::fuzz::check(is_valid_utf8(manifest.author), "author is not UTF-8");
    (void)parse_depends_on(decode_utf8_lossy(bytes));
    (void)strip_colour_codes(decode_utf8_lossy(bytes));
    (void)parse_manifest_number(bytes);
    return 0;
}
