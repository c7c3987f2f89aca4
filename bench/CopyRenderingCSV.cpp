// Copying 10000 rows of 50 columns as CSV, as "Copy Row(s) as CSV" does after selecting all.
#include "BenchResultData.h"
#include "data/grid/CopyRendering.h"

#include <benchmark/benchmark.h>

using namespace vorn;

// Each benchmark run builds its input once before the timed loop, so only the rendering is
// measured.
static void CopyRowsAsCSV(benchmark::State& state) {
    // state.range(0) is the 10,000 from the registration below, and 50 is passed as the second
    // argument.
    const QueryResult result = bench::wideResult(int(state.range(0)), 50);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString text = CopyRendering::csv(result.columns, result.rows, true);
        // QString::size counts UTF-16 code units of two bytes each, so 1,000,000 units are
        // reported as 2,000,000 bytes. Only the last iteration's value is kept.
        bytes = text.size() * 2;
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["text_bytes"] = double(bytes);
    // kIsRate divides the value by the run's time: 10,000 rows × 20 iterations in 2 s gives
    // 100,000 rows/s.
    state.counters["rows_per_s"] = benchmark::Counter(
        double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CopyRowsAsCSV)->Arg(10'000)->Unit(benchmark::kMillisecond);

static void CopyRowsAsTSV(benchmark::State& state) {
    const QueryResult result = bench::wideResult(int(state.range(0)), 50);
    for (auto _ : state)
        benchmark::DoNotOptimize(CopyRendering::tsv(result.columns, result.rows, true).size());
}
BENCHMARK(CopyRowsAsTSV)->Arg(10'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
