// Fuzzes every decoder of catalogue replies (feeds, categories, file list in both readers, file details,
// price-table version, upstream errors) with the same bytes. The fast file-list reader must agree with
// the general decoder whenever it accepts a text.
#include "core/src/api.h"
#include "core/src/file_list_reader.h"
#include "core/src/http.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velkyn::core;
    const std::string text =
        decode_body_text(std::string_view(reinterpret_cast<const char*>(data), size), "");
    (void)parse_global_config(text);
    (void)parse_feeds(text);
    (void)parse_categories(text);
    (void)parse_file_details(text);
    (void)parse_trade_client_version(text);
    (void)parse_upstream_error(text);
    auto general = parse_file_list(text);
    auto fast = detail::read_file_list(text);
    if (fast && general) {
        velkyn::fuzz::check(fast->size() == general->size(), "the two file-list readers disagree");
    }
    return 0;
}
