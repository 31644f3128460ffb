// Budgets of the details page with the largest real change log of the shared sample texts: one frame of
// the Change Log tab scrolled to the middle takes at most 1 ms of processor time, and the first frame
// after the details arrive (both texts converted and the shown one placed) at most 5 ms. Headless ImGui
// with the window's fonts, no renderer.
// Run: bin/details_bench (prints a verdict per budget after the table; skips without the sample texts).

#include "bench/support/cpu_time.h"
#include "src/views/addon_details.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/views/headless.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace velkyn;

using velkyn::bench::thread_cpu_seconds;

using Figure = velkyn::bench::FrameFigure;
// The library may call a benchmark function several times while it settles on an iteration count.
// Each call adds its processor time and frames here, and main() prints the average over all of
// them.
Figure g_scrolled;
Figure g_first;

// One add-on's pair of texts; name is the part of the file name that both files share.
struct Sample {
    std::string name;
    std::string description;
    std::string change_log;
};

// Binary mode keeps the bytes as stored, line ends included. A file that cannot be opened gives an
// empty string, so a sample without a description is still usable.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The add-on of the sample texts with the longest change log.
std::optional<Sample> largest_change_log() {
    const auto realdata = testing::realdata_dir();
    if (!realdata || !std::filesystem::is_directory(*realdata / "bbcode")) {
        return std::nullopt;
    }
    std::optional<Sample> best;
    for (const auto& entry : std::filesystem::directory_iterator(*realdata / "bbcode")) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".changelog.txt";
        if (!file.ends_with(suffix)) {
            continue;
        }
        Sample sample;
        // "foo.changelog.txt" gives the name "foo", and the description is then read from
        // "foo.description.txt".
        sample.name = file.substr(0, file.size() - suffix.size());
        sample.change_log = read_file(entry.path());
        sample.description = read_file(*realdata / "bbcode" / (sample.name + ".description.txt"));
        // Size is counted in bytes. On a tie the file met first stays, and directory order is not
        // specified.
        if (!best || sample.change_log.size() > best->change_log.size()) {
            best = std::move(sample);
        }
    }
    return best;
}

// The page with the sample open on its Change Log tab, its tasks answered at once.
struct Page {
    // Declared first because the service is made from its path, and so destroyed last, after
    // everything that may use the directory. The task lambdas below capture this, so a Page must
    // stay where it was built.
    testing::TempDir dir;
    core::AddonService service = testing::make_service(dir.path());
    core::TaskRuntime runtime;
    testing::Headless ui;
    views::DetailsState state;

    explicit Page(const Sample& sample) {
        core::AddonInfo info;
        info.id = 1;
        info.name = sample.name;
        info.author_name = "author";
        info.version = "1.0";
        info.date = "2024-02-18 10:00:00 UTC";
        info.description = sample.description;
        info.change_log = sample.change_log;
        // The tasks are replaced before open_details is called. info is copied into the lambda and
        // again into the spawned job, so neither refers to the constructor's local variable.
        state.tasks.details = [this, info](core::AddonService, std::int32_t) {
            return runtime.spawn([info] { return core::ServiceResult<views::DetailsValue>(info); });
        };
        state.tasks.images = [this](core::AddonService, std::int32_t) {
            return runtime.spawn([] { return core::ServiceResult<std::vector<core::AddonImage>>(); });
        };
        state.tasks.dependencies = [this](core::AddonService, std::int32_t) {
            return runtime.spawn([] { return core::ServiceResult<core::AddonDependencies>(); });
        };
        views::open_details(state, service, 1);
        // Draws frames until the details and dependencies have been answered. The limit of 1000
        // rounds, each sleeping at least 1 ms, keeps a task that never finishes from hanging the
        // program.
        for (int i = 0; i < 1000 && (state.details.pending() || state.dependencies.pending()); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The tab is chosen once the wait is over. ImGui derives a window's scroll range from the
        // content size of the frame before, hence two frames before anyone reads ScrollMax.
        state.tab = views::DetailsTab::ChangeLog;
        frame();
        frame();
    }
    app::ViewResponse frame() {
        return ui.frame([this] { return views::show_details(ui.gui(), state, service); });
    }
    // Searches by part of the name, because ImGui builds a child window's full name from its
    // parent's name and an id. Returns null if no window matches; the pointer belongs to ImGui.
    ImGuiWindow* central() const {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::string_view(window->Name).find("details_central") != std::string_view::npos) {
                return window;
            }
        }
        return nullptr;
    }
};

void BM_ChangeLogFrameScrolledToMiddle(benchmark::State& state) {
    const auto sample = largest_change_log();
    if (!sample) {
        state.SkipWithError("no shared sample texts on this machine");
        return;
    }
    Page page(*sample);
    ImGuiWindow* area = page.central();
    if (area == nullptr) {
        state.SkipWithError("the page has no scrolling area");
        return;
    }
    // ImGui only records the wanted position here and applies it when the window is next begun, so
    // frames are drawn before the position is checked.
    ImGui::SetScrollY(area, area->ScrollMax.y / 2);
    page.frame();
    page.frame();
    // A quarter of the range is enough to pass: with a range of 8000 the target is 4000 and
    // anything from 2000 up is accepted. This catches a scroll that had no effect, which would
    // measure the top of the text instead.
    if (area->Scroll.y < area->ScrollMax.y / 4) {
        state.SkipWithError("the change log did not scroll");
        return;
    }
    // Taken from the last frame before the loop, to show how much geometry a measured frame
    // produces.
    int vertices = 0;
    for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l) {
        vertices += ImGui::GetDrawData()->CmdLists[l]->VtxBuffer.Size;
    }
    state.counters["vertices"] = vertices;
    state.counters["scroll_y"] = area->Scroll.y;
    // Read after the page is set up and scrolled, so only the loop's frames count towards the
    // budget.
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(page.frame());
    }
    g_scrolled.cpu_seconds += thread_cpu_seconds() - start;
    g_scrolled.frames += state.iterations();
    state.counters["change_log_bytes"] = static_cast<double>(sample->change_log.size());
}
BENCHMARK(BM_ChangeLogFrameScrolledToMiddle)->Unit(benchmark::kMicrosecond);

void BM_FirstFrameAfterDetailsArrive(benchmark::State& state) {
    const auto sample = largest_change_log();
    if (!sample) {
        state.SkipWithError("no shared sample texts on this machine");
        return;
    }
    Page page(*sample);
    // Sums only the time around frame(). The resets inside the loop are left out of the verdict,
    // though the library's own table includes them.
    double cpu = 0;
    for (auto _ : state) {
        // As when the value has just come: nothing converted or placed yet.
        page.state.details_handled = false;
        // The Page constructor has already drawn these texts, so the converted texts and their
        // viewers are dropped before each frame; otherwise only the first iteration would do the
        // work being measured.
        page.state.description.reset();
        page.state.change_log.reset();
        page.state.description_viewer = {};
        page.state.change_log_viewer = {};
        const double start = thread_cpu_seconds();
        benchmark::DoNotOptimize(page.frame());
        cpu += thread_cpu_seconds() - start;
    }
    g_first.cpu_seconds += cpu;
    g_first.frames += state.iterations();
}
BENCHMARK(BM_FirstFrameAfterDetailsArrive)->Unit(benchmark::kMicrosecond);

void verdict(const char* what, const Figure& figure, double budget_ms) {
    // No frames means that the benchmark did not reach its loop, and an average would divide by
    // zero.
    if (figure.frames == 0) {
        std::printf("%-58s skipped (no shared sample texts)\n", what);
        return;
    }
    // per_frame() is in seconds and the budget in milliseconds. A figure equal to the budget still
    // passes.
    const double ms = figure.per_frame() * 1000.0;
    std::printf("%-58s %8.3f ms CPU per frame (budget %g ms): %s\n", what, ms, budget_ms,
                ms <= budget_ms ? "ok" : "OVER BUDGET");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    // The verdicts read totals that the benchmarks fill, so they come after the run. An exceeded
    // budget shows only in the printed text; the exit status stays 0.
    verdict("Details page, largest change log, scrolled to the middle", g_scrolled, 1.0);
    verdict("Details page, first frame after the details arrive", g_first, 5.0);
    return 0;
}
