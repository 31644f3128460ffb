#include "core/src/service/harvestmap.h"

#include "core/src/fs_atomic.h"
#include "core/src/log.h"
#include "core/src/md5.h"
#include "core/src/service/db_access.h"
#include "core/src/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <sstream>

namespace velkyn::core {
namespace {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("{}: {}", display_path(path), std::strerror(errno)));
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::unexpected(fmt::format("{}: read failed", display_path(path)));
    }
    return text.str();
}

bool is_name_char(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether text starts as a Lua file of data does: with a comment, or with an assignment on its first line
// ("HarvestAD_SavedVars =", "local data =", "Harvest.data[3] ="). A web page starts with "<", a sign-in
// note with words that are no assignment.
bool starts_like_lua_data(std::string_view body) {
    if (body.starts_with("--")) {
        return true;
    }
    if (body.empty() || !is_name_char(body.front()) || (body.front() >= '0' && body.front() <= '9')) {
        return false;
    }
    const auto line = body.substr(0, body.find_first_of("\r\n"));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(equals).starts_with("==")) {
        return false;
    }
    return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
        return is_name_char(c) || c == ' ' || c == '\t' || c == '.' || c == '[' || c == ']' || c == '"' ||
               c == '\'';
    });
}

// Why an answer that came with a success status cannot be a module file, or nothing when it can be one.
// A captive portal, a proxy or a server fault can answer 200 with a web page, with nothing, or with data
// of another format; written as a module that would break the add-on, and its digest and time would
// keep the zone from being asked again for a day. The body decides for text: a server that labels its
// Lua as a web page (a script's default type) still delivers a module.
std::optional<std::string> not_module_data(const HttpResponse& response) {
    std::string_view body = response.body;
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    }
    while (!body.empty() &&
           (body.front() == ' ' || body.front() == '\t' || body.front() == '\r' || body.front() == '\n')) {
        body.remove_prefix(1);
    }
    if (body.empty()) {
        return std::string("the server sent an empty answer instead of map data");
    }
    std::string media = response.content_type.substr(0, response.content_type.find(';'));
    std::erase_if(media, [](char c) { return c == ' ' || c == '\t'; });
    std::transform(media.begin(), media.end(), media.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Module data comes as text or as bytes without a named format; a named other format is not it.
    if (!media.empty() && !media.starts_with("text/") && media != "application/octet-stream" &&
        media != "application/x-lua" && media != "application/lua") {
        return fmt::format("the server sent {} data instead of map data", media);
    }
    if (starts_like_lua_data(body)) {
        return std::nullopt;
    }
    if (media == "text/html" || body.front() == '<') {
        return std::string("the server sent a web page instead of map data (a network that wants a sign-in "
                           "first, or a proxy, answers like this)");
    }
    const auto start = body.substr(0, std::min<std::size_t>(body.find_first_of("\r\n"), 40));
    return fmt::format("the server's answer is not map data: it starts with \"{}\"",
                       decode_utf8_lossy(start));
}

ServiceResult<bool> harvestmap_data_installed(const AddonService& service) {
    auto connection = read_connection(service);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    auto found = as_get(db::query_value<int>(connection->get(),
                                             R"(SELECT 1 FROM "installed_addon" WHERE "addon_id" = ?)",
                                             kHarvestMapDataAddonId));
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    return found->has_value();
}

} // namespace

ServiceResult<HarvestMapUpdate> update_harvestmap_data(const AddonService& service) {
    const auto log = log::logger(log::kService);
    log->info("Updating HarvestMap data...");
    auto installed = harvestmap_data_installed(service);
    if (!installed) {
        return std::unexpected(installed.error());
    }
    if (!*installed) {
        return std::unexpected(ServiceError::harvestmap_data_not_installed());
    }

    const fs::path addons = service.config.addon_dir;
    const fs::path live =
        addons.has_parent_path() && addons.parent_path() != addons ? addons.parent_path() : addons;
    const fs::path data_addon = addons / "HarvestMapData";
    auto empty_table = read_text(data_addon / "Main" / "emptyTable.lua");
    if (!empty_table) {
        return std::unexpected(ServiceError::bare(empty_table.error()));
    }

    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    constexpr auto kFreshFor = std::chrono::seconds(86400);
    HarvestMapUpdate update;
    for (const auto zone_view : kHarvestMapZones) {
        const std::string zone(zone_view);
        const fs::path saved = live / "SavedVariables" / fmt::format("HarvestMap{}.lua", zone);
        std::string data;
        std::error_code ec;
        if (fs::exists(saved, ec)) {
            auto text = read_text(saved);
            if (!text) {
                return std::unexpected(ServiceError::bare(text.error()));
            }
            data = std::move(*text);
        } else {
            data = fmt::format("Harvest{}_SavedVars", zone) + *empty_table;
        }
        const std::string digest = md5_hex(data);
        const fs::path module_dir = data_addon / "Modules" / fmt::format("HarvestMap{}", zone);
        const fs::path module_file = module_dir / fmt::format("HarvestMap{}.lua", zone);

        const auto synced = service.config.hm_zone_synced.find(zone);
        const bool fresh = synced != service.config.hm_zone_synced.end() && now - synced->second < kFreshFor;
        const auto stored = service.config.hm_zone_hashes.find(zone);
        const bool unchanged = stored != service.config.hm_zone_hashes.end() && stored->second == digest;
        if (unchanged && fs::exists(module_file, ec) && fresh) {
            log->info("HarvestMap {} unchanged and fresh, skipping", zone);
            continue;
        }

        log->info("Syncing HarvestMap {}...", zone);
        auto response = service.api.post_harvestmap_data(data);
        if (!response) {
            return std::unexpected(response.error());
        }
        // An error page is no module: the previous file stays and no digest or time is stored.
        if (response->status < 200 || response->status > 299) {
            return std::unexpected(ServiceError::api_get_url(fmt::format("HTTP status {}", response->status),
                                                             service.api.endpoints().harvestmap,
                                                             static_cast<int>(response->status)));
        }
        if (auto refused = not_module_data(*response)) {
            return std::unexpected(ServiceError::api_parse_response(
                fmt::format("{}; the HarvestMap {} module was left as it was", *refused, zone),
                service.api.endpoints().harvestmap));
        }
        fs::create_directories(module_dir, ec);
        if (ec) {
            return std::unexpected(ServiceError::bare(ec.message()));
        }
        // Never seen half-written by the game, which may load the module at any moment.
        if (auto replaced = write_file_atomic(module_file, response->body); !replaced) {
            return std::unexpected(ServiceError::write_result(replaced.error(), module_file));
        }
        update.zone_hashes[zone] = digest;
    }
    if (!update.zone_hashes.empty()) {
        update.synced_at = now;
    }
    log->info("Done HarvestMap data!");
    return update;
}

void apply_harvestmap_update(Config& config, const HarvestMapUpdate& update) {
    for (const auto& [zone, digest] : update.zone_hashes) {
        config.hm_zone_hashes[zone] = digest;
        if (update.synced_at) {
            config.hm_zone_synced[zone] = *update.synced_at;
        }
    }
    if (update.synced_at) {
        config.hm_last_sync = update.synced_at;
    }
}

} // namespace velkyn::core
