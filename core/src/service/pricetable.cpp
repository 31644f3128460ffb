/*
 * Compares the server's table version with the stored one for each chosen region and downloads the
 * table when they differ or either is unknown. update_price_table leaves the configuration alone
 * and returns its findings; apply_price_table_update then merges them into a Config.
 */
#include "core/src/service/pricetable.h"

#include "core/src/log.h"
#include "core/src/service/install.h"

namespace velkyn::core {

ServiceResult<PriceTableUpdate> update_price_table(const AddonService& service) {
    const auto log = log::logger(log::kService);
    log->info("Updating TTC PriceTable");
    struct Target {
        std::string region;
        std::string server;
        std::optional<std::uint64_t> stored;
        // Points at the PriceTableUpdate field of this region, so one loop can serve both regions.
        std::optional<std::uint64_t> PriceTableUpdate::*result;
    };
    std::vector<Target> targets;
    const auto region = service.config.ttc_region;
    const auto& endpoints = service.api.endpoints();
    if (region == TtcRegion::NA || region == TtcRegion::ALL) {
        targets.push_back(
            {"NA", endpoints.ttc_na, service.config.ttc_na_version, &PriceTableUpdate::na_version});
    }
    if (region == TtcRegion::EU || region == TtcRegion::ALL) {
        targets.push_back(
            {"EU", endpoints.ttc_eu, service.config.ttc_eu_version, &PriceTableUpdate::eu_version});
    }

    PriceTableUpdate update;
    bool downloaded = false;
    for (const auto& target : targets) {
        const std::string host = url_host(target.server);
        std::optional<std::uint64_t> version;
        if (auto reply = service.api.get_trade_client_version(target.server)) {
            version = reply->PriceTableVersion;
        } else {
            log->warn("Could not fetch TTC version for {}: {}; downloading anyway", host,
                      reply.error().to_string());
        }
        // Both versions must be known to skip: stored 100 against 100 skips, while 101, a first
        // run or a failed version request downloads.
        if (version && target.stored && *version == *target.stored) {
            log->info("TTC PriceTable {} unchanged (v{}), skipping download", host, *version);
            update.regions.push_back({target.region, false, version});
            continue;
        }
        auto unpacked = download_and_extract(service, target.server + "/download/PriceTable", std::nullopt,
                                             std::string("TamrielTradeCentre"));
        if (!unpacked) {
            return std::unexpected(unpacked.error());
        }
        // Empty when the version request failed; the merge then keeps the old number, and the next
        // run compares against that.
        update.*target.result = version;
        update.regions.push_back({target.region, true, version});
        downloaded = true;
    }
    // A run that skipped every region leaves the time empty, so the last download time in the
    // configuration stays.
    if (downloaded) {
        update.downloaded_at =
            std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    }
    return update;
}

void apply_price_table_update(Config& config, const PriceTableUpdate& update) {
    if (update.na_version) {
        config.ttc_na_version = update.na_version;
    }
    if (update.eu_version) {
        config.ttc_eu_version = update.eu_version;
    }
    if (update.downloaded_at) {
        config.ttc_download_last = update.downloaded_at;
    }
}

} // namespace velkyn::core
