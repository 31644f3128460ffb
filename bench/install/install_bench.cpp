// Budgets: download_and_extract of a 20 MB archive with 2000 entries from the stand-in takes at most 1.5x
// the time of `unzip -q -o` on the same archive; MD5 runs at 400 MB/s or more; updating 50 installed
// add-ons at once, with 100 ms added to every request at the stand-in, takes under 2 s in total.
// Run: bin/install_bench (on the disk: the update-all figure includes the database's commits).

#include "bench/support/cpu_time.h"
#include "core/src/md5.h"
#include "core/src/service/fs_util.h"
#include "core/src/service/install.h"
#include "core/src/service/queries.h"
#include "core/src/service/sync.h"
#include "core/src/tasks.h"
#include "tests/support/standin_config.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/server.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velkyn;
using Clock = std::chrono::steady_clock;

using velkyn::bench::thread_cpu_seconds;

// Wall time per iteration of the measured part, summed by each benchmark for the verdicts after the table.
struct Figure {
    double seconds = 0;
    std::int64_t iterations = 0;
    double cpu_seconds = 0;      // this thread's processor time over the same span
    double bytes = 0;            // processed per iteration
    std::vector<double> samples; // seconds of each iteration, where the median is the figure
    double per_iteration() const { return iterations == 0 ? 0 : seconds / static_cast<double>(iterations); }
    void add(double taken) {
        seconds += taken;
        ++iterations;
        samples.push_back(taken);
    }
    double median() const {
        std::vector<double> sorted = samples;
        std::ranges::sort(sorted);
        const std::size_t n = sorted.size();
        return n == 0 ? 0 : n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};
Figure g_extract;
Figure g_unzip;
Figure g_md5_memory;
Figure g_md5_file;
Figure g_update_all_same_host;
Figure g_update_all_cdn_host;
std::uint64_t g_archive_bytes = 0;

// Text that compresses about as well as Lua sources with long identifiers do (roughly 4:3), from a fixed
// seed, so every run unpacks the same archive.
std::string pseudo_text(std::uint64_t& state, std::size_t size) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ \n=(){}.,";
    std::string out(size, ' ');
    for (auto& c : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = kAlphabet[state % (sizeof kAlphabet - 1)];
    }
    return out;
}

core::Config stand_in_config(const standin::Server& server, const fs::path& addon_dir) {
    core::Config config = velkyn::testing::stand_in_config(server);
    config.addon_dir = addon_dir;
    return config;
}

// The big archive served by a stand-in, and the same bytes on disk for unzip.
struct BigArchive {
    velkyn::testing::TempDir root;
    std::unique_ptr<standin::Server> server;
    std::string url;
    std::string md5;
    fs::path file;

    BigArchive() {
        standin::AddonListing addon;
        addon.id = 1;
        addon.name = "Big";
        addon.dirs = {"Big"};
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 2000; ++i) {
            addon.files.push_back(
                {fmt::format("Big{}/Module{}/File{}.lua", i % 20, i % 7, i), pseudo_text(state, 13000)});
        }
        standin::Dataset dataset;
        dataset.put_addon(addon);
        const std::string bytes = *dataset.archive(1);
        g_archive_bytes = bytes.size();
        md5 = standin::md5_hex(bytes);
        file = root / "big.zip";
        std::ofstream(file, std::ios::binary) << bytes;
        server = std::move(*standin::Server::start(std::move(dataset), {.record_requests = false}));
        const std::string stored = (*server->dataset().details(1))["UIDownload"].get<std::string>();
        url = server->base_url() + stored.substr(standin::kBasePlaceholder.size());
    }
};

BigArchive& big_archive() {
    static BigArchive instance;
    return instance;
}

int run_unzip(const fs::path& archive, const fs::path& dest) {
    std::vector<std::string> args = {"unzip", "-q", "-o", archive.string(), "-d", dest.string()};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each iteration also unpacks the same archive with `unzip` (outside the timed part), before or after the
// client by turns: creating thousands of files just after deleting thousands costs the file system more or
// less depending on what it did just before, so the two are only comparable when measured alternately.
void BM_DownloadAndExtract(benchmark::State& state) {
    auto& big = big_archive();
    const core::CatalogueClient api(core::Endpoints{big.server->api_base()});
    const fs::path dest = big.root / "extract";
    const fs::path unzip_dest = big.root / "unzip";
    const auto unzip_once = [&] {
        fs::remove_all(unzip_dest);
        fs::create_directories(unzip_dest);
        const auto start = Clock::now();
        const int status = run_unzip(big.file, unzip_dest);
        g_unzip.add(std::chrono::duration<double>(Clock::now() - start).count());
        return status == 0;
    };
    bool unzip_first = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (unzip_first && !unzip_once()) {
            state.SkipWithError("unzip failed");
            return;
        }
        fs::remove_all(dest);
        fs::create_directories(dest);
        state.ResumeTiming();
        const auto start = Clock::now();
        auto archive = core::download_and_extract(api, dest, "", big.url, big.md5, std::nullopt);
        g_extract.add(std::chrono::duration<double>(Clock::now() - start).count());
        if (!archive) {
            state.SkipWithError(archive.error().to_string().c_str());
            return;
        }
        state.PauseTiming();
        if (!unzip_first && !unzip_once()) {
            state.SkipWithError("unzip failed");
            return;
        }
        unzip_first = !unzip_first;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_archive_bytes));
}

void BM_Md5Memory(benchmark::State& state) {
    std::uint64_t seed = 42;
    const std::string data = pseudo_text(seed, 64 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        core::Md5 md5;
        for (std::size_t at = 0; at < data.size(); at += core::kIoBlockSize) {
            md5.update(std::string_view(data).substr(at, core::kIoBlockSize));
        }
        benchmark::DoNotOptimize(md5.hex_digest());
        g_md5_memory.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        g_md5_memory.cpu_seconds += thread_cpu_seconds() - cpu_start;
        ++g_md5_memory.iterations;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    g_md5_memory.bytes = static_cast<double>(data.size());
}

void BM_Md5File(benchmark::State& state) {
    velkyn::testing::TempDir dir;
    std::uint64_t seed = 7;
    const std::string data = pseudo_text(seed, 64 << 20);
    std::ofstream(dir / "data.bin", std::ios::binary) << data;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        auto digest = core::md5_file(dir / "data.bin");
        g_md5_file.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        g_md5_file.cpu_seconds += thread_cpu_seconds() - cpu_start;
        ++g_md5_file.iterations;
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    g_md5_file.bytes = static_cast<double>(data.size());
}

// 50 installed add-ons whose catalogue version moved on; every request at the stand-in waits 100 ms.
// Argument 1 serves the archives under a second host name ("localhost"), as the real catalogue hands out
// download links on its CDN's host, so details and downloads each get the client's six requests per host;
// argument 0 keeps every request on one host.
void BM_UpdateAll50(benchmark::State& state) {
    const bool cdn_host = state.range(0) != 0;
    Figure& figure = cdn_host ? g_update_all_cdn_host : g_update_all_same_host;
    velkyn::testing::TempDir root;
    standin::Dataset dataset;
    for (int id = 1000; id < 1050; ++id) {
        standin::AddonListing addon;
        addon.id = id;
        addon.name = fmt::format("Addon{}", id);
        addon.version = "2.0";
        addon.dirs = {fmt::format("Addon{}", id), fmt::format("Lib{}", id)};
        addon.depends_on = {fmt::format("Lib{}>=2", id), "LibShared"};
        dataset.put_addon(addon);
    }
    auto server = std::move(*standin::Server::start(std::move(dataset)));
    if (cdn_host) {
        const std::string cdn = fmt::format("http://localhost:{}", server->port());
        server->modify_dataset([&](standin::Dataset& d) {
            for (auto& [id, details] : d.file_details) {
                const std::string stored = details["UIDownload"].get<std::string>();
                details["UIDownload"] = cdn + stored.substr(standin::kBasePlaceholder.size());
            }
        });
    }
    fs::create_directories(root / "AddOns");
    auto service = core::AddonService::assemble(stand_in_config(*server, root / "AddOns"), root.path(),
                                                core::Endpoints{server->api_base()});
    if (!service) {
        state.SkipWithError(service.error().c_str());
        return;
    }
    if (auto synced = core::update_addon_list(*service); !synced) {
        state.SkipWithError(synced.error().to_string().c_str());
        return;
    }
    const auto reset = [&] {
        // Installed at an older release, with the details cached for that release: as after a catalogue
        // synchronisation that brought news for all 50.
        auto connection = service->db->acquire();
        (void)(*connection)
            ->exec(R"(INSERT INTO "installed_addon" SELECT "id", '1.0', "date" FROM "addon" WHERE true
                                    ON CONFLICT ("addon_id") DO UPDATE SET "version" = '1.0')");
        (void)(*connection)->exec(R"(UPDATE "addon_detail" SET "version" = '1.0')");
    };
    server->add_fault({.latency = std::chrono::milliseconds(100)});
    core::TaskRuntime runtime;
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        const auto start = Clock::now();
        auto installed = core::query_installed_addons(*service);
        std::vector<core::TaskHandle<core::ServiceResult<void>>> tasks;
        for (const auto& addon : installed.value()) {
            if (addon.installed_version.value_or("") != addon.version) {
                tasks.push_back(runtime.spawn(
                    [copy = *service, id = addon.id] { return core::install(copy, id, true); }));
            }
        }
        for (auto& task : tasks) {
            (void)task.wait();
        }
        figure.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++figure.iterations;
        if (tasks.size() != 50 || !service->list_errors().empty()) {
            for (const auto& error : service->list_errors()) {
                fmt::print(stderr, "{}: {}\n", error.title, error.message);
            }
            state.SkipWithError("not every add-on was updated");
            return;
        }
    }
}

BENCHMARK(BM_DownloadAndExtract)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Md5Memory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateAll50)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_extract.iterations > 0 && g_unzip.iterations > 0) {
        // Medians: on a shared machine one iteration that met someone else's burst of disk work would
        // otherwise weigh on the whole figure.
        const double ratio = g_extract.median() / g_unzip.median();
        fmt::print("archive: {:.1f} MB, 2000 entries\n", static_cast<double>(g_archive_bytes) / 1e6);
        fmt::print("download_and_extract / unzip -q -o: {:.0f} ms / {:.0f} ms = {:.2f} (budget 1.5) {}\n",
                   g_extract.median() * 1e3, g_unzip.median() * 1e3, ratio, ratio <= 1.5 ? "ok" : "OVER");
    }
    for (const auto* figure : {&g_md5_memory, &g_md5_file}) {
        if (figure->iterations > 0) {
            // Processor time is the fair measure on a shared machine; wall time is shown beside it.
            const double cpu_mbps =
                figure->bytes * static_cast<double>(figure->iterations) / figure->cpu_seconds / 1e6;
            const double wall_mbps = figure->bytes / figure->per_iteration() / 1e6;
            fmt::print("MD5 {}: {:.0f} MB/s of processor time, {:.0f} MB/s wall (budget 400) {}\n",
                       figure == &g_md5_memory ? "in memory" : "of a file", cpu_mbps, wall_mbps,
                       cpu_mbps >= 400 ? "ok" : "UNDER");
        }
    }
    for (const auto* figure : {&g_update_all_same_host, &g_update_all_cdn_host}) {
        if (figure->iterations > 0) {
            const double seconds = figure->per_iteration();
            fmt::print("update-all of 50 add-ons, 100 ms per request, {}: {:.2f} s (budget 2) {}\n",
                       figure == &g_update_all_cdn_host ? "archives on a second host" : "one host", seconds,
                       seconds < 2 ? "ok" : "OVER");
        }
    }
    return 0;
}
