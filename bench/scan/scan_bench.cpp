// Budget: the installed scan (get_installed_addons) of an AddOns folder with 400 add-ons and 1600
// manifests, against a catalogue copy of 6000 add-ons, with a warm file-system cache and nothing new to
// record, takes under 50 ms (median) on a 2-core machine.
//
// BareWalk is its floor (every folder opened, every manifest read, nothing else); ManifestWalk is the part
// of it that finds the manifest files; MissingDependencies is the check the window runs after every scan,
// over the same data. HealthCheck reads the same folder the way the game does and applies its rules
// against the same catalogue copy; budget: no slower than InstalledScan.
//
// The manifests are the real ones of ../shared/realdata/addons when that folder is there (byte order
// marks, CRLF and CR-only lines, cp1252 bytes and all), spread over the 400 folders; generated texts
// otherwise.

#include "core/src/service/dependencies.h"
#include "core/src/service/doctor.h"
#include "core/src/service/scan.h"
#include "core/src/service/service.h"
#include "core/src/service/sync.h"
#include "tests/support/standin_config.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/generator.h"
#include "tools/standin/server.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace velkyn;
namespace fs = std::filesystem;

constexpr std::size_t kCatalogue = 6000;
constexpr std::size_t kAddons = 400;
constexpr std::size_t kNestedPerAddon = 3; // with the add-on's own manifest: 4 per add-on, 1600 in all

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Manifest texts to spread over the folders: every real manifest, or generated ones.
std::vector<std::string> manifest_texts() {
    std::vector<std::string> texts;
    if (const auto realdata = standin::find_realdata()) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(*realdata / "addons", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) {
                texts.push_back(file_bytes(it->path()));
            }
        }
    }
    if (texts.empty()) {
        for (int i = 0; i < 64; ++i) {
            texts.push_back(
                fmt::format("## Title: |cFF8800Generated {0}|r\r\n## Author: Someone\r\n"
                            "## APIVersion: 101041 101042\r\n## Version: 1.{0}.2\r\n"
                            "## AddOnVersion: {0}\r\n## DependsOn: LibAddonMenu-2.0>=3{0} LibLib{0}\r\n"
                            "## SavedVariables: Generated{0}Vars\r\n\r\nGenerated{0}.lua\r\n",
                            i));
        }
    }
    return texts;
}

// The stand-in with the generated catalogue, a service whose copy holds it, and an AddOns folder made of
// 400 of its add-ons as if copied there by hand, each with three library folders inside.
struct World {
    World() {
        auto server = standin::Server::start(standin::generate(kCatalogue, 1));
        if (!server) {
            die("stand-in: " + server.error());
        }
        this->server = std::move(*server);
        core::Config config = velkyn::testing::stand_in_config(*this->server);
        config.addon_dir = dir / "AddOns";
        fs::create_directories(dir / "data");
        auto assembled =
            core::AddonService::assemble(config, dir / "data", core::Endpoints{this->server->api_base()});
        if (!assembled) {
            die("service: " + assembled.error());
        }
        service.emplace(std::move(*assembled));
        if (auto synced = core::update_addon_list(*service); !synced) {
            die("sync: " + synced.error().to_string());
        }
        build_addons_folder();
        // The first scan records the hand-copied add-ons, the second finds nothing new: every measured run
        // is the one the window makes after an install or on "Check for Updates".
        for (int i = 0; i < 2; ++i) {
            auto installed = core::get_installed_addons(*service);
            if (!installed) {
                die("scan: " + installed.error().to_string());
            }
            installed_count = installed->size();
        }
    }

    void build_addons_folder() {
        const auto texts = manifest_texts();
        auto connection = service->db->acquire();
        if (!connection) {
            die(connection.error().message);
        }
        // The first folder of every add-on that is the only one shipping it, so each folder on disk is
        // recognised as exactly one add-on.
        auto statement =
            (*connection)->prepare(R"(SELECT min("addon_id"), "dir" FROM "addon_dir" GROUP BY "dir"
                                                   HAVING count(*) = 1 ORDER BY 1)");
        if (!statement) {
            die(statement.error().message);
        }
        std::set<int> used;
        std::vector<std::string> folders;
        while (folders.size() < kAddons && statement->step().value_or(false)) {
            if (used.insert(statement->column_int(0)).second) {
                folders.push_back(statement->column_text(1));
            }
        }
        if (folders.size() < kAddons) {
            die("the catalogue has too few distinct folders");
        }
        const fs::path root = dir / "AddOns";
        std::size_t next = 0;
        for (const auto& folder : folders) {
            write_file(root / folder / (folder + ".txt"), texts[next++ % texts.size()]);
            write_file(root / folder / (folder + ".lua"), "local x = 1\n");
            for (std::size_t lib = 0; lib < kNestedPerAddon; ++lib) {
                const auto name = fmt::format("Lib{}{}", folder, lib);
                write_file(root / folder / "Libs" / name / (name + ".txt"), texts[next++ % texts.size()]);
                write_file(root / folder / "Libs" / name / (name + ".lua"), "local y = 2\n");
            }
        }
        manifest_count = core::find_manifests(root).size();
    }

    testing::TempDir dir;
    std::unique_ptr<standin::Server> server;
    std::optional<core::AddonService> service;
    std::size_t manifest_count = 0;
    std::size_t installed_count = 0;
};

World& world() {
    static World instance;
    return instance;
}

void InstalledScan(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        auto installed = core::get_installed_addons(*w.service);
        if (!installed) {
            state.SkipWithError(installed.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(installed->size());
    }
    state.counters["manifests"] = static_cast<double>(w.manifest_count);
    state.counters["installed"] = static_cast<double>(w.installed_count);
}
BENCHMARK(InstalledScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void ManifestWalk(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::find_manifests(w.service->config.addon_dir).size());
    }
}
BENCHMARK(ManifestWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for InstalledScan: a bare walk of the same folder that opens every folder and reads every
// manifest (a file named after its folder, .txt or .addon) whole into one reused buffer, nothing else.
std::size_t bare_walk(const std::string& folder, std::string_view name, std::vector<char>& buffer) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    std::size_t bytes = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") {
            continue;
        }
        const std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_DIR) {
            bytes += bare_walk(path, child, buffer);
        } else if (child.size() > name.size() && child.starts_with(name) &&
                   (child.substr(name.size()) == ".txt" || child.substr(name.size()) == ".addon")) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ssize_t got = 0;
                while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
                    bytes += static_cast<std::size_t>(got);
                }
                close(fd);
            }
        }
    }
    closedir(dir);
    return bytes;
}

void BareWalk(benchmark::State& state) {
    World& w = world();
    std::vector<char> buffer(64 * 1024);
    const std::string root = w.service->config.addon_dir.string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bare_walk(root, "", buffer));
    }
}
BENCHMARK(BareWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void MissingDependencies(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        auto rows = core::missing_dependencies(*w.service);
        if (!rows) {
            state.SkipWithError(rows.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(rows->size());
    }
}
BENCHMARK(MissingDependencies)->Unit(benchmark::kMillisecond)->UseRealTime();

void HealthCheck(benchmark::State& state) {
    World& w = world();
    std::size_t findings = 0;
    for (auto _ : state) {
        auto report = core::check_health(*w.service);
        if (!report) {
            state.SkipWithError(report.error().to_string().c_str());
            return;
        }
        findings = report->findings.size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(HealthCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
