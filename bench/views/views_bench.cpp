// Budgets: one frame of the Installed page with 300 installed add-ons, one frame of an add-on table of
// 6000 rows and one frame of Find More with 6000 rows each take under 2 ms of processor time (headless
// ImGui, the window's fonts, no renderer), the table scrolled to the top and to the middle. On Find More's
// 6000 rows, a keystroke in the search field (filtering again) and a change of the sort direction (sorting
// and filtering again) each take under 1 ms. Sorting 6000 add-ons by name is reported beside them: it
// runs only when the sort choice changes, and so is Find More's first frame after its 6000 add-ons arrive.
// Run: bin/views_bench (prints a verdict per budget after the table).

#include "bench/support/cpu_time.h"
#include "src/views/addon_list.h"
#include "src/views/installed.h"
#include "src/views/search.h"
#include "tests/views/headless.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <optional>

namespace {

using namespace velkyn;
using views::AddonInfo;

constexpr double kBudgetSeconds = 0.002;
constexpr double kKeystrokeBudgetSeconds = 0.001;

using velkyn::bench::thread_cpu_seconds;

using Figure = velkyn::bench::FrameFigure;
Figure g_installed;
Figure g_table_top;
Figure g_table_middle;
Figure g_find_more;
Figure g_keystroke;
Figure g_resort;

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
        return views::addon_table(ui.gui(), rows, field, ascending);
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

// The catalogue as Find More lists it: nothing installed, one name in eight in another script.
std::vector<AddonInfo> catalogue(int count) {
    auto list = addons(count);
    const char* const foreign[] = {"クラフト支援", "퀘스트 도우미", "地图标记 Pro", "Помощник торговца"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].installed = false;
        list[i].installed_version.reset();
        if (i % 8 == 0) {
            list[i].name = fmt::format("{} {}", foreign[i / 8 % 4], i);
        }
    }
    return list;
}

void BM_FindMoreFrame6000(benchmark::State& state) {
    testing::Headless ui;
    views::FindMoreState page;
    page.initialised = true;
    page.category_map_built = true;
    page.category_map[0] = core::CategoryEntry{0, "All", std::nullopt};
    views::set_find_more_addons(page, catalogue(6000));
    const views::CatalogueQueries queries;
    auto draw = [&] {
        return views::show_find_more(ui.gui(), page, queries);
    };
    ui.frame(draw);
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui.frame(draw));
    }
    g_find_more.cpu_seconds += thread_cpu_seconds() - start;
    g_find_more.frames += state.iterations();
}
BENCHMARK(BM_FindMoreFrame6000)->Unit(benchmark::kMicrosecond);

// The first frame of Find More: the catalogue's 6000 add-ons arrive (moved in, as a query result is),
// and the page lower-cases, sorts, filters and draws them. Making the copy and dropping the page are
// left out.
void BM_FindMoreFirstFrame6000(benchmark::State& state) {
    testing::Headless ui;
    const std::vector<AddonInfo> list = catalogue(6000);
    const views::CatalogueQueries queries;
    std::optional<views::FindMoreState> page;
    for (auto _ : state) {
        state.PauseTiming();
        page.reset();
        page.emplace();
        page->initialised = true;
        page->category_map_built = true;
        page->category_map[0] = core::CategoryEntry{0, "All", std::nullopt};
        std::vector<AddonInfo> arrived = list;
        state.ResumeTiming();
        views::set_find_more_addons(*page, std::move(arrived));
        benchmark::DoNotOptimize(ui.frame([&] { return views::show_find_more(ui.gui(), *page, queries); }));
    }
}
BENCHMARK(BM_FindMoreFirstFrame6000)->Unit(benchmark::kMillisecond);

// A keystroke: "ma" becomes "map" (or back), the rows are filtered again.
void BM_FindMoreKeystroke6000(benchmark::State& state) {
    views::FindMoreState page;
    views::set_find_more_addons(page, catalogue(6000));
    page.search = "ma";
    views::find_more_rows(page); // the names are lower-cased once per list and order
    bool longer = false;
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        longer = !longer;
        page.search = longer ? "map" : "ma";
        benchmark::DoNotOptimize(views::find_more_rows(page).data());
    }
    g_keystroke.cpu_seconds += thread_cpu_seconds() - start;
    g_keystroke.frames += state.iterations();
}
BENCHMARK(BM_FindMoreKeystroke6000)->Unit(benchmark::kMicrosecond);

// A header click flips the direction of the downloads order: sorted and filtered again.
void BM_FindMoreResort6000(benchmark::State& state) {
    views::FindMoreState page;
    views::set_find_more_addons(page, catalogue(6000));
    page.search = "map";
    views::find_more_rows(page);
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        page.sort.ascending = !page.sort.ascending;
        views::apply_find_more_sort(page);
        benchmark::DoNotOptimize(views::find_more_rows(page).data());
    }
    g_resort.cpu_seconds += thread_cpu_seconds() - start;
    g_resort.frames += state.iterations();
}
BENCHMARK(BM_FindMoreResort6000)->Unit(benchmark::kMicrosecond);

void verdict(const char* what, const Figure& figure, double budget = kBudgetSeconds) {
    const double ms = figure.per_frame() * 1000.0;
    std::printf("%-46s %8.3f ms CPU each (budget %g ms): %s\n", what, ms, budget * 1000.0,
                figure.per_frame() < budget ? "ok" : "OVER BUDGET");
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
    verdict("Find More frame, 6000 rows", g_find_more);
    verdict("Find More keystroke, 6000 rows", g_keystroke, kKeystrokeBudgetSeconds);
    verdict("Find More sort change, 6000 rows", g_resort, kKeystrokeBudgetSeconds);
    return 0;
}
