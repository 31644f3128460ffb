// Budgets: a real text converts in under 50 us (median), a 1 MiB hostile input in under 10 ms.

#include "bbcode-render/src/layout.h"
#include "bbcode/src/parser.h"
#include "tests/bbcode/hostile_inputs.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The environment variable wins over the macro compiled in under the same name, so a built binary
// can be pointed at another checkout. The data lies beside the source directory: /a/src gives
// /a/src/../shared/realdata/bbcode.
fs::path realdata_folder() {
    const char* source = std::getenv("VELKYN_SOURCE_DIR");
    return fs::path(source ? source : VELKYN_SOURCE_DIR) / ".." / "shared" / "realdata" / "bbcode";
}

// A file that cannot be opened yields an empty string, not an error. Binary mode keeps the bytes
// as stored, so the size used for throughput is the size on disk.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void layout(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        velkyn::bbcode_render::Document doc = velkyn::bbcode_render::layout_bbcode(text);
        // Handing the result to the library keeps the optimiser from dropping work nobody reads.
        // The document dies at the end of each pass, so freeing it is timed too.
        benchmark::DoNotOptimize(doc.blocks().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The overload returning a new tree is measured, so each pass also pays for allocating the
        // node storage, which the overload filling an existing Tree can reuse.
        velkyn::bbcode::Tree tree = velkyn::bbcode::parse(text);
        benchmark::DoNotOptimize(tree.nodes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

} // namespace

int main(int argc, char** argv) {
    // The inputs live as long as main, so the benchmarks can refer to them.
    static std::vector<std::pair<std::string, std::string>> real;
    const fs::path folder = realdata_folder();
    if (fs::is_directory(folder)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
        // Directory iteration has no specified order; sorting keeps the rows in the same order
        // from run to run.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            real.emplace_back(file.filename().string(), read_file(file));
        }
    } else {
        std::fprintf(stderr, "note: %s is absent; only the hostile inputs are measured\n", folder.c_str());
    }
    for (const auto& [name, text] : real) {
        benchmark::RegisterBenchmark(("layout/real/" + name).c_str(), layout, text)
            ->Unit(benchmark::kMicrosecond);
    }
    // The parser's share of the conversion above.
    for (const auto& [name, text] : real) {
        benchmark::RegisterBenchmark(("parse/real/" + name).c_str(), parse, text)
            ->Unit(benchmark::kMicrosecond);
    }
    static const std::vector<velkyn::bbcode_test::HostileInput> hostile =
        velkyn::bbcode_test::hostile_inputs();
    for (const auto& input : hostile) {
        benchmark::RegisterBenchmark((std::string("layout/hostile/") + input.name).c_str(), layout,
                                     input.text)
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& input : hostile) {
        benchmark::RegisterBenchmark((std::string("parse/hostile/") + input.name).c_str(), parse, input.text)
            ->Unit(benchmark::kMillisecond);
    }
    // Takes the library's own flags, such as the filter, out of argv, so it must precede the run;
    // all benchmarks are registered by now.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
