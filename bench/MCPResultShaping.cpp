// Shaping an agent query's 1000 rows of 20 columns as the "query" tool's JSON, with cells of
// growing size: small ones that all fit, larger ones that meet the answer's total budget, and
// ones past the per-cell limit. Each cell shares one text, so the input itself costs little.
#include "BenchServer.h"
#include "data/mcp/MCPResultJSON.h"

#include <benchmark/benchmark.h>

using namespace vorn;
using vorn::bench::peakRSSMiB;

namespace {

QueryResult largeCells(int rows, int columns, qsizetype cellChars) {
    const QString cell = QString(cellChars, u'v').replace(0, 1, u'"'); // one escape per cell
    QueryResult result;
    for (int c = 0; c < columns; ++c)
        result.columns.append({QStringLiteral("c%1").arg(c), 25, QStringLiteral("text")});
    for (int r = 0; r < rows; ++r) {
        ResultRow row;
        for (int c = 0; c < columns; ++c)
            row.values.append(PGValue::string(cell));
        result.rows.append(row);
    }
    return result;
}

void MCPResultJSON1000x20(benchmark::State& state) {
    const QueryResult result = largeCells(1000, 20, state.range(0));
    const double before = peakRSSMiB();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString text = MCPResultJSON::json(result, false);
        bytes = text.toUtf8().size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.counters["json_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peakRSSMiB();
    state.counters["rss_growth_MiB"] = peakRSSMiB() - before;
}

} // namespace

BENCHMARK(MCPResultJSON1000x20)->Arg(256)->Arg(16384)->Arg(300000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
