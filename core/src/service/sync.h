// Catalogue synchronisation: brings the local catalogue copy up to date with the catalogue (categories and
// their tree, then every add-on with its folders, compatibility entries and screenshots). Safe to run on
// any thread with its own service copy, also while other operations use the database.
#pragma once

#include "core/src/api.h"
#include "core/src/service/queries.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velkyn::core {

class AddonService;

// Writes categories and category edges in one transaction, then add-ons with their folder, compatibility
// and image rows in a second one. Add-ons and categories the catalogue no longer lists are kept. The list
// is always empty: the caller reloads whatever it shows.
ServiceResult<std::vector<AddonInfo>> update_addon_list(const AddonService& service);

// Where one synchronisation spent its time, summed over both phases: `fetch` is the catalogue client's
// requests including decoding, `build` turning records into rows, `write` the two transactions. `wall` is
// elapsed time; `cpu` the processor time of the whole process meanwhile, which on a busy machine says
// more than elapsed time about the step's own cost.
struct SyncStepTime {
    std::chrono::nanoseconds wall{};
    std::chrono::nanoseconds cpu{};
};

struct SyncTimings {
    SyncStepTime fetch;
    SyncStepTime build;
    SyncStepTime write;
};

// The same operation, clocking its steps (for benchmarks).
ServiceResult<std::vector<AddonInfo>> update_addon_list(const AddonService& service, SyncTimings& timings);

// A catalogue id sent as text: an optional "+" or "-" and decimal digits only, within 32 bits. The error
// says why the text is not one.
std::expected<std::int32_t, std::string> parse_catalogue_int(std::string_view text);

// The stored form of a release time: "YYYY-MM-DD hh:mm:ss UTC", with ".mmm" after the seconds only when
// the milliseconds are not zero.
std::string format_catalogue_date(Millis instant);

} // namespace velkyn::core
