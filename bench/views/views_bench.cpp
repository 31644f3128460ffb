// Budgets: one frame of the Installed page with 300 installed add-ons, and one frame of an add-on table
// of 6000 rows, each take under 2 ms of processor time (headless ImGui, the window's fonts, no renderer),
// scrolled to the top and to the middle. Sorting 6000 add-ons by name is reported beside them: it runs
// only when the sort choice changes.
// Run: bin/views_bench (prints a verdict per budget after the table).

#include "src/views/installed.h"
#include "src/views/ui_helpers.h"
#include "tests/views/headless.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>

namespace {

using namespace velkyn;
using views::AddonInfo;

constexpr double kBudgetSeconds = 0.002;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Figure {
    double cpu_seconds = 0;
    std::int64_t frames = 0;
    double per_frame() const { return frames == 0 ? 0 : cpu_seconds / static_cast<double>(frames); }
};
Figure g_installed;
Figure g_table_top;
Figure g_table_middle;

// Installed-looking add-ons: names with some non-ASCII letters, one in ten a library, one in seven with
// an update, counters of every size, icons absent (the image cache is not what is measured).
std::vector<AddonInfo> addons(int count) {
    std::vector<AddonInfo> list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        AddonInfo info;
        info.id = 1000 + i;
        info.name = fmt::format("{} Addon {} für Tamriel", i % 3 == 0 ? "Ärger" : "Harvest", i);
        info.author_name = i % 5 == 0 ? "Ein sehr langer Autorenname" : "author" + std::to_string(i % 40);
        info.category = i % 10 == 0 ? "Libraries" : "Combat";
        info.version = "2.0";
        info.installed = true;
        info.installed_version = i % 7 == 0 ? "1.9" : "2.0";
        info.date = fmt::format("20{:02}-0{}-1{} 10:00:00 UTC", 15 + i % 10, 1 + i % 9, i % 10);
        info.download_total = std::to_string(i * 97 % 250000);
        info.download_monthly = std::to_string(i * 31 % 9000);
        info.favorite_total = std::to_string(i % 1200);
        list.push_back(std::move(info));
    }
    return list;
}

void BM_InstalledPageFrame(benchmark::State& state) {
    testing::Headless ui;
    views::InstalledState page;
    views::set_installed(page, addons(300));
    auto draw = [&] {
        return views::show_installed(ui.gui(), page);
    };
    ui.frame(draw); // the first frame lays out windows and builds the rows
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui.frame(draw));
    }
    g_installed.cpu_seconds += thread_cpu_seconds() - start;
    g_installed.frames += state.iterations();
}
BENCHMARK(BM_InstalledPageFrame)->Unit(benchmark::kMicrosecond);

void BM_TableFrame6000(benchmark::State& state) {
    const bool middle = state.range(0) != 0;
    testing::Headless ui;
    const auto list = addons(6000);
    std::vector<const AddonInfo*> rows;
    for (const auto& info : list) {
        rows.push_back(&info);
    }
    views::SortField field = views::SortField::Name;
    bool ascending = true;
    auto draw = [&] {
        return views::ui_helpers::addon_table(ui.gui(), rows, field, ascending);
    };
    ui.frame(draw);
    if (middle) {
        // Scroll the table's body to row 3000 through its own window.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ImGuiTable* table = g.Tables.TryGetMapData(0);
        ImGui::SetScrollY(table->InnerWindow, 3000.0f * 50.0f);
        ui.frame(draw);
        if (table->InnerWindow->Scroll.y < 2999.0f * 50.0f) {
            state.SkipWithError("the table did not scroll");
            return;
        }
    }
    Figure& figure = middle ? g_table_middle : g_table_top;
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui.frame(draw));
    }
    figure.cpu_seconds += thread_cpu_seconds() - start;
    figure.frames += state.iterations();
}
BENCHMARK(BM_TableFrame6000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SortByName6000(benchmark::State& state) {
    const auto list = addons(6000);
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = list;
        state.ResumeTiming();
        views::sort_addons(copy, views::SortField::Name, true);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortByName6000)->Unit(benchmark::kMillisecond);

void verdict(const char* what, const Figure& figure) {
    const double ms = figure.per_frame() * 1000.0;
    std::printf("%-46s %8.3f ms CPU per frame (budget 2 ms): %s\n", what, ms,
                figure.per_frame() < kBudgetSeconds ? "ok" : "OVER BUDGET");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    verdict("Installed page, 300 add-ons", g_installed);
    verdict("Add-on table, 6000 rows, top", g_table_top);
    verdict("Add-on table, 6000 rows, scrolled to row 3000", g_table_middle);
    return 0;
}
